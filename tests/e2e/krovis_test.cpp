// Krovis as a user runs it on the host: a DOS tree in a host directory as
// drive C:, the program's own files in the current directory (A:), three
// runs (list, generate, verify), then changes and a fourth run; the system
// areas from a disk image made by sfdisk and mkfs.fat.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace fs = std::filesystem;

namespace {

using e2e::ExpectGolden;
using e2e::ReadText;
using e2e::Result;
using e2e::WriteText;

// The rotating fingerprint of the data under an upper-case keyword.
std::string Rotating(const std::string& data, const std::string& keyword) {
  uint32_t v = 0;
  size_t k = 0;
  for (unsigned char b : data) {
    v = ((v << 1) & 0xFFFFFF) | ((v >> 23) & 1);
    v ^= b ^ static_cast<unsigned char>(keyword[k]);
    k = (k + 1) % keyword.size();
  }
  char text[8];
  std::snprintf(text, sizeof text, "%06X", v);
  return text;
}

class KrovisOnHostTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    tree_ = dir_ / "c";
    work_ = dir_ / "work";
    fs::create_directories(work_);
    WriteText(tree_ / "COMMAND.COM", "command interpreter bytes");
    WriteText(tree_ / "AUTOEXEC.BAT", "@echo off\r\n");
    WriteText(tree_ / "CONFIG.SYS", "files=30\r\n");
    WriteText(tree_ / "DOS" / "FORMAT.COM", std::string(10000, 'f'));
    WriteText(tree_ / "DOS" / "EDIT.EXE", "the editor");
    WriteText(tree_ / "DOS" / "HIMEM.SYS", "himem");
    WriteText(tree_ / "DOS" / "README.TXT", "read me");
    WriteText(tree_ / "GAMES" / "SPACE.OVL", "overlay");
  }

  Result Krovis(const std::string& args, const std::string& host = "") {
    return e2e::Run(
        TEST_BINARY_DIR "/krovis --drive C='" + tree_.string() + "' " + host + " " + args, work_);
  }
  std::string Work(const std::string& name) { return ReadText(work_ / name); }

  e2e::TempDir temp_{"krovis-e2e"};
  fs::path dir_, tree_, work_;
};

TEST_F(KrovisOnHostTree, ListGenerateVerifyThenChanges) {
  const std::string args = "/D=C /X=secretkey";
  Result list = Krovis(args);
  ASSERT_EQ(list.code, 0) << list.out;
  // The host directory lists in name order.
  EXPECT_EQ(Work("files.krl"),
            "PARTITION 1\r\nBOOT C\r\n"
            "C:\\COMMAND.COM\r\n"
            "C:\\DOS\\EDIT.EXE\r\nC:\\DOS\\FORMAT.COM\r\nC:\\DOS\\HIMEM.SYS\r\n"
            "C:\\GAMES\\SPACE.OVL\r\n");
  ExpectGolden("list.screen", list.out);

  // Without a disk the two system areas cannot be read: each says so, the
  // run fails with 1, and they get no record (any value recorded would be
  // that of some sector, which a later run could take for theirs).
  Result generate = Krovis(args);
  ASSERT_EQ(generate.code, 1) << generate.out;
  ExpectGolden("generate.screen", generate.out);
  const std::string kw = "SECRETKEY";
  EXPECT_EQ(Work("fingerp.krf"), "C:\\COMMAND.COM " + Rotating("command interpreter bytes", kw) +
                                     "\r\n"
                                     "C:\\DOS\\EDIT.EXE " +
                                     Rotating("the editor", kw) +
                                     "\r\n"
                                     "C:\\DOS\\FORMAT.COM " +
                                     Rotating(std::string(10000, 'f'), kw) +
                                     "\r\n"
                                     "C:\\DOS\\HIMEM.SYS " +
                                     Rotating("himem", kw) +
                                     "\r\n"
                                     "C:\\GAMES\\SPACE.OVL " +
                                     Rotating("overlay", kw) + "\r\n");

  // The files are checked; the system areas, never read, are not.
  Result verify = Krovis(args + " /REPORT=REPORT.TXT");
  EXPECT_EQ(verify.code, 0) << verify.out;
  EXPECT_EQ(Work("REPORT.TXT"),
            "Verifying fingerprints:\r\n"
            "C:\\COMMAND.COM is ok.\r\nC:\\DOS\\EDIT.EXE is ok.\r\n"
            "C:\\DOS\\FORMAT.COM is ok.\r\nC:\\DOS\\HIMEM.SYS is ok.\r\n"
            "C:\\GAMES\\SPACE.OVL is ok.\r\n"
            "All executables are unchanged - no problems found.\r\n");

  // A virus at work: one file changed, one deleted, a companion COM beside
  // an EXE, and a new file that no record names.
  WriteText(tree_ / "COMMAND.COM", "command interpreter bytes plus a virus");
  fs::remove(tree_ / "GAMES" / "SPACE.OVL");
  WriteText(tree_ / "DOS" / "EDIT.COM", "companion");
  WriteText(tree_ / "NEW.EXE", "new");
  Result after = Krovis(args + " /BADLIST=BAD.LST /REPORT=REPORT.TXT");
  EXPECT_EQ(after.code, 2) << after.out;
  const std::string lines =
      "C:\\COMMAND.COM has been changed !!!\r\n"
      "Companion virus? There is a COM file in addition to the old EXE file!!!\r\n"
      "C:\\DOS\\EDIT.EXE is ok.\r\n"
      "C:\\DOS\\FORMAT.COM is ok.\r\n"
      "C:\\DOS\\HIMEM.SYS is ok.\r\n"
      "C:\\GAMES\\SPACE.OVL has been deleted.\r\n"
      "Executable code has been changed on this disk.\r\n";
  ExpectGolden("after.screen", after.out);
  EXPECT_NE(after.out.find(e2e::StandardOutputText(lines)), std::string::npos)
      << "the report holds the screen's lines";
  EXPECT_EQ(Work("REPORT.TXT"), "Verifying fingerprints:\r\n" + lines);
  EXPECT_EQ(Work("BAD.LST"), "C:\\COMMAND.COM\r\nC:\\GAMES\\SPACE.OVLhas been deleted.\r\n");
}

