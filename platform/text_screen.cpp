// The text-screen model. Coordinates inside are 1-based; the cursor is kept
// relative to the window, as the screen driver reports it.
#include "platform/text_screen.h"

namespace pc {

// Updates the grid of character cells first and then passes the change to the renderer if one is
// set, so the model works without any drawing. Window bounds are screen positions while the cursor
// counts from the window's corner, so a cell is found by adding the two and taking off one. Write
// gathers plain characters into runs and leaves row changes and scrolling to NewLine.
TextScreen::TextScreen() = default;

void TextScreen::SetRenderer(ScreenRenderer* renderer) { renderer_ = renderer; }

void TextScreen::Window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || left > right || top > bottom || right > kScreenColumns ||
      bottom > kScreenRows)
    return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cursorX_ = 1;
  cursorY_ = 1;
  if (renderer_) renderer_->Cursor(left_, top_);
}

void TextScreen::ClearScreen() {
  // Cells are stored row after row from index 0, so column 5 of row 2 is cell 1 * 80 + 4 = 84.
  for (int row = top_; row <= bottom_; ++row)
    for (int column = left_; column <= right_; ++column)
      cells_[(row - 1) * kScreenColumns + column - 1] = ScreenCell{' ', attr_};
  cursorX_ = 1;
  cursorY_ = 1;
  if (renderer_) {
    renderer_->Clear(left_, top_, right_, bottom_, attr_);
    renderer_->Cursor(left_, top_);
  }
}

void TextScreen::ClearEol() {
  const int row = top_ + cursorY_ - 1;
  const int from = left_ + cursorX_ - 1;
  for (int column = from; column <= right_; ++column)
    cells_[(row - 1) * kScreenColumns + column - 1] = ScreenCell{' ', attr_};
  if (renderer_) {
    renderer_->Clear(from, row, right_, row, attr_);
    renderer_->Cursor(from, row);
  }
}

void TextScreen::GotoXY(int column, int row) {
  // A position outside the window is ignored, as the screen driver does.
  if (column < 1 || row < 1 || column > right_ - left_ + 1 || row > bottom_ - top_ + 1) return;
  cursorX_ = column;
  cursorY_ = row;
  if (renderer_) renderer_->Cursor(left_ + cursorX_ - 1, top_ + cursorY_ - 1);
}

// Keeps the column, so a bare LF moves straight down. On the window's last row the cursor stays
// and the contents scroll instead. The renderer hears of the new cursor position at the end of
// Write.
void TextScreen::NewLine() {
  if (cursorY_ < bottom_ - top_ + 1) {
    ++cursorY_;
    return;
  }
  // Going from the top down copies a row before it is overwritten. A one-row window skips this
  // loop and is just blanked.
  for (int row = top_; row < bottom_; ++row)
    for (int column = left_; column <= right_; ++column)
      cells_[(row - 1) * kScreenColumns + column - 1] = cells_[row * kScreenColumns + column - 1];
  for (int column = left_; column <= right_; ++column)
    cells_[(bottom_ - 1) * kScreenColumns + column - 1] = ScreenCell{' ', attr_};
  if (renderer_) renderer_->ScrollUp(left_, top_, right_, bottom_, attr_);
}

void TextScreen::Write(std::string_view text) {
  const int width = right_ - left_ + 1;
  std::string run;  // characters written on the current row, not yet reported
  int runColumn = 0, runRow = 0;
  auto report = [&]() {
    if (!run.empty() && renderer_) renderer_->Text(runColumn, runRow, run, attr_);
    run.clear();
  };
  for (char c : text) {
    switch (c) {
      case '\r':
        report();
        cursorX_ = 1;
        break;
      case '\n':
        // The run must be drawn before a scroll, or it would land on a row whose contents have
        // already moved up.
        report();
        NewLine();
        break;
      case '\b':
        report();
        if (cursorX_ > 1) --cursorX_;
        break;
      case '\a':
        break;
      default: {
        const int column = left_ + cursorX_ - 1;
        const int row = top_ + cursorY_ - 1;
        if (run.empty()) {
          runColumn = column;
          runRow = row;
        }
        cells_[(row - 1) * kScreenColumns + column - 1] = ScreenCell{c, attr_};
        run.push_back(c);
        // Wrapping at once keeps cursorX_ within 1 to width; filling the bottom right cell
        // therefore scrolls immediately.
        if (++cursorX_ > width) {
          report();
          cursorX_ = 1;
          NewLine();
        }
      }
    }
  }
  report();
  if (renderer_) renderer_->Cursor(left_ + cursorX_ - 1, top_ + cursorY_ - 1);
}

void TextScreen::Flush() {
  if (renderer_) renderer_->Flush();
}

const ScreenCell& TextScreen::Cell(int column, int row) const {
  static const ScreenCell outside{};
  if (column < 1 || row < 1 || column > kScreenColumns || row > kScreenRows) return outside;
  return cells_[(row - 1) * kScreenColumns + column - 1];
}

std::string TextScreen::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column) text.push_back(Cell(column, row).ch);
  return text;
}

}  // namespace pc
