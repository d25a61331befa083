#include "platform/host_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_devices.h"
#include "platform/text_screen.h"

namespace {

using pc::HostKeyboard;

// A pipe whose read end a keyboard reads.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    CloseWrite();
    if (read >= 0) close(read);
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(::write(write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
  // Everything written so far, once the write side is closed.
  std::string Drain() {
    CloseWrite();
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(read, buffer, sizeof buffer)) > 0) out.append(buffer, got);
    return out;
  }
};

// A pseudo-terminal: the test types on the master side.
struct Pty {
  int master = -1;
  std::string slaveName;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slaveName = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  int OpenSlave(bool controlling = false) const {
    return open(slaveName.c_str(), O_RDWR | (controlling ? 0 : O_NOCTTY));
  }
  void Type(const std::string& bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

bool WaitForKey(HostKeyboard& keyboard) {
  for (int i = 0; i < 1000; ++i) {
    if (keyboard.KeyWaiting()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<int> ReadKeys(HostKeyboard& keyboard, int count) {
  std::vector<int> keys;
  for (int i = 0; i < count; ++i) keys.push_back(keyboard.ReadKey());
  return keys;
}

TEST(HostKeyboardTest, PipedInputInOrderLineEndsAreEnter) {
  Pipe input;
  input.Send(std::string("ab\r\ncd\nx\r\0S\x1b[3~", 15));
  input.CloseWrite();
  HostKeyboard keyboard(input.read);
  EXPECT_FALSE(keyboard.IsTerminal());
  EXPECT_TRUE(keyboard.KeyWaiting());
  keyboard.DiscardWaiting();  // piped input is never thrown away
  EXPECT_EQ(ReadKeys(keyboard, 15),
            (std::vector<int>{'a', 'b', 13, 'c', 'd', 13, 'x', 13, 0, 'S', 27, '[', '3', '~', 27}));
  EXPECT_TRUE(keyboard.AtEnd());
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.ReadKey(), 27);
  EXPECT_EQ(keyboard.ReadKey(), 27);
}

TEST(HostKeyboardTest, LineFeedAfterReturnIsNoKey) {
  Pipe input;
  input.Send("y\r");
  HostKeyboard keyboard(input.read);
  EXPECT_EQ(keyboard.ReadKey(), 'y');
  EXPECT_EQ(keyboard.ReadKey(), 13);
  EXPECT_FALSE(keyboard.AtEnd());
  EXPECT_FALSE(keyboard.KeyWaiting());
  input.Send("\n");
  input.CloseWrite();
  // Only the rest of the CR LF pair was left: no key waits, input has ended.
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_TRUE(keyboard.AtEnd());
  EXPECT_EQ(keyboard.ReadKey(), 27);
}

TEST(HostKeyboardTest, TerminalRawModeKeysAndRestore) {
  Pty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  int slave = pty.OpenSlave();
  ASSERT_GE(slave, 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  {
    HostKeyboard keyboard(slave);
    ASSERT_TRUE(keyboard.IsTerminal());
    struct termios raw {};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
    EXPECT_FALSE(keyboard.KeyWaiting());

    struct Case {
      std::string typed;
      std::vector<int> keys;
    };
    const Case cases[] = {
        {"\x1b[3~", {0, 83}}, {"\x1b[A", {0, 72}}, {"\x1bOB", {0, 80}},    {"\x1b[1;5C", {0, 77}},
        {"\x1b[H", {0, 71}},  {"\x1bOP", {0, 59}}, {"\x1b[24~", {0, 134}}, {"\x1b[99~", {0, 0}},
        {"\x1b[[A", {0, 59}}, {"\r", {13}},        {"\n", {13}},           {"\x7f", {8}},
        {"\x1bx", {27, 'x'}}, {"q", {'q'}},
    };
    for (const Case& c : cases) {
      pty.Type(c.typed);
      ASSERT_TRUE(WaitForKey(keyboard)) << c.typed;
      EXPECT_EQ(ReadKeys(keyboard, static_cast<int>(c.keys.size())), c.keys) << c.typed.substr(1);
      EXPECT_FALSE(keyboard.KeyWaiting()) << c.typed.substr(1);
    }
    // A lone Esc, with nothing after it, is Esc.
    pty.Type("\x1b");
    ASSERT_TRUE(WaitForKey(keyboard));
    EXPECT_EQ(keyboard.ReadKey(), 27);

    // Keys typed ahead can be thrown away.
    pty.Type("abc");
    ASSERT_TRUE(WaitForKey(keyboard));
    keyboard.DiscardWaiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(keyboard.KeyWaiting());

    // With the break check off Ctrl-C is an ordinary key.
    keyboard.SetBreakCheck(false);
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_cc[VINTR], _POSIX_VDISABLE);
    pty.Type("\x03");
    ASSERT_TRUE(WaitForKey(keyboard));
    EXPECT_EQ(keyboard.ReadKey(), 3);
    keyboard.SetBreakCheck(true);
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_cc[VINTR], before.c_cc[VINTR]);
  }
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  close(slave);
}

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

TEST(HostKeyboardTest, TerminalRestoredAfterExit) {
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

TEST(HostKeyboardTest, CtrlCEndsTheRunAndRestoresTheTerminal) {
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

TEST(HostKeyboardTest, TerminationSignalRestoresTheTerminal) {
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

TEST(HostKeyboardTest, BrokenPipeOnOutputRestoresTheTerminal) {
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

TEST(HostKeyboardTest, ChildRunsOnTheTerminalAsTheUserHadIt) {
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

TEST(HostKeyboardTest, CtrlCIsAKeyWhileTheBreakCheckIsOff) {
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

// The screen model drawn by a renderer into a pipe.
struct DrawnScreen {
  Pipe output;
  std::unique_ptr<pc::ScreenRenderer> renderer;
  pc::TextScreen screen;
  explicit DrawnScreen(bool terminal) {
    renderer = pc::MakeScreenRenderer(output.write, terminal);
    screen.SetRenderer(renderer.get());
  }
  std::string Finish() {
    screen.SetRenderer(nullptr);
    renderer.reset();
    return output.Drain();
  }
};

TEST(PlainScreenTest, PipedScreenGivesTheLinesWritten) {
  DrawnScreen drawn(false);
  pc::TextScreen& screen = drawn.screen;
  screen.Write("Hello\r\n");
  screen.Write("World");
  screen.Write(" again\r\n\r\n");
  screen.Write("Do you wish to proceed ? (y/n)");
  screen.Write(" [");
  screen.Write("Yes");
  screen.Write("]\r\n");
  screen.Write("A:\\ONE.EXE is ok.");
  screen.Write("\r");
  screen.Write("A:\\TWO.EXE");
  screen.ClearEol();
  screen.Write(" has been changed !!!\r\n");
  screen.Write("Last");
  EXPECT_EQ(drawn.Finish(),
            "Hello\nWorld again\n\nDo you wish to proceed ? (y/n) [Yes]\n"
            "A:\\ONE.EXE is ok.\nA:\\TWO.EXE has been changed !!!\nLast\n");
}

TEST(PlainScreenTest, EmptyLinesAfterAClearStayInTheLog) {
  DrawnScreen drawn(false);
  pc::TextScreen& screen = drawn.screen;
  screen.ClearScreen();
  screen.Write("\r\n");
  screen.Write("BANNER\r\n\r\n");
  screen.Write("Next\r\n");
  EXPECT_EQ(drawn.Finish(), "\nBANNER\n\nNext\n");
}

TEST(PlainScreenTest, EmptyLinesAroundTheTextStayInTheLog) {
  // A usage text on a screen that was not cleared: an empty line, the
  // banner, ..., an empty line at the end.
  DrawnScreen drawn(false);
  drawn.screen.Write("\r\n");
  drawn.screen.Write("BANNER\r\n\r\nLast\r\n");
  drawn.screen.Write("\r\n");
  EXPECT_EQ(drawn.Finish(), "\nBANNER\n\nLast\n\n");

  // Settled for other output (a message, or the end while the program
  // waits): the empty lines come first, and none is written twice.
  DrawnScreen settled(false);
  settled.screen.Write("One\r\n\r\n");
  pc::SettleScreen();
  const std::string message = "message\n";
  ASSERT_EQ(write(settled.output.write, message.data(), message.size()),
            static_cast<ssize_t>(message.size()));
  settled.screen.Write("Two\r\n");
  EXPECT_EQ(settled.Finish(), "One\n\nmessage\nTwo\n");

  // Settled, flushed and settled again at the end of the run (the forced
  // restart's flush, then the program's own): the last empty line once.
  DrawnScreen ended(false);
  ended.screen.Write("Last\r\n\r\n");
  ended.screen.Flush();
  pc::SettleScreen();
  ended.screen.Flush();
  pc::SettleScreen();
  EXPECT_EQ(ended.Finish(), "Last\n\n");
}

TEST(PlainScreenTest, EachValueDrawnInPlaceGetsALine) {
  // A percentage redrawn in place, by backspaces or by moving the cursor,
  // the same value drawn more than once among them.
  for (bool backspaces : {true, false}) {
    DrawnScreen drawn(false);
    pc::TextScreen& screen = drawn.screen;
    screen.Write("Analysing disk ...   0%");
    for (int percent : {0, 0, 8, 8, 16, 100}) {
      char field[8];
      std::snprintf(field, sizeof field, "%4d%%", percent);
      if (backspaces) {
        screen.Write(std::string("\b\b\b\b\b") + field);
      } else {
        screen.GotoXY(19, 1);
        screen.Write(field);
      }
    }
    screen.Write(" Finished.\r\n");
    screen.Write("Next\r\n");
    EXPECT_EQ(drawn.Finish(),
              "Analysing disk ...   0%\nAnalysing disk ...   8%\nAnalysing disk ...  16%\n"
              "Analysing disk ... 100% Finished.\nNext\n")
        << backspaces;
  }
}

TEST(PlainScreenTest, TakenBackTypingLogsTypedAndFinal) {
  // Taken back by backspace and erase to the line's end, or by rubbing out
  // ("\b \b"), then typed again, more than once.
  DrawnScreen drawn(false);
  pc::TextScreen& screen = drawn.screen;
  screen.Write("Keyword: ");
  screen.Write("***");
  screen.Write("\b");
  screen.ClearEol();
  screen.Write("**\r\n");
  screen.Write("Enter File Name ==> ");
  for (const char* key : {"A", "B", "\b \b", "C", "D", "\b \b", "\b \b", "E"}) screen.Write(key);
  screen.Write("\r\n");
  screen.Write("Done.\r\n");
  EXPECT_EQ(drawn.Finish(),
            "Keyword: ***\nKeyword: ****\n"
            "Enter File Name ==> AB\nEnter File Name ==> AE\nDone.\n");
}

TEST(PlainScreenTest, FinalStateOfALineIsWrittenAtExitToo) {
  Pipe output;
  auto renderer = pc::MakeScreenRenderer(output.write, false);
  pc::TextScreen screen;
  screen.SetRenderer(renderer.get());
  screen.Write("Count 1");
  screen.GotoXY(7, 1);
  screen.Write("9");
  pc::RestoreTerminal();  // as at an exit or a signal
  fcntl(output.read, F_SETFL, O_NONBLOCK);
  char buffer[256];
  ssize_t got = read(output.read, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "Count 1\nCount 9\n");
  screen.SetRenderer(nullptr);
  renderer.reset();
  EXPECT_EQ(output.Drain(), "");  // nothing twice
}

TEST(PlainScreenTest, ScrollingAndWrappingKeepLineOrder) {
  DrawnScreen drawn(false);
  pc::TextScreen& screen = drawn.screen;
  screen.SetAttribute(0x17);
  screen.Window(3, 3, 78, 23);
  screen.ClearScreen();
  std::string expected;
  for (int i = 1; i <= 40; ++i) {
    std::string line = "Line " + std::to_string(i);
    screen.Write(line + "\r\n");
    expected += line + "\n";
  }
  const std::string wide(100, 'w');
  screen.Write(wide + "\r\n");
  expected += wide.substr(0, 76) + "\n" + wide.substr(76) + "\n";
  screen.ClearScreen();
  screen.Write("After clear\r\n");
  expected += "After clear\n";
  std::string out = drawn.Finish();
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(PlainScreenTest, SettledLogGoesOnWithoutGapsOrJoins) {
  // A message or a child program writes on the same descriptor between
  // drawings: it comes out on a line of its own, and no blank line follows.
  DrawnScreen drawn(false);
  pc::TextScreen& screen = drawn.screen;
  auto other = [&](const std::string& text) {
    pc::SettleScreen();
    ASSERT_EQ(write(drawn.output.write, text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
  };
  screen.Write("Prompt: ");
  other("message one\n");
  screen.Write("\r\nNext line\r\n");
  other("message two\n");
  screen.Write("Count 1");
  screen.GotoXY(7, 3);
  screen.Write("9");
  other("message three\n");
  screen.Write(" more");
  screen.Write("\r\nLast");
  EXPECT_EQ(drawn.Finish(),
            "Prompt: \nmessage one\nNext line\nmessage two\nCount 1\nCount 9\n"
            "message three\n more\nLast\n");
}

TEST(PlainScreenTest, CursorVisitingRowsLeavesNoBlankLines) {
  // A directory shown on one row, the window below it cleared row by row,
  // the cursor back, and the next directory written over it.
  DrawnScreen drawn(false);
  pc::TextScreen& screen = drawn.screen;
  screen.Window(3, 3, 78, 23);
  screen.ClearScreen();
  screen.Write("Searching:\r\n\r\n");
  for (const char* directory : {"C:\\", "C:\\DOS", "C:\\SUB"}) {
    const int x = screen.WhereX(), y = screen.WhereY();
    screen.Write(directory);
    for (int row = y + 1; row <= 21; ++row) {
      screen.GotoXY(1, row);
      screen.ClearEol();
    }
    screen.GotoXY(x, y);
  }
  screen.Write("\r\n\r\nDone.\r\n");
  EXPECT_EQ(drawn.Finish(), "Searching:\n\nC:\\\nC:\\DOS\nC:\\SUB\n\nDone.\n");
}

// A small ANSI terminal of 25 rows: enough to replay what the renderer
// draws and compare the result with the model.
class ReplayTerminal {
 public:
  explicit ReplayTerminal(const std::string& stream) {
    rows_.assign(25, std::string(80, '.'));
    size_t i = 0;
    while (i < stream.size()) {
      char c = stream[i];
      if (c == '\x1b' && i + 1 < stream.size() && stream[i + 1] == 'D') {
        Index();
        i += 2;
      } else if (c == '\x1b' && i + 1 < stream.size() && stream[i + 1] == '[') {
        size_t end = i + 2;
        while (end < stream.size() && !(stream[end] >= 0x40 && stream[end] <= 0x7E)) ++end;
        Control(stream.substr(i + 2, end - i - 2), stream[end]);
        i = end + 1;
      } else if (c == '\r') {
        column_ = 1;
        ++i;
      } else if (c == '\n') {
        Index();
        ++i;
      } else {
        if (column_ <= 80) rows_[row_ - 1][column_ - 1] = c;
        ++column_;
        ++i;
      }
    }
  }
  const std::string& Row(int row) const { return rows_[row - 1]; }
  int CursorRow() const { return row_; }

 private:
  void Index() {
    if (row_ == bottom_) {
      rows_.erase(rows_.begin() + top_ - 1);
      rows_.insert(rows_.begin() + bottom_ - 1, std::string(80, ' '));
    } else if (row_ < 25) {
      ++row_;
    }
  }
  void Control(const std::string& parameters, char final) {
    int first = 0, second = 0;
    sscanf(parameters.c_str(), "%d;%d", &first, &second);
    if (final == 'H') {
      row_ = first;
      column_ = second;
    } else if (final == 'r') {
      top_ = parameters.empty() ? 1 : first;
      bottom_ = parameters.empty() ? 25 : second;
      row_ = column_ = 1;
    } else if (final == 'J') {
      for (int row = row_; row <= 25; ++row) rows_[row - 1] = std::string(80, '.');
    }
  }
  std::vector<std::string> rows_;
  int row_ = 1, column_ = 1, top_ = 1, bottom_ = 25;
};

TEST(TerminalScreenTest, DrawingMatchesModelAndStaysAfterExit) {
  for (bool fullWidth : {false, true}) {
    DrawnScreen drawn(true);
    pc::TextScreen& screen = drawn.screen;
    screen.SetAttribute(0x17);
    if (fullWidth) {
      screen.Window(1, 5, 80, 12);
    } else {
      screen.Window(3, 3, 78, 23);
    }
    screen.ClearScreen();
    for (int i = 1; i <= 30; ++i) screen.Write("Line " + std::to_string(i) + "\r\n");
    screen.SetAttribute(0x1F);
    screen.Write("bright");
    const int cursorRow = screen.WindowTop() + screen.WhereY() - 1;
    std::string model[26];
    for (int row = 1; row <= 25; ++row) model[row] = screen.RowText(row);
    std::string out = drawn.Finish();

    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);  // no alternate screen
    EXPECT_NE(out.find("\x1b[0;37;44m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[0;97;44mbright"), std::string::npos);
    const std::string exitText = "\x1b[0m\x1b[" + std::to_string(cursorRow) + ";1H\r\n\x1b[J";
    ASSERT_GE(out.size(), exitText.size());
    EXPECT_EQ(out.substr(out.size() - exitText.size()), exitText);

    ReplayTerminal replay(out.substr(0, out.size() - exitText.size()));
    for (int row = 1; row <= 25; ++row) {
      std::string expected = model[row];
      for (int column = 0; column < 80; ++column) {
        bool drawnCell = row >= screen.WindowTop() && row <= screen.WindowBottom() &&
                         column + 1 >= screen.WindowLeft() && column + 1 <= screen.WindowRight();
        if (!drawnCell) expected[column] = '.';
      }
      EXPECT_EQ(replay.Row(row), expected) << "row " << row << (fullWidth ? " full" : " window");
    }
  }
}

TEST(TerminalScreenTest, FirstDrawingScrollsLinesToHistory) {
  // What earlier commands printed on a 30-row terminal is scrolled up, not
  // overwritten by the screen drawn from the top row.
  Pty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  int slave = pty.OpenSlave();
  ASSERT_GE(slave, 0);
  struct winsize size {};
  size.ws_row = 30;
  size.ws_col = 80;
  ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
  struct termios mode {};
  tcgetattr(slave, &mode);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes as written
  tcsetattr(slave, TCSANOW, &mode);
  {
    auto renderer = pc::MakeScreenRenderer(slave, true);
    pc::TextScreen screen;
    screen.SetRenderer(renderer.get());
    screen.ClearScreen();
    screen.Write("Top line");
    screen.SetRenderer(nullptr);
  }
  close(slave);
  std::string out;
  char buffer[4096];
  for (;;) {
    struct pollfd ready {};
    ready.fd = pty.master;
    ready.events = POLLIN;
    if (poll(&ready, 1, 200) <= 0) break;
    ssize_t got = read(pty.master, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_EQ(out.substr(0, 30), std::string(29, '\n') + "\x1b");
  EXPECT_EQ(out.find('\n', 29), out.find("\r\n") + 1);  // none until the exit
  EXPECT_NE(out.find("Top line"), std::string::npos);
}

TEST(TerminalScreenTest, RestoreWritesTheExitTextOnce) {
  Pipe output;
  auto renderer = pc::MakeScreenRenderer(output.write, true);
  renderer->Text(1, 3, "x", 7);
  pc::RestoreTerminal();
  pc::RestoreTerminal();
  renderer.reset();
  std::string out = output.Drain();
  const std::string exitText = "\x1b[0m\x1b[3;1H\r\n\x1b[J";
  EXPECT_EQ(out, "\x1b[3;1H\x1b[0;37;40mx" + exitText);
}

TEST(TerminalScreenTest, PcCharactersAreShownAsUnicode) {
  for (bool terminal : {false, true}) {
    Pipe output;
    auto renderer = pc::MakeScreenRenderer(output.write, terminal);
    renderer->Text(1, 1, "\xC4\xB3\x82", 7);
    renderer.reset();
    EXPECT_NE(output.Drain().find("\u2500\u2502\u00E9"), std::string::npos) << terminal;
  }
}

}  // namespace