TEST_F(KrovisOnHostTree, HostHazardsNeverHurtARun) {
  // A link back up the tree, a FIFO with an executable's name, a long name
  // with blanks, a very deep path and an empty directory.
  fs::create_directory_symlink("..", tree_ / "DOS" / "LOOP");
  ASSERT_EQ(mkfifo((tree_ / "PIPE.COM").c_str(), 0644), 0);
  WriteText(tree_ / "My Long Program Name.exe", "long named");
  fs::path deep = tree_;
  for (int i = 0; i < 30; ++i) deep /= "DEEPDIR" + std::to_string(i % 10);
  WriteText(deep / "DEEP.COM", "deep");
  fs::create_directories(tree_ / "EMPTY");

  Result list = Krovis("/D=C /X=secretkey /NOPART /NOBOOT");
  ASSERT_EQ(list.code, 0) << list.out;
  const std::string files = Work("files.krl");
  EXPECT_EQ(files.find("LOOP"), std::string::npos) << files;
  EXPECT_EQ(files.find("PIPE.COM"), std::string::npos) << files;  // no regular file
  EXPECT_EQ(files.find(' '), std::string::npos);
  // The deep path is longer than a record may be: told, not cut. The long
  // name is listed under its alias.
  EXPECT_EQ(files.find("DEEP.COM"), std::string::npos);
  ExpectGolden("files.krl", files);
  ExpectGolden("list.screen", list.out);

  // A file vanishes between the list and the generation.
  fs::remove(tree_ / "DOS" / "HIMEM.SYS");
  Result generate = Krovis("/D=C /X=secretkey");
  EXPECT_EQ(generate.code, 1) << generate.out;
  ExpectGolden("generate.screen", generate.out);

  // The long-named file is verified under its alias.
  Result verify = Krovis("/D=C /X=secretkey");
  EXPECT_EQ(verify.code, 0) << verify.out;
  ExpectGolden("verify.screen", verify.out);

  // A damaged fingerprint file: binary junk, an over-long line, no final
  // line end.
  std::string fp = std::string("\x01\x02junk\0\xff\r\n", 10);
  fp += "C:\\" + std::string(600, 'X') + " 123456\n";
  fp += "C:\\COMMAND.COM " + Rotating("command interpreter bytes", "SECRETKEY");
  WriteText(work_ / "fingerp.krf", fp);
  Result damaged = Krovis("/D=C /X=secretkey");
  EXPECT_EQ(damaged.code, 0) << damaged.out;
  ExpectGolden("damaged.screen", damaged.out);
}

TEST_F(KrovisOnHostTree, NewFileNeverTakesAnAliasRecord) {
  // A copy of a long-named program is put beside it, sorting before it, and
  // the program itself is changed: verification still checks the program.
  WriteText(tree_ / "long name one.exe", "the program");
  const std::string args = "/D=C /X=secretkey /NOPART /NOBOOT";
  ASSERT_EQ(Krovis(args).code, 0);
  ExpectGolden("files.krl", Work("files.krl"));
  ASSERT_EQ(Krovis(args).code, 0);

  WriteText(tree_ / "long name a.exe", "the program");
  WriteText(tree_ / "long name one.exe", "the program, infected");
  Result verify = Krovis(args);
  EXPECT_EQ(verify.code, 2) << verify.out;
  EXPECT_EQ(verify.out,
            "Krovis 1.00 - fingerprints of executable code\n"
            "\n"
            "Verifying fingerprints:\n"
            "\n"
            "C:\\COMMAND.COM is ok.\n"
            "C:\\LAV358BJ.EXE has been changed !!!\n"
            "C:\\DOS\\EDIT.EXE is ok.\n"
            "C:\\DOS\\FORMAT.COM is ok.\n"
            "C:\\DOS\\HIMEM.SYS is ok.\n"
            "C:\\GAMES\\SPACE.OVL is ok.\n"
            "Executable code has been changed on this disk.\n");
}

