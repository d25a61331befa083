// The system-area readers: partition sector, boot sectors, and the sectors of
// C:'s system files with their pieces, read forms and sector sizes.
#include "verifier/system_areas.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <set>

#include "platform/testing/memory_machine.h"

namespace verifier {
namespace {

// A drive whose absolute reads use its own sector size, refuse chosen pieces
// and record every request.
class SectorDrive : public pc::MemoryDrive {
 public:
  // This size places the reads in the image; the size the reader is told stands apart, in
  // parameters.bytesPerSector. MakeC sets both alike, and a test that changes one must consider
  // the other.
  uint16_t sectorSize = 512;
  std::vector<uint8_t> sectors;
  bool refuseClassic = false;
  std::set<uint32_t> failing;  // first sectors whose reads fail in both forms
  struct Request {
    uint32_t first;
    uint16_t count;
    bool largeForm;
  };
  // Refused and failed reads are logged as well, so a piece tried in both forms leaves two
  // entries.
  std::vector<Request> requests;

  // The request is logged before any check. The checks return different codes: 1 for a refused
  // plain form, 2 for a sector listed in failing, 8 for a range beyond the image; 0 means the
  // buffer was filled.
  int AbsoluteRead(uint32_t firstSector, uint16_t count, uint8_t* buffer, bool largeForm) override {
    requests.push_back({firstSector, count, largeForm});
    if (!largeForm && refuseClassic) return 1;
    if (failing.count(firstSector)) return 2;
    const size_t begin = static_cast<size_t>(firstSector) * sectorSize;
    const size_t bytes = static_cast<size_t>(count) * sectorSize;
    // The whole piece must lie in the image, as memcpy would otherwise read past the vector's end.
    if (begin + bytes > sectors.size()) return 8;
    std::memcpy(buffer, sectors.data() + begin, bytes);
    return 0;
  }
};

// Keeps the low byte of each number drawn. The fixture's generator has a fixed seed, so runs
// repeat, while successive calls go on drawing and give different contents.
std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

class SystemAreaTest : public ::testing::Test {
 protected:
  SystemAreaTest() {
    console.screenMode = common::ScreenMode::Standard;
    // Keeps the last code reported, without raising or merging, so a test sees what the reader
    // itself passed on.
    ctx.setExitCode = [this](int code) { exitCode = code; };
    UseKeyword(FingerprintMethod::Rotating);
  }

  void UseKeyword(FingerprintMethod method) {
    ctx.method = method;
    // Must be the same keyword as in Expected, or the values compared there come from different
    // keys.
    std::string keyword = "SYSTEMKEYWORD";
    PrepareKeyword(ctx, keyword);
  }

  // The value of bytes folded in the given pieces from a fresh state.
  uint32_t Expected(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces,
                    unsigned step) {
    // A context of its own keeps whatever a test left in ctx.state out of the expected value; the
    // method alone is taken over from ctx.
    FingerprintContext fresh(machine, console);
    fresh.method = ctx.method;
    std::string keyword = "SYSTEMKEYWORD";
    PrepareKeyword(fresh, keyword);
    size_t at = 0;
    for (size_t n : pieces) {
      // Each piece goes to the start of the buffer, as a separate read would put it. With {2048,
      // 512} the second copy starts at byte 2048. Nothing checks the lengths: together they must
      // not exceed bytes.size(), and each must fit the buffer.
      std::copy(bytes.begin() + at, bytes.begin() + at + n, fresh.buffer.begin());
      FingerprintBuffer(fresh, n, step);
      at += n;
    }
    return fresh.state.value;
  }

  // Drive C: as a volume with the given layout and two system files.
  SectorDrive* MakeC(uint16_t sectorSize, uint32_t firstSize, uint32_t secondSize) {
    auto drive = std::make_unique<SectorDrive>();
    // The pointer is taken before the drive is moved into the file system, which owns it from then
    // on. It is valid until C: is mapped anew.
    SectorDrive* c = drive.get();
    c->sectorSize = sectorSize;
    c->hasParameters = true;
    c->parameters.deviceType = 5;
    c->parameters.bytesPerSector = sectorSize;
    c->parameters.reservedSectors = 1;
    c->parameters.fatCount = 2;
    c->parameters.sectorsPerFat = 9;
    c->parameters.rootEntries = 224;  // start = 2 * 9 + 1 + 14 = 33
    c->sectors = RandomBytes(random, static_cast<size_t>(sectorSize) * 80);
    // Attribute 27h is read-only, hidden, system and archive. The two files matter by their sizes;
    // their contents of ones and twos are never what is expected, since the folded bytes come from
    // the random sectors.
    c->AddFile("\\IO.SYS", std::vector<uint8_t>(firstSize, 1), 0x27);
    c->AddFile("\\MSDOS.SYS", std::vector<uint8_t>(secondSize, 2), 0x27);
    // A large file that must stay out of the sum: with it, 2100 bytes would become 52100, or 102
    // sectors of 512 bytes, more than the 80 in the image.
    c->AddFile("\\COMMAND.COM", std::vector<uint8_t>(50000, 3));
    mm.files.Map('C', std::move(drive));
    return c;
  }

