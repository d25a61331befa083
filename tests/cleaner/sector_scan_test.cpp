// The disk scan: which sectors it reads and records, its progress display,
// the end-of-partition stage, and the two classifications.
#include "cleaner/sector_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "platform/bios/bios_view.h"
#include "platform/testing/memory_image.h"
#include "tests/cleaner/scan_outcome.h"
#include "tests/cleaner/zendrel_fixture.h"

namespace cleaner {
namespace {

using zendrel_fixture::Chs;
using zendrel_fixture::CodeSector;
using zendrel_fixture::Fat;
using zendrel_fixture::FatBoot;
using zendrel_fixture::Filled;
using zendrel_fixture::Put16;
using zendrel_fixture::Put32;
using zendrel_fixture::Rig;
using zendrel_fixture::Sector;
using zendrel_fixture::SetEntry;

std::vector<int32_t> ListPsns(const SectorList& records) {
  std::vector<int32_t> psns;
  for (const SectorRecord& r : records) psns.push_back(r.psn);
  return psns;
}

// A record classified from the given contents on the rig's disk.
SectorRecord Classified(BiosDisk& disk, const Sector& data) {
  SectorRecord r;
  r.disk = &disk;
  r.data = data;
  r.kind = ClassifyKind(r);
  r.type = ClassifyType(r);
  return r;
}

TEST(ScanDisk, UnsignedSectorZeroStopsTheScanAtOnce) {
  Rig rig;
  rig.SoundDisk();
  Sector zero = rig.Get(0);
  zero[511] = 0;
  rig.Put(0, zero);
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  common::SetOutputTarget(rig.console, common::OutputTarget::StandardOutput);
  EXPECT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::NotSigned);
  EXPECT_EQ(rig.mm.standardOutput.text, "");
  EXPECT_TRUE(records.empty());
}

TEST(ScanDisk, FailedSectorZeroReadDoesNotStopTheScan) {
  Rig rig;
  rig.SoundDisk();
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  rig.mm.disk.FailReads(0x80, 0, 3);
  EXPECT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
  // Sector 0 was read again for the track of head 0.
  EXPECT_NE(records.FindRecordByPsn(63), nullptr);
}

TEST(ScanDisk, NothingSignedIsNotFound) {
  // Sector 0 read at the open, fails now; nothing else is signed.
  Rig rig(4, 2, 8);
  rig.Put(0, CodeSector());
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  rig.mm.disk.FailReads(0x80, 0, 6);
  EXPECT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::NotSigned);
  EXPECT_TRUE(records.empty());
}

TEST(ScanDisk, PartialScanReadsHeads0And1AndSignedTracks) {
  Rig rig(10, 4, 17);
  rig.SoundDisk();
  // A copy of sector 0 at C0 H0 S7; a signed sector at C3 H2 S1 (head 2 is
  // never looked at); a signed sector at C5 H1 S9 behind an unsigned S1.
  rig.Put(6, rig.Get(0));
  rig.Put(rig.Psn(3, 2, 1), CodeSector());
  rig.Put(rig.Psn(5, 1, 9), CodeSector());
  rig.mm.disk.views = false;  // every sector looked at is read
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  rig.mm.disk.calls.clear();
  ASSERT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
  const std::vector<int32_t> psns = ListPsns(records);
  ASSERT_GE(psns.size(), 3u);
  EXPECT_EQ(psns[0], 0);
  EXPECT_EQ(psns[1], 6);
  EXPECT_EQ(psns[2], 17);
  for (int32_t psn : psns) {
    EXPECT_NE(psn, rig.Psn(3, 2, 1));
    EXPECT_NE(psn, rig.Psn(5, 1, 9));
  }
  // Head 1 of cylinder 0 is signed (the boot sector): its track is read whole.
  std::set<std::tuple<int, int, int>> read;
  for (const auto& call : rig.mm.disk.calls) {
    if (call.op == 'R') read.insert({call.cylinder, call.head, call.sector});
  }
  EXPECT_TRUE(read.count({0, 1, 17}));
  EXPECT_FALSE(read.count({4, 1, 2}));
  EXPECT_TRUE(read.count({4, 1, 1}));
}

TEST(ScanDisk, OneHeadDiskStillTriesHeadOne) {
  Rig rig(3, 1, 17);
  rig.Put(0, CodeSector());
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  rig.mm.disk.calls.clear();
  EXPECT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
  int headOneReads = 0;
  for (const auto& call : rig.mm.disk.calls) headOneReads += call.op == 'R' && call.head == 1;
  EXPECT_EQ(headOneReads, 3 * 3);  // three attempts on each cylinder
}

