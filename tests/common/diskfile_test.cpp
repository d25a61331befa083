/*
 * Runs the boot sector, file, directory search, keyboard and speaker routines of common against a
 * PC held in memory, so each result can be compared with known bytes. Each test builds a Rig,
 * gives its drives a DOS volume, a BIOS disk or files, calls the routine, and then checks the
 * return code, the buffer and the log of BIOS calls. Volume and disk sectors carry different tags,
 * so the buffer shows which path supplied the data. Failures are injected per sector or per path
 * before the call, which makes the number of retries visible in the log.
 */
#include "common/diskfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "platform/testing/memory_machine.h"

namespace {

// With 4 heads and 8 sectors per track a cylinder holds 32 sectors. Psn and MakeDisk must share
// this geometry, or the expected sector numbers would not match the image.
constexpr int kHeads = 4;
constexpr int kSectors = 8;

// Sector contents that name where they come from.
std::vector<uint8_t> Marked(uint8_t tag, uint32_t number) {
  // Bytes from offset 3 on keep the tag, so comparing a whole sector also catches a partial or
  // overwritten transfer. The number is kept to 16 bits, enough for the largest image here: 320
  // cylinders * 32 = 10240 sectors.
  std::vector<uint8_t> sector(512, tag);
  sector[0] = tag;
  sector[1] = static_cast<uint8_t>(number);
  sector[2] = static_cast<uint8_t>(number >> 8);
  return sector;
}

// Turns a cylinder, head and sector into the position in the image. Cylinders and heads count from
// 0 but sectors from 1, hence the final minus one: (1, 2, 3) gives (1 * 4 + 2) * 8 + 3 - 1 = 50.
uint32_t Psn(int cylinder, int head, int sector) {
  return (cylinder * kHeads + head) * kSectors + sector - 1;
}

// Builds an image in which each sector holds its own Psn number. Sector 0 is filled with the tag
// too, so its partition table holds tag bytes until SetEntry or ClearTable writes over them.
pc::MemoryBiosDrive MakeDisk(uint8_t tag, int cylinders) {
  pc::MemoryBiosDrive image;
  image.cylinders = cylinders;
  image.heads = kHeads;
  image.sectorsPerTrack = kSectors;
  for (uint32_t psn = 0; psn < uint32_t(cylinders * kHeads * kSectors); ++psn) {
    std::vector<uint8_t> s = Marked(tag, psn);
    image.bytes.insert(image.bytes.end(), s.begin(), s.end());
  }
  return image;
}

// Puts a partition entry into the partition sector of the image.
void SetEntry(pc::MemoryBiosDrive& image, int index, uint8_t boot, uint8_t type, int cylinder,
              int head, int sector) {
  // The table starts at 0x1BE of sector 0 and has four entries of 16 bytes, so index must be 0 to
  // 3.
  uint8_t* e = image.bytes.data() + 0x1BE + 16 * index;
  std::memset(e, 0, 16);
  e[0] = boot;
  e[1] = static_cast<uint8_t>(head);
  // The sector takes the low six bits, and bits 8 and 9 of the cylinder go into the top two.
  // Cylinder 300 (0x12C) with sector 5 gives 0x45 here and 0x2C in the next byte.
  e[2] = static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
  e[3] = static_cast<uint8_t>(cylinder);
  e[4] = type;
}

void ClearTable(pc::MemoryBiosDrive& image) { std::memset(image.bytes.data() + 0x1BE, 0, 64); }

// Gives the drive a volume that DOS can read. Sectors are numbered from the start of the volume,
// not of the disk, so a boot sector read through DOS holds number 0.
void GiveVolume(pc::MemoryDrive* drive, uint8_t tag, int sectors = 4) {
  drive->hasVolume = true;
  drive->volumeSectors.clear();
  for (int i = 0; i < sectors; ++i) {
    std::vector<uint8_t> s = Marked(tag, i);
    drive->volumeSectors.insert(drive->volumeSectors.end(), s.begin(), s.end());
  }
}

// One simulated PC with a buffer to read into. The order of the members matters: machine is
// initialized from pc, so pc has to be declared first.
struct Rig {
  pc::MemoryMachine pc;
  pc::Machine machine = pc.machine();
  // The 0xEE filler differs from the tags in use, so a buffer that was never written cannot pass
  // for a sector.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(2048, 0xEE);

