/*
 * Takes HostMachine from a command line through Setup to a working machine and on to Shutdown, and
 * checks what the user gets: exit code, printed text, drawn rows and file contents. Most tests
 * call Setup inside the test process through Run, which captures both output streams. Tests that
 * need standard descriptors of their own fork a child, which answers by its exit status, through a
 * pipe or by what it leaves in a disk image. The disk image and the printer file are read back
 * after Shutdown.
 */
#include "platform/host/host_machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

namespace pc {
namespace {

class HostMachineTest : public test_support::TempFolderTest {
 protected:
  std::string WriteFile(const std::string& name, size_t size, uint8_t fill = 0) {
    return Write(name, std::vector<uint8_t>(size, fill));
  }

  // Runs Setup on the arguments; returns its result with the exit code and
  // what it printed.
  bool Run(HostMachine& host, std::vector<std::string> args, int& code, std::string& out,
           std::string& err) {
    args.insert(args.begin(), "zendrel");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so they are taken after the insert above, which
    // may move the strings; args must outlive the Setup call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Googletest allows one capture per stream at a time, so both end below before Run returns,
    // whether Setup succeeded or not.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = host.Setup(static_cast<int>(args.size()), argv.data(), "zendrel", "2.0",
                         "Usage text of the program.\n", code);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return ok;
  }
};

TEST_F(HostMachineTest, HelpAndVersionPrintAndStop) {
  int code = -1;
  std::string out, err;
  {
    HostMachine host;
    // The long --help counts even after the program parameter /X, where a short -h would be left
    // to the program.
    EXPECT_FALSE(Run(host, {"/X", "--help"}, code, out, err));
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("--disk FILE"), std::string::npos);
    EXPECT_NE(out.find("--geometry C/H/S"), std::string::npos);
    // The usage text is 27 characters with its newline and must come last, after the option list.
    // The size test goes first because size() - 27 would wrap around on shorter output and substr
    // would throw.
    EXPECT_TRUE(out.size() > 27 && out.substr(out.size() - 27) == "Usage text of the program.\n")
        << out;
    EXPECT_EQ(err, "");
  }
  {
    HostMachine host;
    EXPECT_FALSE(Run(host, {"--version"}, code, out, err));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, "zendrel 2.0\n");
  }
}

TEST_F(HostMachineTest, BadOptionsAndUnusableFilesEndWithCode2) {
  std::string regular = WriteFile("plain.bin", 1000);
  std::string cmos = WriteFile("cmos.bin", 100);
  std::string memory = WriteFile("memory.bin", 100);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message is the start of the expected error text, so a case can stop before a part that
  // depends on the system, such as the reason an open failed.
  const std::vector<Case> cases = {
      {{"--bogus"}, "zendrel: unknown option --bogus (see zendrel --help)\n"},
      {{"-v"}, "zendrel: unknown option -v, did you mean -V / --version?\n"},
      {{"--disk"}, "zendrel: --disk needs a value"},
      {{"--disk", dir_ + "/none.img"}, "zendrel: --disk: cannot open " + dir_ + "/none.img"},
      {{"--floppy=" + dir_}, "zendrel: --floppy: " + dir_ + " is not an image file"},
      {{"--cmos", cmos}, "zendrel: --cmos: CMOS image " + cmos + " holds 100 bytes"},
      {{"--memory", dir_ + "/none"}, "zendrel: --memory: cannot open memory image"},
      {{"--memory", memory},
       "zendrel: --memory: memory image " + memory +
           " holds 100 bytes; it must hold exactly 1048576\n"},
      {{"--printer", dir_ + "/no/dir/lpt"}, "zendrel: --printer: cannot open printer file"},
      {{"--drive", "C=" + dir_ + "/none"}, "zendrel: --drive C=" + dir_ + "/none: No such file"},
      {{"--drive", "D=" + regular}, "zendrel: --drive D=" + regular + ": "},
  };
  for (const Case& c : cases) {
    HostMachine host;
    // Setup has to replace the -1, so a code it never set cannot pass for the expected 2.
    int code = -1;
    std::string out, err;
    EXPECT_FALSE(Run(host, c.args, code, out, err)) << c.message;
    EXPECT_EQ(code, 2) << c.message;
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(err.rfind(c.message, 0), 0u)
        << "expected \"" << c.message << "\", got \"" << err << "\"";
    EXPECT_EQ(out, "");
  }
}

