// Claims, owners, best claims, validity and the initial boot sector, on
// disks scanned from the in-memory PC.
#include "cleaner/analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tests/cleaner/zendrel_fixture.h"

namespace cleaner {
namespace {

using zendrel_fixture::Chs;
using zendrel_fixture::CodeSector;
using zendrel_fixture::Fat;
using zendrel_fixture::FatBoot;
using zendrel_fixture::Put32;
using zendrel_fixture::Rig;
using zendrel_fixture::Sector;
using zendrel_fixture::SetEntry;

// 20 cylinders of 16 heads and 63 sectors; the first volume at C0 H1 S1.
constexpr int kCylinders = 20, kHeads = 16, kSectors = 63;
constexpr uint32_t kVolume = 5 * kHeads * kSectors - kSectors;  // ends in cylinder 4

Sector Master(uint8_t indicator = 0x80) {
  Sector s = CodeSector();
  SetEntry(s, 0, indicator, {0, 1, 1}, 0x04, {4, 15, 63}, 63, kVolume);
  return s;
}

struct Scanned {
  Scanned() : rig(kCylinders, kHeads, kSectors) {}
  const SectorList& Run() {
    disk = rig.NewDisk();
    EXPECT_NE(disk, nullptr);
    EXPECT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
    ResolveClaims(records);
    return records;
  }
  SectorRecord* At(int32_t psn) { return records.FindRecordByPsn(psn); }
  Rig rig;
  std::unique_ptr<BiosDisk> disk;
  SectorList records;
};

TEST(Analysis, SoundDiskIsOwnedBySectorZero) {
  Scanned s;
  s.rig.Put(0, Master());
  s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors));
  const SectorList& records = s.Run();
  SectorRecord* boot = s.At(63);
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(boot->type, 4);
  ASSERT_EQ(boot->claims.size(), 1u);
  EXPECT_EQ(boot->claims[0].claimer, s.At(0));
  EXPECT_EQ(boot->claims[0].entryIndex, 0);
  EXPECT_EQ(boot->owner, s.At(0));
  EXPECT_EQ(boot->bestClaim, nullptr);
  EXPECT_TRUE(IsValidPartitionSector(s.records, *s.At(0)));
  EXPECT_EQ(FindInitialBoot(records), boot);
  const AnalysisResult result = Analyse(records);
  EXPECT_EQ(result.initialBoot, boot);
  EXPECT_EQ(result.dataSource, s.At(0));
  EXPECT_EQ(CountValidSectors(records), 2);
  EXPECT_EQ(CountGeometryFaults(records), 0);
}

TEST(Analysis, CopyOfTheOldSectorBecomesTheBestClaim) {
  Scanned s;
  s.rig.Put(0, CodeSector(0x90));  // claims nothing
  s.rig.Put(6, Master());          // C0 H0 S7
  s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors));
  const SectorList& records = s.Run();
  SectorRecord* boot = s.At(63);
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(boot->owner, nullptr);
  EXPECT_EQ(boot->bestClaim, s.At(6));
  const AnalysisResult result = Analyse(records);
  EXPECT_EQ(result.initialBoot, boot);
  ASSERT_NE(result.dataSource, nullptr);
  EXPECT_EQ(result.dataSource->psn, 6);
}

TEST(Analysis, BestClaimPrefersAMasterSectorThenTheFirstClaim) {
  {
    Scanned s;
    s.rig.Put(0, CodeSector());
    s.rig.Put(6, Master(0x00));  // type 5, valid
    s.rig.Put(7, Master(0x80));  // type 0, valid
    s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors));
    s.Run();
    ASSERT_EQ(s.At(63)->claims.size(), 2u);
    EXPECT_EQ(s.At(63)->bestClaim, s.At(7));
  }
  {
    Scanned s;
    s.rig.Put(0, CodeSector());
    s.rig.Put(6, Master());
    s.rig.Put(7, Master());
    s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors));
    s.Run();
    EXPECT_EQ(s.At(63)->bestClaim, s.At(6));
  }
}

TEST(Analysis, InvalidClaimerKeepsItsClaimButIsNoBestClaim) {
  Scanned s;
  s.rig.Put(0, CodeSector());
  Sector m = Master();
  SetEntry(m, 1, 0x00, {10, 1, 1}, 0x01, {11, 15, 63}, 10 * 16 * 63 + 63, 2000);
  s.rig.Put(6, m);
  s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors));
  const SectorList& records = s.Run();
  EXPECT_FALSE(IsValidPartitionSector(s.records, *s.At(6)));
  EXPECT_EQ(s.At(63)->claims.size(), 1u);
  EXPECT_EQ(s.At(63)->bestClaim, nullptr);
  // The boot sector still starts a track with matching hidden sectors.
  EXPECT_EQ(FindInitialBoot(records), nullptr);
  EXPECT_EQ(FindInitialBootFallback(records), s.At(63));
  const AnalysisResult result = Analyse(records);
  EXPECT_EQ(result.initialBoot, s.At(63));
  EXPECT_EQ(result.dataSource, nullptr);
}