TEST_F(KrovisOnHostTree, PipeGetsLinesTerminalOverwrites) {
  WriteText(tree_ / "GAMES" / "ADVENTUR" / "DUNGEONS" / "QUEST.EXE", "a quest");
  const std::string args = "/D=C /X=secretkey /NOPART /NOBOOT";
  const std::string banner = "Krovis 1.00 - fingerprints of executable code\n\n";
  const std::string kw = "SECRETKEY";

  Result list = Krovis(args);
  EXPECT_EQ(list.code, 0);
  EXPECT_EQ(list.out, banner +
                          "Searching for executable files:\n\n"
                          "C:\nC:\\DOS\nC:\\GAMES\nC:\\GAMES\\ADVENTUR\n"
                          "C:\\GAMES\\ADVENTUR\\DUNGEONS\n"
                          "3 files were not executable.\n6 executable files were found.\n"
                          "File list has been created.\n");
  Result generate = Krovis(args);
  EXPECT_EQ(generate.code, 0);
  auto progress = [&](const std::string& entry, const std::string& data) {
    return entry + " (" + Rotating(data, kw) + ") \n";
  };
  EXPECT_EQ(generate.out, banner + "Generating fingerprints:\n\n" +
                              progress("C:\\COMMAND.COM", "command interpreter bytes") +
                              progress("C:\\DOS\\EDIT.EXE", "the editor") +
                              progress("C:\\DOS\\FORMAT.COM", std::string(10000, 'f')) +
                              progress("C:\\DOS\\HIMEM.SYS", "himem") +
                              progress("C:\\GAMES\\SPACE.OVL", "overlay") +
                              progress("C:\\GAMES\\ADVENTUR\\DUNGEONS\\QUEST.EXE", "a quest") +
                              "Fingerprints have been calculated.\n");
  WriteText(tree_ / "DOS" / "FORMAT.COM", "changed");
  Result verify = Krovis(args);
  EXPECT_EQ(verify.code, 2);
  EXPECT_EQ(verify.out, banner +
                            "Verifying fingerprints:\n\n"
                            "C:\\COMMAND.COM is ok.\n"
                            "C:\\DOS\\EDIT.EXE is ok.\n"
                            "C:\\DOS\\FORMAT.COM has been changed !!!\n"
                            "C:\\DOS\\HIMEM.SYS is ok.\n"
                            "C:\\GAMES\\SPACE.OVL is ok.\n"
                            "C:\\GAMES\\ADVENTUR\\DUNGEONS\\QUEST.EXE is ok.\n"
                            "Executable code has been changed on this disk.\n");

  // The same three runs on a terminal 40 columns wide, where the longest
  // path wraps.
  WriteText(tree_ / "DOS" / "FORMAT.COM", std::string(10000, 'f'));
  fs::remove(work_ / "files.krl");
  fs::remove(work_ / "fingerp.krf");
  const std::string run = TEST_BINARY_DIR "/krovis --drive C='" + tree_.string() + "' " + args;
  WriteText(dir_ / "runs.sh", "cd '" + work_.string() + "'\n" + run + "\n" + run +
                                  "\necho changed > '" + (tree_ / "DOS" / "FORMAT.COM").string() +
                                  "'\n" + run + "\necho \"exit $?\"\n");
  EXPECT_EQ(e2e::OnTerminal(dir_ / "runs.sh", 40, 40),
            "Krovis 1.00 - fingerprints of executable\n"
            " code\n"
            "\n"
            "Searching for executable files:\n"
            "C:\\GAMES\\ADVENTUR\\DUNGEONS\n"
            "3 files were not executable.\n"
            "6 executable files were found.\n"
            "File list has been created.\n"
            "Krovis 1.00 - fingerprints of executable\n"
            " code\n"
            "\n"
            "Generating fingerprints:\n"
            "\n"
            "Fingerprints have been calculated.\n"
            "Krovis 1.00 - fingerprints of executable\n"
            " code\n"
            "\n"
            "Verifying fingerprints:\n"
            "\n"
            "C:\\DOS\\FORMAT.COM has been changed !!!\n"
            "Executable code has been changed on this\n"
            " disk.\n"
            "exit 2\n");
}

