// Claims, owners, best claims, validity and the initial boot sector, on
// disks scanned from the in-memory PC.
#include "cleaner/analysis.h"

#include <gtest/gtest.h>

#include "disk_fixture.h"

namespace cleaner {
namespace {

using zendrel_fixture::CodeSector;
using zendrel_fixture::Fat;
using zendrel_fixture::FatBoot;
using zendrel_fixture::PcRig;
using zendrel_fixture::Put32;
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
  BiosDisk& Run() {
    disk = rig.Open();
    EXPECT_NE(disk, nullptr);
    EXPECT_EQ(ScanDisk(*disk, false, rig.output), ScanResult::Found);
    ResolveClaims(*disk);
    return *disk;
  }
  SectorRecord* At(int32_t psn) { return FindRecordByPsn(*disk, psn); }
  PcRig rig;
  std::unique_ptr<BiosDisk> disk;
};

TEST(Analysis, SoundDiskIsOwnedBySectorZero) {
  Scanned s;
  s.rig.Put(0, Master());
  s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors));
  BiosDisk& disk = s.Run();
  SectorRecord* boot = s.At(63);
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(boot->type, 4);
  ASSERT_EQ(boot->claims.size(), 1u);
  EXPECT_EQ(boot->claims[0].claimer, s.At(0));
  EXPECT_EQ(boot->claims[0].entryIndex, 0);
  EXPECT_EQ(boot->owner, s.At(0));
  EXPECT_EQ(boot->bestClaim, nullptr);
  EXPECT_TRUE(IsValidPartitionSector(*s.At(0)));
  EXPECT_EQ(FindInitialBoot(disk), boot);
  const AnalysisResult result = Analyse(disk);
  EXPECT_EQ(result.initialBoot, boot);
  EXPECT_EQ(result.dataSource, s.At(0));
  EXPECT_EQ(CountValidSectors(disk), 2);
  EXPECT_EQ(CountGeometryFaults(disk), 0);
}

TEST(Analysis, CopyOfTheOldSectorBecomesTheBestClaim) {
  Scanned s;
  s.rig.Put(0, CodeSector(0x90));  // claims nothing
  s.rig.Put(6, Master());          // C0 H0 S7
  s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors));
  BiosDisk& disk = s.Run();
  SectorRecord* boot = s.At(63);
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(boot->owner, nullptr);
  EXPECT_EQ(boot->bestClaim, s.At(6));
  const AnalysisResult result = Analyse(disk);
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
  BiosDisk& disk = s.Run();
  EXPECT_FALSE(IsValidPartitionSector(*s.At(6)));
  EXPECT_EQ(s.At(63)->claims.size(), 1u);
  EXPECT_EQ(s.At(63)->bestClaim, nullptr);
  // The boot sector still starts a track with matching hidden sectors.
  EXPECT_EQ(FindInitialBoot(disk), nullptr);
  EXPECT_EQ(FindInitialBootFallback(disk), s.At(63));
  const AnalysisResult result = Analyse(disk);
  EXPECT_EQ(result.initialBoot, s.At(63));
  EXPECT_EQ(result.dataSource, nullptr);
}

TEST(Analysis, ClaimNeedsTheTypeTheContentsImply) {
  Scanned s;
  Sector m = Master();
  SetEntry(m, 0, 0x80, {0, 1, 1}, 0x06, {4, 15, 63}, 63, kVolume);  // contents say type 4
  s.rig.Put(0, m);
  s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors));
  BiosDisk& disk = s.Run();
  EXPECT_EQ(s.At(63)->type, 4);
  EXPECT_TRUE(s.At(63)->claims.empty());
  EXPECT_FALSE(IsValidPartitionSector(*s.At(0)));
  EXPECT_EQ(FindInitialBoot(disk), nullptr);
}

TEST(Analysis, HiddenSectorsUseOnlyTheirLow16Bits) {
  Scanned s;
  s.rig.Put(0, Master());
  Sector boot = FatBoot(Fat::Fat16, kVolume, 63, kHeads, kSectors);
  Put32(boot, 0x1C, 0x1003F);
  s.rig.Put(63, boot);
  BiosDisk& disk = s.Run();
  EXPECT_EQ(s.At(63)->owner, s.At(0));
  EXPECT_EQ(FindInitialBoot(disk), s.At(63));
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
    EXPECT_TRUE(IsValidPartitionSector(*s.At(ebr)));
    EXPECT_TRUE(IsValidPartitionSector(*s.At(0)));
    EXPECT_EQ(s.At(ebr)->owner, s.At(0));  // ebr - 0 - firstSector == 0
    EXPECT_EQ(s.At(ebr + 63)->owner, s.At(ebr));
  }
  {
    Scanned s;
    layout(s, false);
    s.Run();
    EXPECT_FALSE(IsValidPartitionSector(*s.At(ebr)));
    EXPECT_FALSE(IsValidPartitionSector(*s.At(0)));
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
    EXPECT_FALSE(IsValidPartitionSector(*s.At(a))) << c.name;
    EXPECT_FALSE(IsValidPartitionSector(*s.At(0))) << c.name;
    if (c.bTarget >= 0) {
      EXPECT_FALSE(IsValidPartitionSector(*s.At(b))) << c.name;
    }
  }
}

TEST(Analysis, InitialBootNeedsAPsnBelow65536) {
  // A boot sector at C66 H0 S1 (PSN 66528) whose hidden sectors say so.
  PcRig rig(70, kHeads, kSectors);
  const int32_t psn = rig.Psn(66, 0, 1);
  rig.Put(0, CodeSector());
  rig.Put(psn, FatBoot(Fat::Fat12, 2000, static_cast<uint32_t>(psn), kHeads, kSectors));
  auto disk = rig.Open();
  ASSERT_NE(disk, nullptr);
  ASSERT_EQ(ScanDisk(*disk, false, rig.output), ScanResult::Found);
  ResolveClaims(*disk);
  ASSERT_NE(FindRecordByPsn(*disk, psn), nullptr);
  EXPECT_EQ(FindRecordByPsn(*disk, psn)->kind, SectorKind::Boot);
  EXPECT_EQ(FindInitialBootFallback(*disk), nullptr);
}

TEST(Analysis, CountsGeometryFaults) {
  Scanned s;
  s.rig.Put(0, Master());
  s.rig.Put(63, FatBoot(Fat::Fat16, kVolume, 63, 255, 63));  // another geometry
  BiosDisk& disk = s.Run();
  EXPECT_EQ(s.At(63)->kind, SectorKind::Undefined);
  EXPECT_EQ(CountValidSectors(disk), 1);
  EXPECT_EQ(CountGeometryFaults(disk), 1);
  EXPECT_EQ(Analyse(disk).initialBoot, nullptr);
}

}  // namespace
}  // namespace cleaner