TEST_F(HostMachineTest, ClosedStderrSendsNoScreenIntoADisk) {
  // Started with standard error closed (2>&-): the image opened first must
  // not take descriptor 2, or the screen would be drawn into sector 0.
  const std::string image = WriteFile("disk.img", 63 * 16 * 512, 0xF6);
  // Closing descriptor 2 would silence the test runner too, so it happens in a child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // open() returns the lowest free descriptor, so from here the next file opened would get
    // number 2 unless Setup prevents it.
    close(2);
    std::string disk = image;
    char program[] = "zendrel", option[] = "--disk";
    char* argv[] = {program, option, disk.data(), nullptr};
    HostMachine host;
    int code = 0;
    // _exit leaves without running the exit handlers or flushing the stdio buffers inherited from
    // the test runner. Status 80 tells a failed Setup from other ends.
    if (!host.Setup(3, argv, "zendrel", "2.0", "", code)) _exit(80);
    host.machine().screen.Write("ZENDREL 2.0 on the screen\r\n");
    host.machine().screen.Flush();
    // _exit runs no destructors, so the machine has to be shut down by hand before it.
    host.Shutdown();
    _exit(0);
  }
  int status = 0;
  // The image is compared only once the child has ended, when it can write no more.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Text(image), std::string(63 * 16 * 512, '\xF6'));
}

TEST_F(HostMachineTest, StdoutOnTheScreenTerminalIsDrawn) {
  // zendrel /D on a terminal: the report on standard output and the screen
  // drawn on standard error share one display, so the report is written at
  // the screen's cursor instead of behind the drawing's back.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side can be opened only after grantpt and unlockpt. ptsname returns a static buffer,
  // hence the copy into a string.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string slaveName = ptsname(master);
  // Descriptors 1 and 2 of the child become the terminal, so the screen rows come back through
  // this separate pipe.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) _exit(81);
    dup2(slave, 1);
    dup2(slave, 2);
    // Set before Setup, and in the child alone, so the result does not depend on the terminal type
    // the tests were started with.
    setenv("TERM", "xterm", 1);
    char program[] = "zendrel";
    char* argv[] = {program, nullptr};
    HostMachine host;
    int code = 0;
    if (!host.Setup(1, argv, "zendrel", "2.0", "", code)) _exit(80);
    Machine& m = host.machine();
    m.standardOutput.Write("Before");  // nothing drawn yet: straight out
    m.standardOutput.Flush();
    // Row 1 is still blank here: "Before" went straight to the terminal and left no trace in the
    // screen's own rows.
    std::string rows = m.screen.RowText(1) + "|";
    m.screen.Write("Banner\r\n");
    // "Banner" and its line end leave the cursor at the start of row 2, so the report lands there
    // and moves it on to row 3, where "Next" follows.
    m.standardOutput.Write(" Report line\r\n");
    m.standardOutput.Flush();
    m.screen.Write("Next");
    rows += m.screen.RowText(1) + "|" + m.screen.RowText(2) + "|" + m.screen.RowText(3);
    host.Shutdown();
    if (write(report[1], rows.data(), rows.size()) != static_cast<ssize_t>(rows.size())) _exit(82);
    _exit(0);
  }
  // The read loop ends when no write end is open any more; with the parent's copy left open it
  // would wait forever.
  close(report[1]);
  std::string rows;
  char buffer[512];
  ssize_t got;
  while ((got = read(report[0], buffer, sizeof buffer)) > 0) rows.append(buffer, got);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Kept open until the child has ended, because closing the master hangs up the terminal the
  // child draws on.
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Pads to the full 80 columns, so "Next" is followed by 76 blanks. The text must not be longer
  // than 80, or the unsigned subtraction wraps.
  auto row = [](const std::string& text) { return text + std::string(80 - text.size(), ' '); };
  EXPECT_EQ(rows, row("") + "|" + row("Banner") + "|" + row(" Report line") + "|" + row("Next"));
}

