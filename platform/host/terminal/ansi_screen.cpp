// The text screen drawn on a terminal with ANSI sequences.

#include "platform/host/terminal/ansi_screen.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/host/terminal/pc_characters.h"
#include "platform/host/terminal/terminal_state.h"

namespace pc {

namespace {

// ANSI drawing of the screen model. A copy of the cells lets scrolled
// windows be drawn again when the terminal cannot scroll part of a row.
class AnsiScreen : public ScreenRenderer {
 public:
  AnsiScreen(int fd, const std::string& programName) : fd_(fd), programName_(programName) {
    for (auto& row : cells_) row.fill(ScreenCell{});
  }
  ~AnsiScreen() override { WriteExitTextOf(fd_); }

  void Text(int column, int row, std::string_view text, uint8_t attr) override {
    if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return;
    Begin();
    text = text.substr(0, static_cast<size_t>(kScreenColumns - column + 1));
    for (size_t i = 0; i < text.size(); ++i)
      cells_[row - 1][column - 1 + i] = ScreenCell{text[i], attr};
    Move(column, row);
    Attribute(attr);
    for (char c : text) AppendPcCharacter(out_, c, false);
    cursorColumn_ += static_cast<int>(text.size());
    if (cursorColumn_ > kScreenColumns) cursorKnown_ = false;  // the terminal may have wrapped
    Done();
  }

  void Clear(int left, int top, int right, int bottom, uint8_t attr) override {
    if (!Clip(left, top, right, bottom)) return;
    Begin();
    for (int row = top; row <= bottom; ++row) {
      for (int column = left; column <= right; ++column)
        cells_[row - 1][column - 1] = ScreenCell{' ', attr};
      Move(left, row);
      Attribute(attr);
      out_.append(static_cast<size_t>(right - left + 1), ' ');
      cursorColumn_ += right - left + 1;
      if (cursorColumn_ > kScreenColumns) cursorKnown_ = false;
    }
    Done();
  }

  void ScrollUp(int left, int top, int right, int bottom, uint8_t attr) override {
    if (!Clip(left, top, right, bottom)) return;
    Begin();
    for (int row = top; row < bottom; ++row)
      for (int column = left; column <= right; ++column)
        cells_[row - 1][column - 1] = cells_[row][column - 1];
    for (int column = left; column <= right; ++column)
      cells_[bottom - 1][column - 1] = ScreenCell{' ', attr};
    if (left == 1 && right == kScreenColumns) {
      // Whole rows: let the terminal scroll them inside a scrolling region.
      out_ += "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
      out_ += "\x1b[" + std::to_string(bottom) +
              ";1H\x1b"
              "D\x1b[r";
      cursorKnown_ = false;
      DrawRows(left, bottom, right, bottom);
    } else {
      DrawRows(left, top, right, bottom);
    }
    Done();
  }

  void Cursor(int column, int row) override {
    if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return;
    Begin();
    Move(column, row);
    lastCursorRow_ = row;
    Done();
  }

  void Flush() override { Done(); }

 private:
  static bool Clip(int& left, int& top, int& right, int& bottom) {
    left = std::max(left, 1);
    top = std::max(top, 1);
    right = std::min(right, kScreenColumns);
    bottom = std::min(bottom, kScreenRows);
    return left <= right && top <= bottom;
  }

  // After the exit text was written (the terminal restored), the cursor and
  // colours on the terminal are no longer what was last drawn.
  // Before the first drawing, the terminal's visible lines are scrolled up
  // into its history (as many line ends as it has rows, less one): the
  // screen is drawn by absolute position from its top row and would
  // otherwise overwrite what the user's earlier commands printed there.
  void Begin() {
    if (drawn_ && !ExitTextPending()) {
      cursorKnown_ = false;
      attr_ = 0xFF;
    }
    if (!drawn_) {
      struct winsize size {};
      if (ioctl(fd_, TIOCGWINSZ, &size) == 0) {
        // A terminal too small for the screen is told once, before the
        // first drawing, so that the line stays above it.
        if (size.ws_col > 0 && (size.ws_col < kScreenColumns || size.ws_row < kScreenRows))
          out_ += (programName_.empty() ? "" : programName_ + ": ") + "the terminal has " +
                  std::to_string(size.ws_col) + " columns and " + std::to_string(size.ws_row) +
                  " rows, less than the 80 by 25 of the screen: part of it will not show\r\n";
        if (size.ws_row > 1) out_.append(static_cast<size_t>(size.ws_row - 1), '\n');
      }
    }
    drawn_ = true;
  }

  void DrawRows(int left, int top, int right, int bottom) {
    for (int row = top; row <= bottom; ++row) {
      Move(left, row);
      for (int column = left; column <= right; ++column) {
        const ScreenCell& cell = cells_[row - 1][column - 1];
        Attribute(cell.attr);
        AppendPcCharacter(out_, cell.ch, false);
      }
      cursorColumn_ += right - left + 1;
      if (cursorColumn_ > kScreenColumns) cursorKnown_ = false;
    }
  }

  void Move(int column, int row) {
    if (cursorKnown_ && column == cursorColumn_ && row == cursorRow_) return;
    out_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    cursorColumn_ = column;
    cursorRow_ = row;
    cursorKnown_ = true;
  }

  // Foreground from the low nibble, background from bits 4 to 6; the blink
  // bit is not shown.
  void Attribute(uint8_t attr) {
    attr &= 0x7F;
    if (attr == attr_) return;
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int foreground = kAnsi[attr & 7] + ((attr & 8) ? 90 : 30);
    int background = kAnsi[(attr >> 4) & 7] + 40;
    out_ += "\x1b[0;" + std::to_string(foreground) + ";" + std::to_string(background) + "m";
    attr_ = attr;
  }

  // Writes what was drawn and renews the exit text: default colours, the
  // cursor on the line after the last row that holds text (or the cursor),
  // the rest of the screen below erased.
  void Done() {
    if (out_.empty()) return;
    WriteAll(fd_, out_.data(), out_.size());
    out_.clear();
    int lastRow = lastCursorRow_;
    for (int row = kScreenRows; row > lastRow; --row) {
      bool blank = true;
      for (const ScreenCell& cell : cells_[row - 1]) blank = blank && cell.ch == ' ';
      if (!blank) {
        lastRow = row;
        break;
      }
    }
    if (lastRow < 1) lastRow = 1;
    SetExitText(fd_, "\x1b[0m\x1b[" + std::to_string(lastRow) + ";1H\r\n\x1b[J");
  }

  int fd_;
  std::string programName_;
  std::array<std::array<ScreenCell, kScreenColumns>, kScreenRows> cells_;
  std::string out_;
  bool cursorKnown_ = false;
  int cursorColumn_ = 0, cursorRow_ = 0;
  int lastCursorRow_ = 0;
  uint8_t attr_ = 0xFF;  // none set yet
  bool drawn_ = false;
};

}  // namespace

std::unique_ptr<ScreenRenderer> MakeAnsiScreen(int fd, const std::string& programName) {
  InstallTerminalHooks();
  return std::make_unique<AnsiScreen>(fd, programName);
}

}  // namespace pc