// Standard output and standard error into one pipe: the host's notice
// comes where the run touched the unmapped drive, after the lines written
// before it, and a key read waits only after its prompt has gone out.
TEST_F(KrovisOnHostTree, OnePipeForBothOutputsKeepsTheirOrder) {
  const std::string run = "( " TEST_BINARY_DIR "/krovis --drive C='" + tree_.string() + "' ";
  // (A drive that is not there gives no list: no later run may take one
  // without its files for all there is.)
  Result list = e2e::Run(run + "/D=C,E /X=KEY /NOPART /NOBOOT 2>&1 )", work_);
  EXPECT_EQ(list.code, 1);
  EXPECT_EQ(list.out,
            "Krovis 1.00 - fingerprints of executable code\n\n"
            "Searching for executable files:\n\n"
            "C:\nC:\\DOS\nC:\\GAMES\nE:\n"
            "krovis: drive E: is not mapped; map it with --drive E=DIR\n"
            "Cannot search E:\\ (DOS error 15)\n"
            "No file list has been written: a drive could not be searched.\n");
  EXPECT_FALSE(fs::exists(work_ / "files.krl"));
  ASSERT_EQ(e2e::Run(run + "/D=C /X=KEY /NOPART /NOBOOT )", work_).code, 0);

  // The keyword is asked for; the answer is written only once the question
  // has reached the pipe (a question left in a buffer would wait forever).
  const fs::path answer = dir_ / "answer";
  ASSERT_EQ(mkfifo(answer.c_str(), 0600), 0);
  const std::string asked =
      "Krovis 1.00 - fingerprints of executable code\n\n"
      "Generating fingerprints:\n\n"
      "Please enter your keyword (at least eight characters): ";
  Result generate = e2e::Run("{ " + run + "/D=C /NOPART /NOBOOT 2>&1 0<>'" + answer.string() +
                                 "' ) | ( timeout 10 head -c " + std::to_string(asked.size()) +
                                 " || echo no question; printf 'LONGKEYWORD\\r' > '" +
                                 answer.string() + "'; cat ); }",
                             work_);
  EXPECT_EQ(generate.out.substr(0, asked.size() + 12), asked + "***********\n");
  EXPECT_NE(generate.out.find("\nFingerprints have been calculated.\n"), std::string::npos)
      << generate.out;
}

TEST_F(KrovisOnHostTree, FatalIoFailureGivesTheErrorNumber) {
  // The list goes to a drive that does not exist: DOS error 15.
  Result r = Krovis("/D=C /LIST=Q:\\FILES.KRL /WATSON");
  EXPECT_EQ(r.code, 15) << r.out;
  // A /REPORT= file in a directory that does not exist: error 3.
  r = Krovis("/D=C '/REPORT=NODIR\\REP.TXT'");
  EXPECT_EQ(r.code, 3) << r.out;
}

TEST_F(KrovisOnHostTree, CompanionSignsOnlyForFilesNoRecordKnows) {
  // A directory named like a COM file holding an EXE, a directory named
  // like the EXE of a COM file, and a recorded COM/EXE pair.
  WriteText(tree_ / "TOOLS.COM" / "RUN.EXE", "run");
  WriteText(tree_ / "TOOLS.EXE", "tools");
  WriteText(tree_ / "SETUP.COM", "setup");
  WriteText(tree_ / "SETUP.EXE" / "README.TXT", "not a program");
  WriteText(tree_ / "PAIR.COM", "pair com");
  WriteText(tree_ / "PAIR.EXE", "pair exe");
  const std::string args = "/D=C /X=secretkey /NOPART /NOBOOT /REPORT=REPORT.TXT";
  ASSERT_EQ(Krovis(args).code, 0);
  ASSERT_EQ(Krovis(args).code, 0);
  // The whole report of an unchanged tree, with PAIR.COM's result.
  auto unchanged = [](const std::string& pairCom) {
    return "Verifying fingerprints:\r\n"
           "C:\\COMMAND.COM is ok.\r\nC:\\PAIR.COM " +
           pairCom +
           "\r\nC:\\PAIR.EXE is ok.\r\n"
           "C:\\SETUP.COM is ok.\r\nC:\\TOOLS.EXE is ok.\r\n"
           "C:\\DOS\\EDIT.EXE is ok.\r\nC:\\DOS\\FORMAT.COM is ok.\r\nC:\\DOS\\HIMEM.SYS is ok.\r\n"
           "C:\\GAMES\\SPACE.OVL is ok.\r\nC:\\TOOLS.COM\\RUN.EXE is ok.\r\n"
           "All executables are unchanged - no problems found.\r\n";
  };
  Result verify = Krovis(args);
  EXPECT_EQ(verify.code, 0) << verify.out;
  EXPECT_EQ(Work("REPORT.TXT"), unchanged("is ok."));

  // The COM of the recorded pair deleted: a deletion, no companion sign.
  fs::remove(tree_ / "PAIR.COM");
  Result deleted = Krovis(args);
  EXPECT_EQ(deleted.code, 0) << deleted.out;
  EXPECT_EQ(Work("REPORT.TXT"), unchanged("has been deleted."));

  // A new COM beside the EXE inside the directory named like a COM file:
  // that one is a companion.
  WriteText(tree_ / "TOOLS.COM" / "RUN.COM", "companion");
  Result companion = Krovis(args);
  EXPECT_EQ(companion.code, 2) << companion.out;
  ExpectGolden("companion.report", Work("REPORT.TXT"));
}