TEST_F(HostMachineTest, UnmappedDriveNoticeKeepsLogOrder) {
  // Standard error is a pipe: the screen is logged there as plain lines,
  // and the notice must come out as a line of its own between them.
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(err[0]);
    dup2(err[1], 2);
    close(err[1]);
    char program[] = "zendrel";
    char* argv[] = {program, nullptr};
    HostMachine host;
    int code = 0;
    if (!host.Setup(1, argv, "zendrel", "2.0", "", code)) _exit(80);
    Machine& m = host.machine();
    std::string full;
    m.files.ExpandPath("F:X", full);  // before any drawing: straight out
    m.screen.Write("E:\r\n");
    m.files.ExpandPath("E:X", full);
    // A second path on E: adds no second notice, although the file name differs.
    m.files.ExpandPath("E:Y", full);  // once per letter
    m.screen.Write("Done\r\n");
    host.Shutdown();
    _exit(0);
  }
  // As with the pipe above, the parent's write end must go before the loop can see the end of the
  // data.
  close(err[1]);
  std::string out;
  char buffer[512];
  ssize_t got;
  while ((got = read(err[0], buffer, sizeof buffer)) > 0) out.append(buffer, got);
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The log holds bare newlines where the screen was given carriage return and newline. F: comes
  // first because it was asked for before anything was drawn.
  EXPECT_EQ(out,
            "zendrel: drive F: is not mapped; map it with --drive F=DIR\n"
            "E:\n"
            "zendrel: drive E: is not mapped; map it with --drive E=DIR\n"
            "Done\n");
}

TEST_F(HostMachineTest, SetupBuildsTheServicesFromTheOptions) {
  // Three cylinders of 16 heads and 63 sectors, 1548288 bytes, to match the geometry given below.
  std::string disk = WriteFile("disk.img", 16 * 63 * 512 * 3, 0x11);
  std::vector<uint8_t> cmosBytes(128, 0x22);
  std::string cmos = WriteFile("cmos.bin", 128, 0x22);
  std::string printer = dir_ + "/lpt.txt";
  std::filesystem::create_directory(dir_ + "/c");
  // The temporary stream closes at the end of the statement, so the file is complete before Setup
  // runs.
  std::ofstream(dir_ + "/c/autoexec.bat") << "@echo off\r\n";

  HostMachine host;
  int code = -1;
  std::string out, err;
  ASSERT_TRUE(Run(host,
                  {"/D", "--disk", disk, "--geometry=3/16/63", "--cmos", cmos, "--printer", printer,
                   "--drive", "c=" + dir_ + "/c", "a:files.krl"},
                  code, out, err))
      << err;
  EXPECT_EQ(err, "");
  Machine m = host.machine();

  int32_t maxC = 0, maxH = 0, spt = 0;
  ASSERT_TRUE(m.disk.GetParameters(0x80, maxC, maxH, spt));
  // The highest numbers are returned, not the counts: cylinders 0 to 2 and heads 0 to 15. Sectors
  // count from 1, so 63 is both.
  EXPECT_EQ(maxC, 2);
  EXPECT_EQ(maxH, 15);
  EXPECT_EQ(spt, 63);
  EXPECT_FALSE(m.disk.GetParameters(0x81, maxC, maxH, spt));
  uint8_t sector[512];
  // The last sector of the image: (2 * 16 + 15) * 63 + 62 = 3023, with 3024 sectors in all.
  EXPECT_EQ(m.disk.Read(0x80, 2, 15, 63, 1, sector), 0);
  EXPECT_EQ(sector[511], 0x11);
  EXPECT_EQ(m.cmos.Read(0x0E), 0x22);
  EXPECT_EQ(m.memory.Word(0x413), 640);
  // The host's options and their values are gone; the program's own parameters remain in their
  // order.
  EXPECT_EQ(m.dos.CommandTail(), "/D a:files.krl");
  EXPECT_EQ(m.dos.MajorVersion(), 6);
  EXPECT_EQ(m.printer.Status() & 0x25, 0);

  // C: is the mapped directory; A: the current one; others are unmapped,
  // which the host says once, naming the option.
  EXPECT_NE(m.files.Drive('C'), nullptr);
  EXPECT_NE(m.files.Drive('A'), nullptr);
  SearchRecord search;
  EXPECT_EQ(m.files.FindFirst("C:\\AUTOEXEC.BAT", 0x37, search), 0);
  EXPECT_EQ(search.found.name, "AUTOEXEC.BAT");
  std::string full;
  testing::internal::CaptureStderr();
  EXPECT_EQ(m.files.ExpandPath("E:\\X.DAT", full), 15);
  EXPECT_EQ(m.files.ExpandPath("E:\\Y.DAT", full), 15);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "zendrel: drive E: is not mapped; map it with --drive E=DIR\n");

  m.printer.Write("printed\r\n");
  host.Shutdown();
  std::ifstream in(printer);
  std::string line;
  // getline removes the newline only, so the carriage return left in the line shows that both
  // characters reached the file.
  std::getline(in, line);
  EXPECT_EQ(line, "printed\r");
}

