// The 80 by 25 text screen model: window, attribute, cursor, scrolling inside
// the window and line clearing. The same model serves the host (drawn by a
// renderer on standard error) and the tests (read back cell by cell).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pc {

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

struct ScreenCell {
  char ch = ' ';
  uint8_t attr = 7;
};

// Told about every change, so the host can draw it.
class ScreenRenderer {
 public:
  virtual ~ScreenRenderer() = default;
  // Text written at a screen position (1-based column and row) with an
  // attribute; never crosses the window's right edge.
  virtual void Text(int column, int row, std::string_view text, uint8_t attr) = 0;
  // A rectangle cleared (filled with blanks of the attribute).
  virtual void Clear(int left, int top, int right, int bottom, uint8_t attr) = 0;
  // The rectangle's rows moved up by one; the last row then cleared.
  virtual void ScrollUp(int left, int top, int right, int bottom, uint8_t attr) = 0;
  // Cursor moved to a screen position.
  virtual void Cursor(int column, int row) = 0;
  virtual void Flush() = 0;
};

class TextScreen {
 public:
  TextScreen();
  void SetRenderer(ScreenRenderer* renderer);  // not owned; may be null

  // BIOS video mode (INT 10h AH=0Fh); 3 unless set.
  int VideoMode() const { return videoMode_; }
  void SetVideoMode(int mode) { videoMode_ = mode; }

  void SetAttribute(uint8_t attr) { attr_ = attr; }
  uint8_t Attribute() const { return attr_; }
  // Opens a window (1-based screen coordinates, inclusive). A window whose
  // left exceeds its right, top exceeds its bottom, left or top is below 1,
  // or that does not fit on the screen is ignored. The cursor goes home.
  void Window(int left, int top, int right, int bottom);
  int WindowLeft() const { return left_; }
  int WindowTop() const { return top_; }
  int WindowRight() const { return right_; }
  int WindowBottom() const { return bottom_; }

  void ClearScreen();  // the window, with the attribute; cursor home
  void ClearEol();     // from the cursor to the window's right edge
  // Cursor inside the window, 1-based.
  void GotoXY(int column, int row);
  int WhereX() const { return cursorX_; }
  int WhereY() const { return cursorY_; }
  // Writes text at the cursor: CR to the window's left edge, LF down one
  // row (scrolling at the bottom), BS one column back, BEL ignored; text
  // wraps at the window's right edge.
  void Write(std::string_view text);
  void Flush();

  const ScreenCell& Cell(int column, int row) const;  // 1-based screen position
  std::string RowText(int row) const;                 // 80 characters

 private:
  void NewLine();
  int videoMode_ = 3;
  uint8_t attr_ = 7;
  int left_ = 1, top_ = 1, right_ = kScreenColumns, bottom_ = kScreenRows;
  int cursorX_ = 1, cursorY_ = 1;  // window-relative
  std::array<ScreenCell, kScreenColumns * kScreenRows> cells_{};
  ScreenRenderer* renderer_ = nullptr;
};

}  // namespace pc
