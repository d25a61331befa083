// The CMOS record: reading, writing, showing, loading from a backup file.
#include "cleaner/cmos_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "cleaner/backup_file.h"
#include "tests/cleaner/zendrel_fixture.h"

namespace cleaner {
namespace {

using zendrel_fixture::Rig;

// Checks the 32-byte CMOS record in both directions: Init fills it from locations 0x10 to 0x2F,
// Write puts it back, Show prints it and Load fills it from a backup file. Init and Load return
// null when they refuse, so a record is asserted non-null before its bytes are read. The
// diagnostic byte at 0x0E is not part of the record; it decides whether an unforced Init goes
// ahead. ReadLog replaces the rig's CMOS where the order of reads matters, and BackupBytes builds
// the files that Load opens.
TEST(CmosRecord, InitHonoursTheDiagnosticByteUnlessForced) {
  Rig rig;
  for (int k = 0; k < 32; ++k) rig.mm.cmos.bytes[0x10 + k] = static_cast<uint8_t>(k + 1);
  EXPECT_TRUE(CmosRecord::DiagnosticOk(rig.mm.cmos));
  auto record = CmosRecord::Init(rig.mm.cmos, false);
  ASSERT_NE(record, nullptr);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(record->bytes[k], k + 1);

  // With 0x40 in the diagnostic byte, Init refuses unless its second argument forces it.
  rig.mm.cmos.bytes[0x0E] = 0x40;
  EXPECT_FALSE(CmosRecord::DiagnosticOk(rig.mm.cmos));
  EXPECT_EQ(CmosRecord::Init(rig.mm.cmos, false), nullptr);
  EXPECT_NE(CmosRecord::Init(rig.mm.cmos, true), nullptr);
}

// Records the locations read, in order.
class ReadLog : public pc::CmosService {
 public:
  uint8_t diagnostic = 0;
  std::vector<int> reads;
  uint8_t Read(uint8_t location) override {
    reads.push_back(location);
    return location == kCmosDiagnosticLocation ? diagnostic : 0;
  }
  void Write(uint8_t, uint8_t) override {}
};

TEST(CmosRecord, InitReadsDiagnosticByteThen10hTo2Fh) {
  // 33 reads are expected: the diagnostic byte, then the record area in ascending order. Location
  // 0x0F is skipped, and forcing does not drop the first read.
  std::vector<int> all = {0x0E};
  for (int location = 0x10; location <= 0x2F; ++location) all.push_back(location);
  for (bool force : {false, true}) {
    ReadLog cmos;
    EXPECT_NE(CmosRecord::Init(cmos, force), nullptr);
    EXPECT_EQ(cmos.reads, all) << force;
  }
  ReadLog failing;
  failing.diagnostic = 0x40;
  EXPECT_EQ(CmosRecord::Init(failing, false), nullptr);
  EXPECT_EQ(failing.reads, std::vector<int>{0x0E});
  ReadLog forced;
  forced.diagnostic = 0x40;
  EXPECT_NE(CmosRecord::Init(forced, true), nullptr);
  EXPECT_EQ(forced.reads, all);
}

TEST(CmosRecord, WriteStoresEveryByteInPlace) {
  Rig rig;
  CmosRecord record;
  for (int k = 0; k < 32; ++k) record.bytes[k] = static_cast<uint8_t>(0xA0 + k);
  record.Write(rig.mm.cmos);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(rig.mm.cmos.bytes[0x10 + k], 0xA0 + k);
  // The neighbours on both sides must keep their zero: 0x0F lies just below the record and 0x30
  // just above it.
  EXPECT_EQ(rig.mm.cmos.bytes[0x0F], 0);
  EXPECT_EQ(rig.mm.cmos.bytes[0x30], 0);
}

TEST(CmosRecord, ShowPrintsEveryFieldInHex) {
  Rig rig;
  CmosRecord record;
  // The cast wraps past 255: index 28 gives 252, shown as FC, and index 29 gives 261, shown as 05.
  for (int k = 0; k < 32; ++k) record.bytes[k] = static_cast<uint8_t>(k * 9);
  record.bytes[30] = 0x05;
  record.bytes[31] = 0xA3;
  // Byte 30 is the low half and byte 31 the high half, so 0x05 and 0xA3 read as 0xA305.
  EXPECT_EQ(record.Checksum(), 0xA305);
  // The status line comes from the CMOS passed to Show, since the record does not hold 0x0E.
  rig.mm.cmos.bytes[0x0E] = 0x40;
  common::SetOutputTarget(rig.console, common::OutputTarget::StandardOutput);
  record.Show(rig.mm.cmos, rig.console);
  EXPECT_EQ(rig.mm.standardOutput.text,
            " Diskettes : 00\r\n"
            "  Reserved : 09\r\n"
            "     Disks : 12\r\n"
            "  Reserved : 1B\r\n"
            " Equipment : 24\r\n"
            "  Base Mem : 2D 36\r\n"
            "   Exp Mem : 3F 48\r\n"
            "  Reserved : 51 5A 63 6C 75 7E 87 90 99 A2 AB B4 BD C6 CF D8 E1 EA F3 FC 05\r\n"
            "  Checksum : A305\r\n"
            "\r\n"
            "    Status : 40\r\n");
}

std::vector<uint8_t> BackupBytes(int32_t code, int32_t cmosPos) {
  BackupHeader header;
  header.passwordCode = code;
  header.cmosFlag = cmosPos != 0;
  header.cmosPos = cmosPos;
  header.partitionPos = 25 + (cmosPos != 0 ? 32 : 0);
  auto encoded = EncodeBackupHeader(header);
  std::vector<uint8_t> bytes(encoded.begin(), encoded.end());
  // The pattern is appended even when cmosPos is 0, so refusing that file has to come from the
  // header and not from missing bytes.
  for (int k = 0; k < 32; ++k) bytes.push_back(static_cast<uint8_t>(0x60 + k));
  bytes.resize(bytes.size() + 512, 0);
  return bytes;
}

TEST(CmosRecord, LoadNeedsThePasswordAndPosition) {
  Rig rig;
  rig.mm.driveA->AddFile("\\SAVE.DAT", BackupBytes(PasswordSeed, 25));
  rig.mm.driveA->AddFile("\\NOCMOS.DAT", BackupBytes(PasswordSeed, 0));
  rig.mm.driveA->AddFile("\\SHORT.DAT", std::vector<uint8_t>(24, 0));
  auto record = CmosRecord::Load(rig.machine, "A:\\SAVE.DAT", PasswordSeed);
  ASSERT_NE(record, nullptr);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(record->bytes[k], 0x60 + k);
  EXPECT_EQ(CmosRecord::Load(rig.machine, "A:\\SAVE.DAT", PasswordSeed - 1), nullptr);
  EXPECT_EQ(CmosRecord::Load(rig.machine, "A:\\NOCMOS.DAT", PasswordSeed), nullptr);
  EXPECT_EQ(CmosRecord::Load(rig.machine, "A:\\SHORT.DAT", PasswordSeed), nullptr);
  EXPECT_EQ(CmosRecord::Load(rig.machine, "A:\\MISSING.DAT", PasswordSeed), nullptr);
}

}  // namespace
}  // namespace cleaner