  int Boot(int drive) { return common::ReadBootSector(machine, buffer.data(), drive); }
  // Tag and sector number of what the buffer holds.
  std::pair<uint8_t, uint32_t> Holds() const {
    return {buffer[0], uint32_t(buffer[1] | (buffer[2] << 8))};
  }
  // Joins the operation letters of the BIOS disk log in call order: R is a read and Z a reset. An
  // empty string proves that the BIOS was not used.
  std::string Calls() const {
    std::string ops;
    for (const auto& call : pc.disk.calls) ops.push_back(call.op);
    return ops;
  }
};

using Holding = std::pair<uint8_t, uint32_t>;

// Both sources are readable and differ in their tag, so tag D together with an empty log shows
// that DOS is asked first and that its success ends the search.
TEST(ReadBootSector, DisketteThroughDosFirst) {
  Rig rig;
  GiveVolume(rig.pc.driveA, 'D');
  rig.pc.disk.Attach(0x00, MakeDisk('F', 2));
  EXPECT_EQ(rig.Boot(1), 0);
  EXPECT_EQ(rig.Holds(), Holding('D', 0));
  EXPECT_EQ(rig.Calls(), "");
}

TEST(ReadBootSector, DisketteFallsBackToFiveBiosReads) {
  for (uint8_t biosDrive : {0, 1}) {
    Rig rig;
    // The rig starts with drive A: alone, so B: is added for the second round. Neither drive gets
    // a volume, which makes the DOS read fail and brings on the BIOS reads.
    if (biosDrive == 1) rig.pc.AddDrive('B');
    rig.pc.disk.Attach(biosDrive, MakeDisk('F', 2));
    // The first four reads of sector 0 fail and the fifth succeeds, so this is the last failure
    // count that still gives a result.
    rig.pc.disk.FailReads(biosDrive, 0, 4);
    EXPECT_EQ(rig.Boot(biosDrive + 1), 0);
    EXPECT_EQ(rig.Holds(), Holding('F', 0));
    EXPECT_EQ(rig.Calls(), "RRRRR");
    for (const auto& call : rig.pc.disk.calls) {
      EXPECT_EQ(call.drive, biosDrive);
      EXPECT_EQ(call.cylinder, 0);
      EXPECT_EQ(call.head, 0);
      EXPECT_EQ(call.sector, 1);
    }
  }
  Rig failing;
  failing.pc.disk.Attach(0x00, MakeDisk('F', 2));
  failing.pc.disk.FailReads(0x00, 0, 5);
  // With five failures the attempts are used up, and 3 is the result for a diskette that cannot be
  // read. The log has no Z: these retries do not reset the drive in between, unlike those of
  // BiosReadSector.
  EXPECT_EQ(failing.Boot(1), 3);
  EXPECT_EQ(failing.Calls(), "RRRRR");
}

// Numbers 27 and 28 select BIOS drives 0 and 1 directly. Each drive also has a readable volume, so
// a read through DOS would show up as tag D.
TEST(ReadBootSector, ForcedDisketteIsNeverReadThroughDos) {
  Rig rig;
  GiveVolume(rig.pc.driveA, 'D');
  rig.pc.disk.Attach(0x00, MakeDisk('F', 2));
  EXPECT_EQ(rig.Boot(27), 0);
  EXPECT_EQ(rig.Holds(), Holding('F', 0));

  Rig b;
  GiveVolume(b.pc.AddDrive('B'), 'D');
  b.pc.disk.Attach(0x01, MakeDisk('G', 2));
  b.pc.disk.FailReads(0x01, 0, 5);
  // The result stays 3 although the volume of B: could be read: a forced diskette has no way back
  // to DOS.
  EXPECT_EQ(b.Boot(28), 3);
  EXPECT_EQ(b.Calls(), "RRRRR");
}

// Drive numbers count from 1, so 3 is C:. The BIOS disk is attached as well, and the empty log
// shows that it was left alone.
TEST(ReadBootSector, HardDiskDriveThroughTheClassicRead) {
  Rig rig;
  GiveVolume(rig.pc.AddDrive('C'), 'C');
  rig.pc.disk.Attach(0x80, MakeDisk('H', 4));
  EXPECT_EQ(rig.Boot(3), 0);
  EXPECT_EQ(rig.Holds(), Holding('C', 0));
  EXPECT_EQ(rig.Calls(), "");
}

TEST(ReadBootSector, LargePartitionFormWhenTheClassicReadFails) {
  Rig rig;
  pc::MemoryDrive* d = rig.pc.AddDrive('D');
  GiveVolume(d, 'L');
  // Makes the drive refuse the classic absolute read, so the second DOS attempt has to supply the
  // sector. That attempt passes its request block in the same buffer that receives the data, which
  // is why all 512 bytes are compared below.
  d->classicFormAllowed = false;
  rig.pc.disk.Attach(0x80, MakeDisk('H', 4));
  EXPECT_EQ(rig.Boot(4), 0);
  // The sector has overwritten the request block.
  EXPECT_EQ(std::vector<uint8_t>(rig.buffer.begin(), rig.buffer.begin() + 512), Marked('L', 0));
  EXPECT_EQ(rig.Calls(), "");
}

// DOS is skipped when two conditions hold together: device type 5 and a sector size of 4096. The
// volume is readable in each case, so the tag alone tells which path was taken; the loop below
// breaks one condition at a time.
TEST(ReadBootSector, LargeSectorFixedDiskGoesStraightToTheBios) {
  Rig rig;
  pc::MemoryDrive* c = rig.pc.AddDrive('C');
  GiveVolume(c, 'C');
  c->hasParameters = true;
  c->parameters.deviceType = 5;
  c->parameters.bytesPerSector = 4096;
  pc::MemoryBiosDrive disk = MakeDisk('H', 4);
  // The entry points at cylinder 0, head 1, sector 1, which is Psn 8. That number in the buffer
  // shows that the partition table was followed and not just sector 0 returned.
  SetEntry(disk, 0, 0x80, 0x06, 0, 1, 1);
  rig.pc.disk.Attach(0x80, disk);
  EXPECT_EQ(rig.Boot(3), 0);
  EXPECT_EQ(rig.Holds(), Holding('H', Psn(0, 1, 1)));

  // A 2048-byte sector, or a device that is no fixed disk, reads through DOS.
  for (auto [type, size] : {std::pair<uint8_t, uint16_t>{5, 2048}, {7, 4096}}) {
    Rig dos;
    pc::MemoryDrive* drive = dos.pc.AddDrive('C');
    GiveVolume(drive, 'C');
    drive->hasParameters = true;
    drive->parameters.deviceType = type;
    drive->parameters.bytesPerSector = size;
    dos.pc.disk.Attach(0x80, disk);
    EXPECT_EQ(dos.Boot(3), 0);
    EXPECT_EQ(dos.Holds(), Holding('C', 0));
  }
}

// Walks the table in entry order and takes the first type that is accepted. The cases accept 01,
// 04, 05 and 06 and pass over 00, 07, 0B, 0C and 83; the boot flag has no say. If no entry fits,
// the call still succeeds and leaves the partition sector in the buffer.
TEST(ReadBootSector, BiosPathTakesTheFirstListedPartitionType) {
  struct Case {
    const char* name;
    std::vector<std::tuple<uint8_t, uint8_t, int, int, int>> entries;  // boot, type, c, h, s
    Holding holds;
  } cases[] = {
      {"first entry FAT16", {{0x80, 0x06, 0, 1, 1}}, {'H', Psn(0, 1, 1)}},
      {"unlisted types skipped, boot flag ignored",
       {{0x80, 0x07, 1, 0, 1}, {0x00, 0x0B, 1, 1, 1}, {0x00, 0x01, 2, 0, 1}, {0x80, 0x04, 3, 0, 1}},
       {'H', Psn(2, 0, 1)}},
      {"extended partition listed first",
       {{0x00, 0x05, 1, 2, 3}, {0x80, 0x06, 2, 0, 1}},
       {'H', Psn(1, 2, 3)}},
      {"type 04 in the last entry",
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0x83, 0, 0, 2}, {0, 0x04, 3, 3, 8}},
       {'H', Psn(3, 3, 8)}},
      {"cylinder above 255", {{0x80, 0x06, 300, 2, 5}}, {'H', Psn(300, 2, 5)}},
      {"no listed type: the partition sector itself",
       {{0x80, 0x07, 1, 0, 1}, {0x00, 0x0C, 2, 0, 1}},
       {'H', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;  // drive E: does not exist, so both DOS reads fail
    // 320 cylinders are needed so that the case with cylinder 300 lies on the disk: its sector is
    // (300 * 4 + 2) * 8 + 5 - 1 = 9620.
    pc::MemoryBiosDrive disk = MakeDisk('H', 320);
    // Without this, entries that a case does not set would hold tag bytes instead of zeros.
    ClearTable(disk);
    int index = 0;
    for (auto [boot, type, cyl, head, sec] : c.entries) {
      SetEntry(disk, index++, boot, type, cyl, head, sec);
    }
    rig.pc.disk.Attach(0x80, disk);
    EXPECT_EQ(rig.Boot(5), 0);
    EXPECT_EQ(rig.Holds(), c.holds);
    // Number 0 means that no entry was taken, since the entries chosen in the other cases all
    // point past sector 0. One read then suffices; otherwise a second read fetches the boot
    // sector.
    if (c.holds.second == 0) {
      EXPECT_EQ(rig.buffer[0x1BE + 4], 0x07);  // the table is still there
      EXPECT_EQ(rig.Calls(), "R");
    } else {
      EXPECT_EQ(rig.Calls(), "RR");
    }
    for (const auto& call : rig.pc.disk.calls) EXPECT_EQ(call.drive, 0x80);
  }
}

// Tells the results of the BIOS path apart: 2 when the partition sector cannot be read, 1 when the
// boot sector it names cannot. No rig here has a drive C:, so DOS fails first each time.
TEST(ReadBootSector, BiosPathFailures) {
  pc::MemoryBiosDrive disk = MakeDisk('H', 4);
  SetEntry(disk, 0, 0x80, 0x06, 1, 0, 1);

  Rig partition;  // the partition sector fails five times
  partition.pc.disk.Attach(0x80, disk);
  partition.pc.disk.FailReads(0x80, 0, 5);
  EXPECT_EQ(partition.Boot(3), 2);
  EXPECT_EQ(partition.Calls(), "RRRRR");

  Rig boot;  // the boot sector fails five times
  boot.pc.disk.Attach(0x80, disk);
  // Psn(1, 0, 1) is 32, the sector named by the entry. One good read of the table and five failed
  // reads here make the six R in the log.
  boot.pc.disk.FailReads(0x80, Psn(1, 0, 1), 5);
  EXPECT_EQ(boot.Boot(3), 1);
  EXPECT_EQ(boot.Calls(), "RRRRRR");

  Rig retried;  // four failures of each still succeed
  retried.pc.disk.Attach(0x80, disk);
  retried.pc.disk.FailReads(0x80, 0, 4);
  // Each sector has its own five attempts. If both shared one count, the four failures on the
  // partition sector would leave too few for the boot sector.
  retried.pc.disk.FailReads(0x80, Psn(1, 0, 1), 4);
  EXPECT_EQ(retried.Boot(3), 0);
  EXPECT_EQ(retried.Holds(), Holding('H', Psn(1, 0, 1)));
  EXPECT_EQ(retried.Calls(), "RRRRRRRRRR");

  Rig absent;  // no hard disk at all
  // A missing disk gives the same result as an unreadable partition sector.
  EXPECT_EQ(absent.Boot(3), 2);
}

// Zero and negative numbers are turned down before a disk is touched; the attached diskette would
// otherwise leave an R in the log. The result is the same 3 as for an unreadable diskette.
TEST(ReadBootSector, NoSuchDriveNumberReadsNothing) {
  Rig rig;
  rig.pc.disk.Attach(0x00, MakeDisk('F', 2));
  EXPECT_EQ(rig.Boot(0), 3);
  EXPECT_EQ(rig.Boot(-5), 3);
  EXPECT_EQ(rig.Calls(), "");
}

// A reset follows each failed read, the last one included, so three failures log RZRZRZ and give
// 1. Seven failures look the same, which shows that the attempts stop at three.
TEST(BiosReadSector, ThreeAttemptsWithAResetAfterEachFailure) {
  struct Case {
    int failures;
    int result;
    std::string calls;
  } cases[] = {{0, 0, "R"}, {1, 0, "RZR"}, {2, 0, "RZRZR"}, {3, 1, "RZRZRZ"}, {7, 1, "RZRZRZ"}};
  for (const Case& c : cases) {
    Rig rig;
    rig.pc.disk.Attach(0x80, MakeDisk('H', 4));
    rig.pc.disk.FailReads(0x80, Psn(2, 3, 4), c.failures);
    std::vector<uint8_t> sector(512, 0);
    EXPECT_EQ(common::BiosReadSector(rig.machine, 0x80, 2, 3, 4, sector.data()), c.result);
    EXPECT_EQ(rig.Calls(), c.calls) << c.failures;
    for (const auto& call : rig.pc.disk.calls) {
      EXPECT_EQ(call.drive, 0x80);
      // Only reads carry an address worth comparing; for a reset just the drive is checked.
      if (call.op == 'R') {
        EXPECT_EQ(call.cylinder, 2);
        EXPECT_EQ(call.head, 3);
        EXPECT_EQ(call.sector, 4);
        EXPECT_EQ(call.count, 1);
      }
    }
    if (c.result == 0) {
      EXPECT_EQ(sector, Marked('H', Psn(2, 3, 4)));
    }
  }
}

// 1023 is the largest cylinder that ten bits hold and 63 the largest sector that six bits hold, so
// a lost high bit would show in the log. The address lies outside this small disk, so the result
// is ignored and just the first request is examined.
TEST(BiosReadSector, CarriesTenCylinderBits) {
  Rig rig;
  rig.pc.disk.Attach(0x81, MakeDisk('S', 2));
  std::vector<uint8_t> sector(512, 0);
  common::BiosReadSector(rig.machine, 0x81, 1023, 1, 63, sector.data());
  ASSERT_FALSE(rig.pc.disk.calls.empty());
  EXPECT_EQ(rig.pc.disk.calls[0].drive, 0x81);
  EXPECT_EQ(rig.pc.disk.calls[0].cylinder, 1023);
  EXPECT_EQ(rig.pc.disk.calls[0].sector, 63);
}

// Drive numbers count from 0 here, so 2 is C:, where ReadBootSector uses 3. The arguments after it
// are the number of sectors and the first sector.
TEST(AbsoluteRead, ClassicAndLargeForms) {
  Rig rig;
  pc::MemoryDrive* c = rig.pc.AddDrive('C');
  GiveVolume(c, 'V', 8);
  std::vector<uint8_t> buffer(1024, 0);
  EXPECT_EQ(common::AbsoluteRead(rig.machine, 2, 2, 3, buffer.data()), 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), Marked('V', 3));
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 512, buffer.end()), Marked('V', 4));

  // The large form reads the request block out of the buffer first.
  c->classicFormAllowed = false;
  EXPECT_NE(common::AbsoluteRead(rig.machine, 2, 1, 0, buffer.data()), 0);
  // The buffer still holds sector data from the first read. It has to be zeroed, or leftover bytes
  // would become part of the sector number and count in the request block.
  std::fill(buffer.begin(), buffer.end(), 0);
  buffer[0] = 6;  // first sector 6
  buffer[4] = 1;  // one sector
  // A count of 0xFFFF selects the large form, and the real count and first sector then come from
  // the buffer. The 0 passed as first sector plays no part: sector 6 is what arrives.
  EXPECT_EQ(common::AbsoluteRead(rig.machine, 2, 0xFFFF, 0, buffer.data()), 0);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 512), Marked('V', 6));

  // A drive without a volume (or no drive) fails.
  EXPECT_NE(common::AbsoluteRead(rig.machine, 0, 1, 0, buffer.data()), 0);
  EXPECT_NE(common::AbsoluteRead(rig.machine, 17, 1, 0, buffer.data()), 0);
}