TEST(ScanDisk, FullScanRecordsAllWithoutTheEndStage) {
  Rig rig(6, 4, 17);
  rig.SoundDisk();
  rig.Put(rig.Psn(3, 2, 5), CodeSector());
  rig.Put(rig.Psn(5, 3, 17), CodeSector());
  rig.mm.disk.views = false;  // the scan that reads every sector
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  rig.mm.disk.calls.clear();
  ASSERT_EQ(ScanDisk(*disk, true, records, rig.console), ScanResult::Found);
  EXPECT_EQ(ListPsns(records), (std::vector<int32_t>{0, 17, rig.Psn(3, 2, 5), rig.Psn(5, 3, 17)}));
  int reads = 0;
  for (const auto& call : rig.mm.disk.calls) reads += call.op == 'R';
  EXPECT_EQ(reads, 1 + 6 * 4 * 17);
}

// Bytes in memory whose every run of whole zero pages is a hole, as a
// sparse file's are.
class ZeroPagesBacking : public pc::ImageBacking {
 public:
  explicit ZeroPagesBacking(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadOnly() const override { return true; }
  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    const uint64_t n = offset < Size() ? std::min(count, Size() - offset) : 0;
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), n, out);
    return static_cast<int64_t>(n);
  }
  pc::ImageResult WriteDurably(uint64_t, const uint8_t*, uint64_t) override {
    return pc::ImageResult::kWriteProtected;
  }
  bool Hole(uint64_t offset, uint64_t& end) override {
    const bool hole = ZeroPage(offset / kPage);
    uint64_t page = offset / kPage + 1;
    while (page * kPage < Size() && ZeroPage(page) == hole) ++page;
    end = std::min(page * kPage, Size());
    return hole;
  }

 private:
  static constexpr uint64_t kPage = 4096;
  bool ZeroPage(uint64_t page) const {
    if ((page + 1) * kPage > Size()) return false;
    const auto from = bytes_.begin() + static_cast<ptrdiff_t>(page * kPage);
    return std::all_of(from, from + kPage, [](uint8_t b) { return b == 0; });
  }
  std::vector<uint8_t> bytes_;
};

// Over a BIOS disk that offers its cache, the full scan, the partial scan's
// signed tracks and its end stage test each track's signatures where the
// image's cache holds them and read only signed sectors, and pass over the
// image's holes; each records the same sectors and leaves the same status
// and error text as the scan that reads every sector. With the last sector
// signed or not, with an image that ends inside its last track (those reads
// fail), and with holes that begin and end inside tracks, around signed
// sectors.
TEST(ScanDisk, ScansInPlaceEndAsReadingAll) {
  struct Case {
    const char* what;
    bool lastSigned;
    int missing;  // sectors the image lacks at its end
    bool fullScan;
    bool holes;
  };
  for (const Case& c : {Case{"last sector signed", true, 0, true, false},
                        Case{"last unsigned", false, 0, true, false},
                        Case{"image cut short", false, 5, true, false},
                        Case{"partial, last sector signed", true, 0, false, false},
                        Case{"partial, image cut short", false, 5, false, false},
                        Case{"holes", true, 0, true, true},
                        Case{"partial, holes, image cut short", false, 5, false, true}}) {
    SCOPED_TRACE(c.what);
    Rig rig(6, 4, 17);
    rig.SoundDisk();
    for (int32_t psn : {rig.Psn(0, 1, 9), rig.Psn(2, 0, 9), rig.Psn(3, 2, 1), rig.Psn(3, 2, 17)})
      rig.Put(psn, CodeSector());
    const int32_t last = rig.Psn(5, 3, 17);
    if (c.lastSigned) rig.Put(last, CodeSector());
    // Unsigned sectors that differ, so that a record of the wrong one shows;
    // with holes, those from inside the boot sector's track to inside the
    // second track of cylinder 4 are zeros.
    for (int32_t psn = 1; psn <= last; ++psn) {
      if (c.holes && psn >= 40 && psn < rig.Psn(4, 1, 4)) continue;
      Sector sector = rig.Get(psn);
      if (!pc::HasBootSignature(sector.data())) {
        Put32(sector, 0, static_cast<uint32_t>(psn));
        rig.Put(psn, sector);
      }
    }
    std::vector<uint8_t> bytes = rig.Bytes();
    bytes.resize(bytes.size() - static_cast<size_t>(c.missing) * 512);
    for (int k = 0; k < c.missing; ++k)
      rig.mm.disk.FailReads(0x80, static_cast<uint32_t>(last - k), 3, pc::kBiosSectorNotFound);

    rig.mm.disk.views = false;
    auto everySector = rig.NewDisk();
    ASSERT_NE(everySector, nullptr);
    const std::string expected = ScanOutcome(*everySector, rig.console, c.fullScan);

    pc::ImageBiosDisk host;
    pc::DiskGeometry geometry{6, 4, 17};
    std::shared_ptr<pc::DiskImage> image =
        c.holes
            ? std::make_shared<pc::DiskImage>(std::make_unique<ZeroPagesBacking>(bytes), "holes")
            : pc::MemoryDiskImage(bytes);
    host.Attach(0x80, std::make_unique<pc::BiosDrive>(image, false, &geometry));
    auto inPlace = OpenBiosDisk(host, "128");
    ASSERT_NE(inPlace, nullptr);
    EXPECT_EQ(ScanOutcome(*inPlace, rig.console, c.fullScan), expected);
  }
}