TEST(Analysis, ClaimNeedsTheTypeTheContentsImply) {
  Scanned s;
  Sector m = Master();
  SetEntry(m, 0, 0x80, {0, 1, 1}, 0x06, {4, 15, 63}, 63, kVolume);  // contents say type 4
  s.rig.Put(0, m);
  s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors));
  const SectorList& records = s.Run();
  EXPECT_EQ(s.At(63)->type, 4);
  EXPECT_TRUE(s.At(63)->claims.empty());
  EXPECT_FALSE(IsValidPartitionSector(s.records, *s.At(0)));
  EXPECT_EQ(FindInitialBoot(records), nullptr);
}

TEST(Analysis, HiddenSectorsUseOnlyTheirLow16Bits) {
  Scanned s;
  s.rig.Put(0, Master());
  Sector boot = FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors);
  Put32(boot, 0x1C, 0x1003F);
  s.rig.Put(63, boot);
  const SectorList& records = s.Run();
  EXPECT_EQ(s.At(63)->owner, s.At(0));
  EXPECT_EQ(FindInitialBoot(records), s.At(63));
}

TEST(Analysis, ExtendedChainsAreValidOnlyWhenEveryLinkIsFound) {
  // Sector 0: the first volume and an extended partition at cylinder 10,
  // whose sector holds one logical FAT12 drive at C10 H1 S1.
  const int32_t ebr = 10 * kHeads * kSectors;
  auto layout = [&](Scanned& s, bool withLogical) {
    Sector m = Master();
    SetEntry(m, 1, 0x00, {10, 0, 1}, 0x05, {19, 15, 63}, ebr, 10 * kHeads * kSectors);
    s.rig.Put(0, m);
    s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors));
    Sector e = CodeSector();
    SetEntry(e, 0, 0x00, {10, 1, 1}, 0x01, {10, 15, 63}, 63, 15 * 63);
    s.rig.Put(ebr, e);
    if (withLogical) s.rig.Put(ebr + 63, FatBoot(Fat::Fat12, 15 * 63, 63, kHeads, kSectors));
  };
  {
    Scanned s;
    layout(s, true);
    s.Run();
    EXPECT_EQ(s.At(ebr)->type, 5);
    EXPECT_TRUE(IsValidPartitionSector(s.records, *s.At(ebr)));
    EXPECT_TRUE(IsValidPartitionSector(s.records, *s.At(0)));
    EXPECT_EQ(s.At(ebr)->owner, s.At(0));  // ebr - 0 - firstSector == 0
    EXPECT_EQ(s.At(ebr + 63)->owner, s.At(ebr));
  }
  {
    Scanned s;
    layout(s, false);
    s.Run();
    EXPECT_FALSE(IsValidPartitionSector(s.records, *s.At(ebr)));
    EXPECT_FALSE(IsValidPartitionSector(s.records, *s.At(0)));
  }
}

TEST(Analysis, CyclesInExtendedChainsAreNotValidAndEnd) {
  const int32_t a = 10 * kHeads * kSectors, b = 12 * kHeads * kSectors;
  struct Case {
    const char* name;
    int aTarget, bTarget;  // cylinder each extended entry points at; -1 none
  };
  const Case cases[] = {{"self", 10, -1}, {"each other", 12, 10}, {"into a loop", 12, 12}};
  for (const Case& c : cases) {
    Scanned s;
    Sector m = Master();
    SetEntry(m, 1, 0x00, {10, 0, 1}, 0x05, {19, 15, 63}, a, 1000);
    s.rig.Put(0, m);
    s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors));
    Sector ea = CodeSector();
    SetEntry(ea, 0, 0x00, {c.aTarget, 0, 1}, 0x05, {19, 15, 63}, 100, 1000);
    s.rig.Put(a, ea);
    if (c.bTarget >= 0) {
      Sector eb = CodeSector();
      SetEntry(eb, 0, 0x00, {c.bTarget, 0, 1}, 0x05, {19, 15, 63}, 100, 1000);
      s.rig.Put(b, eb);
    }
    s.Run();
    EXPECT_FALSE(IsValidPartitionSector(s.records, *s.At(a))) << c.name;
    EXPECT_FALSE(IsValidPartitionSector(s.records, *s.At(0))) << c.name;
    if (c.bTarget >= 0) {
      EXPECT_FALSE(IsValidPartitionSector(s.records, *s.At(b))) << c.name;
    }
  }
}

