// Verification: each result on the screen, the report, the printer and the
// bad list, the tones, the companion check and the verdict.
#include "verifier/verification.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/verifier/krovis_run.h"

namespace {

using krovis_test::KrovisPc;

// Generates the fingerprints of the listed files with the keyword.
void Generate(KrovisPc& k, const std::string& list, const std::string& extra = "") {
  k.pc.driveA->AddFile("\\FILES.KRL", list);
  ASSERT_EQ(k.Run("/SHERLOCK /X=ABCDEFGH " + extra), 0) << k.Out();
}

TEST(KrovisVerify, EveryResultOnEveryChannel) {
  KrovisPc k;
  k.c->AddFile("\\OK.COM", "same");
  k.c->AddFile("\\CHG.COM", "before");
  k.c->AddFile("\\DEL.COM", "gone soon");
  Generate(k, "C:\\OK.COM\r\nC:\\CHG.COM\r\nC:\\DEL.COM\r\n");
  k.c->AddFile("\\CHG.COM", "after!");
  k.c->Remove("\\DEL.COM");
  EXPECT_EQ(k.Run("/X=ABCDEFGH /BADLIST=BAD.LST /REPORT=REP.TXT /PRINTOUT /BEEP /BIGBEEP"), 2);
  const std::string lines =
      "C:\\OK.COM is ok.\r\n"
      "C:\\CHG.COM has been changed !!!\r\n"
      "C:\\DEL.COM has been deleted.\r\n"
      "Executable code has been changed on this disk.\r\n";
  EXPECT_EQ(k.FileA("REP.TXT"), "Verifying fingerprints:\r\n" + lines);
  EXPECT_EQ(k.pc.printer.text, lines);
  EXPECT_NE(k.Out().find(lines), std::string::npos) << k.Out();
  EXPECT_EQ(k.FileA("BAD.LST"), "C:\\CHG.COM\r\nC:\\DEL.COMhas been deleted.\r\n");
  // The beep and the rising siren for the change, and again for the verdict.
  const auto& tones = k.pc.speaker.tones;
  ASSERT_EQ(tones.size(), 42u);
  for (int round = 0; round < 2; ++round) {
    const size_t at = round * 21;
    EXPECT_EQ(tones[at].hertz, 1000u);
    EXPECT_EQ(tones[at].milliseconds, 100u);
    for (unsigned j = 1; j <= 20; ++j) {
      EXPECT_EQ(tones[at + j].hertz, 200 + 50 * j);
      EXPECT_EQ(tones[at + j].milliseconds, 1u);
    }
  }
}

TEST(KrovisVerify, OkLinesRunPastOnTheScreen) {
  KrovisPc k;
  k.c->AddFile("\\OK.COM", "same");
  k.c->AddFile("\\CHG.COM", "before");
  k.c->AddFile("\\OK2.COM", "same too");
  Generate(k, "C:\\OK.COM\r\nC:\\CHG.COM\r\nC:\\OK2.COM\r\n");
  k.c->AddFile("\\CHG.COM", "after");
  EXPECT_EQ(k.Run("/X=ABCDEFGH /NW"), 2);
  const std::string screen = k.pc.ScreenText();
  EXPECT_NE(screen.find("Verifying fingerprints:\n\n"
                        "C:\\CHG.COM has been changed !!!\n"
                        "Executable code has been changed on this disk.\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find("is ok."), std::string::npos);
}

TEST(KrovisVerify, QuietHidesOnlyTheChangedLineOnTheScreen) {
  KrovisPc k;
  k.c->AddFile("\\CHG.COM", "before");
  Generate(k, "C:\\CHG.COM\r\n");
  k.c->AddFile("\\CHG.COM", "after");
  EXPECT_EQ(k.Run("/X=ABCDEFGH /Q /BADLIST=BAD.LST /REPORT=REP.TXT /P=Y /BEEP"), 2);
  EXPECT_EQ(k.Out().find("CHG.COM has been changed"), std::string::npos);
  EXPECT_NE(k.Out().find("Executable code has been changed on this disk."), std::string::npos);
  EXPECT_NE(k.FileA("REP.TXT").find("C:\\CHG.COM has been changed !!!\r\n"), std::string::npos);
  EXPECT_EQ(k.pc.printer.text,
            "C:\\CHG.COM has been changed !!!\r\n"
            "Executable code has been changed on this disk.\r\n");
  EXPECT_EQ(k.FileA("BAD.LST"), "C:\\CHG.COM\r\n");
  EXPECT_EQ(k.pc.speaker.tones.size(), 2u);
}

TEST(KrovisVerify, CompanionFiles) {
  struct Case {
    const char* listed;                // generated from these
    std::vector<const char*> removed;  // then these go
    std::vector<const char*> added;    // and these come
    const char* message;               // empty: no companion line
    int code;
  } cases[] = {
      {"C:\\X.EXE\r\n",
       {},
       {"\\X.COM"},
       "Companion virus? There is a COM file in addition to the old EXE file!!!\r\n"
       "C:\\X.EXE is ok.\r\n",
       2},
      {"C:\\X.COM\r\n",
       {},
       {"\\X.EXE"},
       "Companion virus? There is an EXE file in addition to the old COM file!!!\r\n"
       "C:\\X.COM is ok.\r\n",
       2},
      {"C:\\X.COM\r\n",
       {"\\X.COM"},
       {"\\X.EXE"},
       "Companion virus? A COM file has been replaced by an EXE file!!!\r\n"
       "C:\\X.COM has been deleted.\r\n",
       2},
      {"C:\\X.EXE\r\n",
       {"\\X.EXE"},
       {"\\X.COM"},
       "Companion virus? An EXE file has been replaced by a COM file!!!\r\n"
       "C:\\X.EXE has been deleted.\r\n",
       2},
      {"C:\\X.COM\r\nC:\\X.EXE\r\n", {}, {}, "", 0},
      // A deletion alone is no change.
      {"C:\\X.COM\r\nC:\\Y.EXE\r\n", {"\\X.COM", "\\Y.EXE"}, {}, "", 0},
  };
  for (const Case& c : cases) {
    KrovisPc k;
    k.c->AddFile("\\X.COM", "com");
    k.c->AddFile("\\X.EXE", "exe");
    k.c->AddFile("\\Y.EXE", "exe");
    for (const char* f : {"\\X.COM", "\\X.EXE"}) {
      if (std::string(c.listed).find(std::string("C:") + f) == std::string::npos) k.c->Remove(f);
    }
    Generate(k, c.listed);
    for (const char* f : c.removed) k.c->Remove(f);
    for (const char* f : c.added) k.c->AddFile(f, "new");
    EXPECT_EQ(k.Run("/X=ABCDEFGH"), c.code) << c.listed;
    const std::string out = k.Out();
    if (*c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("Companion"), std::string::npos) << out;
    }
    EXPECT_NE(out.find(c.code == 2 ? verifier::kChangedVerdict : verifier::kUnchangedVerdict),
              std::string::npos);
  }
}

TEST(KrovisVerify, FingerprintsNotUnderstood) {
  KrovisPc k;
  // An empty file's value is 0, which is what "0000c0" reads as.
  k.c->AddFile("\\A.COM", "");
  k.c->AddFile("\\B.COM", "b");
  k.pc.driveA->AddFile("\\FINGERP.KRF", "C:\\A.COM 0000c0\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH /REPORT=REP.TXT"), 1);
  EXPECT_NE(k.Out().find("C:\\A.COM ... Cannot understand the fingerprint.\r\n"
                         "C:\\A.COM is ok."),
            std::string::npos)
      << k.Out();
  EXPECT_EQ(k.Run("/X=ABCDEFGH"), 1);
  // A change found as well gives 2.
  k.pc.driveA->AddFile("\\FINGERP.KRF", "C:\\A.COM 0000c0\r\nC:\\B.COM 000000\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH"), 2);
  k.pc.driveA->AddFile("\\FINGERP.KRF", "C:\\A.COM 000000\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH"), 0);
}