TEST(ScanDisk, ProgressStaysInPlaceAndEndsAt100) {
  Rig rig(5, 2, 8);
  rig.SoundDisk(Fat::Fat12);
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  common::SetOutputTarget(rig.console, common::OutputTarget::StandardOutput);
  ASSERT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
  EXPECT_EQ(rig.mm.standardOutput.text,
            "   0%\b\b\b\b\b   0%\b\b\b\b\b  25%\b\b\b\b\b  50%\b\b\b\b\b  75%\b\b\b\b\b 100%");
}

TEST(ScanDisk, ProgressOnASingleCylinderDiskShows100) {
  Rig rig(1, 2, 8);
  rig.Put(0, CodeSector());
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  common::SetOutputTarget(rig.console, common::OutputTarget::StandardOutput);
  ASSERT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
  EXPECT_EQ(rig.mm.standardOutput.text, "   0%\b\b\b\b\b 100%");
}

TEST(ScanDisk, EndStageReadsTheLastThreeCylindersOfEachVolume) {
  // 16 heads, 63 sectors: a volume at PSN 63 of 20000 sectors ends in
  // cylinder 19; signed sectors there are inserted right after its boot
  // record, in reverse order of discovery.
  Rig rig(30, 16, 63);
  Sector mbr = CodeSector();
  SetEntry(mbr, 0, 0x80, {0, 1, 1}, 0x04, {19, 15, 63}, 63, 20000);
  rig.Put(0, mbr);
  rig.Put(63, FatBoot(Fat::Fat16, 20000, 63, 16, 63));
  rig.Put(rig.Psn(17, 3, 4), CodeSector());
  rig.Put(rig.Psn(19, 15, 63), CodeSector());
  rig.Put(rig.Psn(16, 15, 63), CodeSector());  // outside the region
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  ASSERT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
  EXPECT_EQ(ListPsns(records),
            (std::vector<int32_t>{0, 63, rig.Psn(19, 15, 63), rig.Psn(17, 3, 4)}));
}

TEST(ScanDisk, EndStageOfASmallVolumeRecordsAgain) {
  // A volume ending in cylinder 1: cylinder -1 is skipped, cylinders 0 and
  // 1 are read again, so sector 0 and the boot sector appear twice; the
  // boot sector's copy lies in its own region and is not scanned again.
  Rig rig(10, 2, 8);
  Sector mbr = CodeSector();
  SetEntry(mbr, 0, 0x80, {0, 1, 1}, 0x01, {1, 1, 8}, 8, 24);
  rig.Put(0, mbr);
  rig.Put(8, FatBoot(Fat::Fat12, 24, 8, 2, 8));
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  ASSERT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
  EXPECT_EQ(ListPsns(records), (std::vector<int32_t>{0, 8, 8, 0}));
  EXPECT_EQ(records.FindRecordByPsn(8), &*std::next(records.begin()));
}

