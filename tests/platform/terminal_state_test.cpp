#include "platform/host/terminal/terminal_state.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/host/host_devices.h"
#include "platform/host/terminal/key_decoder.h"
#include "tests/platform/terminal_test_support.h"

namespace {

using pc::HostKeyboard;
using terminal_test::Pty;

// Runs a child whose controlling terminal is the pseudo-terminal, with a
// keyboard on it. The child reports "R" when raw mode is on, then runs body.
// Returns the wait status; reported gets what the child wrote after "R".
int RunTerminalChild(const Pty& pty, const std::function<void(HostKeyboard&, int)>& body,
                     const std::function<void(pid_t)>& parent, std::string& reported) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(channel[0]);
    setsid();
    int slave = pty.OpenSlave(true);
    if (slave < 0) _exit(90);
    ioctl(slave, TIOCSCTTY, 0);
    // Kept reachable, never destroyed: what is tested is the exit path.
    static HostKeyboard* keyboard = new HostKeyboard(slave);
    if (write(channel[1], "R", 1) != 1) _exit(91);
    body(*keyboard, channel[1]);
    _exit(92);
  }
  close(channel[1]);
  char ready = 0;
  if (read(channel[0], &ready, 1) != 1 || ready != 'R') {
    close(channel[0]);
    waitpid(child, nullptr, 0);
    return -1;
  }
  parent(child);
  char buffer[64];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) reported.append(buffer, got);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

struct termios SlaveMode(const Pty& pty) {
  struct termios mode {};
  int slave = pty.OpenSlave();
  tcgetattr(slave, &mode);
  close(slave);
  return mode;
}

bool RawModeOn(const Pty& pty) { return (SlaveMode(pty).c_lflag & (ECHO | ICANON)) == 0; }

TEST(TerminalStateTest, TerminalRestoredAfterExit) {
  Pty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  bool rawWhileRunning = false;
  std::string reported;
  int status = RunTerminalChild(
      pty,
      [](HostKeyboard& keyboard, int report) {
        uint8_t key = keyboard.ReadKey();
        if (write(report, &key, 1) != 1) _exit(93);
        std::exit(0);
      },
      [&](pid_t) {
        rawWhileRunning = RawModeOn(pty);
        pty.Type("k");
      },
      reported);
  EXPECT_TRUE(rawWhileRunning);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(reported, "k");
  EXPECT_FALSE(RawModeOn(pty));
}

TEST(TerminalStateTest, CtrlCEndsTheRunAndRestoresTheTerminal) {
  Pty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  std::string reported;
  int status = RunTerminalChild(
      pty,
      [](HostKeyboard& keyboard, int) {
        keyboard.ReadKey();
        _exit(94);  // Ctrl-C must not arrive as a key
      },
      [&](pid_t) { pty.Type("\x03"); }, reported);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_FALSE(RawModeOn(pty));
}

TEST(TerminalStateTest, TerminationSignalRestoresTheTerminal) {
  Pty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  std::string reported;
  int status = RunTerminalChild(
      pty,
      [](HostKeyboard& keyboard, int) {
        keyboard.ReadKey();
        _exit(95);
      },
      [&](pid_t child) { kill(child, SIGTERM); }, reported);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(RawModeOn(pty));
}

TEST(TerminalStateTest, BrokenPipeOnOutputRestoresTheTerminal) {
  // Output piped into a reader that has gone (zendrel /D | head -1) ends
  // the run by SIGPIPE; the keyboard mode must not outlive it.
  Pty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  std::string reported;
  int status = RunTerminalChild(
      pty,
      [](HostKeyboard&, int) {
        int out[2];
        if (pipe(out) != 0) _exit(94);
        close(out[0]);
        if (write(out[1], "report", 6) < 0) _exit(96);
        _exit(95);
      },
      [&](pid_t) {}, reported);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_FALSE(RawModeOn(pty));
}

TEST(TerminalStateTest, ChildRunsOnTheTerminalAsTheUserHadIt) {
  // The memory scanner is started while the keyboard holds the terminal in
  // raw mode: the scanner sees line mode with echo, the keyboard gets raw
  // mode back when it ends.
  Pty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  char name[] = "/tmp/child_tty_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string script =
      "#!/bin/sh\nstty -a < /dev/tty | grep -q ' icanon' || exit 1\n"
      "stty -a < /dev/tty | grep -q ' echo ' || exit 2\nexit 0\n";
  ASSERT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  close(fd);
  chmod(name, 0755);
  std::string reported;
  const std::string path = name;
  int status = RunTerminalChild(
      pty,
      [&](HostKeyboard&, int report) {
        pc::HostChildProgram child;
        const int result = child.Run(path, "");
        const std::string out = std::to_string(result) + (RawModeOn(pty) ? "R" : "-");
        if (write(report, out.data(), out.size()) != static_cast<ssize_t>(out.size())) _exit(93);
        std::exit(0);
      },
      [&](pid_t) {}, reported);
  unlink(name);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(reported, "0R");  // line mode for the child, raw mode again after it
  EXPECT_FALSE(RawModeOn(pty));
}

TEST(TerminalStateTest, CtrlCIsAKeyWhileTheBreakCheckIsOff) {
  Pty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  std::string reported;
  int status = RunTerminalChild(
      pty,
      [](HostKeyboard& keyboard, int report) {
        keyboard.SetBreakCheck(false);
        if (write(report, "B", 1) != 1) _exit(93);
        uint8_t key = keyboard.ReadKey();
        if (write(report, &key, 1) != 1) _exit(93);
        std::exit(0);
      },
      [&](pid_t) {
        // Wait until the child has turned the check off.
        for (int i = 0; i < 1000 && SlaveMode(pty).c_cc[VINTR] != _POSIX_VDISABLE; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pty.Type("\x03");
      },
      reported);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(reported, "B\x03");
  EXPECT_FALSE(RawModeOn(pty));
}

}  // namespace