TEST(BinaryFile, OpenSeekReadSizeClose) {
  Rig rig;
  rig.pc.driveA->AddFile("\\DATA.BIN", std::string("0123456789"));
  common::DosFile file;
  ASSERT_EQ(common::OpenForRead(rig.machine, "A:\\DATA.BIN", file), 0);
  uint32_t size = 0, position = 0, done = 0;
  EXPECT_EQ(common::FileSizeOf(rig.machine, file, size), 0);
  EXPECT_EQ(size, 10u);
  // Offsets from the end are negative or zero: -4 in a file of 10 bytes lands at position 6.
  EXPECT_EQ(common::SeekFromEnd(rig.machine, file, -4, position), 0);
  EXPECT_EQ(position, 6u);
  uint8_t data[16] = {};
  // Asking for more than is left is no error. The call returns 0, and done tells that only 4 of
  // the 16 bytes came.
  EXPECT_EQ(common::ReadBlock(rig.machine, file, data, 16, done), 0);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 4), "6789");
  EXPECT_EQ(common::SeekFromEnd(rig.machine, file, 0, position), 0);
  EXPECT_EQ(position, 10u);
  EXPECT_NE(common::SeekFromEnd(rig.machine, file, -11, position), 0);  // before the start
  EXPECT_EQ(common::CloseFile(rig.machine, file), 0);
  EXPECT_EQ(file.handle, -1);
  // Operations on a closed file fail without touching anything.
  EXPECT_NE(common::CloseFile(rig.machine, file), 0);
  EXPECT_NE(common::ReadBlock(rig.machine, file, data, 16, done), 0);
  // done held 4 from the earlier read, so this shows that a failed read sets it back to 0.
  EXPECT_EQ(done, 0u);
  EXPECT_NE(common::FileSizeOf(rig.machine, file, size), 0);
}