TEST(ScanDisk, EndStageStopsWhenRegionsContainEachOther) {
  // Two small volumes whose end regions each hold the other's boot sector.
  Rig rig(6, 2, 8);
  Sector mbr = CodeSector();
  SetEntry(mbr, 0, 0x80, {0, 1, 1}, 0x01, {1, 1, 8}, 8, 24);
  SetEntry(mbr, 1, 0x00, {1, 1, 1}, 0x01, {2, 1, 8}, 24, 24);
  rig.Put(0, mbr);
  rig.Put(8, FatBoot(Fat::Fat12, 24, 8, 2, 8));
  rig.Put(24, FatBoot(Fat::Fat12, 24, 24, 2, 8));
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  ASSERT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
  const std::vector<int32_t> psns = ListPsns(records);
  EXPECT_LT(psns.size(), 40u);
  for (int32_t psn : {0, 8, 24}) {
    EXPECT_NE(std::find(psns.begin(), psns.end(), psn), psns.end()) << psn;
  }
}

TEST(ScanDisk, TooManySignedSectorsEndWithoutExhaustingMemory) {
  // Every sector signed: more than the bound on records in a full scan.
  const int cylinders = static_cast<int>(kMaxSectorRecords / (4 * 32)) + 2;
  Rig rig(cylinders, 4, 32);
  Sector s = CodeSector();
  for (int32_t psn = 0; psn < cylinders * 4 * 32; ++psn) rig.Put(psn, s);
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  EXPECT_EQ(ScanDisk(*disk, true, records, rig.console), ScanResult::TooManyRecords);
  EXPECT_EQ(records.size(), kMaxSectorRecords);
}

TEST(ScanDisk, BootSectorsEverywhereEndQuickly) {
  // Every sector a copy of one boot sector whose end region covers the
  // disk: the end stage neither loops nor reads regions again.
  Rig rig(8, 2, 8);
  Sector boot = FatBoot(Fat::Fat12, 100, 8, 2, 8);
  for (int32_t psn = 0; psn < 8 * 2 * 8; ++psn) rig.Put(psn, boot);
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  SectorList records;
  rig.mm.disk.calls.clear();
  const ScanResult result = ScanDisk(*disk, false, records, rig.console);
  EXPECT_TRUE(result == ScanResult::Found || result == ScanResult::TooManyRecords);
  EXPECT_LT(rig.mm.disk.calls.size(), 10000u);
}

TEST(SectorList, FirstRecordOfAPsnInListOrderAsTheListGrows) {
  Rig rig(4, 2, 8);
  const std::unique_ptr<BiosDisk> disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  const Sector data = CodeSector();
  SectorList records;
  EXPECT_EQ(records.FindRecordByPsn(0), nullptr);
  const auto first = records.Append(NewSectorRecord(*disk, data, 0, 0, 1));
  const auto later = records.Append(NewSectorRecord(*disk, data, 0, 1, 3));
  EXPECT_EQ(first->psn, 0);
  EXPECT_EQ(later->psn, 10);
  EXPECT_EQ(records.FindRecordByPsn(10), &*later);
  // A record of the same PSN inserted before it in list order is found from
  // then on; one appended behind it is not.
  const auto inserted = records.InsertAfter(first, NewSectorRecord(*disk, data, 0, 1, 3));
  records.Append(NewSectorRecord(*disk, data, 0, 1, 3));
  EXPECT_EQ(records.FindRecordByPsn(10), &*inserted);
  EXPECT_EQ(records.FindRecordByPsn(0), &*first);
  EXPECT_EQ(records.FindRecordByPsn(11), nullptr);
  EXPECT_EQ(ListPsns(records), (std::vector<int32_t>{0, 10, 10, 10}));
  EXPECT_EQ(first->disk, disk.get());
}