// The validity rule as first stated: a plain walk of the extended entries
// that keeps the records on the current chain, nothing else.
bool WalkedValidity(const SectorList& records, const SectorRecord& p,
                    std::vector<const SectorRecord*>& chain) {
  if (p.kind != SectorKind::Partition) return false;
  if (std::find(chain.begin(), chain.end(), &p) != chain.end()) return false;
  chain.push_back(&p);
  bool valid = true;
  for (int i = 0; i < kPartitionEntries && valid; ++i) {
    const PartitionEntry e = p.Entry(i);
    const SectorRecord* r = records.FindRecordByPsn(ChsToPsn(p.disk->geometry(), e.startAddress));
    if (e.systemId == 0x01 || e.systemId == 0x04 || e.systemId == 0x06) {
      valid = r != nullptr && r->type == e.systemId;
    } else if (e.systemId == 0x05) {
      valid = r != nullptr && WalkedValidity(records, *r, chain);
    }
  }
  chain.pop_back();
  return valid;
}

TEST(Analysis, KeptValidityEqualsTheWalkOnRandomDisks) {
  // Small disks of 4 cylinders, 2 heads and 8 sectors: partition sectors
  // whose entries point at random places (other partition sectors, boot
  // sectors of either FAT, unsigned sectors), so that chains share links,
  // meet themselves and end in nothing. Each disk is scanned twice; the
  // records are asked in two random orders, one after the analysis and
  // one on a fresh scan, and every answer must be the walk's.
  constexpr int kC = 4, kH = 2, kS = 8, kTotal = kC * kH * kS;
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const uint8_t kTypes[] = {0x05, 0x05, 0x05, 0x01, 0x04, 0x06, 0x83};
  int validSeen = 0, invalidSeen = 0;
  for (int round = 0; round < 400; ++round) {
    Rig rig(kC, kH, kS);
    std::vector<int32_t> places;
    for (int32_t psn = 0; psn < kTotal; ++psn) {
      if (psn == 0 || pick(3) == 0) places.push_back(psn);
    }
    for (int32_t psn : places) {
      if (psn != 0 && pick(4) == 0) {
        const uint32_t total = pick(2) == 0 ? 40 : 3000;
        rig.Put(psn, FatBoot(pick(2) == 0 ? Fat::Fat12 : Fat::Fat16, total,
                             static_cast<uint32_t>(pick(kTotal)), kH, kS));
        continue;
      }
      Sector p = CodeSector();
      const int entries = 1 + pick(4);
      for (int i = 0; i < entries; ++i) {
        const int32_t to =
            pick(5) == 0 ? pick(kTotal) : places[pick(static_cast<int>(places.size()))];
        const Chs at = {to / (kH * kS), to / kS % kH, to % kS + 1};
        SetEntry(p, i, i == 0 && pick(3) == 0 ? 0x80 : 0x00, at, kTypes[pick(7)], at, 1, 1);
      }
      rig.Put(psn, p);
    }
    const bool full = pick(2) == 0;
    for (int pass = 0; pass < 2; ++pass) {
      auto disk = rig.NewDisk();
      ASSERT_NE(disk, nullptr);
      SectorList records;
      if (ScanDisk(*disk, full, records, rig.console) != ScanResult::Found) break;
      if (pass == 0) ResolveClaims(records);
      std::vector<const SectorRecord*> order;
      for (const SectorRecord& r : records) order.push_back(&r);
      std::shuffle(order.begin(), order.end(), rng);
      for (const SectorRecord* r : order) {
        std::vector<const SectorRecord*> chain;
        const bool walked = WalkedValidity(records, *r, chain);
        ASSERT_EQ(IsValidPartitionSector(records, *r), walked)
            << "round " << round << " pass " << pass << " record at " << r->psn;
        if (r->kind == SectorKind::Partition) ++(walked ? validSeen : invalidSeen);
      }
    }
  }
  // The disks were varied enough to have both answers often.
  EXPECT_GT(validSeen, 200);
  EXPECT_GT(invalidSeen, 200);
}