// The DOS or critical error code comes back unchanged, and the handle is -1 after either kind of
// failure.
TEST(BinaryFile, OpenFailuresReturnTheResult) {
  Rig rig;
  rig.pc.driveA->AddFile("\\BAD.BIN", std::string("x"));
  rig.pc.driveA->FailPath("\\BAD.BIN", pc::kCritDriveNotReady);
  common::DosFile file;
  EXPECT_EQ(common::OpenForRead(rig.machine, "A:\\MISSING.BIN", file), pc::kErrFileNotFound);
  EXPECT_EQ(file.handle, -1);
  EXPECT_EQ(common::OpenForRead(rig.machine, "A:\\BAD.BIN", file), pc::kCritDriveNotReady);
  EXPECT_EQ(file.handle, -1);
}

TEST(TextFile, WritesCrLfLines) {
  Rig rig;
  common::TextFile file;
  ASSERT_EQ(common::CreateText(rig.machine, "A:\\OUT.TXT", file), 0);
  EXPECT_EQ(common::WriteTextLine(rig.machine, file, "first"), 0);
  // WriteText adds no line end, so this piece and the next line join into one line, "second".
  EXPECT_EQ(common::WriteText(rig.machine, file, "sec"), 0);
  EXPECT_EQ(common::WriteTextLine(rig.machine, file, "ond"), 0);
  EXPECT_EQ(common::WriteTextLine(rig.machine, file, ""), 0);
  // Written lines are not cut at 255 characters, unlike lines read back by ReadTextLine.
  std::string big(10000, 'x');
  EXPECT_EQ(common::WriteTextLine(rig.machine, file, big), 0);
  EXPECT_EQ(common::CloseText(rig.machine, file), 0);
  EXPECT_EQ(rig.pc.driveA->Text("\\OUT.TXT"), "first\r\nsecond\r\n\r\n" + big + "\r\n");
  EXPECT_NE(common::WriteText(rig.machine, file, "closed"), 0);
}

