// The text-screen model: windows, wrapping, control characters, scrolling
// inside the window, clearing, and what the renderer is told.
#include "platform/text_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::TextScreen;

// Replays every renderer call onto its own 80x25 grid, so a test can check
// that the renderer saw exactly what the model holds.
class GridRenderer : public pc::ScreenRenderer {
 public:
  // The grid starts blank, like a new TextScreen, so rows that no renderer call touches still
  // compare equal.
  GridRenderer() { grid.assign(25, std::string(80, ' ')); }
  std::vector<std::string> grid;
  int windowRight = 80;  // Text must never cross it
  bool crossed = false;
  int cursorColumn = 0, cursorRow = 0, flushes = 0;

  void Text(int column, int row, std::string_view text, uint8_t) override {
    // The last column of a run is column + size - 1: ten characters from column 11 end at 20,
    // which a right edge of 20 still allows. Nothing resets crossed, so a single overrun stays
    // visible to the final check.
    if (column + static_cast<int>(text.size()) - 1 > windowRight) crossed = true;
    // Columns and rows count from 1, strings from 0. A run past column 80 would lengthen the row,
    // so the comparison with RowText would fail too.
    grid[row - 1].replace(column - 1, text.size(), text);
  }
  void Clear(int left, int top, int right, int bottom, uint8_t) override {
    // Both bounds are inclusive, hence the + 1: columns 11 to 20 are ten cells from offset 10. The
    // attribute is dropped, so the grid checks characters only.
    for (int r = top; r <= bottom; ++r)
      grid[r - 1].replace(left - 1, right - left + 1, std::string(right - left + 1, ' '));
  }
  void ScrollUp(int left, int top, int right, int bottom, uint8_t attr) override {
    // Since r counts from 1, grid[r] is the row below row r. Going from the top down reads each
    // row before it is overwritten: for rows 6 to 8, 7 moves to 6, 8 moves to 7, and row 8 is then
    // cleared.
    for (int r = top; r < bottom; ++r)
      grid[r - 1].replace(left - 1, right - left + 1, grid[r].substr(left - 1, right - left + 1));
    Clear(left, bottom, right, bottom, attr);
  }
  void Cursor(int column, int row) override {
    cursorColumn = column;
    cursorRow = row;
  }
  void Flush() override { ++flushes; }
};

void ExpectRendererMatches(const TextScreen& screen, const GridRenderer& renderer) {
  for (int row = 1; row <= 25; ++row)
    EXPECT_EQ(renderer.grid[row - 1], screen.RowText(row)) << "row " << row;
  EXPECT_FALSE(renderer.crossed);
}

// Fills the whole screen with a letter per row, so damage outside a window
// shows.
void FillScreen(TextScreen& screen) {
  for (int row = 1; row <= 25; ++row) {
    screen.GotoXY(1, row);
    // Row 25 gets only 79 letters, because a character in the last cell would scroll the screen
    // and shift the rows already filled.
    screen.Write(std::string(row == 25 ? 79 : 80, static_cast<char>('a' + row - 1)));
  }
}

TEST(TextScreenTest, WrapsAtTheEdgeAndScrollsInsideWindow) {
  TextScreen screen;
  GridRenderer renderer;
  screen.SetRenderer(&renderer);
  FillScreen(screen);
  screen.Window(11, 6, 20, 8);
  // Narrowed only after FillScreen, whose rows rightly reach column 80 and would otherwise set
  // crossed for good.
  renderer.windowRight = 20;
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 1);
  screen.SetAttribute(0x17);
  screen.ClearScreen();
  screen.Write("0123456789ABCDE");  // 10 fit, 5 wrap
  EXPECT_EQ(screen.RowText(6).substr(10, 10), "0123456789");
  EXPECT_EQ(screen.RowText(7).substr(10, 10), "ABCDE     ");
  EXPECT_EQ(screen.WhereX(), 6);
  EXPECT_EQ(screen.WhereY(), 2);
  // The cursor is on window row 2, so the first line end reaches row 3 and the second finds no row
  // left. The scroll drops "0123456789" and moves the other two lines up.
  screen.Write("\r\nline3\r\nline4");  // the fourth line scrolls the window
  EXPECT_EQ(screen.RowText(6).substr(10, 10), "ABCDE     ");
  EXPECT_EQ(screen.RowText(7).substr(10, 10), "line3     ");
  EXPECT_EQ(screen.RowText(8).substr(10, 10), "line4     ");
  EXPECT_EQ(screen.Cell(11, 8).attr, 0x17);
  EXPECT_EQ(screen.Cell(16, 8).attr, 0x17);  // the new row is blank in the attribute
  for (int row : {6, 7, 8}) {
    EXPECT_EQ(screen.RowText(row).substr(0, 10), std::string(10, 'a' + row - 1));
    EXPECT_EQ(screen.RowText(row).substr(20), std::string(60, 'a' + row - 1));
  }
  EXPECT_EQ(screen.RowText(5), std::string(80, 'e'));
  EXPECT_EQ(screen.RowText(9), std::string(80, 'i'));
  EXPECT_EQ(screen.Cell(10, 6).attr, 7);
  ExpectRendererMatches(screen, renderer);
  // The renderer gets screen coordinates, while WhereX and WhereY count from the window's corner:
  // window column 6, row 3 is 11 + 6 - 1 = 16 and 6 + 3 - 1 = 8.
  EXPECT_EQ(renderer.cursorColumn, 16);
  EXPECT_EQ(renderer.cursorRow, 8);
}