TEST(KrovisVerify, DriveFilterAndMissingFile) {
  {
    KrovisPc k;
    k.pc.driveA->AddFile("\\X.COM", std::string("\0\0", 2));
    k.pc.driveA->AddFile("\\FINGERP.KRF", "A:\\X.COM 111111\r\n");
    EXPECT_EQ(k.Run("/X=ABCDEFGH"), 1);  // A: is not in the default filter: nothing checked
    EXPECT_EQ(k.Out().find("A:\\X.COM"), std::string::npos);
    EXPECT_EQ(k.Run("/X=ABCDEFGH /D=A"), 2);
  }
  {
    // Told to verify without a fingerprint file: the verification could not
    // run, a failure.
    KrovisPc k;
    for (const char* tail : {"/HOLMES /X=ABCDEFGH", "CHECKSIGN /SIGN=OTHER.KRF /X=ABCDEFGH"}) {
      EXPECT_EQ(k.Run(tail), 1) << tail;
      EXPECT_NE(k.Out().find("The fingerprints file could not be found.\r\n"), std::string::npos);
    }
  }
}

// A verification that checked no record says so and fails: an all-clear
// is only for a disk that was looked at.
TEST(KrovisVerify, NothingCheckedIsNoAllClear) {
  const struct {
    const char* fingerprints;
    const char* tail;
  } cases[] = {
      {"", ""},
      {"\r\n; nothing but a comment\r\n", ""},
      {"A:\\X.COM 111111\r\nB:\\Y.COM 222222\r\n", ""},  // not in the default filter
      {"C:\\X.COM 111111\r\n", "/D=D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fingerprints);
    KrovisPc k;
    k.c->AddFile("\\X.COM", "x");
    k.pc.driveA->AddFile("\\FINGERP.KRF", c.fingerprints);
    EXPECT_EQ(k.Run(std::string("/X=ABCDEFGH /REPORT=REP.TXT /PRINTOUT ") + c.tail), 1);
    EXPECT_EQ(k.FileA("REP.TXT"), "Verifying fingerprints:\r\nNo entries have been checked.\r\n");
    EXPECT_EQ(k.pc.printer.text, "No entries have been checked.\r\n");
  }
  // A record that was checked and found deleted is a check: the verdict
  // of a deletion alone stays the all-clear.
  KrovisPc k;
  k.pc.driveA->AddFile("\\FINGERP.KRF", "C:\\GONE.COM 111111\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH"), 0);
  EXPECT_NE(
      k.Out().find("C:\\GONE.COM has been deleted.\r\n" + std::string(verifier::kUnchangedVerdict)),
      std::string::npos);
}