TEST(TextFile, ReadsCrLfAndLfLinesAndALastLineWithoutEnd) {
  Rig rig;
  // 45 characters longer than a line may be when read. The excess is dropped up to the line end
  // and does not turn up as a line of its own.
  std::string longLine(300, 'L');
  rig.pc.driveA->AddFile("\\IN.TXT", "dos\r\nunix\n\r\nmid\rcr\n" + longLine + "\r\nafter\nlast");
  common::TextFile file;
  ASSERT_EQ(common::OpenTextRead(rig.machine, "A:\\IN.TXT", file), 0);
  std::vector<std::string> lines;
  std::string line;
  bool eof = false;
  while (!common::TextEof(rig.machine, file)) {
    ASSERT_EQ(common::ReadTextLine(rig.machine, file, line, eof), 0);
    // TextEof said that there is more, so the read must deliver a line; the two have to agree on
    // where the file ends.
    ASSERT_FALSE(eof);
    lines.push_back(line);
    // Stops the loop if the end of the file is never reported.
    ASSERT_LT(lines.size(), 20u);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"dos", "unix", "", "mid", "cr", std::string(255, 'L'),
                                             "after", "last"}));
  EXPECT_EQ(common::ReadTextLine(rig.machine, file, line, eof), 0);
  EXPECT_TRUE(eof);
  // Reading at the end is not an error: the result is 0, eof is set, and line is emptied although
  // it held "last" before.
  EXPECT_EQ(line, "");
  EXPECT_EQ(common::CloseText(rig.machine, file), 0);
}

