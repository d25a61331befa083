// The clean of sector 0: the confirmation, the backup that comes first, the
// sector written and the results.
#include "cleaner/partition_clean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/cleaner/zendrel_fixture.h"

namespace {

using cleaner::ConfirmClean;
using cleaner::Outcome;
using cleaner::PasswordSeed;
using cleaner::RewritePartitionSector;
using zendrel_fixture::Filled;
using zendrel_fixture::Rig;
using zendrel_fixture::Sector;

// Exercises the clean of sector 0 on a simulated disk, with the user's answers queued as
// keystrokes. The new sector joins clean boot code to the table of a source sector; the rewrite
// asks for a file name, saves the old sectors and then writes sector 0. Screen text, outcome,
// write count and the bytes on disk show that an incomplete backup leaves sector 0 as it was.
TEST(ConfirmClean, AsksUnlessFix) {
  {
    Rig rig;
    rig.run.options.fix = true;
    EXPECT_TRUE(ConfirmClean(rig.run));
    EXPECT_EQ(rig.Out(), "");
  }
  // A key that is neither answer is skipped: in "qy" the q has no effect and the y gives Yes.
  // Escape counts as No.
  for (const char* key : {"qy", "n", "\x1b"}) {
    Rig rig;
    rig.mm.keyboard.Type(key);
    bool yes = key[0] == 'q';
    EXPECT_EQ(ConfirmClean(rig.run), yes);
    EXPECT_EQ(rig.Out(), std::string("A backup of the existing partition and boot sector will be "
                                     "made.\r\nThe partition sector will then be cleaned.\r\n"
                                     "Do you wish to proceed ? (y/n) [") +
                             (yes ? "Yes" : "No") + "]\r\n\r\n");
  }
}

TEST(CleanPartitionSector, BootCodeZerosAndTheSourceTable) {
  Sector source = Filled(0x77);
  // Cut to a byte, the index gives 64 different values, from 446 (1BEh) as BEh to 509 (1FDh) as
  // FDh, so a table copied one byte off would show.
  for (int i = 446; i < 510; ++i) source[i] = static_cast<uint8_t>(i);
  Sector clean = cleaner::CleanPartitionSector(source);
  EXPECT_TRUE(
      std::equal(cleaner::CleanBootCode.begin(), cleaner::CleanBootCode.end(), clean.begin()));
  // The source holds 77h here, so any of its old boot code carried over would show as a nonzero
  // byte.
  for (int i = 224; i < 446; ++i) EXPECT_EQ(clean[i], 0) << i;
  for (int i = 446; i < 512; ++i) EXPECT_EQ(clean[i], source[i]) << i;
}

TEST(RewritePartitionSector, BacksUpThenWritesTheCleanSector) {
  for (bool fix : {false, true}) {
    Rig rig;
    rig.StandardDisk();
    const Sector old = rig.Get(0);
    ASSERT_TRUE(rig.Open());
    rig.run.options.fix = fix;  // the backup still asks for a file name
    // An alternative copy of the table, boot indicators and all.
    Sector alternative = Filled(0x99);
    std::memset(alternative.data() + 446, 0, 64);
    zendrel_fixture::SetEntryStart(alternative, 1, 0x80, 0, 1, 1, 0x04);
    rig.mm.keyboard.Type("OLD.DAT\r");
    // The source passed in differs from the disk's own sector 0, so the checks below can tell them
    // apart: the alternative's table must reach the disk, the old sector the file.
    ASSERT_EQ(RewritePartitionSector(rig.run, *rig.disk, alternative, PasswordSeed),
              Outcome::Written);
    EXPECT_EQ(rig.Out(),
              "Backing up partition/boot information to \"A:\" ...\r\n"
              "Enter File Name ==> OLD.DAT\r\n"
              "Partition and boot sectors backed up to A:\\OLD.DAT.\r\n"
              "Partition sector successfully cleaned.\r\n");
    EXPECT_EQ(rig.Get(0), cleaner::CleanPartitionSector(alternative));
    auto file = rig.File("\\OLD.DAT");
    // 25 bytes come before two 512-byte sectors: 25 + 1024 = 1049. The old sector 0 is the first
    // of the two, at offsets 25 to 536.
    ASSERT_EQ(file.size(), 1049u);
    EXPECT_TRUE(std::equal(old.begin(), old.end(), file.begin() + 25)) << "old sector saved";
    // The backup file was on stable storage before sector 0 was written.
    EXPECT_EQ(rig.Writes(), 1);
  }
}

TEST(RewritePartitionSector, IncompleteBackupKeepsSectorZero) {
  struct Case {
    const char* name;
    const char* typed;
    bool unreadable;
  };
  for (const Case& c : {Case{"empty file name", "\r", false},
                        Case{"sector 0 unreadable at backup", "X.DAT\r", true}}) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.StandardDisk();
    const Sector old = rig.Get(0);
    ASSERT_TRUE(rig.Open());
    // Set after the disk is opened, so that the failures meet the backup's read of sector 0 and
    // not the open.
    if (c.unreadable) rig.mm.disk.FailReads(0x80, 0, 3);
    rig.mm.keyboard.Type(c.typed);
    EXPECT_EQ(RewritePartitionSector(rig.run, *rig.disk, rig.Get(0), PasswordSeed),
              Outcome::NothingChanged);
    EXPECT_NE(rig.Out().find("\r\nBackup incomplete, no changes made.\r\n"), std::string::npos)
        << rig.Out();
    // Comparing the bytes alone would miss a write that put the same contents back.
    EXPECT_EQ(rig.Writes(), 0);
    EXPECT_EQ(rig.Get(0), old);
  }
}

