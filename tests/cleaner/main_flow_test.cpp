// Zendrel's whole run over the in-memory PC: the start-up checks, the
// precedence of the operations, the analysis decisions, the prompt, the
// forced restart and every exit code.
#include <gtest/gtest.h>

#include "cleaner/exit_codes.h"
#include "cleaner/partition_clean.h"
#include "cleaner/run_state.h"
#include "cleaner/sector_scan.h"
#include "cleaner/zendrel.h"
#include "tests/cleaner/zendrel_fixture.h"

namespace cleaner {
namespace {

using zendrel_fixture::CodeSector;
using zendrel_fixture::Fat;
using zendrel_fixture::FatBoot;
using zendrel_fixture::Rig;
using zendrel_fixture::Sector;
using zendrel_fixture::SetEntry;

// Drives the whole program through RunZendrel on an in-memory PC and checks exit codes, messages,
// disk writes, refusals and restarts. A Flow holds one machine: a test prepares its disk, CMOS,
// files or memory scanner, and Run then supplies the command tail and the keys. The disk, files,
// logs and counters outlive a run, so several runs on one Flow build on each other, as when a
// backup is restored later. Many tests pass /NM to skip the memory scanner and /O to skip the
// virus check, so that the run reaches the step they are about.
constexpr char kScanner[] = "C:\\TOOLS\\TORVEX.COM";
constexpr char kScannerDriver[] = "C:\\TOOLS\\TORVEX.DRV";

struct Flow {
  // 10 cylinders of 8 heads and 63 sectors make 5040 sectors, numbered 0 to 5039.
  Flow() : rig(10, 8, 63) {}
  // The keys are queued before the program starts, so a test has to give the answers to all
  // prompts in advance and in order.
  int Run(const std::string& tail, const std::string& keys = "") {
    rig.mm.dos.commandTail = tail;
    rig.mm.keyboard.Type(keys);
    return RunZendrel(rig.machine);
  }
  // One active FAT16 partition fills the disk behind the first track. Cylinder 0, head 1, sector 1
  // is sector 63, and 5040 - 63 leaves 4977 sectors, ending at 9/7/63. The entry and the boot
  // sector must agree on these numbers for the disk to count as sound.
  void SoundDisk() {
    Sector mbr = CodeSector();
    SetEntry(mbr, 0, 0x80, {0, 1, 1}, 0x04, {9, 7, 63}, 63, 4977);
    rig.Put(0, mbr);
    rig.Put(63, FatBoot(Fat::Fat16, 4977, 63, 8, 63));
  }
  bool Has(const std::string& text) const { return Screen().find(text) != std::string::npos; }
  // Joins the two outputs one after the other, not in the order of writing, so the sequence of
  // texts across both cannot be checked with it.
  std::string Screen() const { return rig.screenLog.log + rig.mm.standardOutput.text; }
  // The refusal the host was told about, exactly one; "none" without any.
  std::string Refusal() const {
    const auto& r = rig.mm.notice.refusals;
    if (r.empty()) return "none";
    if (r.size() > 1) return "several";
    // Indexed by the numeric value of the reason, so the names must keep the order of that
    // enumeration.
    static const char* const kNames[] = {"not found", "no valid sectors", "no initial boot",
                                         "no alternative data"};
    return std::to_string(r[0].drive) + " " + kNames[static_cast<int>(r[0].reason)];
  }
  int DiskCalls(char op) const {
    int n = 0;
    // The comparison adds 1 for each call of the wanted kind; 'W' selects the writes.
    for (const auto& call : rig.mm.disk.calls) n += call.op == op;
    return n;
  }
  Rig rig;
};

TEST(MainFlow, DamagedProgramFileAborts) {
  Flow f;
  f.rig.mm.dos.intact = false;
  // Skipping the memory scanner does not skip the check of the program file, and that check comes
  // before any disk access.
  EXPECT_EQ(f.Run("/NM"), kExitAbort);
  EXPECT_EQ(f.rig.mm.standardOutput.text.substr(0, 9), "\nAbort : ");
  EXPECT_TRUE(f.rig.mm.disk.calls.empty());
}

TEST(MainFlow, MemoryScannerResults) {
  struct Case {
    int status;
    const char* line;
  };
  // Each of these results aborts the run; they differ only in the line printed, and status 3
  // prints none.
  const Case cases[] = {
      {1, "Abort : A problem was found while checking memory.\r\n"},
      {2, "Abort : Virus in memory. Switch off and boot from a clean DOS diskette.\r\n"},
      {3, ""},
  };
  for (const Case& c : cases) {
    Flow f;
    f.SoundDisk();
    f.rig.mm.child.files = {kScanner, kScannerDriver};
    f.rig.mm.child.exitStatus = c.status;
    EXPECT_EQ(f.Run(""), kExitAbort) << c.status;
    EXPECT_EQ(f.rig.mm.standardOutput.text, c.line);
    // Stops the test here if the scanner did not run, because the next line reads the first entry.
    ASSERT_EQ(f.rig.mm.child.runs.size(), 1u);
    EXPECT_EQ(f.rig.mm.child.runs[0].parameters, " /SILENT");
  }
  // "/nm" in any case skips the scanner.
  Flow f;
  f.SoundDisk();
  f.rig.mm.child.files = {kScanner, kScannerDriver};
  // Would abort if the scanner ran, so getting as far as the question proves that it was skipped.
  f.rig.mm.child.exitStatus = 2;
  EXPECT_EQ(f.Run("/nm", "n"), kExitNothingChanged);
  EXPECT_TRUE(f.rig.mm.child.runs.empty());
}

TEST(MainFlow, ShowCmosEndsWithZeroBeforeTheCmosCheck) {
  Flow f;
  // The same byte makes the run abort under /A in the next test; here /S shows it and ends the run
  // before it is judged.
  f.rig.mm.cmos.bytes[0x0E] = 0x40;
  EXPECT_EQ(f.Run("/NM /S /A"), kExitNothingChanged);
  EXPECT_TRUE(f.Has("    Status : 40"));
  EXPECT_TRUE(f.rig.mm.disk.calls.empty());
}

TEST(MainFlow, CmosDiagnosticErrorUnderA) {
  Flow f;
  f.SoundDisk();
  f.rig.mm.cmos.bytes[0x0E] = 0x40;
  EXPECT_EQ(f.Run("/NM /A"), kExitAbort);
  EXPECT_TRUE(f.Has("Abort : CMOS diagnostic byte shows configuration error."));
  EXPECT_TRUE(f.rig.mm.disk.calls.empty());
}

TEST(MainFlow, CmosRestoreComesFirstAndOpensNoDisk) {
  Flow f;
  f.SoundDisk();
  // The missing file ends the run although the disk is sound and /B and /S are given too, so the
  // CMOS restore is tried before the other operations.
  EXPECT_EQ(f.Run("/NM /R:C:\\NOFILE.DAT /C /B /S"), kExitAbort);
  EXPECT_TRUE(f.rig.mm.disk.calls.empty());
}

// The host receives the number it was asked for if the text names a hard disk. Text that is no
// number, or a number below 128 such as 0127, is reported as -1.
TEST(MainFlow, DiskNotFound) {
  Flow f;
  EXPECT_EQ(f.Run("/NM 129"), kExitAbort);
  EXPECT_TRUE(f.Has("Abort : Cannot find disk \"129\"."));
  EXPECT_EQ(f.Refusal(), "129 not found");
  Flow g;
  EXPECT_EQ(g.Run("/NM abc"), kExitAbort);
  EXPECT_TRUE(g.Has("Abort : Cannot find disk \"abc\"."));
  EXPECT_EQ(g.Refusal(), "-1 not found");
  Flow h;
  EXPECT_EQ(h.Run("/NM 0127"), kExitAbort);
  EXPECT_EQ(h.Refusal(), "-1 not found") << "no hard disk number";
}

TEST(MainFlow, RestoreBeforeBackup) {
  Flow f;
  f.SoundDisk();
  // /B stands first on the command line, yet the restore is tried first: its missing file aborts
  // the run before the backup file is created.
  EXPECT_EQ(f.Run("/NM /B:A:\\SAVE.DAT /R:A:\\MISSING.DAT"), kExitAbort);
  EXPECT_FALSE(f.rig.mm.driveA->Exists("\\SAVE.DAT"));
  EXPECT_EQ(f.DiskCalls('W'), 0);
}

TEST(MainFlow, BackupOnlyEndsWithOneWhenComplete) {
  Flow f;
  f.SoundDisk();
  EXPECT_EQ(f.Run("/NM /B:A:\\SAVE.DAT"), kExitDone);
  EXPECT_TRUE(f.rig.mm.driveA->Exists("\\SAVE.DAT"));
  Flow g;
  g.SoundDisk();
  // With no path given the program asks for a file name, and Esc there gives up the backup without
  // an error.
  EXPECT_EQ(g.Run("/NM /B", "\x1b"), kExitNothingChanged);  // no file name given
  EXPECT_EQ(g.DiskCalls('W'), 0);
}

TEST(MainFlow, RestoresEndInTheForcedRestart) {
  Flow f;
  f.SoundDisk();
  // Taken with /A so that the file also holds the CMOS data which the later /C runs restore.
  ASSERT_EQ(f.Run("/NM /Q /A /B:A:\\SAVE.DAT"), kExitDone);
  EXPECT_EQ(f.Run("/NM /R:A:\\SAVE.DAT /A", "y"), kExitDone);
  EXPECT_TRUE(f.Has("Partition and boot sectors successfully restored."));
  EXPECT_EQ(f.rig.mm.restart.resets, 1);
  EXPECT_EQ(f.Run("/NM /R:A:\\SAVE.DAT /C", "y"), kExitDone);
  // The count runs on over the runs of this Flow: each confirmed restore adds one, and the
  // declined one below leaves it at 2.
  EXPECT_EQ(f.rig.mm.restart.resets, 2);
  EXPECT_EQ(f.Run("/NM /R:A:\\SAVE.DAT /C", "n"), kExitNothingChanged);
  EXPECT_EQ(f.rig.mm.restart.resets, 2);
}

TEST(MainFlow, UnsignedSectorZeroWithoutVirusCheck) {
  Flow f;
  f.SoundDisk();
  Sector zero = f.rig.Get(0);
  // Spoils one of the two signature bytes and keeps the code and the table intact.
  zero[510] = 0;
  f.rig.Put(0, zero);
  EXPECT_EQ(f.Run("/NM /O"), kExitAbort);
  EXPECT_TRUE(f.Has("Analysing disk ..."));
  EXPECT_TRUE(f.Has("Abort : No boot signatures found on hard disk, no changes made."));
  // With the virus check, that check stops the run first.
  Flow g;
  g.SoundDisk();
  g.rig.Put(0, zero);
  EXPECT_EQ(g.Run("/NM"), kExitAbort);
  EXPECT_FALSE(g.Has("Analysing disk ..."));
}

TEST(MainFlow, SoundDiskDeclinedChangesNothing) {
  Flow f;
  f.SoundDisk();
  const Sector before = f.rig.Get(0);
  // The x is swallowed as no answer, and the n then declines.
  EXPECT_EQ(f.Run("/NM", "xn"), kExitNothingChanged);
  EXPECT_TRUE(f.Has(" 100% Finished."));
  EXPECT_TRUE(
      f.Has("Partition table DATA on sector zero is VALID, it need not be replaced.\n"
            "Only the partition executable CODE will be cleaned."));
  EXPECT_TRUE(f.Has("Do you wish to proceed ? (y/n) [No]"));
  EXPECT_EQ(f.DiskCalls('W'), 0);
  EXPECT_EQ(f.rig.Get(0), before);
  EXPECT_EQ(f.rig.mm.restart.resets, 0);
}

TEST(MainFlow, CleanWritesSectorZeroThenForcesARestart) {
  Flow f;
  f.SoundDisk();
  const Sector before = f.rig.Get(0);
  // Keys typed after the answers are never read: the restart ends the run.
  EXPECT_EQ(f.Run("/NM", "yBACK.DAT\rnn"), kExitDone);
  EXPECT_TRUE(f.Has("Do you wish to proceed ? (y/n) [Yes]"));
  EXPECT_TRUE(f.Has("Partition sector successfully cleaned."));
  const std::string restart = "Insert CLEAN Boot Disk and restart the computer ...";
  // Taken from the screen log alone, because Screen() appends the standard output and the restart
  // line would no longer have to come last.
  const std::string& log = f.rig.screenLog.log;
  ASSERT_GE(log.size(), restart.size());
  EXPECT_EQ(log.substr(log.size() - restart.size()), restart) << "nothing follows the restart";
  EXPECT_EQ(f.rig.mm.restart.resets, 1);
  EXPECT_EQ(f.rig.mm.keyboard.keys.size(), 2u);
  EXPECT_EQ(f.Refusal(), "none");
  EXPECT_TRUE(f.rig.mm.driveA->Exists("\\BACK.DAT"));
  const Sector after = f.rig.Get(0);
  // The code area is replaced, while everything from byte 446 on, the four entries and the
  // signature, must stay as it was.
  EXPECT_TRUE(std::equal(CleanBootCode.begin(), CleanBootCode.end(), after.begin()));
  EXPECT_TRUE(std::equal(before.begin() + 446, before.end(), after.begin() + 446));
}

TEST(MainFlow, FixSkipsTheQuestionAndDebugOrAWindowEndWithOne) {
  Flow f;
  f.SoundDisk();
  // /F drops only the yes/no question; the name of the backup file is still asked for, so the keys
  // start with it.
  EXPECT_EQ(f.Run("/NM /F /D", "BACK.DAT\r"), kExitDone);
  EXPECT_FALSE(f.Has("Do you wish to proceed"));
  EXPECT_TRUE(f.Has("DEBUG MODE - The program would normally force a re-boot here ..."));
  EXPECT_NE(f.rig.mm.standardOutput.text.find(" Zendrel Debug Report "), std::string::npos);
  EXPECT_EQ(f.rig.mm.restart.resets, 0);

  Flow w;
  w.SoundDisk();
  // With a plain /W the cleaning is done in full, but the run returns instead of forcing the
  // restart.
  EXPECT_EQ(w.Run("/NM /F /W", "BACK.DAT\r"), kExitDone);
  EXPECT_TRUE(w.Has("Partition sector successfully cleaned."));
  EXPECT_FALSE(w.Has("Insert CLEAN Boot Disk"));
  EXPECT_EQ(w.rig.mm.restart.resets, 0);
}

TEST(MainFlow, WindowKeepingACornerCountsAsFullScreen) {
  Flow f;
  f.SoundDisk();
  // Unlike the plain /W above, this window setting does not hold back the restart.
  EXPECT_EQ(f.Run("/NM /F /WW0101702002", "BACK.DAT\r"), kExitDone);
  EXPECT_TRUE(f.Has("Insert CLEAN Boot Disk and restart the computer ..."));
  EXPECT_EQ(f.rig.mm.restart.resets, 1);
}

TEST(MainFlow, FailedWriteOfSectorZeroEndsWithThree) {
  Flow f;
  f.SoundDisk();
  f.rig.mm.disk.FailWrites(0x80, 0, 3);
  // A failed write has an exit code of its own, although its message starts with "Abort" like
  // those that end with kExitAbort.
  EXPECT_EQ(f.Run("/NM /F", "BACK.DAT\r"), kExitWriteFailed);
  EXPECT_TRUE(f.Has("Abort : Error writing physical sector 0."));
  // After the abort line the host is asked to say why, once.
  EXPECT_EQ(f.rig.mm.notice.failedWrites, std::vector<int>{0x80});
}

TEST(MainFlow, AlternativeTableFromACopy) {
  Flow f;
  f.SoundDisk();
  // The copy has to be made before sector 0 is overwritten, since it is the only remaining source
  // of the table.
  f.rig.Put(6, f.rig.Get(0));
  f.rig.Put(0, CodeSector(0x90));
  EXPECT_EQ(f.Run("/NM /O", "n"), kExitNothingChanged);
  EXPECT_TRUE(
      f.Has("No valid partition DATA found on sector zero.\n"
            "Replacing executable CODE and using partition DATA found at sector 6."));
}

TEST(MainFlow, UnclaimedBootSectorGivesNoAlternative) {
  Flow f;
  f.rig.Put(0, CodeSector(0x90));
  // A sound boot sector at its usual place, but no table entry points to it; the program does not
  // make up a table from it alone.
  f.rig.Put(63, FatBoot(Fat::Fat16, 4977, 63, 8, 63));
  EXPECT_EQ(f.Run("/NM /O /D"), kExitAbort);
  EXPECT_TRUE(
      f.Has("No valid partition DATA found on sector zero.\n"
            "Alternative partition DATA not found, no changes made."));
  EXPECT_EQ(f.Refusal(), "128 no alternative data");
  EXPECT_NE(f.rig.mm.standardOutput.text.find(" Initial Boot not found ... "), std::string::npos);
  EXPECT_EQ(f.DiskCalls('W'), 0);
}

TEST(MainFlow, NoValidSectorsAbortAfterTheReport) {
  Flow f;
  Sector mbr = CodeSector();
  SetEntry(mbr, 0, 0x80, {0, 1, 1}, 0x04, {9, 7, 63}, 63, 4977);
  f.rig.Put(0, CodeSector());
  // The boot sector claims 255 heads on a disk with 8, so it is signed but does not count as
  // valid. Signatures are present, which is why the run gets past the "No boot signatures" abort.
  f.rig.Put(63, FatBoot(Fat::Fat16, 4977, 63, 255, 63));  // another geometry
  EXPECT_EQ(f.Run("/NM /O /D"), kExitAbort);
  EXPECT_TRUE(
      f.Has("Abort : No valid partition or boot sectors found, no changes made.\n"
            "        Please check disk configuration."));
  EXPECT_EQ(f.Refusal(), "128 no valid sectors");
  EXPECT_NE(f.rig.mm.standardOutput.text.find(" Report Ends."), std::string::npos);
}

TEST(MainFlow, NoInitialBootSector) {
  Flow f;
  Sector mbr = CodeSector();
  SetEntry(mbr, 0, 0x80, {0, 1, 1}, 0x04, {9, 7, 63}, 63, 4977);
  // The table is valid, but sector 63, where its entry points, was left empty.
  f.rig.Put(0, mbr);
  EXPECT_EQ(f.Run("/NM /O"), kExitAbort);
  EXPECT_TRUE(f.Has("Abort : Cannot determine Initial Boot sector."));
  EXPECT_EQ(f.Refusal(), "128 no initial boot");
  // The advice to check the disk configuration belongs to the "No valid partition or boot sectors"
  // abort only.
  EXPECT_FALSE(f.Has("Please check"));
}

TEST(MainFlow, TooManySignedSectorsAbort) {
  Flow f;
  Rig& rig = f.rig;
  rig.mm.disk.Attach(0x80, pc::MemoryBiosDrive{});
  pc::MemoryBiosDrive image;
  // Tracks of 32 sectors and 4 heads give 128 sectors per cylinder. For the limit of 16384 that is
  // 128 cylinders, plus 2: 130 * 128 = 16640 signed sectors, just over it.
  image.cylinders = static_cast<int>(kMaxSectorRecords / (4 * 32)) + 2;
  image.heads = 4;
  image.sectorsPerTrack = 32;
  image.bytes.resize(static_cast<size_t>(image.cylinders) * 4 * 32 * 512);
  const Sector s = CodeSector();
  for (size_t at = 0; at < image.bytes.size(); at += 512) {
    std::copy(s.begin(), s.end(), image.bytes.begin() + static_cast<long>(at));
  }
  rig.mm.disk.Attach(0x80, image);
  // /M asks for the full scan, so the sectors inside the partitions are counted as well.
  EXPECT_EQ(f.Run("/NM /O /M"), kExitAbort);
  EXPECT_TRUE(f.Has("Abort : More than 16384 signed sectors found on hard disk, no changes made."));
}

TEST(ConfirmYesNo, SwallowsOtherKeysAndEchoesTheAnswer) {
  struct Case {
    // A string object rather than a C string, because one case contains a zero byte and needs its
    // length given.
    std::string keys;
    bool yes;
    const char* echo;
  };
  const Case cases[] = {
      {"y", true, " [Yes]\r\n\r\n"},
      {"N", false, " [No]\r\n\r\n"},
      {"q1 \x1b", false, " [No]\r\n\r\n"},
      {std::string("\0\x59y", 3), true, " [Yes]\r\n\r\n"},  // Shift-F6 is no answer
      {"", false, " [No]\r\n\r\n"},                         // end of input reads as Esc
  };
  for (const Case& c : cases) {
    Rig rig;
    Zendrel run(rig.machine);
    // Sends the echo to the standard output, where it can be compared exactly.
    common::SetOutputTarget(run.console, common::OutputTarget::StandardOutput);
    rig.mm.keyboard.Type(c.keys);
    EXPECT_EQ(ConfirmYesNo(run), c.yes) << c.keys;
    EXPECT_EQ(rig.mm.standardOutput.text, c.echo) << c.keys;
    // Pending input is discarded once per question, not once per key. The in-memory keyboard only
    // counts this, so the keys queued above are still read.
    EXPECT_EQ(rig.mm.keyboard.discards, 1);
  }
}

}  // namespace
}  // namespace cleaner