// Byte 0x1A ends the text wherever it stands: what follows is ignored, and right after a line end
// it adds no empty line. A lone CR ends a line, so two in a row enclose an empty one. The contents
// with a zero byte need an explicit length, since a plain literal would stop there.
TEST(TextFile, EmptyFilesCtrlZAndJunk) {
  struct Case {
    std::string contents;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\r\n", {""}},
      {"one\r\n\x1a", {"one"}},
      {"one\r\ntwo\x1agarbage\r\n", {"one", "two"}},
      {std::string("a\0b\r\n\xff\xfe\r", 8), {std::string("a\0b", 3), "\xff\xfe"}},
      {"end\r", {"end"}},
      {"old\rmac\r\rend", {"old", "mac", "", "end"}},
      // CR and LF on either side of a read-ahead block boundary.
      {std::string(4095, 'x') + "\r\nnext", {std::string(255, 'x'), "next"}},
      {"cr lf\r\nlf\n\ncr\r", {"cr lf", "lf", "", "cr"}},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.pc.driveA->AddFile("\\IN.TXT", c.contents);
    common::TextFile file;
    ASSERT_EQ(common::OpenTextRead(rig.machine, "A:\\IN.TXT", file), 0);
    std::vector<std::string> lines;
    std::string line;
    bool eof = false;
    // Ten rounds exceed the longest case, which has four lines, so a missing end of file fails the
    // check on eof below and does not hang.
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(common::ReadTextLine(rig.machine, file, line, eof), 0);
      if (eof) break;
      lines.push_back(line);
    }
    EXPECT_TRUE(eof);
    EXPECT_TRUE(common::TextEof(rig.machine, file));
    EXPECT_EQ(lines, c.lines);
    common::CloseText(rig.machine, file);
  }
}