// The companion signs need a file of the other extension, beside the name
// itself, that no record knows. Directories, extensions of directories on
// the way, and the other half of a recorded pair raise no alarm.
TEST(KrovisVerify, CompanionSignsOnlyForUnrecordedFiles) {
  struct Case {
    const char* name;
    std::vector<const char*> files;    // at generation (all listed)
    std::vector<const char*> dirs;     // directories, not listed
    std::vector<const char*> removed;  // then these go
    std::vector<const char*> added;    // and these files come
    const char* report;                // the verification's lines
    int code;
  } cases[] = {
      {"a directory named like a COM file on the way",
       {"\\TOOLS.COM\\RUN.EXE", "\\TOOLS.EXE"},
       {},
       {},
       {},
       "C:\\TOOLS.COM\\RUN.EXE is ok.\r\nC:\\TOOLS.EXE is ok.\r\n",
       0},
      {"a directory named like an EXE file on the way",
       {"\\SETUP.EXE\\X.BIN", "\\SETUP.EXE\\X.COM"},
       {},
       {},
       {},
       "C:\\SETUP.EXE\\X.BIN is ok.\r\nC:\\SETUP.EXE\\X.COM is ok.\r\n",
       0},
      {"a directory beside the COM file",
       {"\\SETUP.COM"},
       {"\\SETUP.EXE"},
       {},
       {},
       "C:\\SETUP.COM is ok.\r\n",
       0},
      {"a directory beside the EXE file",
       {"\\SETUP.EXE"},
       {"\\SETUP.COM"},
       {},
       {},
       "C:\\SETUP.EXE is ok.\r\n",
       0},
      {"the COM of a recorded pair deleted",
       {"\\X.COM", "\\X.EXE"},
       {},
       {"\\X.COM"},
       {},
       "C:\\X.COM has been deleted.\r\nC:\\X.EXE is ok.\r\n",
       0},
      {"the EXE of a recorded pair deleted",
       {"\\X.COM", "\\X.EXE"},
       {},
       {"\\X.EXE"},
       {},
       "C:\\X.COM is ok.\r\nC:\\X.EXE has been deleted.\r\n",
       0},
      {"an unrecorded EXE in place of a deleted COM",
       {"\\X.COM"},
       {},
       {"\\X.COM"},
       {"\\X.EXE"},
       "Companion virus? A COM file has been replaced by an EXE file!!!\r\n"
       "C:\\X.COM has been deleted.\r\n",
       2},
      {"an unrecorded COM beside a listed EXE in a directory named like a COM",
       {"\\TOOLS.COM\\RUN.EXE"},
       {},
       {},
       {"\\TOOLS.COM\\RUN.COM"},
       "Companion virus? There is a COM file in addition to the old EXE file!!!\r\n"
       "C:\\TOOLS.COM\\RUN.EXE is ok.\r\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KrovisPc k;
    std::string list;
    for (const char* f : c.files) {
      k.c->AddFile(f, std::string("data of ") + f);
      list += std::string("C:") + f + "\r\n";
    }
    for (const char* d : c.dirs) k.c->AddDirectory(d);
    Generate(k, list);
    for (const char* f : c.removed) k.c->Remove(f);
    for (const char* f : c.added) k.c->AddFile(f, "new");
    EXPECT_EQ(k.Run("/X=ABCDEFGH /REPORT=REP.TXT"), c.code);
    EXPECT_EQ(k.FileA("REP.TXT"),
              std::string("Verifying fingerprints:\r\n") + c.report +
                  (c.code == 2 ? verifier::kChangedVerdict : verifier::kUnchangedVerdict) + "\r\n");
  }
}

TEST(KrovisVerify, OtherSwitchesThanGenerationReportChanges) {
  KrovisPc k;
  k.c->AddFile("\\A.COM", "some program bytes");
  k.c->AddFile("\\B.EXE", "other program bytes");
  Generate(k, "C:\\A.COM\r\nC:\\B.EXE\r\n", "/DES");
  EXPECT_EQ(k.Run("/X=ABCDEFGH /DES"), 0);
  EXPECT_EQ(k.Run("/X=ABCDEFGH"), 2);
  EXPECT_NE(k.Out().find("C:\\A.COM has been changed !!!\r\nC:\\B.EXE has been changed !!!\r\n"),
            std::string::npos);
  EXPECT_EQ(k.Run("/X=ABCDEFGI /DES"), 2);
}

TEST(KrovisVerify, SystemAreaRecords) {
  KrovisPc k;
  krovis_test::AttachFirstHardDisk(k.pc);
  Generate(k, "PARTITION 1\r\nBOOT C\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH /REPORT=REP.TXT"), 0);
  EXPECT_EQ(k.FileA("REP.TXT"),
            "Verifying fingerprints:\r\n"
            "PARTITION 1 is ok.\r\n"
            "BOOT C is ok.\r\n"
            "All executables are unchanged - no problems found.\r\n");
  k.pc.disk.Image(0x80)->bytes[17 * 512 + 3] ^= 1;
  EXPECT_EQ(k.Run("/X=ABCDEFGH"), 2);
  EXPECT_NE(k.Out().find("PARTITION 1 is ok.\r\nBOOT C has been changed !!!\r\n"),
            std::string::npos)
      << k.Out();
}

