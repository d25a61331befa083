// Verification: each result on the screen, the report, the printer and the
// bad list, the tones, the companion check and the verdict.
#include "verifier/verification.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(k.Run("/X=ABCDEFGH"), 0);  // A: is not in the default filter
    EXPECT_EQ(k.Out().find("A:\\X.COM"), std::string::npos);
    EXPECT_EQ(k.Run("/X=ABCDEFGH /D=A"), 2);
  }
  {
    KrovisPc k;
    EXPECT_EQ(k.Run("/HOLMES /X=ABCDEFGH"), 0);
    EXPECT_NE(k.Out().find("The fingerprints file could not be found.\r\n"), std::string::npos);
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

// A first hard disk with a partition table whose first entry points at a
// boot sector, for the system-area records.
void AttachDisk(pc::MemoryMachine& machine) {
  pc::MemoryDiskImage image;
  image.cylinders = 4;
  image.heads = 2;
  image.sectorsPerTrack = 17;
  image.bytes.assign(4 * 2 * 17 * 512, 0);
  uint8_t* mbr = image.bytes.data();
  mbr[0x1BE + 1] = 1;  // head 1
  mbr[0x1BE + 2] = 1;  // sector 1
  mbr[0x1BE + 4] = 6;  // type
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  uint8_t* boot = image.bytes.data() + 17 * 512;
  for (int i = 0; i < 512; ++i) boot[i] = static_cast<uint8_t>(i * 7);
  machine.disk.Attach(0x80, image);
}

TEST(KrovisVerify, SystemAreaRecords) {
  KrovisPc k;
  AttachDisk(k.pc);
  Generate(k, "PARTITION 1\r\nBOOT C\r\nPARTITION 0\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH /REPORT=REP.TXT"), 0);
  // The sector that no BIOS has: its message, then the record compared.
  EXPECT_EQ(k.FileA("REP.TXT"),
            "Verifying fingerprints:\r\n"
            "PARTITION 1 is ok.\r\n"
            "BOOT C is ok.\r\n"
            "The partition sector cannot be read.\r\n"
            "PARTITION 0 is ok.\r\n"
            "All executables are unchanged - no problems found.\r\n");
  k.pc.disk.Image(0x80)->bytes[17 * 512 + 3] ^= 1;
  EXPECT_EQ(k.Run("/X=ABCDEFGH"), 2);
  EXPECT_NE(k.Out().find("PARTITION 1 is ok.\r\nBOOT C has been changed !!!\r\n"),
            std::string::npos)
      << k.Out();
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
  k.pc.driveA->AddFile("\\FINGERP.KRF",
                       "C:\\IO.SYS 000000\r\nC:\\ODD.COM 000000\r\nC:\\NODIR\\X.COM 000000\r\n"
                       "Q:\\X.COM 000000\r\n");
  EXPECT_EQ(k.Run("/X=ABCDEFGH /D=CQ"), 2);
  const std::string out = k.Out();
  // A hidden system file is there; a directory is there too (and cannot be
  // opened); a file in a missing directory or on a missing drive is gone.
  EXPECT_NE(out.find("C:\\IO.SYS has been changed !!!\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Cannot open C:\\ODD.COM"), std::string::npos) << out;
  EXPECT_EQ(out.find("C:\\ODD.COM has been deleted."), std::string::npos) << out;
  EXPECT_NE(out.find("C:\\NODIR\\X.COM has been deleted.\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Q:\\X.COM has been deleted.\r\n"), std::string::npos) << out;
}

}  // namespace