TEST(ClassifyKind, BootAndPartitionTests) {
  Rig rig(20, 16, 63);
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);

  // A boot sector for this geometry; for another one it is not taken.
  SectorRecord boot = Classified(*disk, FatBoot(Fat::Fat16, 20000, 63, 16, 63));
  EXPECT_EQ(boot.kind, SectorKind::Boot);
  EXPECT_FALSE(boot.geometryFault);
  SectorRecord foreign = Classified(*disk, FatBoot(Fat::Fat16, 20000, 63, 255, 63));
  EXPECT_EQ(foreign.kind, SectorKind::Undefined);
  EXPECT_TRUE(foreign.geometryFault);
  EXPECT_EQ(foreign.type, 255);

  // A partition table.
  Sector mbr = CodeSector();
  SetEntry(mbr, 0, 0x80, {0, 1, 1}, 0x06, {19, 15, 63}, 63, 20097);
  SectorRecord master = Classified(*disk, mbr);
  EXPECT_EQ(master.kind, SectorKind::Partition);
  EXPECT_EQ(master.type, 0);
  EXPECT_EQ(master.maxLsn, 0);
  EXPECT_FALSE(master.geometryFault);
  mbr[446] = 0;
  EXPECT_EQ(Classified(*disk, mbr).type, 5);

  // All-zero table: not a partition sector.
  EXPECT_EQ(Classified(*disk, CodeSector()).kind, SectorKind::Undefined);

  struct Case {
    const char* name;
    void (*spoil)(Sector&);
    SectorKind kind;
    bool fault;
  };
  const Case cases[] = {
      {"indicator 01h", [](Sector& s) { s[446] = 0x01; }, SectorKind::Undefined, false},
      {"count 0", [](Sector& s) { Put32(s, 446 + 12, 0); }, SectorKind::Undefined, false},
      {"type 0 with sectors", [](Sector& s) { s[446 + 4] = 0; }, SectorKind::Undefined, false},
      {"first beyond the disk", [](Sector& s) { Put32(s, 446 + 8, 20 * 16 * 63); },
       SectorKind::Undefined, true},
      {"end out of range", [](Sector& s) { s[446 + 5] = 16; }, SectorKind::Undefined, true},
      {"negative count", [](Sector& s) { Put32(s, 446 + 12, 0x80000000u); }, SectorKind::Partition,
       false},
  };
  for (const Case& c : cases) {
    Sector s = CodeSector();
    SetEntry(s, 0, 0x80, {0, 1, 1}, 0x06, {19, 15, 63}, 63, 20097);
    c.spoil(s);
    SectorRecord r = Classified(*disk, s);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.geometryFault, c.fault) << c.name;
  }

  // Both tests pass: Fluke, type 255.
  Sector both = FatBoot(Fat::Fat16, 20000, 63, 16, 63);
  SetEntry(both, 0, 0x80, {0, 1, 1}, 0x06, {19, 15, 63}, 63, 20097);
  SectorRecord fluke = Classified(*disk, both);
  EXPECT_EQ(fluke.kind, SectorKind::Fluke);
  EXPECT_EQ(fluke.type, 255);

  // A foreign boot sector whose table passes is a Partition record without
  // a fault (the table's verdict overwrites the boot comparison).
  Sector foreignTable = FatBoot(Fat::Fat16, 20000, 63, 255, 63);
  SetEntry(foreignTable, 0, 0x80, {0, 1, 1}, 0x06, {19, 15, 63}, 63, 20097);
  SectorRecord r = Classified(*disk, foreignTable);
  EXPECT_EQ(r.kind, SectorKind::Partition);
  EXPECT_FALSE(r.geometryFault);
}

TEST(ClassifyKind, With1024CylindersAddressesNeverDisagree) {
  Rig rig(1024, 2, 4);
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  Sector s = CodeSector();
  SetEntry(s, 0, 0x80, {0, 1, 1}, 0x06, {1023, 5, 4}, 4, 8000);
  EXPECT_EQ(Classified(*disk, s).kind, SectorKind::Partition);
}

TEST(ClassifyType, FatSizes) {
  Rig rig(20, 2, 9);
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  Sector s = CodeSector();
  Put16(s, 0x0B, 512);
  s[0x0D] = 2;
  Put16(s, 0x0E, 1);
  s[0x10] = 2;
  Put16(s, 0x11, 112);
  Put16(s, 0x13, 720);
  Put16(s, 0x16, 2);
  Put16(s, 0x18, 9);
  Put16(s, 0x1A, 2);
  SectorRecord r = Classified(*disk, s);
  EXPECT_EQ(r.kind, SectorKind::Boot);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.maxLsn, 720);
  Put16(s, 0x16, 3);
  EXPECT_EQ(Classified(*disk, s).type, 255);

  // FAT16 sizes: type 4 with a 16-bit count, 6 with a 32-bit one.
  Sector big = FatBoot(Fat::Fat16, 100000, 9, 2, 9);
  SectorRecord b = Classified(*disk, big);
  EXPECT_EQ(b.type, 6);
  EXPECT_EQ(b.maxLsn, 100000);
  EXPECT_EQ(Classified(*disk, FatBoot(Fat::Fat16, 30000, 9, 2, 9)).type, 4);
  // A count of 7FFFFFFFh wraps without fault.
  Put32(big, 0x20, 0x7FFFFFFF);
  EXPECT_EQ(Classified(*disk, big).kind, SectorKind::Boot);
}

}  // namespace
}  // namespace cleaner