TEST_F(HostMachineTest, DriveAFollowsTheMapping) {
  std::filesystem::create_directory(dir_ + "/a");
  std::ofstream(dir_ + "/a/only.txt") << "x";
  HostMachine host;
  int code = -1;
  std::string out, err;
  // The first equals sign ends the option name, the second parts the drive letter from the
  // directory.
  ASSERT_TRUE(Run(host, {"--drive=A=" + dir_ + "/a"}, code, out, err)) << err;
  Machine m = host.machine();
  SearchRecord search;
  // A name without a drive letter is looked up on A:, so it must follow the mapping just as the
  // full path does.
  EXPECT_EQ(m.files.FindFirst("ONLY.TXT", 0x37, search), 0);
  EXPECT_EQ(m.files.FindFirst("A:\\ONLY.TXT", 0x37, search), 0);
  host.Shutdown();
}

TEST_F(HostMachineTest, DiskPartitionsTakeTheLettersLeftFromC) {
  std::string disk = dir_ + "/p.img";
  std::ofstream(dir_ + "/HELLO.TXT") << "hello\n";
  // Builds a 20 MB image with one partition from sector 63 to the end. That leaves 40960 - 63 =
  // 40897 sectors, or 20448 whole blocks of 1024 bytes for mkfs.fat. mcopy wants the start in
  // bytes: 63 * 512 = 32256.
  std::string command = "cd " + dir_ +
                        " && truncate -s 20M p.img && printf 'start=63, type=6\\n' | sfdisk -q "
                        "p.img && mkfs.fat -F 16 --offset 63 -h 63 p.img 20448 >/dev/null && "
                        "mcopy -i p.img@@32256 HELLO.TXT ::/";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "sfdisk, mkfs.fat or mcopy missing";
  std::filesystem::create_directory(dir_ + "/c");

  {
    HostMachine host;
    int code = -1;
    std::string out, err;
    ASSERT_TRUE(Run(host, {"--disk", disk}, code, out, err)) << err;
    SearchRecord search;
    // No directory is mapped, so the partition gets C:.
    EXPECT_EQ(host.machine().files.FindFirst("C:\\HELLO.TXT", 0x37, search), 0);
    host.Shutdown();
  }
  {
    HostMachine host;
    int code = -1;
    std::string out, err;
    // Here C: belongs to an empty directory, so HELLO.TXT is missing there and the partition moves
    // on to D:.
    ASSERT_TRUE(Run(host, {"--drive", "C=" + dir_ + "/c", "--disk", disk}, code, out, err)) << err;
    SearchRecord search;
    EXPECT_NE(host.machine().files.FindFirst("C:\\HELLO.TXT", 0x37, search), 0);
    EXPECT_EQ(host.machine().files.FindFirst("D:\\HELLO.TXT", 0x37, search), 0);
    host.Shutdown();
  }
}

}  // namespace
}  // namespace pc