TEST(RewritePartitionSector, PipedLineEndBelongsToTheYes) {
  struct Case {
    bool terminal;
    const char* typed;
    bool cleaned;
  };
  // Piped input comes in lines: "y", its line end, then the file name. At a
  // terminal an Enter after the key is an answer of its own (an empty name).
  for (const Case& c : {Case{false, "y\nOLD.DAT\n", true}, Case{false, "yOLD.DAT\n", true},
                        Case{false, "y\n\n", false}, Case{true, "yOLD.DAT\r", true},
                        Case{true, "y\rOLD.DAT\r", false}}) {
    SCOPED_TRACE(c.typed);
    Rig rig;
    rig.StandardDisk();
    ASSERT_TRUE(rig.Open());
    rig.mm.keyboard.terminal = c.terminal;
    rig.mm.keyboard.Type(c.typed);
    // Both calls read one queue, so what the confirmation leaves there becomes the file name.
    // Piped "y\n\n" loses its first line end to the yes and the second gives an empty name; at a
    // terminal the \r in "y\rOLD.DAT\r" stays and does the same.
    ASSERT_TRUE(ConfirmClean(rig.run));
    EXPECT_EQ(RewritePartitionSector(rig.run, *rig.disk, rig.Get(0), PasswordSeed),
              c.cleaned ? Outcome::Written : Outcome::NothingChanged);
    EXPECT_EQ(rig.mm.driveA->Exists("\\OLD.DAT"), c.cleaned);
  }
}

TEST(RewritePartitionSector, FailedWriteGivesThree) {
  Rig rig;
  rig.StandardDisk();
  ASSERT_TRUE(rig.Open());
  rig.mm.disk.FailWrites(0x80, 0, 3);
  rig.mm.keyboard.Type("OLD.DAT\r");
  EXPECT_EQ(RewritePartitionSector(rig.run, *rig.disk, rig.Get(0), PasswordSeed),
            Outcome::WriteFailed);
  // The backup's success line stands directly before the abort, so the file was complete when the
  // write failed.
  EXPECT_NE(rig.Out().find("backed up to A:\\OLD.DAT.\r\nAbort : Error writing physical sector "
                           "0.\r\n"),
            std::string::npos);
  EXPECT_EQ(rig.File("\\OLD.DAT").size(), 1049u) << "the backup holds the old sector";
}

TEST(RewritePartitionSector, UnsyncedBackupKeepsSectorZero) {
  Rig rig;
  rig.StandardDisk();
  const Sector old = rig.Get(0);
  ASSERT_TRUE(rig.Open());
  auto drive = std::make_unique<zendrel_fixture::FaultyDrive>();
  // Set before the move below, which hands the drive to the file map and leaves this pointer
  // empty.
  drive->failCommit = true;
  rig.mm.files.Map('B', std::move(drive));
  rig.mm.keyboard.Type("B:OLD.DAT\r");
  EXPECT_EQ(RewritePartitionSector(rig.run, *rig.disk, rig.Get(0), PasswordSeed),
            Outcome::NothingChanged);
  EXPECT_NE(rig.Out().find("Backup incomplete, no changes made.\r\n"), std::string::npos);
  EXPECT_EQ(rig.Writes(), 0);
  EXPECT_EQ(rig.Get(0), old);
}

}  // namespace