TEST(TextFile, LongFileAcrossReadAheadBlocks) {
  Rig rig;
  std::string contents;
  // Makes about 30000 bytes, more than seven blocks of 4096, with CR LF after even numbers and LF
  // after odd ones. Line lengths vary, so block ends fall at different places within the lines.
  for (int i = 0; i < 3000; ++i) contents += "line " + std::to_string(i) + (i % 2 ? "\n" : "\r\n");
  rig.pc.driveA->AddFile("\\BIG.TXT", contents);
  common::TextFile file;
  ASSERT_EQ(common::OpenTextRead(rig.machine, "A:\\BIG.TXT", file), 0);
  std::string line;
  bool eof = false;
  int count = 0;
  while (true) {
    ASSERT_EQ(common::ReadTextLine(rig.machine, file, line, eof), 0);
    if (eof) break;
    ASSERT_EQ(line, "line " + std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 3000);
}

// A peek after each line gives the lines that follow as they are then read,
// each at the place in the file it begins, and stops only where the
// read-ahead buffer ends or cuts a line.
TEST(TextFile, PeekGivesTheWholeLinesTheBufferHolds) {
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "line " + std::to_string(i) + (i % 3 ? "\n" : "\r\n");
  const std::string contents[] = {
      "one\r\ntwo\r\nthree",
      "one\r\ntwo\x1agarbage\r\nmore\r\n",
      "old\rmac\r\rend\r",
      std::string(4095, 'x') + "\r\nnext\r\nlast\r\n",
      std::string(300, 'y') + "\nshort\n",
      many,
  };
  for (const std::string& text : contents) {
    SCOPED_TRACE(text.substr(0, 20));
    Rig rig;
    rig.pc.driveA->AddFile("\\IN.TXT", text);
    common::TextFile file;
    ASSERT_EQ(common::OpenTextRead(rig.machine, "A:\\IN.TXT", file), 0);
    std::vector<std::string> lines;
    std::vector<std::vector<common::BufferedLine>> peeks;
    size_t emptyPeeks = 0;
    for (;;) {
      std::string line;
      bool eof = false;
      ASSERT_EQ(common::ReadTextLine(rig.machine, file, line, eof), 0);
      if (eof) break;
      lines.push_back(line);
      // Asks for 1000 lines, more than one 4096-byte buffer of these texts can hold, so the buffer
      // and not the limit decides how many come back.
      peeks.push_back(common::PeekTextLines(file, 1000));
      const std::vector<common::BufferedLine>& ahead = peeks.back();
      if (ahead.empty()) ++emptyPeeks;
      // From where a line peeked at ends, the lines after it.
      for (size_t k = 0; k + 1 < ahead.size(); ++k) EXPECT_EQ(ahead[k].next, ahead[k + 1].at);
      if (ahead.size() >= 2) {
        // Peeking from a given place must return the same list without its first line. Callers can
        // thus continue from the next of a line without reading the file forward.
        const auto rest = common::PeekTextLines(file, 1000, ahead[0].next);
        ASSERT_EQ(rest.size(), ahead.size() - 1);
        EXPECT_EQ(rest.back().text, ahead.back().text);
        EXPECT_EQ(rest.front().at, ahead[1].at);
      }
    }
    // The comparison waits until the whole file is read, because only then are the lines that each
    // peek foretold known. Peek i was taken after line i, so its entry k must equal line i + 1 +
    // k.
    for (size_t i = 0; i < peeks.size(); ++i) {
      // Must hold before lines is indexed below; it also shows that a peek never invents lines
      // past the end or after Ctrl-Z.
      ASSERT_LE(i + 1 + peeks[i].size(), lines.size()) << i;
      for (size_t k = 0; k < peeks[i].size(); ++k) {
        const common::BufferedLine& ahead = peeks[i][k];
        EXPECT_EQ(ahead.text, lines[i + 1 + k]) << i << " " << k;
        // Checks that at is a byte offset in the file: in the first text "two" begins at 5, after
        // "one" and its CR LF.
        EXPECT_EQ(text.compare(ahead.at, ahead.text.size(), ahead.text), 0) << ahead.at;
      }
    }
    // Misses come only at a buffer's end (and after the last line).
    EXPECT_LE(emptyPeeks, text.size() / 4096 + 2);
    EXPECT_EQ(common::PeekTextLines(file, 1000).size(), 0u);
  }
  // Nothing to peek at in a file not read or open for writing.
  Rig rig;
  rig.pc.driveA->AddFile("\\IN.TXT", std::string("a\r\nb\r\n"));
  common::TextFile in, out;
  ASSERT_EQ(common::OpenTextRead(rig.machine, "A:\\IN.TXT", in), 0);
  // A peek does not fill the buffer itself, so before the first ReadTextLine there is nothing to
  // return.
  EXPECT_TRUE(common::PeekTextLines(in, 5).empty());
  ASSERT_EQ(common::CreateText(rig.machine, "A:\\OUT.TXT", out), 0);
  ASSERT_EQ(common::WriteTextLine(rig.machine, out, "pending"), 0);
  // Text waiting to be written must not be mistaken for lines read ahead.
  EXPECT_TRUE(common::PeekTextLines(out, 5).empty());
}

// A text file works in one direction: writing to one opened for reading fails, and so does the
// reverse.
TEST(TextFile, WrongDirectionAndFailures) {
  Rig rig;
  rig.pc.driveA->AddFile("\\IN.TXT", std::string("x\r\n"));
  common::TextFile in, out;
  ASSERT_EQ(common::OpenTextRead(rig.machine, "A:\\IN.TXT", in), 0);
  EXPECT_NE(common::WriteText(rig.machine, in, "no"), 0);
  ASSERT_EQ(common::CreateText(rig.machine, "A:\\OUT.TXT", out), 0);
  std::string line;
  bool eof = false;
  EXPECT_NE(common::ReadTextLine(rig.machine, out, line, eof), 0);
  EXPECT_NE(common::OpenTextRead(rig.machine, "A:\\MISSING.TXT", in), 0);
  // The handle from the earlier successful open is replaced by -1, so a failed open cannot leave
  // the variable looking open.
  EXPECT_EQ(in.handle, -1);
  rig.pc.driveA->SetReadOnly(true);
  common::TextFile ro;
  EXPECT_NE(common::CreateText(rig.machine, "A:\\NEW.TXT", ro), 0);
}

TEST(DirectorySearch, FirstNextAndFileInfo) {
  Rig rig;
  pc::MemoryDrive* c = rig.pc.AddDrive('C');
  c->AddFile("\\A.COM", std::string(5, 'a'), 0x20, 0x12345678);
  c->AddFile("\\B.COM", std::string(7, 'b'), pc::kAttrHidden, 0x1111);
  c->AddFile("\\C.EXE", std::string(9, 'c'));
  pc::SearchRecord search;
  std::vector<std::string> names;
  // The search record carries the position from one call to the next, so the same one must be
  // passed on. A nonzero result ends the loop, and the mask 0xFF lets the hidden B.COM be found.
  for (int r = common::FindFirstFile(rig.machine, "C:\\*.COM", 0xFF, search); r == 0;
       r = common::FindNextFile(rig.machine, search)) {
    names.push_back(search.found.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A.COM", "B.COM"}));
  EXPECT_NE(common::FindFirstFile(rig.machine, "C:\\*.BAT", 0xFF, search), 0);

  uint32_t size = 0, time = 0;
  EXPECT_EQ(common::FileInfo(rig.machine, "C:\\A.COM", size, time), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(time, 0x12345678u);
  EXPECT_EQ(common::FileInfo(rig.machine, "C:\\B.COM", size, time), 0);  // hidden too
  EXPECT_EQ(size, 7u);
  EXPECT_NE(common::FileInfo(rig.machine, "C:\\NONE.COM", size, time), 0);
}

TEST(Devices, KeysToneAndBreak) {
  Rig rig;
  EXPECT_FALSE(common::KeyPressed(rig.machine));
  // A zero followed by another byte comes back in two separate reads; ReadKeyRaw does not combine
  // them. KeyPressed takes nothing out of the queue, as 'a' is still there to be read after it.
  rig.pc.keyboard.keys = {'a', 0, 83};
  EXPECT_TRUE(common::KeyPressed(rig.machine));
  EXPECT_EQ(common::ReadKeyRaw(rig.machine), 'a');
  EXPECT_EQ(common::ReadKeyRaw(rig.machine), 0);
  EXPECT_EQ(common::ReadKeyRaw(rig.machine), 83);
  EXPECT_FALSE(common::KeyPressed(rig.machine));

  common::Tone(rig.machine, 440, 250);
  ASSERT_EQ(rig.pc.speaker.tones.size(), 1u);
  EXPECT_EQ(rig.pc.speaker.tones[0].hertz, 440u);
  EXPECT_EQ(rig.pc.speaker.tones[0].milliseconds, 250u);

  common::BreakOff(rig.machine);
  EXPECT_FALSE(rig.pc.keyboard.breakCheck);
  common::BreakOn(rig.machine);
  EXPECT_TRUE(rig.pc.keyboard.breakCheck);
}

// Clears 0x20 in each byte without asking whether it is a letter. So 'a' (0x61) becomes 'A'
// (0x41), but '1' (0x31) becomes 0x11, a space becomes a zero byte and 0xE4 becomes 0xC4.
TEST(TextHelpers, UpcaseBit5ClearsTheBitOfEveryCharacter) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"abc", "ABC"},     {"1", "\x11"},
      {"ABC", "ABC"},     {"a b", std::string("A\0B", 3)},
      {"09", "\x10\x19"}, {"\xff\xe4z", "\xdf\xc4Z"},
      {"", ""},
  };
  // The case is copied because UpcaseBit5 changes its argument in place.
  for (Case c : cases) {
    common::UpcaseBit5(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

// One marker is replaced per call and later ones stay as text. Without a marker the argument is
// dropped, and the result is cut to 255 characters, as the 300-character argument shows.
TEST(TextHelpers, FormatTextReplacesTheFirstPercentS) {
  EXPECT_EQ(common::FormatText("Error reading %s", "C:\\X.LST"), "Error reading C:\\X.LST");
  EXPECT_EQ(common::FormatText("Krovis %s ready", "1.00"), "Krovis 1.00 ready");
  EXPECT_EQ(common::FormatText("no marker", "x"), "no marker");
  EXPECT_EQ(common::FormatText("%s and %s", "a"), "a and %s");
  EXPECT_EQ(common::FormatText("%s", std::string(300, 'z')).size(), 255u);
}

}  // namespace
