/*
 * Checks the exact text of the hints DiskRefusalHints gives for a hard disk image, without needing
 * a real image. Table and Boot build 512-byte sectors in memory, a map places them by sector
 * number, and Hints serves them through the read callback. One list of cases then compares the
 * full set of hints for each disk, so an additional hint fails a case just as a changed word does.
 */
#include "platform/host/refusal_hints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace pc {
namespace {

using Sector = std::vector<uint8_t>;

// A partition's last sector is first + count - 1, so {6, 63, 10017} ends at sector 10079.
struct Part {
  uint8_t type;
  uint32_t first, count;
};

// Stores v low byte first, the order used in partition entries and boot sectors: 10017 (0x2721)
// becomes 21 27 00 00.
void Put32(Sector& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Entry i starts at byte 446 + 16 * i, so four entries end at byte 509, just below the signature.
// A fifth would write past the end of the sector.
Sector Table(const std::vector<Part>& parts) {
  Sector s(512, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t e = 446 + 16 * i;
    s[e + 4] = parts[i].type;
    Put32(s, e + 8, parts[i].first);
    Put32(s, e + 12, parts[i].count);
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// A FAT boot sector with this geometry and hidden-sector count.
Sector Boot(int heads, int spt, uint32_t hidden) {
  Sector s(512, 0);
  s[11] = 0x00;
  s[12] = 0x02;
  s[13] = 4;  // sectors per cluster
  s[16] = 2;  // FATs
  s[24] = static_cast<uint8_t>(spt);
  s[26] = static_cast<uint8_t>(heads);
  Put32(s, 28, hidden);
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

std::vector<std::string> Hints(std::map<uint64_t, Sector> sectors) {
  const DiskGeometry g{10, 16, 63};  // sectors 0 to 10079
  return DiskRefusalHints("d.img", g, [&](uint64_t n, uint8_t* data) {
    // A sector the map lacks counts as a failed read. One it holds must have at least 512 bytes,
    // since the copy takes that many.
    auto it = sectors.find(n);
    if (it == sectors.end()) return false;
    std::memcpy(data, it->second.data(), 512);
    return true;
  });
}

TEST(RefusalHints, WhatTheTableShows) {
  struct Case {
    const char* name;
    std::map<uint64_t, Sector> sectors;
    std::vector<std::string> expected;
  };
  // The disk has 10 * 16 * 63 = 10080 sectors, so a partition from sector 63 to the end has 10017.
  // The numbers after @@ are byte offsets: 63 * 512 = 32256 and 1008 * 512 = 516096.
  const Case cases[] = {
      // Refused all the same: what is left is the volume's layout.
      {"a disk that looks DOS-made",
       {{0, Table({{6, 63, 10017}})}, {63, Boot(16, 63, 63)}},
       {"partition 1 of d.img is not laid out as DOS FORMAT lays it out (mkfs.fat sizes the FAT "
        "otherwise): format it with mformat -i d.img@@32256 -T 10017 -h 16 -s 63 -H 63 ::"}},
      {"no signature",
       {{0, Sector(512, 0)}},
       {"d.img has no partition table: a hard disk image starts with one; make it with sfdisk "
        "(start=63, type=6, see man zendrel)"}},
      {"no used entry",
       {{0, Table({})}},
       {"d.img has no partition table: a hard disk image starts with one; make it with sfdisk "
        "(start=63, type=6, see man zendrel)"}},
      {"sector 0 unreadable", {}, {}},
      {"only a Linux partition",
       {{0, Table({{0x83, 63, 10017}})}},
       {"d.img has no DOS partition (type 01h, 04h or 06h): partition 1 has type 83h; make one "
        "of type 6 with sfdisk (see man zendrel)"}},
      {"FAT16 LBA beside a Linux partition",
       {{0, Table({{0x83, 63, 1008}, {0x0E, 1071, 9009}})}},
       {"partition 2 of d.img has type 0Eh (FAT16 LBA), which DOS cannot read: use type 6 and a "
        "FAT16 volume (see man zendrel)"}},
      {"off a track only",
       {{0, Table({{6, 100, 9980}})}, {100, Boot(16, 63, 100)}},
       {"partition 1 of d.img starts at sector 100, not on a track boundary (63 sectors): start "
        "it at sector 63 (sfdisk start=63)"}},
      {"past the last cylinder only",
       {{0, Table({{6, 63, 10100}})}, {63, Boot(16, 63, 63)}},
       {"partition 1 of d.img ends at sector 10162, past the last whole cylinder (sector "
        "10079): end it there (sfdisk size=10017)"}},
      {"an unformatted partition",
       {{0, Table({{6, 63, 10017}})}, {63, Sector(512, 0)}},
       {"partition 1 of d.img holds no FAT boot sector: format it with mformat -i "
        "d.img@@32256 -T 10017 -h 16 -s 63 -H 63 ::"}},
      {"the first DOS partition's boot sector",
       {{0, Table({{0x83, 63, 945}, {4, 1008, 9072}})}, {1008, Boot(16, 63, 0)}},
       {"the boot sector of partition 2 of d.img gives 16 heads, 63 sectors per track, 0 hidden "
        "sectors; the disk has 16, 63 and the partition starts at 1008: format it with mformat "
        "-i d.img@@516096 -T 9072 -h 16 -s 63 -H 1008 ::"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hints(c.sectors), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace pc