TEST(TextScreenTest, ControlCharactersMoveTheCursor) {
  TextScreen screen;
  GridRenderer renderer;
  screen.SetRenderer(&renderer);
  screen.Write("abc\ndef");  // LF keeps the column
  EXPECT_EQ(screen.RowText(1).substr(0, 3), "abc");
  EXPECT_EQ(screen.RowText(2).substr(0, 6), "   def");
  screen.Write("\rX\b\bY\a");  // BS stops at the left edge; BEL shows nothing
  EXPECT_EQ(screen.RowText(2).substr(0, 6), "Y  def");
  EXPECT_EQ(screen.WhereX(), 2);
  screen.Write("\bZ");
  EXPECT_EQ(screen.RowText(2).substr(0, 6), "Z  def");
  ExpectRendererMatches(screen, renderer);
}

TEST(TextScreenTest, WritingTheLastCellOfTheScreenScrollsIt) {
  TextScreen screen;
  screen.Write("top");
  screen.GotoXY(1, 25);
  screen.Write(std::string(80, 'z'));
  EXPECT_EQ(screen.RowText(24), std::string(80, 'z'));
  EXPECT_EQ(screen.RowText(25), std::string(80, ' '));
  EXPECT_EQ(screen.RowText(1), std::string(80, ' '));  // "top" scrolled off
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 25);
}

TEST(TextScreenTest, InvalidWindowsAreIgnored) {
  struct Box {
    int left, top, right, bottom;
  };
  // Between them the boxes break each bound: left or top below 1, left beyond right, top beyond
  // bottom, right beyond 80, bottom beyond 25.
  const std::vector<Box> invalid = {{0, 3, 78, 23},  {3, 0, 78, 23},  {40, 3, 39, 23},
                                    {3, 20, 78, 19}, {3, 3, 81, 23},  {3, 3, 78, 26},
                                    {-5, 3, 78, 23}, {99, 99, 99, 99}};
  for (const Box& b : invalid) {
    TextScreen screen;
    // Neither the window nor the cursor is at its default, so a call that fell back to the full
    // screen or homed the cursor would show.
    screen.Window(3, 3, 78, 23);
    screen.GotoXY(5, 6);
    screen.Window(b.left, b.top, b.right, b.bottom);
    EXPECT_EQ(screen.WindowLeft(), 3);
    EXPECT_EQ(screen.WindowTop(), 3);
    EXPECT_EQ(screen.WindowRight(), 78);
    EXPECT_EQ(screen.WindowBottom(), 23);
    EXPECT_EQ(screen.WhereX(), 5);  // the cursor stays too
    EXPECT_EQ(screen.WhereY(), 6);
  }
  TextScreen full;
  full.Window(1, 1, 80, 25);
  full.Window(1, 1, 1, 1);  // the smallest window is valid
  EXPECT_EQ(full.WindowRight(), 1);
  full.Write("ab");
  EXPECT_EQ(full.Cell(1, 1).ch, ' ');  // each character scrolled out of the one-cell window
}

TEST(TextScreenTest, ClearsFillTheWindowWithTheAttribute) {
  TextScreen screen;
  GridRenderer renderer;
  screen.SetRenderer(&renderer);
  FillScreen(screen);
  screen.Window(3, 3, 78, 23);
  screen.SetAttribute(23);
  screen.ClearScreen();
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const bool inside = row >= 3 && row <= 23 && column >= 3 && column <= 78;
      // Comparing two booleans checks both directions: blank inside, not blank outside. The
      // exception is the corner cell that FillScreen leaves unwritten.
      EXPECT_EQ(screen.Cell(column, row).ch == ' ', inside || (row == 25 && column == 80));
      EXPECT_EQ(screen.Cell(column, row).attr, inside ? 23 : 7) << column << "," << row;
    }
  }
  screen.Write("keep this|drop");
  // Window column 10 holds the "|", screen column 12. ClearEol starts with the cursor's own cell
  // and stops at the window's edge, column 78, so 9 characters and 67 blanks fill the 76 columns.
  screen.GotoXY(10, 1);
  screen.SetAttribute(0x4F);
  screen.ClearEol();
  EXPECT_EQ(screen.RowText(3).substr(2, 76), "keep this" + std::string(67, ' '));
  EXPECT_EQ(screen.Cell(12, 3).attr, 0x4F);
  EXPECT_EQ(screen.Cell(78, 3).attr, 0x4F);
  EXPECT_EQ(screen.Cell(11, 3).attr, 23);
  EXPECT_EQ(screen.Cell(79, 3).ch, 'c');
  EXPECT_EQ(screen.WhereX(), 10);
  ExpectRendererMatches(screen, renderer);
  screen.Flush();
  // The count runs from the start of the test, so 1 also shows that no write or clear flushed by
  // itself.
  EXPECT_EQ(renderer.flushes, 1);
}

TEST(TextScreenTest, GotoOutsideTheWindowIsIgnored) {
  TextScreen screen;
  screen.Window(10, 10, 19, 12);
  screen.GotoXY(10, 3);
  // Each pair lies one step outside a side of the 10 by 3 window. Column 11 exists on the screen,
  // so the window's size must set the limit.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 1}, {11, 1}, {1, 4}, {1, 0}}) {
    screen.GotoXY(x, y);
    EXPECT_EQ(screen.WhereX(), 10);
    EXPECT_EQ(screen.WhereY(), 3);
  }
  screen.Write("x");  // the window's last cell: the window scrolls at once
  EXPECT_EQ(screen.Cell(19, 11).ch, 'x');
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 3);
  EXPECT_EQ(screen.Cell(0, 0).ch, ' ');  // outside the screen reads as a blank
  EXPECT_EQ(screen.VideoMode(), 3);
}

}  // namespace
