/*
 * Runs the host side of a DOS machine's devices against real files, pipes and shell scripts in a
 * scratch folder: line ends, printer, child programs, system facts and restart. A test lays down a
 * file or script, lets the device act on it, and reads the outcome back from disk, from the pipe
 * or from the returned status. The line-end test needs no folder, since it feeds text to a
 * function and compares what comes out.
 */
#include "platform/host/host_devices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/host_dos_system.h"
#include "tests/temp_folder.h"

namespace pc {
namespace {

class HostDevicesTest : public test_support::TempFolderTest {
 protected:
  // The chmod sets the mode exactly, whatever the umask took away; 0755 lets a script be started,
  // 0644 does not.
  std::string WriteText(const std::string& name, const std::string& text, mode_t mode = 0644) {
    const std::string path = Write(name, text);
    chmod(path.c_str(), mode);
    return path;
  }
};

// Standard output's line ends as the host's tools read them, however the
// program splits its text into writes.
TEST(HostLineEnds, CrLfBecomesLfAcrossWrites) {
  struct Case {
    std::vector<std::string> writes;
    std::string out;  // with a CR still held at the end as "<CR>"
  };
  // A CR right after an LF goes as well when another CR follows: "x\n\r\r\ny" gives "x\n\ny",
  // while in "b\r\r\n" the first CR follows a letter and stays.
  const Case cases[] = {
      {{"C:\\DOS\\EDIT.EXE is ok.\r\n"}, "C:\\DOS\\EDIT.EXE is ok.\n"},
      {{"one\r\ntwo\r\n", "\r\n"}, "one\ntwo\n\n"},
      {{"line", "\r", "\n", "next"}, "line\nnext"},
      {{"50%\r", "75%"}, "50%\r75%"},  // a CR alone stays
      {{"a\rb\r\r\n"}, "a\rb\r\n"},    // only the CR before an LF goes
      {{"\n\n"}, "\n\n"},
      {{"Findings :", "\n\r", "\r\n", "\r\n"}, "Findings :\n\n\n"},
      {{"x\n\r\r\ny"}, "x\n\ny"},
      {{"end\r"}, "end<CR>"},
      {{"end\r", ""}, "end<CR>"},
  };
  for (const Case& c : cases) {
    // The caller keeps this flag between writes. For "line", "\r", "\n", "next" it is set after
    // the second write, and the LF of the third then drops the CR. Each case starts with nothing
    // held.
    bool held = false;
    std::string out;
    for (const std::string& w : c.writes) out += HostLineEnds(w, held);
    if (held) out += "<CR>";
    EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.writes);
  }
}

TEST_F(HostDevicesTest, PrinterAppendsAndIsReadyOnlyWithAFile) {
  std::string path = WriteText("lpt.txt", "old\n");
  std::string error;
  auto printer = HostPrinter::Open(path, error);
  ASSERT_TRUE(printer) << error;
  uint8_t status = printer->Status();
  EXPECT_EQ(status & (kPrinterTimeout | 0x04 | kPrinterOutOfPaper), 0);
  printer->Write("line\r\n");
  printer->Write("more");
  printer->Close();
  printer->Write("after close");
  // The old text stays in front, the CR LF is kept as written, and the write after Close leaves no
  // trace.
  EXPECT_EQ(Text(path), "old\nline\r\nmore");

  HostPrinter none;
  EXPECT_NE(none.Status() & kPrinterOutOfPaper, 0);
  EXPECT_NE(none.Status() & kPrinterTimeout, 0);
  none.Write("nowhere");

  EXPECT_FALSE(HostPrinter::Open(dir_ + "/no/such/dir/lpt", error));
  EXPECT_NE(error.find("cannot open printer file"), std::string::npos);
}

TEST_F(HostDevicesTest, PrinterPipeNothingReadsIsRefused) {
  std::string path = dir_ + "/lpt.fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  std::string error;
  EXPECT_FALSE(HostPrinter::Open(path, error));  // returns, never waits for a reader
  EXPECT_NE(error.find("nothing reads"), std::string::npos) << error;

  // With a reader the pipe is a printer like a file.
  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto printer = HostPrinter::Open(path, error);
  ASSERT_TRUE(printer) << error;
  printer->Write("text\r\n");
  char buffer[16] = {};
  // Six bytes are "text" plus CR and LF: the printer does not turn line ends into LF as standard
  // output does.
  EXPECT_EQ(read(reader, buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer), "text\r\n");
  printer->Close();
  close(reader);
}

TEST_F(HostDevicesTest, ChildProgramGetsParametersGivesStatus) {
  std::string out = dir_ + "/args.txt";
  std::string script =
      WriteText("TORVEX.COM",
                "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > " + out + "\nexit 2\n", 0755);
  HostChildProgram child;
  EXPECT_TRUE(child.Exists(script));
  // The tail is split at runs of blanks, so the leading and the double blank make no empty
  // arguments, and the script's exit status 2 comes back unchanged.
  EXPECT_EQ(child.Run(script, " /SILENT  x"), 2);
  EXPECT_EQ(Text(out), "[/SILENT]\n[x]\n");

  // The name in another letter case finds the host file.
  WriteText("torvex.drv", "");
  EXPECT_TRUE(child.Exists(dir_ + "/TORVEX.DRV"));
  EXPECT_EQ(FindHostFile(dir_ + "/TORVEX.DRV"), dir_ + "/torvex.drv");
  // Lower case finds the script written above as TORVEX.COM, so Run matches names as Exists does.
  EXPECT_EQ(child.Run(dir_ + "/torvex.com", ""), 2);

  // Only regular files exist; a directory does not.
  EXPECT_FALSE(child.Exists(dir_ + "/NONE.COM"));
  std::filesystem::create_directory(dir_ + "/SUB.COM");
  EXPECT_FALSE(child.Exists(dir_ + "/SUB.COM"));
}

TEST_F(HostDevicesTest, ChildThatCannotStartOrDiesBySignal) {
  HostChildProgram child;
  // These bytes are no host program and the file has no execute permission, so the start itself
  // must fail.
  std::string plain = WriteText("DOSPROG.COM", "\xB4\x4C\xCD\x21", 0644);
  EXPECT_EQ(child.Run(plain, " /SILENT"), kChildStartFailed);
  EXPECT_EQ(child.Run(dir_ + "/ABSENT.COM", ""), kChildStartFailed);
  std::string killer = WriteText("KILL.COM", "#!/bin/sh\nkill -TERM $$\n", 0755);
  // A child killed by a signal reports 128 plus its number, as shells do: SIGTERM is 15, which
  // gives 143.
  EXPECT_EQ(child.Run(killer, ""), 128 + 15);
}

TEST_F(HostDevicesTest, DosSystemFacts) {
  HostDosSystem dos({"/D", "A:X", "", "--not-host"});
  EXPECT_EQ(dos.MajorVersion(), 6);
  EXPECT_EQ(dos.MinorVersion(), 22);
  // Arguments are joined by one blank each, and the empty one still counts, which leaves two
  // blanks after A:X.
  EXPECT_EQ(dos.CommandTail(), "/D A:X  --not-host");
  EXPECT_EQ(HostDosSystem({}).CommandTail(), "");
  std::string path = dos.ProgramPath();
  EXPECT_EQ(path.front(), '/');
  // This ties the test to the name of its executable; renaming that target breaks the check.
  EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests");
  setenv("HOST_DEVICES_TEST", "a=b", 1);
  std::vector<std::string> env = dos.Environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "HOST_DEVICES_TEST=a=b"), env.end());
  EXPECT_FALSE(dos.ProgramIntact()) << "the test program is not patched";
}

TEST_F(HostDevicesTest, RestartFlushesAndReturnsSoTheRunEnds) {
  std::string flushed = dir_ + "/flushed";
  // The temporary stream closes at the end of its statement, so the text is in the file before
  // Reset returns.
  HostRestart restart([flushed] { std::ofstream(flushed) << "yes"; });
  restart.Reset();
  EXPECT_EQ(Text(flushed), "yes");
}

}  // namespace
}  // namespace pc
