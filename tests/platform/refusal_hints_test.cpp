#include "platform/host/images/refusal_hints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/format/byte_order.h"
#include "platform/format/fat.h"
#include "platform/format/mbr.h"
#include "platform/testing/memory_image.h"
#include "platform/volume/image_drives.h"
#include "tests/platform/partition_table_writer.h"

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

// The packed address of sector lba under these heads and 63 sectors.
void PutChs(Sector& s, size_t at, uint32_t lba, uint32_t heads) {
  const PackedChs chs = EncodeChs(lba / (heads * 63), lba / 63 % heads, lba % 63 + 1);
  for (int i = 0; i < 3; ++i) s[at + i] = chs[i];
}

// A partition table with addresses under these heads and 63 sectors, or
// with zero addresses (heads 0).
Sector Table(const std::vector<Part>& parts, uint32_t heads = 16) {
  Sector s(512, 0);
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t e = 446 + 16 * i;
    s[e + 4] = parts[i].type;
    Put32(s, e + 8, parts[i].first);
    Put32(s, e + 12, parts[i].count);
    if (heads == 0) continue;
    PutChs(s, e + 1, parts[i].first, heads);
    PutChs(s, e + 5, parts[i].first + parts[i].count - 1, heads);
  }
  s[510] = 0x55;
  s[511] = 0xAA;
  return s;
}