TEST(Analysis, LongChainsAreAllValidOrAllNot) {
  // 3000 partition sectors chained by their extended entries, each claiming
  // one boot sector; then the same chain with its last link leading back
  // into its middle, so no link is valid and no claim is the best.
  // The boot sector's volume ends beyond the chain, so the scan reads no
  // link twice.
  constexpr int kC = 30, kH = 2, kS = 63, kLength = 3000, kFirst = 2 * kS, kVolume = 3600;
  for (const bool loop : {false, true}) {
    Rig rig(kC, kH, kS);
    auto at = [&](int32_t psn) { return Chs{psn / (kH * kS), psn / kS % kH, psn % kS + 1}; };
    std::vector<int32_t> chain = {0};
    for (int i = 1; i < kLength; ++i) chain.push_back(kFirst + i - 1);
    for (size_t k = 0; k < chain.size(); ++k) {
      Sector p = CodeSector();
      SetEntry(p, 0, k == 0 ? 0x80 : 0x00, at(loop && k == 0 ? kS + 1 : kS), 0x01, at(kS), kS,
               kVolume);
      const int32_t next = k + 1 < chain.size() ? chain[k + 1] : loop ? chain[kLength / 2] : -1;
      if (next >= 0) SetEntry(p, 1, 0x00, at(next), 0x05, at(next), 1, 1);
      rig.Put(chain[k], p);
    }
    rig.Put(kS, FatBoot(Fat::Fat12, kVolume, kS, kH, kS));
    auto disk = rig.NewDisk();
    ASSERT_NE(disk, nullptr);
    SectorList records;
    ASSERT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
    ResolveClaims(records);
    const SectorRecord* boot = records.FindRecordByPsn(kS);
    ASSERT_NE(boot, nullptr);
    EXPECT_EQ(boot->claims.size(), static_cast<size_t>(loop ? kLength - 1 : kLength));
    for (int32_t psn : chain) {
      EXPECT_EQ(IsValidPartitionSector(records, *records.FindRecordByPsn(psn)), !loop) << psn;
    }
    EXPECT_EQ(boot->owner, loop ? nullptr : records.FindRecordByPsn(0));
    EXPECT_EQ(boot->bestClaim, nullptr);
  }
}

TEST(Analysis, InitialBootNeedsAPsnBelow65536) {
  // A boot sector at C66 H0 S1 (PSN 66528) whose hidden sectors say so.
  Rig rig(70, kHeads, kSectors);
  const int32_t psn = rig.Psn(66, 0, 1);
  rig.Put(0, CodeSector());
  rig.Put(psn, FatBoot(Fat::Fat12, 2000, static_cast<uint32_t>(psn), kHeads, kSectors));
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  ASSERT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
  ResolveClaims(records);
  ASSERT_NE(records.FindRecordByPsn(psn), nullptr);
  EXPECT_EQ(records.FindRecordByPsn(psn)->kind, SectorKind::Boot);
  EXPECT_EQ(FindInitialBootFallback(records), nullptr);
}

// Without an owner or a claim, the initial boot sector is the first boot
// sector that starts its own partition at sector 1 of a track.
TEST(Analysis, InitialBootFallbackNeedsSectorOneOfATrack) {
  const int32_t offTrack = 70;     // C0 H1 S8
  const int32_t trackStart = 126;  // C0 H2 S1
  struct Case {
    std::vector<int32_t> boots;  // each a boot sector whose hidden sectors are its PSN
    int32_t expected;            // -1: none
  };
  const Case cases[] = {
      {{63}, 63},
      {{offTrack}, -1},
      {{offTrack, trackStart}, trackStart},
  };
  for (const Case& c : cases) {
    Rig rig(kCylinders, kHeads, kSectors);
    rig.Put(0, CodeSector());
    for (int32_t psn : c.boots) {
      rig.Put(psn, FatBoot(Fat::Fat12, 2000, static_cast<uint32_t>(psn), kHeads, kSectors));
    }
    auto disk = rig.NewDisk();
    ASSERT_NE(disk, nullptr);
    SectorList records;
    ASSERT_EQ(ScanDisk(*disk, true, records, rig.console), ScanResult::Found);
    ResolveClaims(records);
    for (int32_t psn : c.boots) {
      ASSERT_NE(records.FindRecordByPsn(psn), nullptr) << psn;
      ASSERT_EQ(records.FindRecordByPsn(psn)->kind, SectorKind::Boot) << psn;
    }
    EXPECT_EQ(FindInitialBoot(records), nullptr);
    const SectorRecord* found = FindInitialBootFallback(records);
    EXPECT_EQ(found == nullptr ? -1 : found->psn, c.expected) << c.boots.back();
    EXPECT_EQ(Analyse(records).initialBoot, found);
  }
}

TEST(Analysis, CountsGeometryFaults) {
  Scanned s;
  s.rig.Put(0, Master());
  s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, 255, 63));  // another geometry
  const SectorList& records = s.Run();
  EXPECT_EQ(s.At(63)->kind, SectorKind::Undefined);
  EXPECT_EQ(CountValidSectors(records), 1);
  EXPECT_EQ(CountGeometryFaults(records), 1);
  EXPECT_EQ(Analyse(records).initialBoot, nullptr);
}

}  // namespace
}  // namespace cleaner
