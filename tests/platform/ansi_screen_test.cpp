#include "platform/host/terminal/ansi_screen.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/terminal/host_screen.h"
#include "platform/host/terminal/terminal_state.h"
#include "platform/text_screen.h"
#include "tests/platform/terminal_test_support.h"

namespace {

using terminal_test::DrawnScreen;
using terminal_test::Pipe;
using terminal_test::Pty;

// A small ANSI terminal of 25 rows: enough to replay what the renderer
// draws and compare the result with the model.
class ReplayTerminal {
 public:
  // Cells start as '.', so one that was never drawn differs from one drawn as a space. Control
  // sequences with other final bytes, such as the colour codes ending in 'm', are consumed without
  // effect.
  explicit ReplayTerminal(const std::string& stream) {
    rows_.assign(25, std::string(80, '.'));
    size_t i = 0;
    while (i < stream.size()) {
      char c = stream[i];
      if (c == '\x1b' && i + 1 < stream.size() && stream[i + 1] == 'D') {
        Index();
        i += 2;
      } else if (c == '\x1b' && i + 1 < stream.size() && stream[i + 1] == '[') {
        // The sequence ends at its first byte from 0x40 to 0x7E: "\x1b[3;1H" gives parameters
        // "3;1" and final 'H'. If the stream stops early, stream[end] is the string's terminating
        // null, which Control ignores.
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
        // There is no wrapping: text past column 80 still advances the column but is not stored.
        if (column_ <= 80) rows_[row_ - 1][column_ - 1] = c;
        ++column_;
        ++i;
      }
    }
  }
  const std::string& Row(int row) const { return rows_[row - 1]; }
  int CursorRow() const { return row_; }

 private:
  // On the bottom margin only the region scrolls. With margins 5 and 12, row 5 is removed and a
  // row of spaces becomes row 12, leaving the rows outside in place.
  void Index() {
    if (row_ == bottom_) {
      rows_.erase(rows_.begin() + top_ - 1);
      rows_.insert(rows_.begin() + bottom_ - 1, std::string(80, ' '));
    } else if (row_ < 25) {
      ++row_;
    }
  }
  // Missing numbers stay 0, so 'H' must carry both its row and column. Setting margins also homes
  // the cursor, and 'J' puts whole rows back to '.', as if never drawn.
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
  // Positions and margins count from 1, as in the escape sequences, while rows_ is indexed from 0.
  int row_ = 1, column_ = 1, top_ = 1, bottom_ = 25;
};

TEST(AnsiScreenTest, DrawingMatchesModelAndStaysAfterExit) {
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
    // Thirty lines overflow both windows, which are 8 and 21 rows high, so each case scrolls.
    for (int i = 1; i <= 30; ++i) screen.Write("Line " + std::to_string(i) + "\r\n");
    screen.SetAttribute(0x1F);
    screen.Write("bright");
    // WhereY counts from the window's top: with top 5 and WhereY 8, the screen row is 12.
    const int cursorRow = screen.WindowTop() + screen.WhereY() - 1;
    std::string model[26];
    for (int row = 1; row <= 25; ++row) model[row] = screen.RowText(row);
    std::string out = drawn.Finish();

    EXPECT_EQ(out.find("\x1b[?1049h"), std::string::npos);  // no alternate screen
    // PC and ANSI colours number blue differently: background 1 in attribute 0x17 becomes 44.
    // Foreground 7 becomes 37, and bright 15 becomes 97.
    EXPECT_NE(out.find("\x1b[0;37;44m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[0;97;44mbright"), std::string::npos);
    const std::string exitText = "\x1b[0m\x1b[" + std::to_string(cursorRow) + ";1H\r\n\x1b[J";
    // Stops here on short output, because the size subtraction below would wrap around.
    ASSERT_GE(out.size(), exitText.size());
    EXPECT_EQ(out.substr(out.size() - exitText.size()), exitText);

    ReplayTerminal replay(out.substr(0, out.size() - exitText.size()));
    for (int row = 1; row <= 25; ++row) {
      std::string expected = model[row];
      for (int column = 0; column < 80; ++column) {
        // Cells outside the window must still hold '.', which shows that the renderer drew nothing
        // there.
        bool drawnCell = row >= screen.WindowTop() && row <= screen.WindowBottom() &&
                         column + 1 >= screen.WindowLeft() && column + 1 <= screen.WindowRight();
        if (!drawnCell) expected[column] = '.';
      }
      EXPECT_EQ(replay.Row(row), expected) << "row " << row << (fullWidth ? " full" : " window");
    }
  }
}

