// Known-virus recognition: the pattern search, the sector hash and the table,
// and the removal run over the in-memory PC.
#include "cleaner/virus_removal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/cleaner/zendrel_fixture.h"

namespace {

using cleaner::FindPattern;
using cleaner::HashRange;
using cleaner::KnownViruses;
using cleaner::SectorHash;
using Sector = std::array<uint8_t, 512>;

const std::vector<uint8_t> kAbc = {'a', 'b', 'c'};

// The same bytes are searched with shrinking lengths, so the length argument sets the limit, not
// the array. The match covers offsets 1 to 3: length 4 just holds it, and length 3 cuts off its
// last byte.
TEST(FindPattern, PositionsAndLimits) {
  const uint8_t area[] = {'x', 'a', 'b', 'c', 'a', 'b', 'c'};
  EXPECT_EQ(FindPattern(area, 7, kAbc), 2) << "1-based, first occurrence";
  EXPECT_EQ(FindPattern(area, 4, kAbc), 2) << "ends exactly at the area's end";
  EXPECT_EQ(FindPattern(area, 3, kAbc), 0) << "runs past the area";
  EXPECT_EQ(FindPattern(area, 2, kAbc), 0) << "longer than the area";
  EXPECT_EQ(FindPattern(area, 7, {}), 0) << "empty pattern";
  const uint8_t start[] = {'a', 'b', 'c'};
  EXPECT_EQ(FindPattern(start, 3, kAbc), 1);
  // The byte that breaks the match at offset 0 is itself the start of the real match at offset 2,
  // so a search that skipped past it would miss the answer 3.
  const uint8_t partial[] = {'a', 'b', 'a', 'b', 'c'};
  EXPECT_EQ(FindPattern(partial, 5, kAbc), 3) << "restarts after a partial match";
}

// The hash is a 16-bit value, turned left by one bit and then XORed with each byte of the ranges,
// both ends included; the result is masked with 0x7FFF.
TEST(SectorHash, RotatesXorsAndKeepsFifteenBits) {
  Sector s{};
  s[0] = 0x01;
  s[1] = 0x02;
  // h = rotl(0)^1 = 1; h = rotl(1)^2 = 2^2 = 0.
  EXPECT_EQ(SectorHash(s, std::vector<HashRange>{{0, 1}}), 0);
  s[1] = 0x00;
  EXPECT_EQ(SectorHash(s, std::vector<HashRange>{{0, 1}}), 2);
  // Sixteen rotations bring bit 0 back: 0x80 then fifteen more zero bytes
  // sets bit 15 (0x80 << 8 = 0x8000), which the result drops.
  Sector t{};
  t[0] = 0x80;
  EXPECT_EQ(SectorHash(t, std::vector<HashRange>{{0, 8}}), 0);
  // Seven rotations take bit 7 to bit 14, the highest one kept. An eighth takes it to bit 15 and a
  // ninth round to bit 0, so the mask belongs after the last byte and not inside the loop.
  EXPECT_EQ(SectorHash(t, std::vector<HashRange>{{0, 7}}), 0x4000);
  EXPECT_EQ(SectorHash(t, std::vector<HashRange>{{0, 9}}), 0x0001) << "rotated round";
  // Ranges in list order; a reversed range adds nothing.
  Sector u{};
  u[10] = 0x11;
  u[20] = 0x22;
  // The byte hashed first is rotated once by the second: 0x22 ^ 0x22 is 0, while the swapped order
  // gives 0x44 ^ 0x11 = 0x55.
  EXPECT_EQ(SectorHash(u, std::vector<HashRange>{{10, 10}, {20, 20}}), (0x11 << 1) ^ 0x22);
  EXPECT_EQ(SectorHash(u, std::vector<HashRange>{{20, 20}, {10, 10}}), (0x22 << 1) ^ 0x11);
  EXPECT_EQ(SectorHash(u, std::vector<HashRange>{{20, 10}, {10, 10}}), 0x11);
  EXPECT_EQ(SectorHash(u, std::vector<HashRange>{}), 0);
}

// Pins the table to literal values. The removal tests build their sectors from the table itself
// and could still pass if a pattern, range or hash in it changed.
TEST(KnownViruses, TableRows) {
  auto table = KnownViruses();
  ASSERT_EQ(table.size(), 4u);
  struct Row {
    const char* name;
    std::vector<uint8_t> pattern;
    uint32_t memory;
    std::vector<std::pair<int, int>> ranges;
    uint16_t hash;
    int32_t psn;
  };
  const Row rows[] = {
      {"Stoned", {0xA1, 0x13, 0x04, 0x48, 0x48, 0xA3, 0x13, 0x04}, 0x90000, {{21, 392}}, 0x621D, 6},
      {"Telefonica",
       {0xA1, 0x13, 0x04, 0x48, 0xA3, 0x13, 0x04},
       0x98000,
       {{30, 73}, {148, 230}, {238, 429}},
       0x5902,
       6},
      {"June4", {0x37, 0x37, 0x37, 0x37, 0x37, 0x55, 0x7B, 0x78}, 0x90000, {{31, 439}}, 0x7AF1, 5},
      {"Joshi",
       {0xA1, 0x13, 0x04, 0x2D, 0x06, 0x00, 0xA3, 0x13, 0x04},
       0x90000,
       {{33, 216}},
       0x324D,
       8},
  };
  for (size_t i = 0; i < 4; ++i) {
    const auto& v = table[i];
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(cleaner::VirusNames[v.index], rows[i].name);
    // One more than the row, because entry 0 of VirusNames is None.
    EXPECT_EQ(v.index, static_cast<int>(i) + 1);
    EXPECT_EQ(std::vector<uint8_t>(v.pattern.begin(), v.pattern.end()), rows[i].pattern);
    EXPECT_EQ(v.memoryStart, rows[i].memory);
    EXPECT_EQ(v.memoryLength, 65520);
    ASSERT_EQ(v.Ranges().size(), rows[i].ranges.size());
    for (size_t r = 0; r < rows[i].ranges.size(); ++r) {
      EXPECT_EQ(v.Ranges()[r].first, rows[i].ranges[r].first);
      EXPECT_EQ(v.Ranges()[r].last, rows[i].ranges[r].second);
    }
    EXPECT_EQ(v.expectedHash, rows[i].hash);
    EXPECT_EQ(v.oldSectorPsn, rows[i].psn);
  }
  EXPECT_EQ(cleaner::VirusNames[0], "None");
}

// Removal runs. The infected sectors are synthetic: random bytes holding a
// virus's identifying pattern, with two bytes set so that the sector hash
// matches the known version. No virus code is involved.

using cleaner::KnownVirus;
using cleaner::Outcome;
using cleaner::RemovePartitionVirus;
using zendrel_fixture::Rig;

// Builds a sector that is taken for the known version of v. The two bytes that steer the hash are
// set last, because the pattern may lie among the hashed bytes. The fixed seed gives the same
// sector for the same arguments.
Sector Infected(const KnownVirus& v, size_t at = 100, uint32_t seed = 7) {
  Sector s;
  std::mt19937 random(seed);
  for (auto& b : s) b = static_cast<uint8_t>(random());
  std::copy(v.pattern.begin(), v.pattern.end(), s.begin() + static_cast<long>(at));
  // Random bytes must not pass for partitions. The entry set next starts at head 1, which keeps
  // the FAT warning out of the output.
  std::memset(s.data() + 446, 0, 64);
  zendrel_fixture::SetEntryStart(s, 0, 0x80, 0, 1, 1, 0x06);
  zendrel_fixture::Sign(s);
  // The last hashed byte goes into bits 0-7 of the hash, the one hashed
  // eight steps earlier into bits 8-15.
  const int last = v.Ranges().back().last;
  const int high = last - 8;
  // Setting the two steering bytes must not damage the pattern. For Stoned they are 392 and 384,
  // and the pattern at 100 to 107 lies below both.
  EXPECT_TRUE(at + v.pattern.size() <= static_cast<size_t>(high) || at > static_cast<size_t>(last));
  // With both bytes zero the hash holds the share of the other bytes alone, so its XOR with
  // expectedHash is exactly what these two must add.
  s[last] = 0;
  s[high] = 0;
  // Bit 15 is not part of the hash. A difference of 0x1234 puts 0x34 at last and 0x12 at high,
  // where eight rotations turn it into 0x1200.
  const uint16_t delta = (SectorHash(s, v.Ranges()) ^ v.expectedHash) & 0x7FFF;
  s[last] = static_cast<uint8_t>(delta);
  s[high] = static_cast<uint8_t>(delta >> 8);
  EXPECT_EQ(SectorHash(s, v.Ranges()), v.expectedHash);
  return s;
}

// The partition sector the virus moved away: other code, another table.
Sector OldSector() {
  Sector s = zendrel_fixture::Filled(0x4F);
  std::memset(s.data() + 446, 0x11, 64);
  return s;
}

struct VirusRig : Rig {
  explicit VirusRig(const Sector& zero, const KnownVirus* v = nullptr) {
    StandardDisk();
    Put(0, zero);
    if (v) Put(v->oldSectorPsn, OldSector());
  }
  cleaner::RunEnd Run() {
    EXPECT_TRUE(Open());
    mm.disk.calls.clear();
    return RemovePartitionVirus(run, *disk);
  }
};

// Bytes 0 to 445 come back from the old sector, while 446 to 511, the table and signature, stay as
// they are in the infected one. A table changed since the old sector was saved thus survives.
TEST(RemovePartitionVirus, EachKnownVirusIsRemoved) {
  for (const KnownVirus& v : KnownViruses()) {
    const std::string name(cleaner::VirusNames[v.index]);
    SCOPED_TRACE(name);
    const Sector infected = Infected(v);
    VirusRig rig(infected, &v);
    EXPECT_EQ(rig.Run(), Outcome::Done);
    EXPECT_EQ(rig.Out(), "Warning : The partition sector is infected with " + name +
                             " virus.\r\nLooking for old partition sector ...\r\n"
                             "Original partition sector read ...\r\n"
                             "The hard disk is now clear of " +
                             name + " virus.\r\n");
    Sector expected = OldSector();
    std::copy(infected.begin() + 446, infected.end(), expected.begin() + 446);
    EXPECT_EQ(rig.Get(0), expected) << "old code, the infected sector's table";
    EXPECT_EQ(rig.Get(v.oldSectorPsn), OldSector());
    EXPECT_EQ(rig.Writes(), 1);
  }
}

TEST(RemovePartitionVirus, NoPatternReturnsFalseSilently) {
  for (uint16_t kb : {640, 512}) {
    Sector clean = zendrel_fixture::Filled(0x90);
    VirusRig rig(clean);
    rig.mm.memory.bytes[0x413] = static_cast<uint8_t>(kb);
    rig.mm.memory.bytes[0x414] = static_cast<uint8_t>(kb >> 8);
    EXPECT_EQ(rig.Run(), cleaner::RunEnd::Go());
    EXPECT_EQ(rig.Out(), "");
    EXPECT_EQ(rig.Writes(), 0);
  }
  // Only the first 502 bytes are searched.
  const KnownVirus& stoned = KnownViruses()[0];
  for (size_t at : {494u, 502u}) {
    Sector s = zendrel_fixture::Filled(0x90);
    std::copy(stoned.pattern.begin(), stoned.pattern.end(), s.begin() + static_cast<long>(at));
    zendrel_fixture::Sign(s);
    VirusRig rig(s);
    EXPECT_EQ(rig.Run(), at == 494u ? Outcome::Aborted : cleaner::RunEnd::Go()) << at;
  }
}

// The disk holds a removable infection, so only the memory size can stop the run: 639 is 39 times
// 16 plus 15.
TEST(RemovePartitionVirus, MemoryNotAMultipleOf16K) {
  VirusRig rig(Infected(KnownViruses()[0]), &KnownViruses()[0]);
  rig.mm.memory.bytes[0x413] = 0x7F;  // 639 KB
  rig.mm.memory.bytes[0x414] = 0x02;
  EXPECT_EQ(rig.Run(), Outcome::Aborted);
  EXPECT_EQ(rig.Out(),
            "Abort : Memory is not a multiple of 16K, please make sure that\r\n"
            "        you boot from a clean DOS diskette.\r\n");
  EXPECT_TRUE(rig.mm.disk.calls.empty()) << "sector 0 is not read";
}

TEST(RemovePartitionVirus, PatternInMemory) {
  struct Case {
    size_t virus;
    uint32_t address;
    bool found;
  };
  const Case cases[] = {
      {0, 0x90000, true},
      {0, 0x90000 + 65520 - 8, true},
      {0, 0x90000 + 65520 - 7, false},
      {1, 0x98000 + 300, true},
      {1, 0x90010, false},
      {2, 0x9A000, true},
      {3, 0x9FFF0 - 9, true},
      {3, 0x8FFF8, false},
  };
  for (const Case& c : cases) {
    const KnownVirus& v = KnownViruses()[c.virus];
    SCOPED_TRACE(std::string(cleaner::VirusNames[v.index]) + " at " + std::to_string(c.address));
    VirusRig rig(zendrel_fixture::Filled(0x90));
    std::copy(v.pattern.begin(), v.pattern.end(), rig.mm.memory.bytes.begin() + c.address);
    EXPECT_EQ(rig.Run(), c.found ? Outcome::Aborted : cleaner::RunEnd::Go());
    EXPECT_EQ(rig.Out(), c.found ? "Abort : Virus in memory. Switch off and boot from a clean DOS "
                                   "diskette.\r\n"
                                 : "");
  }
}

TEST(RemovePartitionVirus, SectorZeroUnreadableOrUnsigned) {
  {
    VirusRig rig(Infected(KnownViruses()[0]));
    // Open reads sector 0 too: open first, then script the failure.
    ASSERT_TRUE(rig.Open());
    rig.mm.disk.FailReads(0x80, 0, 3);
    EXPECT_EQ(RemovePartitionVirus(rig.run, *rig.disk), Outcome::Aborted);
    EXPECT_EQ(rig.Out(), "Abort : Error reading physical sector 0.\r\n");
  }
  {
    Sector s = Infected(KnownViruses()[0]);
    // Pattern and hash are still intact, yet only the signature warning appears, so the signature
    // is tested before the virus is named.
    s[510] = 0;
    VirusRig rig(s);
    EXPECT_EQ(rig.Run(), Outcome::Aborted);
    EXPECT_EQ(rig.Out(), "Warning : No Boot Signature on physical sector 0.\r\n");
  }
}

TEST(RemovePartitionVirus, UnknownVersion) {
  const KnownVirus& stoned = KnownViruses()[0];
  {
    Sector s = Infected(stoned);
    // Byte 21 is the first one hashed and 371 rotations follow it. 371 is 23 times 16 plus 3, so
    // the flipped bit 0 shows as bit 3 of the hash and not in the dropped bit 15.
    s[21] ^= 0x01;  // inside 21-392
    ASSERT_NE(SectorHash(s, stoned.Ranges()), stoned.expectedHash);
    VirusRig rig(s, &stoned);
    EXPECT_EQ(rig.Run(), Outcome::Aborted);
    EXPECT_EQ(rig.Out(),
              "Warning : The partition sector is infected with Stoned virus.\r\n"
              "Abort : This is not a known version of the virus.\r\n"
              "        Virus not removed.\r\n");
    EXPECT_EQ(rig.Writes(), 0);
  }
  {
    Sector s = Infected(stoned);
    s[20] ^= 0xFF;  // outside the hashed bytes
    s[400] ^= 0xFF;
    VirusRig rig(s, &stoned);
    EXPECT_EQ(rig.Run(), Outcome::Done);
  }
}

// A failure after the virus is named must leave sector 0 as it was, because there is no good boot
// code to put in its place.
TEST(RemovePartitionVirus, OldSectorUnreadableOrUnsigned) {
  for (const KnownVirus& v : KnownViruses()) {
    const std::string name(cleaner::VirusNames[v.index]);
    const std::string psn = std::to_string(v.oldSectorPsn);
    {
      const Sector infected = Infected(v);
      VirusRig rig(infected, &v);
      rig.mm.disk.FailReads(0x80, static_cast<uint32_t>(v.oldSectorPsn), 3);
      // The failure is scripted before Open, which reads only sector 0.
      EXPECT_EQ(rig.Run(), Outcome::Aborted);
      EXPECT_EQ(rig.Out(), "Warning : The partition sector is infected with " + name +
                               " virus.\r\nLooking for old partition sector ...\r\n"
                               "Abort : Error reading physical sector " +
                               psn + ".\r\n        Virus not removed.\r\n");
      EXPECT_EQ(rig.Get(0), infected);
    }
    {
      const Sector infected = Infected(v);
      VirusRig rig(infected);
      rig.Put(v.oldSectorPsn, zendrel_fixture::Filled(0x4F, false));
      EXPECT_EQ(rig.Run(), Outcome::Aborted);
      EXPECT_NE(rig.Out().find("Warning : No Boot Signature on physical sector " + psn +
                               ".\r\n        Virus not removed.\r\n"),
                std::string::npos);
      EXPECT_EQ(rig.Get(0), infected);
    }
  }
}

// All steps before the write succeed, as the message about the original sector shows, so the
// outcome is WriteFailed and not Aborted.
TEST(RemovePartitionVirus, FailedWriteGivesThree) {
  const KnownVirus& v = KnownViruses()[3];
  VirusRig rig(Infected(v), &v);
  rig.mm.disk.FailWrites(0x80, 0, 3);
  EXPECT_EQ(rig.Run(), Outcome::WriteFailed);
  EXPECT_NE(rig.Out().find("Original partition sector read ...\r\n"
                           "Abort : Error writing physical sector 0.\r\n"
                           "        Virus not removed.\r\n"),
            std::string::npos);
}

// An entry warns when its type is 1, 4, 5 or 6, it starts at cylinder 0, head 0, and its 1-based
// sector number is not above the virus's oldSectorPsn. With Stoned's 6, sector 6 warns and 7 does
// not; June4's 5 leaves sector 6 out. The outcome stays Done either way.
TEST(RemovePartitionVirus, FatWarning) {
  const char* kWarning =
      "Warning : The virus overwrote part of the FAT for the first DOS partition.\r\n"
      "          This program does not attempt to correct the problem.\r\n"
      "          Please phone if you need advice.\r\n";
  struct Entry {
    uint8_t systemId;
    int cylinder, head, sector;
  };
  struct Case {
    const char* name;
    size_t virus;
    std::vector<Entry> entries;
    int warnings;
  };
  const Case cases[] = {
      {"FAT16 at sector 2", 0, {{0x04, 0, 0, 2}}, 1},
      {"FAT16 at sector 17", 0, {{0x04, 0, 0, 17}}, 0},
      {"up to the old sector's PSN", 0, {{0x06, 0, 0, 6}}, 1},
      {"one past it", 0, {{0x06, 0, 0, 7}}, 0},
      {"June4 keeps PSN 5", 2, {{0x01, 0, 0, 6}}, 0},
      {"Joshi keeps PSN 8", 3, {{0x05, 0, 0, 8}}, 1},
      {"not a FAT type", 0, {{0x07, 0, 0, 2}}, 0},
      {"head 1", 0, {{0x06, 0, 1, 1}}, 0},
      {"cylinder 1", 0, {{0x06, 1, 0, 1}}, 0},
      {"every entry that passes", 1, {{0x01, 0, 0, 2}, {0x83, 0, 0, 3}, {0x06, 0, 0, 4}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KnownVirus& v = KnownViruses()[c.virus];
    Sector s = Infected(v);
    // Drops the entry made by Infected. The table starts at 446 and the highest hashed byte in the
    // table of viruses is 439, so the hash still matches.
    std::memset(s.data() + 446, 0, 64);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const Entry& e = c.entries[i];
      zendrel_fixture::SetEntryStart(s, static_cast<int>(i), i == 0 ? 0x80 : 0x00, e.cylinder,
                                     e.head, e.sector, e.systemId);
    }
    VirusRig rig(s, &v);
    EXPECT_EQ(rig.Run(), Outcome::Done);
    std::string out = rig.Out();
    int found = 0;
    for (size_t p = out.find(kWarning); p != std::string::npos; p = out.find(kWarning, p + 1))
      ++found;
    EXPECT_EQ(found, c.warnings) << out;
  }
}

}  // namespace