  std::vector<uint8_t> SectorsOf(const SectorDrive& c, uint32_t first, uint32_t count) {
    auto begin = c.sectors.begin() + static_cast<long>(first) * c.sectorSize;
    return std::vector<uint8_t>(begin, begin + static_cast<long>(count) * c.sectorSize);
  }

  // The order of these members matters: the machine is made from mm, the console from the machine,
  // and the context from both, so each must be declared after what it uses.
  pc::MemoryMachine mm;
  pc::Machine machine = mm.machine();
  common::Console console{machine};
  FingerprintContext ctx{machine, console};
  int exitCode = 0;
  std::mt19937 random{42};
};

TEST_F(SystemAreaTest, PartitionSectorIsFoldedWithStepOne) {
  pc::MemoryBiosDrive image;
  image.cylinders = 10;
  image.heads = 2;
  image.sectorsPerTrack = 17;
  image.bytes = RandomBytes(random, 10 * 2 * 17 * 512);
  mm.disk.Attach(0x80, image);
  const std::vector<uint8_t> sector0(image.bytes.begin(), image.bytes.begin() + 512);
  ctx.step = 5;  // the step never applies to partition and boot sectors
  // Leftovers of an earlier entry. The result is compared with a fresh state's value, so the
  // reader has to reset both the value and the keyword index.
  ctx.state.value = 0x123456;
  ctx.state.keywordIndex = 4;
  EXPECT_TRUE(FingerprintPartitionSector(ctx, 1));
  EXPECT_EQ(ctx.state.value, Expected(sector0, {512}, 1));
  EXPECT_EQ(ctx.fingerprintText, NumberToText(ctx.state.value));
  EXPECT_EQ(mm.standardOutput.text, "");
  EXPECT_EQ(exitCode, 0);

  // BIOS sector numbers start at 1: sector 0 cannot be read.
  EXPECT_FALSE(FingerprintPartitionSector(ctx, 0));
  EXPECT_EQ(mm.standardOutput.text, "The partition sector cannot be read.\r\n");
  EXPECT_EQ(ctx.fingerprintText, "00000000");
  EXPECT_EQ(exitCode, 1);  // a failure, as an unreadable file is
}

TEST_F(SystemAreaTest, MissingHardDiskCannotBeRead) {
  EXPECT_FALSE(FingerprintPartitionSector(ctx, 1));
  EXPECT_EQ(mm.standardOutput.text, "The partition sector cannot be read.\r\n");
}

TEST_F(SystemAreaTest, BootSectorsThroughDosOrTheBios) {
  // A: as DOS sees it, and a different diskette behind BIOS drive 00h.
  mm.driveA->hasVolume = true;
  // DOS's sectors and the BIOS diskette get different random bytes, so the value shows which way
  // the boot sector was read.
  mm.driveA->volumeSectors = RandomBytes(random, 512 * 4);
  pc::MemoryBiosDrive floppy;
  floppy.cylinders = 80;
  floppy.heads = 2;
  floppy.sectorsPerTrack = 18;
  floppy.bytes = RandomBytes(random, 80 * 2 * 18 * 512);
  mm.disk.Attach(0x00, floppy);
  SectorDrive* c = MakeC(512, 1000, 1000);
  c->hasVolume = true;

  const std::vector<uint8_t> dosA(mm.driveA->volumeSectors.begin(),
                                  mm.driveA->volumeSectors.begin() + 512);
  const std::vector<uint8_t> biosA(floppy.bytes.begin(), floppy.bytes.begin() + 512);
  ctx.step = 3;
  EXPECT_TRUE(FingerprintBootSector(ctx, 'A'));
  EXPECT_EQ(ctx.state.value, Expected(dosA, {512}, 1));
  EXPECT_TRUE(FingerprintBootSector(ctx, 'C'));
  const uint32_t bootC = ctx.state.value;
  EXPECT_EQ(bootC, Expected(SectorsOf(*c, 0, 1), {512}, 1));

  // From here A: is expected to come from BIOS drive 00h, while C: must still give the value found
  // before.
  ctx.forceFloppy = true;
  EXPECT_TRUE(FingerprintBootSector(ctx, 'A'));
  EXPECT_EQ(ctx.state.value, Expected(biosA, {512}, 1));
  EXPECT_TRUE(FingerprintBootSector(ctx, 'C'));  // C: reads the same way
  EXPECT_EQ(ctx.state.value, bootC);
  EXPECT_EQ(mm.standardOutput.text, "");

  // B: exists nowhere; neither does a drive "letter" that is no letter.
  EXPECT_FALSE(FingerprintBootSector(ctx, 'B'));
  EXPECT_FALSE(FingerprintBootSector(ctx, '1'));
  EXPECT_EQ(mm.standardOutput.text,
            "The partition sector cannot be read.\r\nThe partition sector cannot be read.\r\n");
  EXPECT_EQ(ctx.fingerprintText, "00000000");
}

TEST_F(SystemAreaTest, SystemAreaIsReadInPiecesOfFourSectors) {
  SectorDrive* c = MakeC(512, 1500, 600);  // 2100 bytes: 5 sectors from 33
  const std::vector<uint8_t> bytes = SectorsOf(*c, 33, 5);
  for (unsigned step : {1u, 3u}) {
    for (FingerprintMethod method : {FingerprintMethod::Rotating, FingerprintMethod::WholeSum,
                                     FingerprintMethod::Des, FingerprintMethod::Sizes}) {
      UseKeyword(method);
      ctx.step = static_cast<uint16_t>(step);
      // One drive serves all eight pairs of step and method, so the log is emptied to count the
      // reads of this pass alone.
      c->requests.clear();
      ctx.state.value = 77;
      EXPECT_TRUE(FingerprintSystemArea(ctx));
      // Unlike partition and boot sectors, the system area is folded with the context's step. The
      // five sectors split into 4 * 512 = 2048 bytes and a rest of 512.
      EXPECT_EQ(ctx.state.value, Expected(bytes, {2048, 512}, step));
      EXPECT_EQ(ctx.fingerprintText, NumberToText(ctx.state.value));
      ASSERT_EQ(c->requests.size(), 2u);
      EXPECT_EQ(c->requests[0].first, 33u);
      EXPECT_EQ(c->requests[0].count, 4);
      EXPECT_EQ(c->requests[1].first, 37u);
      EXPECT_EQ(c->requests[1].count, 1);
      EXPECT_FALSE(c->requests[0].largeForm);
    }
  }
  // Sizes folds system areas like Rotating.
  UseKeyword(FingerprintMethod::Sizes);
  // The loop above ended with step 3; both methods are now compared at step 1.
  ctx.step = 1;
  FingerprintSystemArea(ctx);
  uint32_t sizes = ctx.state.value;
  UseKeyword(FingerprintMethod::Rotating);
  FingerprintSystemArea(ctx);
  EXPECT_EQ(ctx.state.value, sizes);
  EXPECT_EQ(mm.standardOutput.text, "");
}

TEST_F(SystemAreaTest, DebugLineGoesToTheScreenOnly) {
  MakeC(512, 1500, 600);
  int report = -1;
  ASSERT_EQ(mm.files.Create("A:\\REPORT.TXT", report), 0);
  // The report is open and switched on, so its staying empty shows that the debug line passes it
  // by. The line's numbers are the first sector and the sector count.
  console.reportOn = true;
  console.reportFile = report;
  ctx.debug = true;
  EXPECT_TRUE(FingerprintSystemArea(ctx));
  EXPECT_EQ(mm.standardOutput.text, "System 33 5\r\n");
  mm.files.Close(report);
  EXPECT_EQ(mm.driveA->Text("\\REPORT.TXT"), "");
}

TEST_F(SystemAreaTest, LargeFormWhenThePlainFormFails) {
  SectorDrive* c = MakeC(512, 3000, 0);  // 6 sectors: pieces of 4 and 2
  FingerprintSystemArea(ctx);
  const uint32_t plain = ctx.state.value;
  c->refuseClassic = true;
  c->requests.clear();
  FingerprintSystemArea(ctx);
  EXPECT_EQ(ctx.state.value, plain);
  // Two pieces with two requests each: the plain form is tried again for the second piece,
  // although it failed for the first.
  ASSERT_EQ(c->requests.size(), 4u);
  EXPECT_FALSE(c->requests[0].largeForm);
  EXPECT_TRUE(c->requests[1].largeForm);
  EXPECT_EQ(c->requests[1].first, 33u);
  EXPECT_EQ(c->requests[1].count, 4);
  EXPECT_TRUE(c->requests[3].largeForm);
  EXPECT_EQ(c->requests[3].first, 37u);
  EXPECT_EQ(c->requests[3].count, 2);
}

TEST_F(SystemAreaTest, AnUnreadablePieceFoldsAsZeros) {
  SectorDrive* c = MakeC(512, 3000, 0);
  // The buffer holds another entry's data before the read.
  std::fill(ctx.buffer.begin(), ctx.buffer.end(), 0xEE);
  // Sector 37 begins the second piece (33 + 4), and its read fails in both forms, so the large
  // form cannot rescue it.
  c->failing.insert(37);
  // The area is not read whole: the reader says so (silently, but with the
  // failure's exit code), and the value is that of the rest with zeros.
  EXPECT_FALSE(FingerprintSystemArea(ctx));
  EXPECT_EQ(exitCode, 1);
  std::vector<uint8_t> bytes = SectorsOf(*c, 33, 6);
  // The first four sectors keep their data and the last two become zeros. The failed piece still
  // counts with its full 1024 bytes, and the EEh bytes left in the buffer must not show.
  std::fill(bytes.begin() + 4 * 512, bytes.end(), 0);
  EXPECT_EQ(ctx.state.value, Expected(bytes, {2048, 1024}, 1));
  EXPECT_EQ(mm.standardOutput.text, "");
}

struct SizeCase {
  uint16_t sectorSize;
  uint32_t bytes;
  std::vector<uint16_t> pieces;  // sectors per read
};

TEST_F(SystemAreaTest, PiecesForEachSectorSize) {
  // With 1024-byte sectors, six sectors go as follows: 6 left, min 4, halved 2; 4 left, again 2; 2
  // left, 1; 1 left, where half would be 0, still 1. Sectors of 256 bytes keep the limit of four,
  // and those of 2048 and 4096 go one at a time.
  const SizeCase cases[] = {
      {512, 512 * 9, {4, 4, 1}},
      {1024, 1024 * 6, {2, 2, 1, 1}},  // min(count, 4) halved: 3
                                       // left gives 1
      {1024, 1024 * 5, {2, 1, 1, 1}},  // a last single sector is a piece of 1
      {1024, 1024 * 1, {1}},
      {2048, 2048 * 3 - 100, {1, 1, 1}},
      {4096, 4096 * 2, {1, 1}},
      {256, 256 * 6, {4, 2}},
  };
  for (const SizeCase& sc : cases) {
    SCOPED_TRACE(sc.sectorSize);
    // Drops the previous case's drive, so that the next starts with its own image and an empty
    // request log.
    mm.files.Map('C', nullptr);
    SectorDrive* c = MakeC(sc.sectorSize, sc.bytes, 0);
    ASSERT_TRUE(FingerprintSystemArea(ctx));
    // Has to stop the test on a mismatch, since the loop below indexes requests by the table's
    // pieces.
    ASSERT_EQ(c->requests.size(), sc.pieces.size());
    // The expected start is 33 for all sector sizes in the table, because MakeC's layout numbers
    // do not vary with the size.
    uint32_t sector = 33;
    std::vector<size_t> lengths;
    uint32_t total = 0;
    for (size_t i = 0; i < sc.pieces.size(); ++i) {
      EXPECT_EQ(c->requests[i].first, sector);
      EXPECT_EQ(c->requests[i].count, sc.pieces[i]);
      sector += sc.pieces[i];
      total += sc.pieces[i];
      lengths.push_back(static_cast<size_t>(sc.pieces[i]) * sc.sectorSize);
    }
    EXPECT_EQ(ctx.state.value, Expected(SectorsOf(*c, 33, total), lengths, 1));
  }
}

TEST_F(SystemAreaTest, NoDeviceParametersIsSilent) {
  SectorDrive* c = MakeC(512, 1000, 1000);
  c->hasParameters = false;
  ctx.state.value = 0xABCDEF;
  EXPECT_FALSE(FingerprintSystemArea(ctx));
  EXPECT_EQ(ctx.fingerprintText, "00000000");
  EXPECT_EQ(mm.standardOutput.text, "");
  EXPECT_EQ(exitCode, 1);
  EXPECT_TRUE(c->requests.empty());
  // A sector larger than the read buffer cannot be read either.
  c->hasParameters = true;
  // Changes just the size the reader is told. The empty log afterwards shows that the size is
  // refused before any read is tried.
  c->parameters.bytesPerSector = 16384;
  EXPECT_FALSE(FingerprintSystemArea(ctx));
  EXPECT_TRUE(c->requests.empty());
}

TEST_F(SystemAreaTest, EmptyRootFoldsNothing) {
  auto drive = std::make_unique<SectorDrive>();
  drive->hasParameters = true;
  drive->parameters.bytesPerSector = 512;
  SectorDrive* c = drive.get();
  mm.files.Map('C', std::move(drive));
  // A stale value, so that the zeros in the text must come from this call. An area without system
  // files is a success with nothing folded, whereas missing device parameters give the same text
  // but return false.
  ctx.state.value = 0xABCDEF;
  EXPECT_TRUE(FingerprintSystemArea(ctx));
  EXPECT_EQ(ctx.fingerprintText, "00000000");
  EXPECT_TRUE(c->requests.empty());
}

}  // namespace
}  // namespace verifier
