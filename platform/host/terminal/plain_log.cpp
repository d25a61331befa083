// The text screen written to a file or pipe as a plain log.

#include "platform/host/terminal/plain_log.h"

#include <algorithm>
#include <string>

#include "platform/host/terminal/pc_characters.h"
#include "platform/host/terminal/terminal_state.h"

namespace pc {

namespace {

// The screen as a plain log, one line per screen line written, in order,
// without escape codes. Text that goes on where the line ended is written at
// once (so a prompt shows before its answer); text written on another row
// ends the line (each row passed downwards is a line end, so blank lines
// stay), a cursor that only moves writes nothing; text written again from
// the line's start column begins a new line (so each "is ok." result
// overwritten on the screen stays in the log). Text written over the middle
// of a line is not written as it happens: when the drawing leaves that row,
// the line's final state follows as a line of its own. Where such text puts
// other characters in place of characters the line showed (a percentage
// counting up), the line as it stood is logged first, unless the log shows
// it already, so each value drawn gets a line; erasing and filling blanks
// (a typed character taken back and typed again) log nothing in between.
// Clearing writes nothing; a scroll ends the line at the window's bottom.
class PlainLog : public ScreenRenderer {
 public:
  explicit PlainLog(int fd) : fd_(fd) { ClearLine(); }
  ~PlainLog() override {
    Begin();
    LeaveRow();
    Done();
    WriteExitTextOf(fd_);
  }

  void Text(int column, int row, std::string_view text, uint8_t) override {
    if (text.empty() || column < 1 || column > kScreenColumns) return;
    Begin();
    text = text.substr(0, static_cast<size_t>(kScreenColumns - column + 1));
    // The cursor starts on the screen's top row: the rows that line ends
    // passed before the first text are the log's first (blank) lines.
    if (row_ == 0) row_ = 1;
    if (row != row_) MoveTo(row);
    const int end = column + static_cast<int>(text.size());
    if (open_ && column <= lineStart_) {
      // The line written again from its start: a new log line.
      LeaveRow();
      LineEnds(1);
    }
    if (!open_) {
      lineStart_ = column;
      endColumn_ = column;
    }
    if (open_ && Replaces(column, text) && model_ != logged_) {
      out_ += FinalLine();
      logged_ = model_;
      dirty_ = false;
    }
    if (open_ && column < endColumn_) dirty_ = true;
    for (size_t i = 0; i < text.size(); ++i) model_[column + i] = text[i];
    if (!dirty_) {
      if (column > endColumn_) out_.append(static_cast<size_t>(column - endColumn_), ' ');
      for (char c : text) AppendPcCharacter(out_, c, true);
      for (size_t i = 0; i < text.size(); ++i) logged_[column + i] = text[i];
    }
    open_ = true;
    endedRows_ = 0;
    endColumn_ = std::max(endColumn_, end);
    Done();
  }

  void Clear(int left, int top, int right, int bottom, uint8_t) override {
    // A clear before anything was drawn puts the cursor at the top of what it
    // cleared: rows passed from there on are the log's first (blank) lines.
    if (row_ == 0) row_ = top;
    if (row_ < top || row_ > bottom) return;
    for (int column = std::max(left, 1); column <= std::min(right, kScreenColumns); ++column)
      model_[column] = ' ';
  }

  void ScrollUp(int, int top, int, int bottom, uint8_t) override {
    Begin();
    if (row_ == bottom) {
      LeaveRow();
      LineEnds(endedRows_ > 0 ? 0 : 1);
      endedRows_ = 0;
    } else if (row_ > top && row_ < bottom) {
      --row_;
    }
    Done();
  }

  // The cursor alone writes nothing: text written on another row ends the
  // line there. A cursor that only visits other rows (clearing the rest of a
  // window, say) and comes back leaves no blank lines in the log. Where it
  // rests at the end tells the empty lines written after the last text.
  void Cursor(int, int row) override {
    Begin();
    cursorRow_ = row;
    Done();
  }

  // After the exit text was written (a settle), a flush must not publish
  // its line ends once more.
  void Flush() override {
    Begin();
    Done();
  }

 private:
  // The drawing goes on at another row: downwards each row passed is a line
  // end (blank lines stay); upwards the line ends once.
  void MoveTo(int row) {
    LeaveRow();
    if (row > row_) {
      LineEnds(std::max(row - row_ - endedRows_, 0));
    } else if (open_) {
      LineEnds(1);
    }
    row_ = row;
    endedRows_ = 0;
  }

  // Whether text written at column puts another character in place of one
  // that the line shows (blanks are no characters shown).
  bool Replaces(int column, std::string_view text) const {
    for (size_t i = 0; i < text.size(); ++i) {
      const char before = model_[column + i];
      if (before != ' ' && text[i] != ' ' && text[i] != before) return true;
    }
    return false;
  }

  // Writes the final state of a line that was written over in its middle.
  void LeaveRow() {
    if (!dirty_) return;
    out_ += FinalLine();
    dirty_ = false;
  }

  std::string FinalLine() const {
    int last = endColumn_ - 1;
    while (last >= lineStart_ && model_[last] == ' ') --last;
    std::string line = "\n";
    for (int column = lineStart_; column <= last; ++column)
      AppendPcCharacter(line, model_[column], true);
    return line;
  }

  void LineEnds(int count) {
    out_.append(static_cast<size_t>(count), '\n');
    open_ = false;
    dirty_ = false;
    endColumn_ = 0;
    ClearLine();
  }

  void ClearLine() {
    model_.assign(kScreenColumns + 1, ' ');
    logged_ = model_;
  }

  // The exit text, once written, ended the open line.
  void Begin() {
    if (exitPending_ && !ExitTextPending()) {
      open_ = false;
      dirty_ = false;
      endColumn_ = 0;
      ClearLine();
      exitPending_ = false;
      endedRows_ += exitRows_;
    }
  }

  void Done() {
    if (!out_.empty()) {
      WriteAll(fd_, out_.data(), out_.size());
      out_.clear();
    }
    // The exit text ends the open line and holds the line ends of the rows
    // that the cursor has passed below it since (empty lines at the end).
    if (open_) {
      exitRows_ = std::max(cursorRow_ - row_, 1);
    } else {
      exitRows_ = row_ > 0 ? std::max(cursorRow_ - row_ - endedRows_, 0) : 0;
    }
    exitPending_ = exitRows_ > 0;
    SetExitText(fd_, (dirty_ ? FinalLine() : std::string()) +
                         std::string(static_cast<size_t>(exitRows_), '\n'));
  }

  int fd_;
  std::string out_;
  std::string model_;   // the current line as the screen shows it, by column
  std::string logged_;  // the current line as the log last showed it, by column
  int row_ = 0;         // the screen row the current log line is on; 0 before any text
  bool open_ = false;   // text was written on the current log line
  bool dirty_ = false;  // written over in the middle: its final state is still to come
  int lineStart_ = 0;   // the column the line started at
  int endColumn_ = 0;   // the column after the line's last character
  bool exitPending_ = false;
  // Line ends that the exit text wrote (the drawing was settled for other
  // output): the rows down that they already ended need none of their own.
  int endedRows_ = 0;
  int exitRows_ = 0;   // line ends the pending exit text holds
  int cursorRow_ = 1;  // the cursor's screen row, as last reported
};

}  // namespace

std::unique_ptr<ScreenRenderer> MakePlainLog(int fd) {
  InstallTerminalHooks();
  return std::make_unique<PlainLog>(fd);
}

}  // namespace pc
