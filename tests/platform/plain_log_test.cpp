#include "platform/host/terminal/plain_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/host/terminal/host_screen.h"
#include "platform/host/terminal/terminal_state.h"
#include "platform/text_screen.h"
#include "tests/platform/terminal_test_support.h"

namespace {

using terminal_test::DrawnScreen;
using terminal_test::Pipe;

TEST(PlainLogTest, PipedScreenGivesTheLinesWritten) {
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

TEST(PlainLogTest, EmptyLinesAfterAClearStayInTheLog) {
  DrawnScreen drawn(false);
  pc::TextScreen& screen = drawn.screen;
  screen.ClearScreen();
  screen.Write("\r\n");
  screen.Write("BANNER\r\n\r\n");
  screen.Write("Next\r\n");
  EXPECT_EQ(drawn.Finish(), "\nBANNER\n\nNext\n");
}

TEST(PlainLogTest, EmptyLinesAroundTheTextStayInTheLog) {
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

TEST(PlainLogTest, EachValueDrawnInPlaceGetsALine) {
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

TEST(PlainLogTest, TakenBackTypingLogsTypedAndFinal) {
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

TEST(PlainLogTest, FinalStateOfALineIsWrittenAtExitToo) {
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

TEST(PlainLogTest, ScrollingAndWrappingKeepLineOrder) {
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

TEST(PlainLogTest, SettledLogGoesOnWithoutGapsOrJoins) {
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

TEST(PlainLogTest, CursorVisitingRowsLeavesNoBlankLines) {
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

}  // namespace