// Data that cannot be read at verification is never "is ok.", whatever its
// record holds: the reader's message, then the changed result on every
// channel, the bad-list line and exit code 2. Each record below holds the
// very value that unreadable data used to be compared with (an empty file's
// fingerprint).
TEST(KrovisVerify, UnreadableEntriesAreNeverOk) {
  struct Case {
    const char* record;                   // the fingerprint file
    std::function<void(KrovisPc&)> harm;  // what makes the data unreadable
    const char* message;                  // the reader's message on the screen
    const char* name;
  } cases[] = {
      {"C:\\A.COM 000000\r\n", [](KrovisPc& k) { k.c->FailPath("\\A.COM", 5); },
       "Cannot open C:\\A.COM 5\r\n", "C:\\A.COM"},
      {"PARTITION 1 000000\r\n", [](KrovisPc& k) { k.pc.disk.FailReads(0x80, 0, 3); },
       "The partition sector cannot be read.\r\n", "PARTITION 1"},
      {"BOOT C 000000\r\n", [](KrovisPc& k) { k.pc.disk.FailReads(0x80, 17, 5); },
       "The partition sector cannot be read.\r\n", "BOOT C"},
      // Sector 0 does not exist on a BIOS disk.
      {"PARTITION 0 000000\r\n", [](KrovisPc&) {}, "The partition sector cannot be read.\r\n",
       "PARTITION 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KrovisPc k;
    krovis_test::AttachFirstHardDisk(k.pc);
    k.c->AddFile("\\A.COM", "");
    k.pc.driveA->AddFile("\\FINGERP.KRF", c.record);
    c.harm(k);
    EXPECT_EQ(k.Run("/X=ABCDEFGH /BADLIST=BAD.LST /PRINTOUT"), 2);
    const std::string changed = std::string(c.name) + " has been changed !!!\r\n";
    EXPECT_NE(k.Out().find(std::string(c.message) + changed +
                           "Executable code has been changed on this disk.\r\n"),
              std::string::npos)
        << k.Out();
    EXPECT_EQ(k.Out().find("is ok."), std::string::npos);
    EXPECT_EQ(k.pc.printer.text, changed + "Executable code has been changed on this disk.\r\n");
    EXPECT_EQ(k.FileA("BAD.LST"), std::string(c.name) + "\r\n");
  }
}

TEST(KrovisVerify, AnUnreadableSystemAreaPieceIsNeverOk) {
  KrovisPc k;
  // C: as a volume: 2 FATs of 9 sectors, 1 reserved, 224 root entries, so
  // the system file's 6 sectors start at 33.
  k.c->hasVolume = k.c->hasParameters = true;
  k.c->volumeSectors.assign(80 * 512, 0x33);
  k.c->parameters.deviceType = 5;
  k.c->parameters.bytesPerSector = 512;
  k.c->parameters.reservedSectors = 1;
  k.c->parameters.fatCount = 2;
  k.c->parameters.sectorsPerFat = 9;
  k.c->parameters.rootEntries = 224;
  k.c->AddFile("\\IO.SYS", std::string(3000, 'i'));
  Generate(k, "SYSTEM C\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH"), 0) << k.Out();
  EXPECT_NE(k.Out().find("SYSTEM C is ok.\r\n"), std::string::npos) << k.Out();
  // The volume now ends inside the area: its last piece reads in neither
  // form, and what was read cannot vouch for it.
  k.c->volumeSectors.resize(37 * 512);
  EXPECT_EQ(k.Run("/X=ABCDEFGH"), 2);
  EXPECT_NE(k.Out().find("SYSTEM C has been changed !!!\r\n"), std::string::npos) << k.Out();
}

