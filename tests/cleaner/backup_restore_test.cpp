// BackupDisk, RestoreDisk and RestoreCmos over the in-memory PC: every
// message and result, the file layout, and that a refused or failed restore
// writes nothing.
#include "cleaner/backup_restore.h"

#include <gtest/gtest.h>

#include "cleaner/backup_file.h"
#include "tests/cleaner/zendrel_fixture.h"

namespace {

using cleaner::BackupDisk;
using cleaner::DecodeBackupHeader;
using cleaner::Outcome;
using cleaner::PasswordSeed;
using cleaner::RestoreCmos;
using cleaner::RestoreDisk;
using zendrel_fixture::FaultyDrive;
using zendrel_fixture::Filled;
using zendrel_fixture::Rig;
using zendrel_fixture::Sector;

// Runs backups and restores on a simulated PC and compares the exact console text, the bytes of
// the backup file and the sectors left on the disk. A backup file is a 25-byte header, 32 CMOS
// bytes when these are in use, then sector 0 and, if it could be saved, the active boot sector;
// the header holds the positions of these blocks. Restore tests start from Restored, which makes a
// backup and then spoils the disk, so a sector that goes back can be told from one left alone.
constexpr char kPath[] = "A:\\BACKUP.DAT";

// The file must hold at least 25 bytes, as copy_n does not check the length.
cleaner::BackupHeader HeaderOf(const std::vector<uint8_t>& file) {
  std::array<uint8_t, 25> bytes{};
  std::copy_n(file.begin(), 25, bytes.begin());
  return DecodeBackupHeader(bytes);
}

// The block must lie wholly inside the file: position + 512 may not exceed its size, so callers
// check the size first.
Sector BlockAt(const std::vector<uint8_t>& file, size_t position) {
  Sector s{};
  std::copy_n(file.begin() + static_cast<long>(position), 512, s.begin());
  return s;
}

// The live CMOS record under /A.
void UseCmos(Rig& rig) {
  // The 32 bytes at CMOS addresses 10h to 2Fh get the distinct values 40h to 5Fh, so a shifted or
  // swapped byte shows up in the file. They are set before Init takes the record. A test that
  // needs CMOS calls this before its backup or restore.
  for (int k = 0; k < 32; ++k) rig.mm.cmos.bytes[0x10 + k] = static_cast<uint8_t>(0x40 + k);
  rig.run.options.useCmos = true;
  rig.run.cmos = cleaner::CmosRecord::Init(rig.mm.cmos, false);
  ASSERT_TRUE(rig.run.cmos);
}

TEST(BackupDisk, CompleteFileWithoutCmos) {
  Rig rig;
  rig.StandardDisk();
  ASSERT_TRUE(rig.Open());
  rig.run.options.pathName = kPath;
  ASSERT_TRUE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
  EXPECT_EQ(rig.Out(),
            "Backing up partition/boot information to \"A:\\BACKUP.DAT\" ...\r\n"
            "Partition and boot sectors backed up to A:\\BACKUP.DAT.\r\n");
  auto file = rig.File("\\BACKUP.DAT");
  // 25 header bytes and two sectors of 512 make 1049. The partition block therefore starts at 25
  // and the boot block at 25 + 512 = 537.
  ASSERT_EQ(file.size(), 1049u);
  auto h = HeaderOf(file);
  EXPECT_TRUE(h.VersionOk());
  EXPECT_EQ(h.passwordCode, PasswordSeed);
  EXPECT_EQ(h.cmosFlag, 0);
  EXPECT_EQ(h.cmosPos, 0);
  EXPECT_EQ(h.partitionPos, 25);
  EXPECT_EQ(h.bootPos, 537);
  EXPECT_EQ(h.geometry, (cleaner::PackedChs{16, 63, 20}));
  EXPECT_EQ(BlockAt(file, 25), rig.Get(0));
  EXPECT_EQ(BlockAt(file, 537), rig.Get(63));
  // A backup reads the disk but must not write to it.
  EXPECT_EQ(rig.Writes(), 0);
}

TEST(BackupDisk, CompleteFileWithCmosAndPassword) {
  Rig rig;
  rig.StandardDisk();
  ASSERT_TRUE(rig.Open());
  UseCmos(rig);
  rig.run.options.pathName = kPath;
  const int32_t code = cleaner::LowerPasswordCode(PasswordSeed, "secret");
  ASSERT_TRUE(BackupDisk(rig.run, *rig.disk, code, false));
  EXPECT_EQ(rig.Out(),
            "Backing up partition/boot information to \"A:\\BACKUP.DAT\" ...\r\n"
            "CMOS Data /Partition and boot sectors backed up to A:\\BACKUP.DAT.\r\n");
  auto file = rig.File("\\BACKUP.DAT");
  // The 32 CMOS bytes sit between header and sectors and push both blocks back: 25 + 32 = 57, 57 +
  // 512 = 569, and 1081 bytes in all.
  ASSERT_EQ(file.size(), 1081u);
  auto h = HeaderOf(file);
  EXPECT_EQ(h.passwordCode, code);
  EXPECT_EQ(h.cmosFlag, 1);
  EXPECT_EQ(h.cmosPos, 25);
  EXPECT_EQ(h.partitionPos, 57);
  EXPECT_EQ(h.bootPos, 569);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(file[25 + k], 0x40 + k);
  EXPECT_EQ(BlockAt(file, 57), rig.Get(0));
  EXPECT_EQ(BlockAt(file, 569), rig.Get(63));
  // The password text itself is stored nowhere.
  std::string text(file.begin(), file.end());
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(BackupDisk, AsksForFileNameWhenPathIsADriveOrDirectory) {
  struct Case {
    const char* path;
    const char* typed;
    const char* expectedFull;
    char drive;
    const char* file;
  };
  // A plain name is joined to the drive or directory given, while a typed name with its own drive
  // replaces it. The last case shows that backspace edits the line: ZZ, one step back, then Q
  // leaves ZQ.
  const Case cases[] = {
      {"A:", "BACKUP.DAT\r", "A:\\BACKUP.DAT", 'A', "\\BACKUP.DAT"},
      {"A:", "C:\\SAVE.DAT\r", "C:\\SAVE.DAT", 'C', "\\SAVE.DAT"},
      {"A:\\", "X.DAT\r", "A:\\X.DAT", 'A', "\\X.DAT"},
      {"", "A:Y.DAT\r", "A:\\Y.DAT", 'A', "\\Y.DAT"},
      {"A:", "ZZ\bQ.DAT\r", "A:\\ZQ.DAT", 'A', "\\ZQ.DAT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Rig rig;
    // Drive C: is needed by the case that types a full path on another drive than the one in
    // pathName.
    pc::MemoryDrive* driveC = rig.mm.AddDrive('C');
    rig.StandardDisk();
    ASSERT_TRUE(rig.Open());
    rig.run.options.pathName = c.path;
    rig.mm.keyboard.Type(c.typed);
    ASSERT_TRUE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
    EXPECT_NE(rig.Out().find("\" ...\r\nEnter File Name ==> "), std::string::npos);
    EXPECT_NE(rig.Out().find(std::string("backed up to ") + c.expectedFull + ".\r\n"),
              std::string::npos)
        << rig.Out();
    pc::MemoryDrive* drive = c.drive == 'C' ? driveC : rig.mm.driveA;
    EXPECT_EQ(drive->Contents(c.file).size(), 1049u);
  }
}

TEST(BackupDisk, EmptyFileNameEndsWithFalse) {
  // Enter alone, Escape and an input with no keys at all give an empty name. None of them may
  // start a file, and the last adds a message of its own.
  for (const char* typed : {"\r", "\x1b", ""}) {
    Rig rig;
    rig.StandardDisk();
    ASSERT_TRUE(rig.Open());
    rig.mm.keyboard.Type(typed);
    EXPECT_FALSE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
    // An input that has ended says so on its own line.
    const std::string ended =
        *typed ? "" : "The keyboard input has ended before the answer was complete.\r\n";
    EXPECT_EQ(
        rig.Out(),
        "Backing up partition/boot information to \"A:\" ...\r\nEnter File Name ==> \r\n" + ended);
  }
}

TEST(BackupDisk, ExistingFileNeedsPermissionUnlessSilent) {
  {
    Rig rig;
    rig.StandardDisk();
    ASSERT_TRUE(rig.Open());
    rig.mm.driveA->AddFile("\\BACKUP.DAT", std::string("keep me"));
    rig.run.options.pathName = kPath;
    // The x is no answer to the question, so it is passed over and the n that follows decides. The
    // file must keep its old contents.
    rig.mm.keyboard.Type("xn");
    EXPECT_FALSE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
    EXPECT_EQ(rig.Out(),
              "Backing up partition/boot information to \"A:\\BACKUP.DAT\" ...\r\n"
              "File already exists.  Overwrite ? (y/n) [No]\r\n\r\n");
    EXPECT_EQ(rig.mm.driveA->Text("\\BACKUP.DAT"), "keep me");
  }
  {
    Rig rig;
    rig.StandardDisk();
    ASSERT_TRUE(rig.Open());
    rig.mm.driveA->AddFile("\\BACKUP.DAT", std::string("old"));
    rig.run.options.pathName = kPath;
    rig.mm.keyboard.Type("y");
    EXPECT_TRUE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
    EXPECT_NE(rig.Out().find("Overwrite ? (y/n) [Yes]\r\n\r\nPartition and boot"),
              std::string::npos);
    EXPECT_EQ(rig.File("\\BACKUP.DAT").size(), 1049u);
  }
  {
    // Quiet: no question, no messages but the file-name prompt.
    Rig rig;
    rig.StandardDisk();
    ASSERT_TRUE(rig.Open());
    rig.mm.driveA->AddFile("\\BACKUP.DAT", std::string("old"));
    rig.run.options.pathName = "A:";
    rig.mm.keyboard.Type("BACKUP.DAT\r");
    EXPECT_TRUE(BackupDisk(rig.run, *rig.disk, PasswordSeed, true));
    // The old file is replaced without a y having been typed: the one prompt left is for the name,
    // which has no other source.
    EXPECT_EQ(rig.Out(), "Enter File Name ==> BACKUP.DAT\r\n");
    EXPECT_EQ(rig.File("\\BACKUP.DAT").size(), 1049u);
  }
}

TEST(BackupDisk, NoActivePartitionWritesPartitionSectorOnly) {
  for (bool cmos : {false, true}) {
    Rig rig;
    rig.StandardDisk();
    Sector mbr = rig.Get(0);
    // Byte 446 is the first byte of the first table entry, its active mark. With no active entry
    // there is no boot sector to look for, and bootPos stays 0.
    mbr[446] = 0x00;  // the entry is no longer active
    rig.Put(0, mbr);
    ASSERT_TRUE(rig.Open());
    if (cmos) UseCmos(rig);
    rig.run.options.pathName = kPath;
    ASSERT_TRUE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
    EXPECT_NE(rig.Out().find(std::string(cmos ? "CMOS Data /" : "\r\n") +
                             "Partition sector successfully written to A:\\BACKUP.DAT.\r\n"),
              std::string::npos)
        << rig.Out();
    auto file = rig.File("\\BACKUP.DAT");
    // One sector is saved in place of two: 25 + 512 = 537, or 569 with the 32 CMOS bytes.
    EXPECT_EQ(file.size(), cmos ? 569u : 537u);
    EXPECT_EQ(HeaderOf(file).bootPos, 0);
    EXPECT_EQ(HeaderOf(file).partitionPos, cmos ? 57 : 25);
  }
}

TEST(BackupDisk, SectorZeroUnreadableOrUnsignedDeletesTheFile) {
  {
    Rig rig;
    rig.StandardDisk();
    ASSERT_TRUE(rig.Open());
    // The fault is set after Open, so that Open still meets a readable disk and the error belongs
    // to the backup.
    rig.mm.disk.FailReads(0x80, 0, 3);
    rig.run.options.pathName = kPath;
    EXPECT_FALSE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
    EXPECT_NE(rig.Out().find("\r\nAbort : Error reading physical sector 0.\r\n"),
              std::string::npos);
    EXPECT_FALSE(rig.mm.driveA->Exists("\\BACKUP.DAT"));
  }
  {
    Rig rig;
    rig.StandardDisk();
    Sector mbr = rig.Get(0);
    // Byte 511 is the second half of the 55h AAh signature; clearing it is enough to make the
    // sector unsigned. Without a usable sector 0 the backup has nothing to restore from, so its
    // file is removed.
    mbr[511] = 0;
    rig.Put(0, mbr);
    ASSERT_TRUE(rig.Open());
    rig.run.options.pathName = kPath;
    EXPECT_FALSE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
    EXPECT_NE(rig.Out().find("\r\nWarning : No Boot Signature on physical sector 0.\r\n"),
              std::string::npos);
    EXPECT_FALSE(rig.mm.driveA->Exists("\\BACKUP.DAT"));
  }
}

TEST(BackupDisk, BootSectorProblemsKeepAFileThatNamesItsBlocks) {
  {
    Rig rig;
    rig.StandardDisk();
    ASSERT_TRUE(rig.Open());
    rig.mm.disk.FailReads(0x80, 63, 3);
    rig.run.options.pathName = kPath;
    EXPECT_FALSE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
    EXPECT_NE(rig.Out().find("\r\nAbort : Error reading physical sector 63.\r\n"),
              std::string::npos);
    auto file = rig.File("\\BACKUP.DAT");
    // Header and sector 0 make 25 + 512 = 537 bytes. The file stays although the call fails, and
    // its header must name the partition block and give 0 for the boot block, so that a restore
    // can still use it.
    ASSERT_EQ(file.size(), 537u);
    EXPECT_EQ(HeaderOf(file).partitionPos, 25);
    EXPECT_EQ(HeaderOf(file).bootPos, 0);
    EXPECT_EQ(BlockAt(file, 25), rig.Get(0));
  }
  {
    Rig rig;
    rig.StandardDisk();
    // The boot sector can be read but has no signature. This ends in a warning and true, while the
    // unreadable sector above ends in an abort and false; the file has the same shape in both
    // cases.
    rig.Put(63, Filled(0x11, false));
    ASSERT_TRUE(rig.Open());
    rig.run.options.pathName = kPath;
    EXPECT_TRUE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false))
        << "the partition sector is saved: the clean may go ahead";
    EXPECT_EQ(rig.Out(),
              "Backing up partition/boot information to \"A:\\BACKUP.DAT\" ...\r\n"
              "Warning : No Boot Signature on physical sector 63.\r\n");
    auto file = rig.File("\\BACKUP.DAT");
    ASSERT_EQ(file.size(), 537u);
    EXPECT_EQ(HeaderOf(file).partitionPos, 25);
    EXPECT_EQ(HeaderOf(file).bootPos, 0);
  }
}

TEST(BackupDisk, GeometryMismatchInBootSectorWarnsAndGoesOn) {
  Rig rig;
  rig.StandardDisk();
  // The boot sector claims 255 heads on a disk of 16. It is signed, so it is saved all the same
  // and the mismatch costs no more than a warning.
  rig.Put(63, zendrel_fixture::BootSector(0xB0, 255, 63));
  ASSERT_TRUE(rig.Open());
  rig.run.options.pathName = kPath;
  EXPECT_TRUE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
  EXPECT_EQ(rig.Out(),
            "Backing up partition/boot information to \"A:\\BACKUP.DAT\" ...\r\n"
            "Warning : Geometry mismatch in boot sector.\r\n"
            "Partition and boot sectors backed up to A:\\BACKUP.DAT.\r\n");
}

TEST(BackupDisk, FileThatCannotBeCreated) {
  Rig rig;
  rig.StandardDisk();
  ASSERT_TRUE(rig.Open());
  // On a read-only drive the file cannot be created, which gives the same message as a failed
  // first header write.
  rig.mm.driveA->SetReadOnly(true);
  rig.run.options.pathName = kPath;
  EXPECT_FALSE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
  EXPECT_EQ(rig.Out(),
            "Backing up partition/boot information to \"A:\\BACKUP.DAT\" ...\r\n"
            "Abort : Error opening Backup or writing initial header.\r\n");
}

// A rig whose drive A: holds a backup of its standard disk, after which both
// sectors were changed on the disk.
struct Restored {
  Rig rig;
  Sector mbr, boot;
  // The order matters: the backup has to be made while the disk is intact, the two sectors are
  // copied for later comparison, and after that they are overwritten with EEh and DDh. The checks
  // are EXPECT because a fatal assertion cannot return from a constructor.
  explicit Restored(bool cmos = false, int32_t code = PasswordSeed) {
    rig.StandardDisk();
    EXPECT_TRUE(rig.Open());
    if (cmos) UseCmos(rig);
    rig.run.options.pathName = kPath;
    EXPECT_TRUE(BackupDisk(rig.run, *rig.disk, code, true));
    mbr = rig.Get(0);
    boot = rig.Get(63);
    rig.Put(0, Filled(0xEE));
    rig.Put(63, Filled(0xDD));
    // Clearing the text and the call log last means that Out() and Writes() speak of the restore
    // alone and not of the preparation.
    rig.mm.standardOutput.text.clear();
    rig.mm.disk.calls.clear();
  }
};

// Ends before the answer, since the echo differs: tests add [Yes] or [No] and what follows.
constexpr char kQuestion[] =
    "Warning : About to overwrite current partition and boot sectors.\r\n"
    "          Are you absolutely certain ? (y/n)";

TEST(RestoreDisk, WritesBothSectorsBack) {
  Restored r;
  r.rig.mm.keyboard.Type("y");
  EXPECT_EQ(RestoreDisk(r.rig.run, *r.rig.disk, PasswordSeed), Outcome::Written);
  EXPECT_EQ(r.rig.Out(), std::string(kQuestion) +
                             " [Yes]\r\n\r\nPartition and boot sectors successfully restored.\r\n");
  EXPECT_EQ(r.rig.Get(0), r.mbr);
  EXPECT_EQ(r.rig.Get(63), r.boot);
}

TEST(RestoreDisk, DeclinedWritesNothing) {
  // Escape counts as a no, just like the n key.
  for (const char* key : {"n", "\x1b"}) {
    Restored r;
    r.rig.mm.keyboard.Type(key);
    EXPECT_EQ(RestoreDisk(r.rig.run, *r.rig.disk, PasswordSeed), Outcome::NothingChanged);
    EXPECT_EQ(r.rig.Out(), std::string(kQuestion) + " [No]\r\n\r\n");
    EXPECT_EQ(r.rig.Writes(), 0);
  }
}

// A restore refused before the question: aborted, the one message, no write.
void ExpectRefused(Restored& r, int32_t code, const std::string& message) {
  // The y is queued on purpose. If the restore did ask its question, it would be answered yes and
  // the writes would show, so a refusal that comes too late fails the test.
  r.rig.mm.keyboard.Type("y");
  EXPECT_EQ(RestoreDisk(r.rig.run, *r.rig.disk, code), Outcome::Aborted);
  EXPECT_EQ(r.rig.Out(), message + "\r\n");
  EXPECT_EQ(r.rig.Writes(), 0);
  // The EEh fill from Restored is still there, so sector 0 was neither restored nor changed.
  EXPECT_EQ(r.rig.Get(0), Filled(0xEE));
}

TEST(RestoreDisk, RefusesFilesThatDoNotMatch) {
  {
    // The file carries the code for abc while the restore is given the bare start value, as if no
    // password had been entered.
    Restored r(false, cleaner::LowerPasswordCode(PasswordSeed, "abc"));
    ExpectRefused(r, PasswordSeed,
                  "Abort : Restore password incorrect, must use /P=xxxxxx switch.");
  }
  {
    // Same characters in another order: accepted.
    Restored r(false, cleaner::LowerPasswordCode(PasswordSeed, "abc"));
    r.rig.mm.keyboard.Type("y");
    EXPECT_EQ(RestoreDisk(r.rig.run, *r.rig.disk, cleaner::LowerPasswordCode(PasswordSeed, "cba")),
              Outcome::Written);
  }
  {
    Restored r;
    // The same image, now a disk of 15 heads.
    pc::MemoryBiosDrive other = *r.rig.mm.disk.Image(0x80);
    // The backup recorded 16 heads. With 15 the same sector number would mean another place on the
    // disk, so the restore has to refuse. Open is called again to take up the changed drive.
    other.heads = 15;
    r.rig.mm.disk.Attach(0x80, other);
    ASSERT_TRUE(r.rig.Open());
    ExpectRefused(r, PasswordSeed,
                  "Abort : Disk details found in backup do not match this machine.");
  }
  {
    Restored r;
    auto file = r.rig.File("\\BACKUP.DAT");
    // Byte 3 is the last character of the version 2.0, so the file now says 2.1.
    file[3] = '1';
    r.rig.mm.driveA->AddFile("\\BACKUP.DAT", file);
    ExpectRefused(r, PasswordSeed, "Abort : Backup version incorrect.");
  }
  {
    Restored r;
    r.rig.run.options.pathName = "A:\\MISSING.DAT";
    ExpectRefused(r, PasswordSeed, "Abort : Error opening file or reading header.");
  }
  {
    Restored r;
    auto file = r.rig.File("\\BACKUP.DAT");
    // 20 bytes are fewer than the 25 of a header, so the file opens but its header cannot be read.
    file.resize(20);
    r.rig.mm.driveA->AddFile("\\BACKUP.DAT", file);
    ExpectRefused(r, PasswordSeed, "Abort : Error opening file or reading header.");
  }
}

TEST(RestoreDisk, CmosPresenceAndChecksum) {
  {
    Restored r(true);
    // The file and the run must agree on CMOS in both directions: a file with CMOS data is refused
    // when the run does not use it, and the next block shows the reverse.
    r.rig.run.options.useCmos = false;
    ExpectRefused(r, PasswordSeed, "Abort : Backup file contains CMOS data.");
  }
  {
    Restored r(false);
    UseCmos(r.rig);
    ExpectRefused(r, PasswordSeed, "Abort : Backup file contains no CMOS data.");
  }
  {
    Restored r(true);
    // Index 31 is CMOS address 10h + 31 = 2Fh, one of the two checksum bytes that are compared
    // with the file. One flipped bit is enough for a refusal.
    r.rig.run.cmos->bytes[31] ^= 1;
    ExpectRefused(r, PasswordSeed, "Abort : CMOS checksum in file doesn't match current value.");
  }
  {
    Restored r(true);
    r.rig.run.cmos->bytes[3] ^= 1;  // not the checksum: only bytes 30 and 31 count
    r.rig.mm.keyboard.Type("y");
    EXPECT_EQ(RestoreDisk(r.rig.run, *r.rig.disk, PasswordSeed), Outcome::Written);
    EXPECT_EQ(r.rig.Get(0), r.mbr);
  }
  {
    Restored r(true);
    auto file = r.rig.File("\\BACKUP.DAT");
    // Bytes 18 to 21 hold cmosPos, low byte first. F0h FFh 00h 00h makes 65520, far beyond a file
    // of 1081 bytes.
    file[18] = 0xF0;  // cmosPos far past the end
    file[19] = 0xFF;
    r.rig.mm.driveA->AddFile("\\BACKUP.DAT", file);
    ExpectRefused(r, PasswordSeed, "Abort : Error reading CMOS data from backup file.");
  }
}

TEST(RestoreDisk, PartitionOnlyFiles) {
  // A disk without an active partition.
  {
    Rig rig;
    rig.StandardDisk();
    Sector mbr = rig.Get(0);
    // Clearing the active mark before the backup gives a file without a boot block, and the
    // restore must then be content with sector 0.
    mbr[446] = 0;
    rig.Put(0, mbr);
    ASSERT_TRUE(rig.Open());
    rig.run.options.pathName = kPath;
    ASSERT_TRUE(BackupDisk(rig.run, *rig.disk, PasswordSeed, true));
    rig.Put(0, Filled(0xEE));
    rig.mm.standardOutput.text.clear();
    rig.mm.keyboard.Type("y");
    EXPECT_EQ(RestoreDisk(rig.run, *rig.disk, PasswordSeed), Outcome::Written);
    EXPECT_EQ(rig.Out(),
              std::string(kQuestion) + " [Yes]\r\n\r\nOnly the partition sector was restored.\r\n");
    EXPECT_EQ(rig.Get(0), mbr);
  }
  // A backup that stopped at an unreadable boot sector: the sector 0 of the
  // file (not its header) goes back, and nothing else.
  {
    Rig rig;
    rig.StandardDisk();
    ASSERT_TRUE(rig.Open());
    // The failing read makes BackupDisk return false but leaves a file whose bootPos is 0, which
    // is the file restored below.
    rig.mm.disk.FailReads(0x80, 63, 3);
    rig.run.options.pathName = kPath;
    ASSERT_FALSE(BackupDisk(rig.run, *rig.disk, PasswordSeed, true));
    const Sector mbr = rig.Get(0);
    rig.Put(0, Filled(0xEE));
    rig.Put(63, Filled(0xDD));
    rig.mm.standardOutput.text.clear();
    rig.mm.keyboard.Type("y");
    EXPECT_EQ(RestoreDisk(rig.run, *rig.disk, PasswordSeed), Outcome::Written);
    EXPECT_EQ(rig.Out(),
              std::string(kQuestion) + " [Yes]\r\n\r\nOnly the partition sector was restored.\r\n");
    EXPECT_EQ(rig.Get(0), mbr);
    // The DDh fill must survive, since the file holds nothing to put in sector 63.
    EXPECT_EQ(rig.Get(63), Filled(0xDD));
  }
}

TEST(RestoreDisk, RefusesFilesWhoseBlocksAreNotThere) {
  struct Case {
    const char* name;
    // 10 is where partitionPos starts in the header and 14 where bootPos does; both are four bytes
    // wide.
    int offset;  // file byte where the four bytes of value go (little-endian)
    int32_t value;
    size_t truncateTo;  // 0: keep the size
    const char* message;
  };
  // A block has to start behind the 25-byte header and end inside the file. Position 600 fails
  // because 600 + 512 = 1112 is more than 1049, and a boot block at 537 needs 1049 bytes but finds
  // 800. In the last case the patched bytes are 00h 41h F4h 06h: 41h is sector 1 plus cylinder bit
  // 8, and F4h is 244, so the cylinder is 256 + 244 = 500.
  const Case cases[] = {
      {"header never completed", 10, 0, 0,
       "Abort : Error reading partition sector from backup file."},
      {"partition block inside the header", 10, 3, 0,
       "Abort : Error reading partition sector from backup file."},
      {"partition block past the end", 10, 600, 0,
       "Abort : Error reading partition sector from backup file."},
      {"negative position", 10, -1, 0, "Abort : Error reading partition sector from backup file."},
      {"boot block past the end", 14, 537, 800, "Abort : Error reading boot sector from file."},
      {"boot block inside the header", 14, 1, 0, "Abort : Error reading boot sector from file."},
      // The saved table's active entry starts at cylinder 500 of a 20-cylinder
      // disk (head 0, sector 1, type 06h): nothing is asked or written.
      {"boot sector past the disk", 25 + 446 + 1, 0x06F44100, 0,
       "Abort : Disk details found in backup do not match this machine."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restored r;
    auto file = r.rig.File("\\BACKUP.DAT");
    // The value is made unsigned before shifting, so -1 becomes four bytes of FFh.
    for (int i = 0; i < 4; ++i)
      file[c.offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.value) >> (8 * i));
    if (c.truncateTo) file.resize(c.truncateTo);
    r.rig.mm.driveA->AddFile("\\BACKUP.DAT", file);
    ExpectRefused(r, PasswordSeed, c.message);
  }
}

TEST(RestoreDisk, BootSectorMustExistOnTheDiskAsItReallyIs) {
  // The geometry says 20 cylinders, but the bytes behind it may end sooner
  // (an image cut short): the BIOS answers 04h for every sector past their
  // end. A sector that is there but fails to read is still written.
  {
    SCOPED_TRACE("disk ends before the boot sector");
    Restored r;
    // 63 sectors are numbers 0 to 62, so the boot sector at 63 is the first one beyond the end.
    // Sector 0 could still be written, yet the restore must refuse before touching it.
    r.rig.Bytes().resize(63 * 512);
    ExpectRefused(r, PasswordSeed,
                  "Abort : Disk details found in backup do not match this machine.");
  }
  {
    SCOPED_TRACE("boot sector unreadable but there");
    Restored r;
    // Status 10h is a read error and not the 04h of a sector past the end. The old contents are
    // about to be replaced anyway, so the restore goes on.
    r.rig.mm.disk.FailReads(0x80, 63, 3, 0x10);
    r.rig.mm.keyboard.Type("y");
    EXPECT_EQ(RestoreDisk(r.rig.run, *r.rig.disk, PasswordSeed), Outcome::Written);
    EXPECT_EQ(r.rig.Get(0), r.mbr);
    EXPECT_EQ(r.rig.Get(63), r.boot);
  }
}

TEST(RestoreDisk, FailedWritesGiveThree) {
  {
    Restored r;
    r.rig.mm.disk.FailWrites(0x80, 0, 3);
    r.rig.mm.keyboard.Type("y");
    EXPECT_EQ(RestoreDisk(r.rig.run, *r.rig.disk, PasswordSeed), Outcome::WriteFailed);
    EXPECT_EQ(r.rig.Out(), std::string(kQuestion) +
                               " [Yes]\r\n\r\nAbort : Error writing physical sector 0.\r\n");
    // Sector 0 is written first, and its failure ends the restore before sector 63 is tried.
    EXPECT_EQ(r.rig.Get(63), Filled(0xDD));
  }
  {
    Restored r;
    r.rig.mm.disk.FailWrites(0x80, 63, 3);
    r.rig.mm.keyboard.Type("y");
    EXPECT_EQ(RestoreDisk(r.rig.run, *r.rig.disk, PasswordSeed), Outcome::WriteFailed);
    EXPECT_NE(r.rig.Out().find("Abort : Error writing physical sector 63.\r\n"), std::string::npos);
    EXPECT_EQ(r.rig.Get(0), r.mbr) << "a failure after sector 0 leaves the new sector 0";
  }
}

TEST(RestoreCmos, WritesTheBlockAfterConfirmation) {
  Restored r(true);
  auto saved = r.rig.mm.cmos.bytes;
  // Wipes addresses 10h to 2Fh, the block the backup holds. Comparing the whole CMOS array with
  // the saved copy afterwards shows both that the block came back and that nothing around it
  // changed.
  for (int k = 0x10; k < 0x30; ++k) r.rig.mm.cmos.bytes[k] = 0;
  r.rig.mm.keyboard.Type("y");
  EXPECT_EQ(RestoreCmos(r.rig.run, PasswordSeed), Outcome::Written)
      << "the forced restart follows, and the run ends with 1";
  EXPECT_EQ(r.rig.mm.cmos.bytes, saved);
  EXPECT_EQ(r.rig.mm.restart.resets, 0) << "the main flow forces the restart";
  // rfind with position 0 gives 0 just when the output begins with this text, so further output
  // may follow it.
  EXPECT_EQ(r.rig.Out().rfind("Warning : About to rewrite entire CMOS data.\r\n"
                              "          Are you absolutely certain ? (y/n) [Yes]\r\n\r\n",
                              0),
            0u)
      << r.rig.Out();
  EXPECT_EQ(r.rig.Writes(), 0) << "the disk is not touched";
}

TEST(RestoreCmos, DeclinedOrUnreadable) {
  {
    Restored r(true);
    auto before = r.rig.mm.cmos.bytes;
    r.rig.mm.keyboard.Type("n");
    EXPECT_EQ(RestoreCmos(r.rig.run, PasswordSeed), Outcome::NothingChanged);
    EXPECT_EQ(r.rig.mm.cmos.bytes, before);
  }
  // The file holds no CMOS data in either round. The hint about this is printed when the run uses
  // CMOS and left out otherwise, but both end as Aborted with no question asked.
  for (bool useCmos : {false, true}) {
    Restored r(false);
    r.rig.run.options.useCmos = useCmos;
    EXPECT_EQ(RestoreCmos(r.rig.run, PasswordSeed), Outcome::Aborted);
    EXPECT_EQ(r.rig.Out(),
              std::string("Abort : Problem reading Backup File \"A:\\BACKUP.DAT\".\r\n") +
                  (useCmos ? "        Perhaps the file does not contain CMOS data?\r\n" : "") +
                  "\r\n");
  }
  {
    Restored r(true);
    // The file does contain CMOS data here, so the differing password code is what stops the
    // restore.
    EXPECT_EQ(RestoreCmos(r.rig.run, cleaner::LowerPasswordCode(PasswordSeed, "x")),
              Outcome::Aborted)
        << "another password";
  }
}

TEST(BackupDisk, FailedFileWrites) {
  struct Case {
    const char* name;
    // Counts the writes to the file from 1: first header, partition block, boot block, final
    // header. 0 lets them all succeed.
    int failWrite;
    bool failCommit;
    const char* message;  // the line after the first one; "" for none
    bool kept;
  };
  // A failed block write deletes the file, while a failed header write or commit leaves it in
  // place. The last two cases print no error line, so the false result and the absent success
  // message are what tells the caller.
  const Case cases[] = {
      {"initial header", 1, false, "Abort : Error opening Backup or writing initial header.", true},
      {"partition sector block", 2, false, "Abort : Error writing PSN 0 to backup file.", false},
      {"boot sector block", 3, false, "Abort : Error writing boot sector to backup.", false},
      {"final header", 4, false, "", true},
      {"commit", 0, true, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.StandardDisk();
    ASSERT_TRUE(rig.Open());
    auto owned = std::make_unique<FaultyDrive>();
    // The plain pointer is taken before ownership moves into Map, because the test still has to
    // set the faults and look into the drive's store.
    FaultyDrive* drive = owned.get();
    drive->failWrite = c.failWrite;
    drive->failCommit = c.failCommit;
    rig.mm.files.Map('B', std::move(owned));
    rig.run.options.pathName = "B:\\BACKUP.DAT";
    EXPECT_FALSE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
    std::string expected = "Backing up partition/boot information to \"B:\\BACKUP.DAT\" ...\r\n";
    if (*c.message) expected += std::string(c.message) + "\r\n";
    EXPECT_EQ(rig.Out(), expected) << "no success message for an incomplete file";
    EXPECT_EQ(drive->store.Exists("\\BACKUP.DAT"), c.kept);
  }
}

TEST(BackupDisk, CommitsTheFileBeforeReportingSuccess) {
  Rig rig;
  rig.StandardDisk();
  ASSERT_TRUE(rig.Open());
  auto owned = std::make_unique<FaultyDrive>();
  FaultyDrive* drive = owned.get();
  rig.mm.files.Map('B', std::move(owned));
  rig.run.options.pathName = "B:\\BACKUP.DAT";
  EXPECT_TRUE(BackupDisk(rig.run, *rig.disk, PasswordSeed, false));
  // Exactly one commit is expected. Together with the commit case in FailedFileWrites, where a
  // failed commit leaves out the success message, this ties that message to data that has been
  // committed.
  EXPECT_EQ(drive->commits, 1);
  EXPECT_EQ(drive->store.Contents("\\BACKUP.DAT").size(), 1049u);
}

}  // namespace
