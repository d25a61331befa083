// The file list: executables by extension, the walk order, the system-area
// lines, exclusions, counts and the drive prompt.
#include "verifier/file_list.h"

#include <gtest/gtest.h>

#include "tests/verifier/krovis_run.h"

namespace {

using krovis_test::KrovisPc;
using krovis_test::KrovisUnit;

// The verdict comes from the name alone, since drive C: holds none of these files. The rows fix
// the edges: .OV matches with any or no third character, while .CO is too short for .COM;
// CONFIG.SYS is refused in any directory, but CONFIGX.SYS and CONFIG.COM pass, so the whole name
// must match; a dot in a directory name (EXE.DIR) gives the file no extension; an empty stem
// (.COM) still counts.
TEST(KrovisFileList, ExecutableNames) {
  struct Case {
    const char* path;
    bool executable;
  } cases[] = {
      {"C:\\A.BIN", true},
      {"C:\\A.COM", true},
      {"C:\\A.EXE", true},
      {"C:\\FOO.OVL", true},
      {"C:\\FOO.OV1", true},
      {"C:\\FOO.OV", true},
      {"C:\\A.SYS", true},
      {"C:\\A.XTP", true},
      {"C:\\A.APP", true},
      {"C:\\A.DLL", true},
      {"C:\\A.FON", true},
      {"C:\\A.386", true},
      {"C:\\FOO.CO", false},
      {"C:\\FOO.C", false},
      {"C:\\FOO", false},
      {"C:\\A.TXT", false},
      {"C:\\A.EXX", false},
      {"C:\\A.BIX", false},
      {"C:\\A.ZZZ", false},
      {"C:\\CONFIG.SYS", false},
      {"C:\\WPQUE.SYS", false},
      {"C:\\WPSYSD.SYS", false},
      {"C:\\BOOTCONF.SYS", false},
      {"C:\\CONFIG.COM", true},
      {"C:\\DOS\\CONFIG.SYS", false},
      {"C:\\CONFIGX.SYS", true},
      {"c:\\dos\\edit.exe", true},
      {"C:\\EXE.DIR\\README", false},
      {"C:\\A.", false},
      {"C:\\.COM", true},
  };
  pc::MemoryMachine machine;
  machine.AddDrive('C');
  pc::Machine m = machine.machine();
  for (const Case& c : cases) {
    EXPECT_EQ(verifier::IsExecutableName(m, c.path), c.executable) << c.path;
  }
}

// A small DOS tree on drive C: and one on D:.
void MakeTree(pc::MemoryMachine& machine) {
  pc::MemoryDrive* c = machine.AddDrive('C');
  c->AddFile("\\COMMAND.COM", "command");
  c->AddDirectory("\\DOS");
  c->AddFile("\\CONFIG.SYS", "files=20");
  // Hidden, system and read-only files are listed like others; the expected lists rely on it.
  c->AddFile("\\IO.SYS", "io", pc::kAttrHidden | pc::kAttrSystem | pc::kAttrReadOnly);
  c->AddFile("\\DOS\\FORMAT.COM", "format");
  c->AddFile("\\DOS\\README.TXT", "readme");
  c->AddDirectory("\\DOS\\SUB");
  c->AddFile("\\DOS\\SUB\\TOOL.EXE", "tool");
  // Added after FORMAT.COM and after SUB, yet listed between FORMAT.COM and SUB's file: the list
  // keeps directory order without sorting, and takes a directory's files before its
  // subdirectories.
  c->AddFile("\\DOS\\EDIT.EXE", "edit");
  c->AddDirectory("\\.HIDDEN");
  c->AddFile("\\.HIDDEN\\SECRET.COM", "never walked");
  c->AddDirectory("\\TEMP");
  c->AddFile("\\TEMP\\JUNK.EXE", "excluded");
  c->AddFile("\\TEMP\\JUNK.TXT", "excluded");
  // Added last but expected before everything in \DOS, for the same reason.
  c->AddFile("\\LAST.OVL", "overlay");
  pc::MemoryDrive* d = machine.AddDrive('D');
  d->AddFile("\\GAME.EXE", "game");
}

TEST(KrovisFileList, OrderAndContents) {
  KrovisPc k;
  MakeTree(k.pc);
  // The exclusion is in lower case and names no drive, yet must remove both files of \TEMP on C:.
  k.pc.driveA->AddFile("\\EX.TXT", "\\temp\\\r\n");
  // The letters are walked in the order given, D before C, and the system-area lines come before
  // the first file. The seven executables are one on D: and six on C:.
  EXPECT_EQ(k.Run("/D=DC /SYSTEM /EXCLUDE=EX.TXT"), 0);
  EXPECT_EQ(k.FileA("FILES.KRL"),
            "PARTITION 1\r\n"
            "SYSTEM C\r\n"
            "BOOT D\r\n"
            "BOOT C\r\n"
            "D:\\GAME.EXE\r\n"
            "C:\\COMMAND.COM\r\n"
            "C:\\IO.SYS\r\n"
            "C:\\LAST.OVL\r\n"
            "C:\\DOS\\FORMAT.COM\r\n"
            "C:\\DOS\\EDIT.EXE\r\n"
            "C:\\DOS\\SUB\\TOOL.EXE\r\n");
  // CONFIG.SYS and README.TXT are not executables; the excluded files are
  // not counted at all.
  EXPECT_NE(k.Out().find("2 files were not executable.\r\n"
                         "7 executable files were found.\r\n"),
            std::string::npos);
  EXPECT_NE(k.Out().find("File list has been created.\r\n"), std::string::npos);
}

// SYSTEM C appears even when only D: is walked, and /P=N /B=N act as /NOPART /NOBOOT do. A
// repeated letter repeats its BOOT line as well as its files.
TEST(KrovisFileList, SwitchesShapeTheSystemLines) {
  struct Case {
    const char* tail;
    const char* list;
  } cases[] = {
      {"/D=D /NOPART /NOBOOT", "D:\\GAME.EXE\r\n"},
      {"/D=D /P=N /B=N /SYSTEM", "SYSTEM C\r\nD:\\GAME.EXE\r\n"},
      {"/D=D /NOPART", "BOOT D\r\nD:\\GAME.EXE\r\n"},
      // A letter given twice is walked twice.
      {"/D=DD /NOPART", "BOOT D\r\nBOOT D\r\nD:\\GAME.EXE\r\nD:\\GAME.EXE\r\n"},
  };
  for (const Case& c : cases) {
    KrovisPc k;
    MakeTree(k.pc);
    EXPECT_EQ(k.Run(c.tail), 0) << c.tail;
    EXPECT_EQ(k.FileA("FILES.KRL"), c.list) << c.tail;
  }
}

TEST(KrovisFileList, DrivePromptTakesLettersOnly) {
  KrovisPc k;
  MakeTree(k.pc);
  // The digit and the dash are refused. 0 followed by 83 is one extended key, whose second code
  // must not pass for the letter S. Only one d is echoed and D: is walked once.
  k.pc.keyboard.keys = {'1', '-', 'd', 0, 83, 'd', 13};
  EXPECT_EQ(k.Run("/NOPART /NW /Q"), 0);
  EXPECT_EQ(k.FileA("FILES.KRL"), "BOOT D\r\nD:\\GAME.EXE\r\n");
  EXPECT_NE(k.pc.ScreenText().find("Which drive to examine? d\n"), std::string::npos)
      << k.pc.ScreenText();
}

TEST(KrovisFileList, DirectoriesOverwriteOnTheScreenOnly) {
  KrovisPc k;
  MakeTree(k.pc);
  // Nothing is excluded here, so \TEMP counts too: JUNK.TXT makes the third non-executable,
  // JUNK.EXE the seventh executable on C:.
  EXPECT_EQ(k.Run("/D=C /NW /REPORT=REP.TXT /NOPART /NOBOOT"), 0);
  const std::string screen = k.pc.ScreenText();
  // C:\DOS was shown and then written over by the next directory, so only the last one, C:\TEMP,
  // is left.
  EXPECT_EQ(screen.find("C:\\DOS\n"), std::string::npos);
  // The first directory takes the empty line below the title.
  EXPECT_NE(screen.find("Searching for executable files:\nC:\\TEMP\n3 files"), std::string::npos)
      << screen;
  // A directory whose name begins with a dot is never walked.
  EXPECT_EQ(k.FileA("REP.TXT"),
            "Searching for executable files:\r\nC:\r\nC:\\DOS\r\nC:\\DOS\\SUB\r\nC:\\TEMP\r\n"
            "3 files were not executable.\r\n7 executable files were found.\r\n"
            "File list has been created.\r\n");
}

TEST(KrovisFileList, QuietShowsNoDirectories) {
  KrovisPc k;
  MakeTree(k.pc);
  EXPECT_EQ(k.Run("/D=C /Q /NOPART /NOBOOT"), 0);
  // The text sought also covers C:\DOS\SUB and the files below.
  EXPECT_EQ(k.Out().find("C:\\DOS"), std::string::npos);
}

TEST(KrovisFileList, UnsearchableDirectoryAndLongPaths) {
  KrovisPc k;
  k.c->AddFile("\\A\\X.COM", "x");
  k.c->AddFile("\\B\\Y.COM", "y");
  k.c->FailPath("\\A", 5);
  std::string deep;
  // The remainder keeps each name at DOS's eight characters. Thirty of them with their backslashes
  // make 270, and C: and \DEEP.COM bring the path to 281, past the 255 at which a list line is
  // cut.
  for (int i = 0; i < 30; ++i) deep += "\\DIRNAME" + std::to_string(i % 10);
  k.c->AddFile(deep + "\\DEEP.COM", "deep");
  // Comes after both troubled directories, so its record shows that the walk went on.
  k.c->AddFile("\\C\\Z.COM", "z");
  EXPECT_EQ(k.Run("/D=C /NOPART /NOBOOT"), 1);
  // The unreadable directory is told and fails the run, its siblings are
  // walked; the path too long for a record is told, never cut into
  // another name.
  EXPECT_EQ(k.FileA("FILES.KRL"), "C:\\B\\Y.COM\r\nC:\\C\\Z.COM\r\n");
  EXPECT_NE(k.Out().find("\r\nCannot search C:\\A (DOS error 5)\r\n"), std::string::npos)
      << k.Out();
  EXPECT_NE(k.Out().find("Path too long, not listed: C:\\DIRNAME0"), std::string::npos);
  // The path that was too long is left out of the count as well.
  EXPECT_NE(k.Out().find("2 executable files were found."), std::string::npos);
}

// A drive that is not there, or whose root cannot be read: what the list
// would lack is a whole drive, so no list is put in place (the one there
// before stays), and the run fails.
TEST(KrovisFileList, DriveThatCannotBeSearchedGivesNoList) {
  // The failing drive comes first in one row and last in the other: a drive searched without
  // trouble does not save the list. A failing of 0 plants no fault, as Q: is simply never added.
  const struct {
    const char* drives;
    char failing;
    int error;
    const char* told;
  } cases[] = {
      {"/D=QD", 0, 0, "Cannot search Q:\\ (DOS error 15)"},
      {"/D=DC", 'C', pc::kCritReadFault, "Cannot search C:\\ (DOS error 161)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drives);
    KrovisPc k;
    MakeTree(k.pc);
    if (c.failing != 0) {
      static_cast<pc::MemoryDrive*>(k.pc.files.Drive(c.failing))->FailPath("\\", c.error);
    }
    // The old content differs from anything the walk would find, so a rewritten list would show.
    k.pc.driveA->AddFile("\\FILES.KRL", "C:\\OLD.COM\r\n");
    // FILELIST asks for the list outright; in the fingerprint tests a run that finds FILES.KRL
    // goes on to generate from it.
    EXPECT_EQ(k.Run(std::string(c.drives) + " /NOPART FILELIST"), 1);
    EXPECT_NE(k.Out().find(std::string(c.told) + "\r\n"), std::string::npos) << k.Out();
    EXPECT_NE(k.Out().find("No file list has been written: a drive could not be searched.\r\n"),
              std::string::npos);
    EXPECT_EQ(k.Out().find("File list has been created."), std::string::npos);
    EXPECT_EQ(k.FileA("FILES.KRL"), "C:\\OLD.COM\r\n");
    EXPECT_FALSE(k.HasA("FILES.$$$"));
  }
}

TEST(KrovisFileList, ManyFilesAreCountedInFull) {
  KrovisUnit u;
  ASSERT_EQ(u.Parse("/D=C /NOPART /NOBOOT /Q"), -1);
  // The counts are set beforehand and must not be reset by BuildFileList. 70000 does not fit 16
  // bits, and 4000000000 is above the signed 32-bit limit of 2147483647 but fits unsigned.
  u.state.otherCount = 70000;
  u.state.executableCount = 4000000000u;
  ASSERT_EQ(u.Call([&] { return verifier::BuildFileList(u.state); }), -1);
  EXPECT_NE(u.Out().find("70000 files were not executable.\r\n"
                         "4000000000 executable files were found.\r\n"),
            std::string::npos);
}

TEST(KrovisFileList, ListThatCannotBeWrittenStopsTheRun) {
  {
    KrovisPc k;
    MakeTree(k.pc);
    // The list goes to A: by default, so write-protecting that drive is enough.
    k.pc.driveA->SetReadOnly(true);
    EXPECT_EQ(k.Run("/D=C"), 150);
  }
  {
    KrovisPc k;
    MakeTree(k.pc);
    // The error number itself becomes the exit code: 15, as told above for the missing drive Q:,
    // where the run ended with 1.
    EXPECT_EQ(k.Run("/D=C /LIST=Q:\\FILES.KRL"), 15);
  }
}

}  // namespace