// A big file with holes fingerprints as its dense copy does, under every
// method, and each verifies against the other's fingerprints.
TEST_F(KrovisOnHostTree, SparseFilesFingerprintAsDenseCopies) {
  const fs::path dense = dir_ / "dense";
  fs::create_directories(tree_ / "BIG");
  std::string bytes(6u << 20, '\0');
  for (size_t at : {size_t{0}, size_t{1} << 20, size_t{4} << 20, bytes.size() - 5000}) {
    for (size_t i = 0; i < 5000; ++i) bytes[at + i] = static_cast<char>(i * 7 + at / 4096);
  }
  WriteText(dir_ / "SPARSE.EXE", bytes);
  e2e::Shell("cp --sparse=always '" + (dir_ / "SPARSE.EXE").string() + "' '" +
             (tree_ / "BIG" / "SPARSE.EXE").string() + "' && cp -r --sparse=never '" +
             tree_.string() + "' '" + dense.string() + "'");
  ASSERT_EQ(Krovis("/D=C /X=secretkey /NOPART /NOBOOT").code, 0);
  for (const char* method : {"", "/DES", "/N=3", "/T"}) {
    SCOPED_TRACE(method);
    const std::string args = std::string("/X=secretkey /SHERLOCK ") + method;
    ASSERT_EQ(Krovis(args + " /SIGN=SPARSE.KRF").code, 0);
    ASSERT_EQ(e2e::Run(TEST_BINARY_DIR "/krovis --drive C='" + dense.string() + "' " + args +
                           " /SIGN=DENSE.KRF",
                       work_)
                  .code,
              0);
    EXPECT_EQ(Work("SPARSE.KRF"), Work("DENSE.KRF"));
    EXPECT_NE(Work("SPARSE.KRF").find("C:\\BIG\\SPARSE.EXE "), std::string::npos);
    Result verify = Krovis(std::string("/X=secretkey /HOLMES /SIGN=DENSE.KRF ") + method);
    EXPECT_EQ(verify.code, 0) << verify.out;
  }
}

TEST_F(KrovisOnHostTree, RunsThatCheckNothingFail) {
  ASSERT_EQ(Krovis("/D=C /NOPART /NOBOOT").code, 0);
  // Told to verify against a fingerprint file that is not there.
  Result missing = Krovis("/HOLMES /SIGN=NONE.KRF /X=secretkey /REPORT=REPORT.TXT");
  EXPECT_EQ(missing.code, 1) << missing.out;
  EXPECT_EQ(Work("REPORT.TXT"),
            "Verifying fingerprints:\r\nThe fingerprints file could not be found.\r\n");
  // Told to generate from a file list that is not there.
  Result noList = Krovis("/SHERLOCK /LIST=NONE.KRL /X=secretkey /REPORT=REPORT.TXT");
  EXPECT_EQ(noList.code, 1) << noList.out;
  EXPECT_EQ(Work("REPORT.TXT"),
            "Generating fingerprints:\r\nThe file list could not be opened.\r\n");
  // An empty fingerprint file, and one whose records are all of drives
  // outside the filter: nothing was checked, so nothing is said to be well.
  for (const char* records : {"", "A:\\X.COM 123456\r\n"}) {
    WriteText(work_ / "fingerp.krf", records);
    Result empty = Krovis("/X=secretkey /REPORT=REPORT.TXT");
    EXPECT_EQ(empty.code, 1) << empty.out;
    EXPECT_EQ(Work("REPORT.TXT"), "Verifying fingerprints:\r\nNo entries have been checked.\r\n");
  }
}

TEST_F(KrovisOnHostTree, StoppedGenerationLeavesNoFile) {
  ASSERT_EQ(Krovis("/D=C /NOPART /NOBOOT").code, 0);
  WriteText(work_ / "fingerp.krf", "C:\\COMMAND.COM 123456\r\n");
  // Without --printer the printer is never ready: the echo stops the run.
  Result stopped = Krovis("/SHERLOCK /PRINTOUT /X=secretkey");
  EXPECT_EQ(stopped.code, 159) << stopped.out;
  ExpectGolden("stopped.screen", stopped.out);
  // The part written is gone; the fingerprint file there before stays.
  EXPECT_EQ(Work("fingerp.krf"), "C:\\COMMAND.COM 123456\r\n");
  EXPECT_FALSE(fs::exists(work_ / "fingerp.$$$"));
  // The next generation writes the whole list, and a verification after it
  // checks every file.
  ASSERT_EQ(Krovis("/SHERLOCK /X=secretkey").code, 0);
  Result verify = Krovis("/X=secretkey");
  EXPECT_EQ(verify.code, 0) << verify.out;
  ExpectGolden("verify.screen", verify.out);
}