// A FAT boot sector with this geometry and hidden-sector count.
Sector Boot(int heads, int spt, uint32_t hidden) {
  Sector s(512, 0);
  s[0] = 0xEB;
  s[1] = 0x3C;
  s[2] = 0x90;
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

// What the program found, as its entry file says it for each refusal.
constexpr char kNoValidSectors[] = "zendrel found no valid partition or boot sector";
constexpr char kNoCopy[] = "zendrel found no copy of one";
constexpr char kNoInitialBoot[] = "";

struct Disk {
  std::map<uint64_t, Sector> sectors;
  const char* source = "partition table";
  StatedGeometry stated;
  const char* finding = kNoValidSectors;
};

Disk On(std::map<uint64_t, Sector> sectors, const char* source = "partition table",
        StatedGeometry stated = {}, const char* finding = kNoValidSectors) {
  return {std::move(sectors), source, stated, finding};
}

RefusedDisk Named(const char* name) {
  RefusedDisk d;
  d.name = name;
  return d;
}

// The hints for that disk; `as` gives its name and how it is stored.
std::vector<std::string> Hints(const Disk& disk, RefusedDisk as = Named("d.img")) {
  RefusedDisk d = std::move(as);
  d.geometry = {10, 16, 63};  // sectors 0 to 10079
  d.geometrySource = disk.source;
  d.stated = disk.stated;
  d.sectors = 10080;
  d.finding = disk.finding;
  return DiskRefusalHints(d, [&](uint64_t n, uint8_t* data) {
    auto it = disk.sectors.find(n);
    if (it == disk.sectors.end()) return false;
    std::memcpy(data, it->second.data(), 512);
    return true;
  });
}

// What every line ends with where only a new image would do.
const std::string kNewImage =
    "only a new image would do: make one as man zendrel shows (DISK IMAGES) and copy the files "
    "over";
const std::string kCopyAt63 = kNewImage + " (mcopy -s -i d.img@@32256 :: DIR reads them out)";

TEST(RefusalHints, WhatTheDiskShows) {
  struct Case {
    const char* name;
    Disk disk;
    std::vector<std::string> expected;
  };
  const StatedGeometry stated63{true, 63, 255, 63};
  Sector unsigned63 = Boot(16, 63, 63);
  unsigned63[510] = unsigned63[511] = 0;
  const Case cases[] = {
      // Refused all the same: what is left is the volume's layout.
      {"a disk that looks DOS-made",
       On({{0, Table({{6, 63, 10017}})}, {63, Boot(16, 63, 63)}}),
       {"partition 1 of d.img is not laid out as DOS FORMAT lays it out (mkfs.fat sizes the FAT "
        "otherwise)",
        kCopyAt63}},
      {"no signature",
       On({{0, Sector(512, 0)}}),
       {"d.img has no partition table, and zendrel found no valid partition or boot sector: it "
        "holds no disk zendrel can repair (see man zendrel)"}},
      {"no used entry, a volume at sector 63 and no copy",
       On({{0, Table({})}, {63, Boot(16, 63, 63)}}, "default", {true, 63, 16, 63}, kNoCopy),
       {"d.img has no partition table, and zendrel found no copy of one; a FAT volume starts at "
        "sector 63: " +
        kCopyAt63}},
      {"sector 0 unreadable", On({}), {}},
      {"a volume at sector 0",
       On({{0, Boot(2, 18, 0)}}, "default", {true, 0, 2, 18}),
       {"d.img holds a FAT volume at sector 0 (a diskette or an unpartitioned image): it has no "
        "partition sector to repair; krovis reads it with --drive C=d.img"}},
      {"only a Linux partition",
       On({{0, Table({{0x83, 63, 10017}})}}),
       {"d.img has no DOS partition (type 01h, 04h or 06h): partition 1 has type 83h", kNewImage}},
      {"FAT16 LBA beside a Linux partition",
       On({{0, Table({{0x83, 63, 1008}, {0x0E, 1071, 9009}})}, {1071, Boot(16, 63, 1071)}}),
       {"partition 2 of d.img has type 0Eh (FAT16 LBA), which DOS cannot read",
        kNewImage + " (mcopy -s -i d.img@@548352 :: DIR reads them out)"}},
      {"GPT",
       On({{0, Table({{0xEE, 1, 10079}})}}),
       {"d.img has a GPT partition table (type EEh), which DOS cannot read: " + kNewImage}},
      {"off a track only",
       On({{0, Table({{6, 100, 9980}})}, {100, Boot(16, 63, 100)}}),
       {"partition 1 of d.img starts at sector 100, not on a track boundary (63 sectors)",
        kNewImage + " (mcopy -s -i d.img@@51200 :: DIR reads them out)"}},
      {"past the last cylinder only",
       On({{0, Table({{6, 63, 10100}})}, {63, Boot(16, 63, 63)}}),
       {"partition 1 of d.img ends at sector 10162, past the last whole cylinder (sector 10079)",
        kCopyAt63}},
      {"zero addresses",
       On({{0, Table({{6, 63, 10017}}, 0)}, {63, Boot(16, 63, 63)}}, "boot sector",
          {true, 63, 16, 63}, kNoCopy),
       {"the partition table of d.img gives partition 1 no cylinder, head and sector addresses "
        "(all zero), which DOS needs",
        kCopyAt63}},
      {"an unformatted partition",
       On({{0, Table({{6, 63, 10017}})}, {63, Sector(512, 0)}}, "partition table", {},
          kNoInitialBoot),
       {"partition 1 of d.img holds no FAT boot sector: it was never formatted, or its boot "
        "sector was overwritten; zendrel repairs only the partition sector"}},
      {"a boot sector without the signature",
       On({{0, Table({{6, 63, 10017}})}, {63, unsigned63}}, "partition table", {}, kNoInitialBoot),
       {"the boot sector of partition 1 of d.img has no boot signature (55h AAh at its end), "
        "which zendrel looks for",
        kCopyAt63}},
      {"the first DOS partition's boot sector",
       On({{0, Table({{0x83, 63, 945}, {4, 1008, 9072}})}, {1008, Boot(16, 63, 0)}}),
       {"the boot sector of partition 2 of d.img gives 16 heads, 63 sectors per track, 0 hidden "
        "sectors; the disk has 16, 63 and the partition starts at 1008",
        kNewImage + " (mcopy -s -i d.img@@516096 :: DIR reads them out)"}},
      // A geometry nothing on the disk chose gives way to the one it states,
      // and nothing is said under the doubtful one.
      {"--geometry against the boot sector",
       On({{0, Table({{6, 63, 10017}}, 255)}, {63, Boot(255, 63, 63)}}, "--geometry", stated63),
       {"try --geometry 1/255/63: the boot sector at sector 63 gives 255 heads, 63 sectors"}},
      {"the default against the boot sector of a disk without a table",
       On({{0, Table({})}, {63, Boot(255, 63, 63)}}, "default", stated63, kNoCopy),
       {"try --geometry 1/255/63: the boot sector at sector 63 gives 255 heads, 63 sectors"}},
      {"an image format's geometry against the boot sector",
       On({{0, Table({}, 0)}, {63, Boot(255, 63, 63)}}, "image format", stated63),
       {"try --geometry 1/255/63: the boot sector at sector 63 gives 255 heads, 63 sectors"}},
      {"--geometry against the table alone",
       On({{0, Table({{6, 63, 10017}}, 32)}, {63, Boot(16, 63, 0)}}, "--geometry", {}),
       {"try --geometry 5/32/63: the partition table gives 32 heads, 63 sectors"}},
      // The table chose the geometry: the boot sector that disagrees is the
      // odd one.
      {"the table against the boot sector",
       On({{0, Table({{6, 63, 10017}})}, {63, Boot(255, 63, 63)}}, "partition table", stated63),
       {"the boot sector of partition 1 of d.img gives 255 heads, 63 sectors per track, 63 "
        "hidden sectors; the disk has 16, 63 and the partition starts at 63",
        kCopyAt63}},
      {"a given geometry the table confirms, against the boot sector",
       On({{0, Table({{6, 63, 10017}})}, {63, Boot(255, 63, 63)}}, "--geometry", stated63),
       {"the boot sector of partition 1 of d.img gives 255 heads, 63 sectors per track, 63 "
        "hidden sectors; the disk has 16, 63 and the partition starts at 63",
        kCopyAt63}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> hints = Hints(c.disk);
    EXPECT_EQ(hints, c.expected) << c.name;
    for (const std::string& hint : hints) {
      for (const char* writer : {"sfdisk", "mformat", "mkfs.fat -", "fdisk", "dd ", "format it"})
        EXPECT_EQ(hint.find(writer), std::string::npos) << c.name << ": " << hint;
    }
  }
}

// The files are read out of the image as it is stored: straight by mcopy
// from a raw image, from a raw copy that qemu-img makes of an image in an
// emulator format (mcopy cannot read one), by no command where no copy can
// be named; a name the shell would split comes quoted, and a --format given
// is repeated for krovis.
TEST(RefusalHints, FilesAreReadOutAsTheImageIsStored) {
  auto as = [](const char* name, const char* format, const char* rawCopy,
               const char* givenFormat = "") {
    RefusedDisk d = Named(name);
    d.format = format;
    d.rawCopy = rawCopy;
    d.givenFormat = givenFormat;
    return d;
  };
  struct Case {
    RefusedDisk as;
    std::string copy;  // what follows the new-image line
  };
  const Case cases[] = {
      {as("d.img", "", ""), " (mcopy -s -i d.img@@32256 :: DIR reads them out)"},
      {as("d.qcow2", "qcow2", "d.qcow2.raw"),
       " (qemu-img convert -f qcow2 -O raw d.qcow2 d.qcow2.raw, then mcopy -s -i "
       "d.qcow2.raw@@32256 :: DIR reads them out)"},
      {as("d.vhd", "vpc", "d.vhd.raw", "vpc"),
       " (qemu-img convert -f vpc -O raw d.vhd d.vhd.raw, then mcopy -s -i d.vhd.raw@@32256 :: "
       "DIR reads them out)"},
      {as("d.qcow2", "qcow2", ""), ""},
      {as("nbd://host/disk", "raw", ""), ""},
      {as("my disk's.img", "", ""),
       " (mcopy -s -i 'my disk'\\''s.img@@32256' :: DIR reads them out)"},
  };
  const Disk disk = On({{0, Table({{6, 63, 10017}})}, {63, Boot(16, 63, 63)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.as.name);
    const std::vector<std::string> hints = Hints(disk, c.as);
    ASSERT_EQ(hints.size(), 2u);
    EXPECT_EQ(hints[1], kNewImage + c.copy);
  }
  const Disk diskette = On({{0, Boot(2, 18, 0)}}, "default", {true, 0, 2, 18});
  EXPECT_EQ(Hints(diskette, as("a b.img", "qcow2", "", "qcow2")),
            (std::vector<std::string>{"a b.img holds a FAT volume at sector 0 (a diskette or an "
                                      "unpartitioned image): it has no partition sector to "
                                      "repair; krovis reads it with --drive 'C=a b.img' "
                                      "--format qcow2"}));
}

// A disk whose partition 1 (sectors 63 on) holds a FAT12 volume of
// sectorBytes-byte sectors under 16 heads, 63 sectors, with one file
// A.COM ("hello") in its root.
std::vector<uint8_t> DiskWithVolume(uint16_t sectorBytes) {
  constexpr uint16_t kVolumeSectors = 100;
  const size_t volumeBytes = size_t{kVolumeSectors} * sectorBytes;
  Sector table = Table({{6, 63, static_cast<uint32_t>(volumeBytes / 512)}});
  std::vector<uint8_t> disk(63 * 512 + volumeBytes, 0);
  std::copy(table.begin(), table.end(), disk.begin());
  uint8_t* v = disk.data() + 63 * 512;
  v[0] = 0xEB;
  v[1] = 0x3C;
  v[2] = 0x90;
  PutLe16(v + kBpbBytesPerSector, sectorBytes);
  v[kBpbSectorsPerCluster] = 1;
  PutLe16(v + kBpbReservedSectors, 1);
  v[kBpbFatCount] = 2;
  PutLe16(v + kBpbRootEntries, static_cast<uint16_t>(sectorBytes / 32));  // one sector
  PutLe16(v + kBpbTotalSectors16, kVolumeSectors);
  v[kBpbMedia] = 0xF8;
  PutLe16(v + kBpbSectorsPerFat, 1);
  PutLe16(v + kBpbSectorsPerTrack, 63);
  PutLe16(v + kBpbHeads, 16);
  PutLe32(v + kBpbHiddenSectors, 63);
  PutLe16(v + kSignatureOffset, kBootSignature);
  for (int fat = 1; fat <= 2; ++fat) {
    uint8_t* f = v + size_t{sectorBytes} * fat;
    const uint8_t entries[] = {0xF8, 0xFF, 0xFF, 0xFF, 0x0F};  // cluster 2: the chain's end
    std::copy(std::begin(entries), std::end(entries), f);
  }
  uint8_t* root = v + size_t{sectorBytes} * 3;
  std::memcpy(root, "A       COM", 11);
  PutLe16(root + 26, 2);
  PutLe32(root + 28, 5);
  std::memcpy(v + size_t{sectorBytes} * 4, "hello", 5);  // cluster 2
  return disk;
}

// A volume of larger sectors that the drives read is a FAT volume to the
// hints too: refused by zendrel's own analysis, its layout is named, never
// "no FAT boot sector", and the copy out of it is offered.
TEST(RefusalHints, AVolumeTheDrivesReadIsNeverUnformatted) {
  for (uint16_t sectorBytes : {512, 1024, 2048, 4096}) {
    SCOPED_TRACE(sectorBytes);
    const std::vector<uint8_t> bytes = DiskWithVolume(sectorBytes);
    DiskVolumes volumes = OpenDiskVolumes(MemoryDiskImage(bytes));
    ASSERT_NE(volumes.primary, nullptr);
    std::unique_ptr<DriveFile> file;
    ASSERT_EQ(volumes.primary->Open("\\A.COM", OpenMode::Read, file), kIoOk);
    uint8_t text[8] = {};
    uint32_t done = 0;
    ASSERT_EQ(file->Read(text, sizeof text, done), kIoOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), done), "hello");

    const auto at = [&bytes](size_t lba) {
      return Sector(bytes.begin() + lba * 512, bytes.begin() + (lba + 1) * 512);
    };
    EXPECT_EQ(Hints(On({{0, at(0)}, {63, at(63)}}, "partition table", {}, kNoInitialBoot)),
              (std::vector<std::string>{"partition 1 of d.img is not laid out as DOS FORMAT lays "
                                        "it out (mkfs.fat sizes the FAT otherwise)",
                                        kCopyAt63}));
  }
}

}  // namespace
}  // namespace pc
