// Known-virus recognition: the pattern search, the sector hash and the table,
// and the removal run over the in-memory PC.
#include "cleaner/virus_removal.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using cleaner::FindPattern;
using cleaner::HashRange;
using cleaner::KnownViruses;
using cleaner::SectorHash;
using Sector = std::array<uint8_t, 512>;

const std::vector<uint8_t> kAbc = {'a', 'b', 'c'};

TEST(FindPattern, PositionsAndLimits) {
  const uint8_t area[] = {'x', 'a', 'b', 'c', 'a', 'b', 'c'};
  EXPECT_EQ(FindPattern(area, 7, kAbc), 2) << "1-based, first occurrence";
  EXPECT_EQ(FindPattern(area, 4, kAbc), 2) << "ends exactly at the area's end";
  EXPECT_EQ(FindPattern(area, 3, kAbc), 0) << "runs past the area";
  EXPECT_EQ(FindPattern(area, 2, kAbc), 0) << "longer than the area";
  EXPECT_EQ(FindPattern(area, 7, {}), 0) << "empty pattern";
  const uint8_t start[] = {'a', 'b', 'c'};
  EXPECT_EQ(FindPattern(start, 3, kAbc), 1);
  const uint8_t partial[] = {'a', 'b', 'a', 'b', 'c'};
  EXPECT_EQ(FindPattern(partial, 5, kAbc), 3) << "restarts after a partial match";
}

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
  EXPECT_EQ(SectorHash(t, std::vector<HashRange>{{0, 7}}), 0x4000);
  EXPECT_EQ(SectorHash(t, std::vector<HashRange>{{0, 9}}), 0x0001) << "rotated round";
  // Ranges in list order; a reversed range adds nothing.
  Sector u{};
  u[10] = 0x11;
  u[20] = 0x22;
  EXPECT_EQ(SectorHash(u, std::vector<HashRange>{{10, 10}, {20, 20}}), (0x11 << 1) ^ 0x22);
  EXPECT_EQ(SectorHash(u, std::vector<HashRange>{{20, 20}, {10, 10}}), (0x22 << 1) ^ 0x11);
  EXPECT_EQ(SectorHash(u, std::vector<HashRange>{{20, 10}, {10, 10}}), 0x11);
  EXPECT_EQ(SectorHash(u, std::vector<HashRange>{}), 0);
}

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

}  // namespace