// A run killed at a write of its output, the removal of the old file or
// the rename of the new one leaves the file there before (or none) or the
// whole new one, never a part; the next verification over what is left is
// no all-clear.
TEST_F(KrovisOnHostTree, KilledRunsLeaveNothingThatVerifies) {
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  // Enough records that the fingerprint file takes several writes.
  for (int i = 0; i < 200; ++i) WriteText(tree_ / "MANY" / ("F" + std::to_string(i) + ".COM"), "x");
  const std::string args = " /D=C /NOPART /NOBOOT /Q /X=secretkey";
  ASSERT_EQ(Krovis(args + " FILELIST").code, 0);
  const std::string list = Work("files.krl");
  ASSERT_EQ(Krovis(args + " MAKESIGN").code, 0);
  const std::string whole = Work("fingerp.krf");
  ASSERT_GT(whole.size(), 4096u);
  const std::string old = "C:\\COMMAND.COM 123456\r\n";
  const std::string none = "(none)";
  const struct {
    const char* mode;
    const char* file;
    std::vector<const char*> calls;
    std::vector<std::string> before;
  } runs[] = {{"MAKESIGN", "fingerp.krf", {"pwrite64", "unlinkat", "renameat2"}, {none, old}},
              {"FILELIST", "files.krl", {"pwrite64", "renameat2"}, {old}}};
  for (const auto& run : runs) {
    const bool generation = std::string(run.mode) == "MAKESIGN";
    const std::string& written = generation ? whole : list;
    for (const char* call : run.calls) {
      for (const std::string& previous : run.before) {
        bool finished = false;
        // The first few calls, then ever further apart, up to a run that
        // is not killed.
        for (int n = 1; !finished && n < 100000; n = n < 3 ? n + 1 : n * 4) {
          SCOPED_TRACE(std::string(run.mode) + " " + call + " " + std::to_string(n) + ", " +
                       (previous == none ? "no file" : "a file") + " before");
          fs::remove(work_ / run.file);
          if (previous != none) WriteText(work_ / run.file, previous);
          if (generation) WriteText(work_ / "files.krl", list);
          const Result r = e2e::Run(
              "ASAN_OPTIONS=detect_leaks=0 strace -o /dev/null -e trace=" + std::string(call) +
                  " -e inject=" + call + ":signal=KILL:when=" + std::to_string(n) + " " +
                  TEST_BINARY_DIR "/krovis --drive C='" + tree_.string() + "'" + args + " " +
                  run.mode,
              work_);
          finished = r.code == 0;
          const std::string now = fs::exists(work_ / run.file) ? Work(run.file) : none;
          EXPECT_TRUE(now == written || now == previous || now == none) << now.size() << " bytes";
        }
        EXPECT_TRUE(finished);
      }
    }
  }
  for (const std::string& left : {none, old}) {
    fs::remove(work_ / "fingerp.krf");
    if (left != none) WriteText(work_ / "fingerp.krf", left);
    const Result verify = Krovis(args + " CHECKSIGN");
    EXPECT_NE(verify.code, 0) << verify.out;
    EXPECT_EQ(verify.out.find("All executables are unchanged"), std::string::npos);
  }
}