// What the screen sends to a terminal of the size given, as bytes (the
// terminal adds no CR to a line end), for a screen cleared and written on.
std::string DrawnOnTerminal(int columns, int rows, const std::string& programName = "") {
  Pty pty;
  EXPECT_FALSE(pty.slaveName.empty());
  int slave = pty.OpenSlave();
  EXPECT_GE(slave, 0);
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  EXPECT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
  struct termios mode {};
  tcgetattr(slave, &mode);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes as written
  tcsetattr(slave, TCSANOW, &mode);
  {
    auto renderer = pc::MakeScreenRenderer(slave, true, programName);
    pc::TextScreen screen;
    screen.SetRenderer(renderer.get());
    screen.ClearScreen();
    screen.Write("Top line");
    screen.Write("\r\nSecond line");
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
  return out;
}

TEST(AnsiScreenTest, FirstDrawingScrollsLinesToHistory) {
  // What earlier commands printed on a 30-row terminal is scrolled up, not
  // overwritten by the screen drawn from the top row.
  const std::string out = DrawnOnTerminal(80, 30);
  EXPECT_EQ(out.substr(0, 30), std::string(29, '\n') + "\x1b");
  EXPECT_EQ(out.find('\n', 29), out.find("\r\n") + 1);  // none until the exit
  EXPECT_NE(out.find("Top line"), std::string::npos);
}

TEST(AnsiScreenTest, TerminalSmallerThanTheScreenIsToldOnce) {
  struct Case {
    int columns, rows;
    const char* notice;  // before the first drawing; empty for none
  };
  const Case cases[] = {
      {80, 25, ""},
      {132, 50, ""},
      {60, 30, "60 columns and 30 rows"},
      {80, 24, "80 columns and 24 rows"},
  };
  for (const Case& c : cases) {
    const std::string out = DrawnOnTerminal(c.columns, c.rows, "zendrel");
    const std::string tail = ", less than the 80 by 25 of the screen: part of it will not show\r\n";
    if (*c.notice == '\0') {
      EXPECT_EQ(out.find("the terminal has"), std::string::npos) << out;
      continue;
    }
    EXPECT_EQ(out.rfind(std::string("zendrel: the terminal has ") + c.notice + tail, 0), 0u) << out;
    EXPECT_EQ(out.find("the terminal has", 10), std::string::npos) << "once";
  }
}

// Comparing the entire output means that a second exit text, from the repeated call or from the
// destructor, would fail the test. The exit row is 3 because the text was drawn there.
TEST(AnsiScreenTest, RestoreWritesTheExitTextOnce) {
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

// The bytes are code page 437: 0xC4 and 0xB3 are line-drawing characters and 0x82 is an accented
// e. The translation must happen with the terminal flag on or off.
TEST(AnsiScreenTest, PcCharactersAreShownAsUnicode) {
  for (bool terminal : {false, true}) {
    Pipe output;
    auto renderer = pc::MakeScreenRenderer(output.write, terminal);
    renderer->Text(1, 1, "\xC4\xB3\x82", 7);
    renderer.reset();
    EXPECT_NE(output.Drain().find("\u2500\u2502\u00E9"), std::string::npos) << terminal;
  }
}

}  // namespace