TEST(KrovisVerify, DamagedFingerprintFile) {
  KrovisPc k;
  k.c->AddFile("\\A.COM", std::string("\0\0", 2));
  std::string fp = std::string("\x01\x02\xff\0junk \x1b[2J\r\n", 15);
  fp += "C:\x1b[31m 123\r\n";  // a name no DOS file has; shown without its control code
  fp += "C:\\" + std::string(400, 'Q') + " 123456\r\n";
  fp += "PARTITION 9 123\r\n";
  fp += "C:\\A.COM 0000C0";  // no final line end
  k.pc.driveA->AddFile("\\FINGERP.KRF", fp);
  EXPECT_EQ(k.Run("/X=ABCDEFGH /BADLIST=BAD.LST"), 0);
  const std::string out = k.Out();
  EXPECT_NE(out.find("C:?[31m has been deleted.\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_NE(out.find("C:\\A.COM is ok.\r\n"), std::string::npos);
  EXPECT_NE(out.find(verifier::kUnchangedVerdict), std::string::npos);
}

}  // namespace

namespace {

TEST(KrovisVerify, WrappedOkLinesAreOverwrittenWhole) {
  KrovisPc k;
  std::string list;
  for (int i = 0; i < 3; ++i) {
    const std::string path =
        "\\LONGDIR1\\LONGDIR2\\LONGDIR3\\LONGDIR4\\FILE" + std::to_string(i) + ".COM";
    k.c->AddFile(path, "data" + std::to_string(i));
    list += "C:" + path + "\r\n";
  }
  Generate(k, list, "/WW03034020023");
  std::string screen = k.pc.ScreenText();
  EXPECT_EQ(screen.find("LONGDIR"), std::string::npos) << screen;
  // A 38-column window: each result line takes two rows.
  EXPECT_EQ(k.Run("/X=ABCDEFGH /WW03034020023"), 0);
  screen = k.pc.ScreenText();
  EXPECT_EQ(screen.find("LONGDIR"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("ok."), std::string::npos) << screen;
  EXPECT_NE(screen.find("All executables are unchanged"), std::string::npos) << screen;
}

}  // namespace

namespace {

TEST(KrovisVerify, PresenceIsThatOfADirectorySearch) {
  KrovisPc k;
  k.c->AddFile("\\IO.SYS", "io", pc::kAttrHidden | pc::kAttrSystem | pc::kAttrReadOnly);
  k.c->AddDirectory("\\ODD.COM");
  k.c->AddFile("\\LOCKED\\X.COM", "x");
  k.c->AddFile("\\BAD\\X.COM", "x");
  // Directories whose search fails, for their own listing and their files.
  for (const char* path : {"\\LOCKED", "\\LOCKED\\X.COM"}) k.c->FailPath(path, 5);
  for (const char* path : {"\\BAD", "\\BAD\\X.COM"}) k.c->FailPath(path, pc::kCritReadFault);
  k.pc.driveA->AddFile("\\FINGERP.KRF",
                       "C:\\IO.SYS 000000\r\nC:\\ODD.COM 000000\r\nC:\\NODIR\\X.COM 000000\r\n"
                       "C:\\GONE.COM 000000\r\nQ:\\X.COM 000000\r\nC:\\LOCKED\\X.COM 000000\r\n"
                       "C:\\BAD\\X.COM 000000\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH /D=CQ"), 2);
  const std::string out = k.Out();
  // A hidden system file is there; a directory is there too (and cannot be
  // opened). Only a search that answers "not found" makes a deletion: a
  // file in a missing directory, or missing from its own.
  EXPECT_NE(out.find("C:\\IO.SYS has been changed !!!\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Cannot open C:\\ODD.COM"), std::string::npos) << out;
  EXPECT_EQ(out.find("C:\\ODD.COM has been deleted."), std::string::npos) << out;
  EXPECT_NE(out.find("C:\\NODIR\\X.COM has been deleted.\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("C:\\GONE.COM has been deleted.\r\n"), std::string::npos) << out;
  // A drive that is not there, a directory that may not be searched or
  // fails to read: what is in them cannot be told, so they are unreadable.
  for (const char* unreadable : {"Q:\\X.COM 15", "C:\\LOCKED\\X.COM 5", "C:\\BAD\\X.COM 161"}) {
    const std::string name = std::string(unreadable).substr(0, std::string(unreadable).find(' '));
    EXPECT_NE(out.find("Cannot open " + std::string(unreadable) + "\r\n" + name +
                       " has been changed !!!\r\n"),
              std::string::npos)
        << unreadable << "\n"
        << out;
  }
}

}  // namespace

namespace {

// Every entry read differing from its record is what another keyword (or
// method) gives: the host is told once, with the count. One entry alone,
// or some entries that match, or entries that could not be read, are no
// such sign.
TEST(KrovisVerify, EveryEntryDifferentHintsAtTheKeyword) {
  const struct {
    const char* files;  // C: files listed and fingerprinted
    const char* verify;
    std::vector<size_t> told;
  } cases[] = {
      {"AB", "/X=OTHERKEY", {2}},      {"A", "/X=OTHERKEY", {}},    {"AB", "/X=ABCDEFGH", {}},
      {"AB", "/X=ABCDEFGH /DES", {2}}, {"ABU", "/X=OTHERKEY", {2}},  // U cannot be read now
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.files) + " " + c.verify);
    KrovisPc k;
    std::string list;
    for (const char* f = c.files; *f; ++f) {
      const std::string path = std::string("\\") + *f + ".COM";
      k.c->AddFile(path, std::string("data of ") + *f);
      list += "C:" + path + "\r\n";
    }
    Generate(k, list);
    k.c->FailPath("\\U.COM", 5);
    k.Run(c.verify);
    EXPECT_EQ(k.pc.notice.allDiffer, c.told) << k.Out();
  }
  // A single unchanged entry among changed ones: no hint.
  KrovisPc k;
  k.c->AddFile("\\A.COM", "a");
  k.c->AddFile("\\B.COM", "b");
  k.c->AddFile("\\C.COM", "c");
  Generate(k, "C:\\A.COM\r\nC:\\B.COM\r\nC:\\C.COM\r\n");
  k.c->AddFile("\\A.COM", "changed a");
  k.c->AddFile("\\B.COM", "changed b");
  EXPECT_EQ(k.Run("/X=ABCDEFGH"), 2);
  EXPECT_TRUE(k.pc.notice.allDiffer.empty());
}

}  // namespace