// What could not be looked at is no deletion: a verification with the
// drive mapping forgotten, and one over a FAT image cut short (its
// subdirectory gone), report the records they cannot reach as unreadable,
// never as deleted, and end with no all-clear.
TEST_F(KrovisOnHostTree, WhatCannotBeLookedAtIsNoDeletion) {
  const fs::path image = dir_ / "c.img";
  e2e::MkfsFat(image, "-C", "2048");
  for (const char* name : {"A.COM", "B.COM"}) WriteText(dir_ / name, std::string("data ") + name);
  e2e::Shell(e2e::Mtools("mcopy", image) + " '" + (dir_ / "A.COM").string() + "' ::/A.COM");
  e2e::Shell(e2e::Mtools("mmd", image) + " ::/SUB");
  e2e::Shell(e2e::Mtools("mcopy", image) + " '" + (dir_ / "B.COM").string() + "' ::/SUB/B.COM");
  const fs::path cut = dir_ / "cut.img";
  const struct {
    std::string mapping;  // C: for the list and the generation
    std::string later;    // C: for the verification
    std::vector<std::string> unreadable;
  } cases[] = {
      {"--drive C='" + tree_.string() + "'",
       "",
       {"C:\\COMMAND.COM 15", "C:\\DOS\\EDIT.EXE 15", "C:\\GAMES\\SPACE.OVL 15"}},
      {"--drive C='" + image.string() + "'",
       "--drive C='" + cut.string() + "'",
       {"C:\\SUB\\B.COM 161"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mapping);
    fs::remove(work_ / "files.krl");
    fs::remove(work_ / "fingerp.krf");
    const std::string krovis = TEST_BINARY_DIR "/krovis ";
    const std::string args = " /D=C /NOPART /NOBOOT /X=secretkey";
    ASSERT_EQ(e2e::Run(krovis + c.mapping + args, work_).code, 0);
    ASSERT_EQ(e2e::Run(krovis + c.mapping + args, work_).code, 0);
    fs::copy_file(image, cut, fs::copy_options::overwrite_existing);
    fs::resize_file(cut, 20 * 1024);  // past the root directory, before SUB's cluster
    const Result verify = e2e::Run(krovis + c.later + args, work_);
    EXPECT_EQ(verify.code, 2) << verify.out;
    for (const std::string& entry : c.unreadable) {
      const std::string name = entry.substr(0, entry.find(' '));
      EXPECT_NE(verify.out.find("Cannot open " + entry + "\n" + name + " has been changed !!!"),
                std::string::npos)
          << verify.out;
    }
    EXPECT_EQ(verify.out.find("deleted"), std::string::npos) << verify.out;
    EXPECT_EQ(verify.out.find("All executables are unchanged"), std::string::npos);
  }
}

TEST_F(KrovisOnHostTree, LongFileNamesAreCutTo83) {
  // A host file of the long name is another file: DOS cuts the name, and
  // the file it names is the cut one.
  WriteText(work_ / "MYPROGRAMS.KRL", "not the list");
  const std::string args =
      "/FL=MYPROGRAMS.KRL /FS=FINGERPRINTS.KRF /D=C /NOPART /NOBOOT /X=secretkey";
  Result list = Krovis(args);
  ASSERT_EQ(list.code, 0) << list.out;
  EXPECT_EQ(Work("MYPROGRAMS.KRL"), "not the list");
  EXPECT_EQ(Work("MYPROGRA.KRL"),
            "C:\\COMMAND.COM\r\n"
            "C:\\DOS\\EDIT.EXE\r\nC:\\DOS\\FORMAT.COM\r\nC:\\DOS\\HIMEM.SYS\r\n"
            "C:\\GAMES\\SPACE.OVL\r\n");
  Result generate = Krovis(args);
  ASSERT_EQ(generate.code, 0) << generate.out;
  EXPECT_TRUE(fs::exists(work_ / "FINGERPR.KRF"));
  Result verify = Krovis(args + " /REPORT=VERIFICATION.TXT");
  EXPECT_EQ(verify.code, 0) << verify.out;
  EXPECT_EQ(
      Work("VERIFICA.TXT"),
      "Verifying fingerprints:\r\n"
      "C:\\COMMAND.COM is ok.\r\n"
      "C:\\DOS\\EDIT.EXE is ok.\r\nC:\\DOS\\FORMAT.COM is ok.\r\nC:\\DOS\\HIMEM.SYS is ok.\r\n"
      "C:\\GAMES\\SPACE.OVL is ok.\r\n"
      "All executables are unchanged - no problems found.\r\n");
  EXPECT_EQ(Work("MYPROGRAMS.KRL"), "not the list");
}

class KrovisWithDiskImage : public KrovisOnHostTree {
 protected:
  void SetUp() override {
    KrovisOnHostTree::SetUp();
    image_ = dir_ / "disk.img";
    e2e::MakeDosDisk(image_, {.cylinders = 20, .heads = 16, .bootable = false});
  }
  // Flips one byte of the image.
  void Poke(long offset) {
    e2e::Bytes b = e2e::ReadAt(image_, offset, 1);
    b[0] ^= 0x5A;
    e2e::WriteAt(image_, offset, b.data(), 1);
  }
  fs::path image_;
};

TEST_F(KrovisWithDiskImage, PartitionAndBootSectorsFromTheImage) {
  // C: is a directory, which has no absolute read: BOOT C is read through
  // the BIOS from the first listed partition of the first hard disk.
  const std::string disk = "--disk '" + image_.string() + "'";
  const std::string args = "/D=C /X=secretkey";
  ASSERT_EQ(Krovis(args, disk).code, 0);
  Result generate = Krovis(args, disk);
  ASSERT_EQ(generate.code, 0) << generate.out;
  const std::string fp = Work("fingerp.krf");
  EXPECT_EQ(fp.find("PARTITION 1 000000"), std::string::npos) << fp;
  EXPECT_EQ(fp.find("BOOT C 000000"), std::string::npos) << fp;
  EXPECT_EQ(generate.out.find("cannot be read"), std::string::npos) << generate.out;
  ExpectGolden("fingerp.krf", fp);

  Result verify = Krovis(args, disk);
  EXPECT_EQ(verify.code, 0) << verify.out;
  ExpectGolden("verify.screen", verify.out);

  Poke(63 * 512 + 0x2B);  // the volume label in the boot sector
  Result boot = Krovis(args + " /BADLIST=BAD.LST", disk);
  EXPECT_EQ(boot.code, 2) << boot.out;
  ExpectGolden("boot.screen", boot.out);
  EXPECT_EQ(Work("BAD.LST"), "BOOT C\r\n");

  Poke(0x10);  // the master boot code
  Result part = Krovis(args, disk);
  EXPECT_EQ(part.code, 2) << part.out;
  ExpectGolden("part.screen", part.out);
}

// Data that could be read when fingerprinted and cannot be now: a boot
// sector past the end of a shortened image, a file that is now a
// directory. Neither is "is ok.", whatever its record holds.
TEST_F(KrovisWithDiskImage, UnreadableDataIsNeverOk) {
  const std::string disk = "--disk '" + image_.string() + "'";
  const std::string args = "/D=C /X=secretkey /REPORT=REPORT.TXT /BADLIST=BAD.LST";
  ASSERT_EQ(Krovis(args, disk).code, 0);
  ASSERT_EQ(Krovis(args, disk).code, 0);
  fs::resize_file(image_, 63 * 512);
  fs::remove(tree_ / "DOS" / "EDIT.EXE");
  fs::create_directories(tree_ / "DOS" / "EDIT.EXE");
  Result verify = Krovis(args, disk);
  EXPECT_EQ(verify.code, 2) << verify.out;
  // The report has the readers' messages without their numbers, as it
  // always does.
  EXPECT_EQ(Work("REPORT.TXT"),
            "Verifying fingerprints:\r\n"
            "PARTITION 1 is ok.\r\n"
            "The partition sector cannot be read.\r\n"
            "BOOT C has been changed !!!\r\n"
            "C:\\COMMAND.COM is ok.\r\n"
            "Cannot open C:\\DOS\\EDIT.EXEC:\\DOS\\EDIT.EXE has been changed !!!\r\n"
            "C:\\DOS\\FORMAT.COM is ok.\r\nC:\\DOS\\HIMEM.SYS is ok.\r\n"
            "C:\\GAMES\\SPACE.OVL is ok.\r\n"
            "Executable code has been changed on this disk.\r\n");
  ExpectGolden("verify.screen", verify.out);
  EXPECT_EQ(Work("BAD.LST"), "BOOT C\r\nC:\\DOS\\EDIT.EXE\r\n");
}

// /D= as users type it: with colons, commas or quotes. Only the letters
// name drives; every later run checks the files of those drives.
TEST_F(KrovisWithDiskImage, DriveListsAsUsersTypeThem) {
  WriteText(dir_ / "d" / "D.COM", "on drive d");
  const std::string host =
      "--disk '" + image_.string() + "' --drive D='" + (dir_ / "d").string() + "'";
  const std::string filesC =
      "C:\\COMMAND.COM\r\n"
      "C:\\DOS\\EDIT.EXE\r\nC:\\DOS\\FORMAT.COM\r\nC:\\DOS\\HIMEM.SYS\r\n"
      "C:\\GAMES\\SPACE.OVL\r\n";
  const struct {
    const char* drives;
    bool withD;
  } cases[] = {{"/D=C:", false}, {"/D=C,D", true}, {"/D=C:,D:", true}, {"\"/D='c: d:'\"", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drives);
    ++n;
    fs::remove(work_ / "files.krl");
    fs::remove(work_ / "fingerp.krf");
    const std::string args = std::string(c.drives) + " /X=secretkey /REPORT=REPORT.TXT";
    ASSERT_EQ(Krovis(args, host).code, 0);
    EXPECT_EQ(Work("files.krl"), std::string("PARTITION 1\r\nBOOT C\r\n") +
                                     (c.withD ? "BOOT D\r\n" : "") + filesC +
                                     (c.withD ? "D:\\D.COM\r\n" : ""));
    ASSERT_EQ(Krovis(args, host).code, 0);
    Result verify = Krovis(args, host);
    EXPECT_EQ(verify.code, 0) << verify.out;
    EXPECT_EQ(Work("REPORT.TXT"),
              std::string("Verifying fingerprints:\r\nPARTITION 1 is ok.\r\nBOOT C is ok.\r\n") +
                  (c.withD ? "BOOT D is ok.\r\n" : "") +
                  "C:\\COMMAND.COM is ok.\r\n"
                  "C:\\DOS\\EDIT.EXE is ok.\r\nC:\\DOS\\FORMAT.COM is ok.\r\n"
                  "C:\\DOS\\HIMEM.SYS is ok.\r\nC:\\GAMES\\SPACE.OVL is ok.\r\n" +
                  (c.withD ? "D:\\D.COM is ok.\r\n" : "") +
                  "All executables are unchanged - no problems found.\r\n");
    // A change is seen.
    WriteText(tree_ / "COMMAND.COM", "infected");
    Result changed = Krovis(args, host);
    EXPECT_EQ(changed.code, 2) << changed.out;
    ExpectGolden("changed" + std::to_string(n) + ".report", Work("REPORT.TXT"));
    WriteText(tree_ / "COMMAND.COM", "command interpreter bytes");
  }
}

}  // namespace
