// The keyboard on standard input and the text screen on standard error.
//
// Everything that must be undone when the process ends (the keyboard mode,
// the colours and the cursor position) is kept in one process-wide record
// that the exit hook and the signal handlers undo with async-signal-safe
// calls only (tcsetattr, write).

#include "platform/host_terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pc {

namespace {

constexpr int kEscapeWaitMs = 50;  // a lone Esc is one with nothing after it this soon

// What the process must put back, shared with the signal handlers.
struct TerminalState {
  int keyboardFd = -1;
  struct termios saved {};              // the terminal as it was found
  struct termios raw {};                // the mode the keyboard runs in
  volatile sig_atomic_t wantRaw = 0;    // a keyboard owns the terminal
  volatile sig_atomic_t rawActive = 0;  // the raw mode is set now
  volatile sig_atomic_t breakCheck = 1;
  int screenFd = -1;
  char exitText[512] = {};
  volatile sig_atomic_t exitLength = 0;  // bytes of exitText still to write
  bool hooksInstalled = false;
  bool interruptIgnoredAtStart = false;
};

TerminalState g;
void (*volatile g_fatalSignalCleanup)() = nullptr;

void WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t put = write(fd, data, length);
    if (put < 0) {
      if (errno == EINTR) continue;
      return;  // nothing sensible to do when the screen is gone
    }
    data += put;
    length -= static_cast<size_t>(put);
  }
}

void InstallHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;  // a stop and continue must not fail other code's calls
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

void OnFatalSignal(int signal) {
  int savedErrno = errno;
  RestoreTerminal();
  if (g_fatalSignalCleanup != nullptr) g_fatalSignalCleanup();
  InstallHandler(signal, SIG_DFL);
  raise(signal);  // delivered with the default action once this handler returns
  errno = savedErrno;
}

void OnStop(int signal) {
  int savedErrno = errno;
  if (g.rawActive) {
    tcsetattr(g.keyboardFd, TCSANOW, &g.saved);
    g.rawActive = 0;
  }
  InstallHandler(signal, SIG_DFL);
  raise(signal);
  errno = savedErrno;
}

void OnContinue(int) {
  int savedErrno = errno;
  InstallHandler(SIGTSTP, OnStop);
  if (g.wantRaw && !g.rawActive) {
    tcsetattr(g.keyboardFd, TCSANOW, &g.raw);
    g.rawActive = 1;
  }
  errno = savedErrno;
}

void RestoreAtExit() { RestoreTerminal(); }

void SetInterruptDisposition() {
  if (g.interruptIgnoredAtStart) return;
  InstallHandler(SIGINT, g.breakCheck ? OnFatalSignal : SIG_IGN);
}

// Installs the exit hook and the signal handlers, once. A signal the
// process was started with ignored stays ignored.
void InstallHooks() {
  if (g.hooksInstalled) return;
  g.hooksInstalled = true;
  std::atexit(RestoreAtExit);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    struct sigaction current {};
    sigaction(signal, nullptr, &current);
    if (current.sa_handler == SIG_IGN) {
      if (signal == SIGINT) g.interruptIgnoredAtStart = true;
      continue;
    }
    if (signal == SIGINT) {
      SetInterruptDisposition();
    } else {
      InstallHandler(signal, OnFatalSignal);
    }
  }
}

// Code points of the PC character set, for the bytes 00h-1Fh and 80h-FFh.
constexpr std::array<uint16_t, 160> kPcCharacters = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0};

// Appends a screen character as UTF-8: ASCII as itself, the rest as the PC
// character set shows it. keepTab leaves a tab as a tab (plain logs).
void AppendCharacter(std::string& out, char c, bool keepTab) {
  uint8_t byte = static_cast<uint8_t>(c);
  if (byte >= 0x20 && byte < 0x7F) {
    out += c;
    return;
  }
  if (keepTab && byte == '\t') {
    out += c;
    return;
  }
  uint32_t code = byte == 0x7F ? 0x2302 : kPcCharacters[byte < 0x20 ? byte : byte - 0x80 + 0x20];
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Publishes what must be written to the screen when the process ends.
void SetExitText(int fd, const std::string& text) {
  g.exitLength = 0;
  g.screenFd = fd;
  size_t length = std::min(text.size(), sizeof g.exitText);
  std::memcpy(g.exitText, text.data(), length);
  g.exitLength = static_cast<sig_atomic_t>(length);
}

// ANSI drawing of the screen model. A copy of the cells lets scrolled
// windows be drawn again when the terminal cannot scroll part of a row.
class TerminalRenderer : public ScreenRenderer {
 public:
  explicit TerminalRenderer(int fd) : fd_(fd) {
    for (auto& row : cells_) row.fill(ScreenCell{});
  }
  ~TerminalRenderer() override {
    if (g.screenFd == fd_ && g.exitLength > 0) {
      WriteAll(fd_, g.exitText, static_cast<size_t>(g.exitLength));
      g.exitLength = 0;
    }
  }

  void Text(int column, int row, std::string_view text, uint8_t attr) override {
    if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) return;
    Begin();
    text = text.substr(0, static_cast<size_t>(kScreenColumns - column + 1));
    for (size_t i = 0; i < text.size(); ++i)
      cells_[row - 1][column - 1 + i] = ScreenCell{text[i], attr};
    Move(column, row);
    Attribute(attr);
    for (char c : text) AppendCharacter(out_, c, false);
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
    if (drawn_ && g.exitLength == 0) {
      cursorKnown_ = false;
      attr_ = 0xFF;
    }
    if (!drawn_) {
      struct winsize size {};
      if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 1)
        out_.append(static_cast<size_t>(size.ws_row - 1), '\n');
    }
    drawn_ = true;
  }

  void DrawRows(int left, int top, int right, int bottom) {
    for (int row = top; row <= bottom; ++row) {
      Move(left, row);
      for (int column = left; column <= right; ++column) {
        const ScreenCell& cell = cells_[row - 1][column - 1];
        Attribute(cell.attr);
        AppendCharacter(out_, cell.ch, false);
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
  std::array<std::array<ScreenCell, kScreenColumns>, kScreenRows> cells_;
  std::string out_;
  bool cursorKnown_ = false;
  int cursorColumn_ = 0, cursorRow_ = 0;
  int lastCursorRow_ = 0;
  uint8_t attr_ = 0xFF;  // none set yet
  bool drawn_ = false;
};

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
class PlainRenderer : public ScreenRenderer {
 public:
  explicit PlainRenderer(int fd) : fd_(fd) { ClearLine(); }
  ~PlainRenderer() override {
    Begin();
    LeaveRow();
    Done();
    if (g.screenFd == fd_ && g.exitLength > 0) {
      WriteAll(fd_, g.exitText, static_cast<size_t>(g.exitLength));
      g.exitLength = 0;
    }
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
      for (char c : text) AppendCharacter(out_, c, true);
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
      AppendCharacter(line, model_[column], true);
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
    if (exitPending_ && g.exitLength == 0) {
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

void SetFatalSignalCleanup(void (*cleanup)()) { g_fatalSignalCleanup = cleanup; }

void RestoreTerminal() {
  if (g.rawActive) {
    tcsetattr(g.keyboardFd, TCSANOW, &g.saved);
    g.rawActive = 0;
  }
  SettleScreen();
}

namespace {
bool keyboardSuspended = false;
}  // namespace

void SuspendKeyboardMode() {
  if (!g.wantRaw) return;
  keyboardSuspended = true;
  g.wantRaw = 0;  // a stop and continue meanwhile must not set it again
  if (g.rawActive) {
    tcsetattr(g.keyboardFd, TCSANOW, &g.saved);
    g.rawActive = 0;
  }
}

void ResumeKeyboardMode() {
  if (!keyboardSuspended) return;
  keyboardSuspended = false;
  g.wantRaw = 1;
  if (tcsetattr(g.keyboardFd, TCSANOW, &g.raw) == 0) g.rawActive = 1;
}

void SettleScreen() {
  if (g.exitLength > 0) {
    sig_atomic_t length = g.exitLength;
    g.exitLength = 0;
    WriteAll(g.screenFd, g.exitText, static_cast<size_t>(length));
  }
}

std::unique_ptr<ScreenRenderer> MakeScreenRenderer(int fd, bool terminal) {
  InstallHooks();
  if (terminal) return std::make_unique<TerminalRenderer>(fd);
  return std::make_unique<PlainRenderer>(fd);
}

std::unique_ptr<ScreenRenderer> MakeHostScreenRenderer() {
  const char* term = std::getenv("TERM");
  bool terminal = isatty(STDERR_FILENO) && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  return MakeScreenRenderer(STDERR_FILENO, terminal);
}

HostKeyboard::HostKeyboard() : HostKeyboard(STDIN_FILENO) {}

HostKeyboard::HostKeyboard(int fd) : fd_(fd) {
  InstallHooks();
  struct termios mode {};
  terminal_ = isatty(fd_) && tcgetattr(fd_, &mode) == 0;
  if (!terminal_) return;
  if (g.rawActive) RestoreTerminal();  // another keyboard held the terminal
  g.keyboardFd = fd_;
  g.saved = mode;
  // No echo, no line editing, no CR-to-LF or flow-control translation; the
  // signal keys stay, so Ctrl-C interrupts while the break check is on.
  mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  if (!g.breakCheck) mode.c_cc[VINTR] = _POSIX_VDISABLE;
  g.raw = mode;
  g.wantRaw = 1;
  if (tcsetattr(fd_, TCSANOW, &g.raw) == 0) g.rawActive = 1;
  InstallHandler(SIGCONT, OnContinue);
  struct sigaction current {};
  sigaction(SIGTSTP, nullptr, &current);
  if (current.sa_handler != SIG_IGN) InstallHandler(SIGTSTP, OnStop);
}

HostKeyboard::~HostKeyboard() {
  if (terminal_ && g.keyboardFd == fd_) {
    g.wantRaw = 0;
    if (g.rawActive) {
      tcsetattr(fd_, TCSANOW, &g.saved);
      g.rawActive = 0;
    }
    InstallHandler(SIGTSTP, SIG_DFL);
    InstallHandler(SIGCONT, SIG_DFL);
  }
}

int HostKeyboard::ReadByte(int timeoutMs) {
  if (!unread_.empty()) {
    int byte = unread_.front();
    unread_.pop_front();
    return byte;
  }
  if (ended_) return -1;
  for (;;) {
    struct pollfd request {};
    request.fd = fd_;
    request.events = POLLIN;
    int ready = poll(&request, 1, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      ended_ = true;
      return -1;
    }
    if (ready == 0) return -2;
    uint8_t buffer[256];
    ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      unread_.insert(unread_.end(), buffer + 1, buffer + got);
      return buffer[0];
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (timeoutMs == 0) return -2;
      continue;
    }
    ended_ = true;  // end of file, or the terminal is gone
    return -1;
  }
}

bool HostKeyboard::ByteReady(int timeoutMs) {
  if (!unread_.empty()) return true;
  int byte = ReadByte(timeoutMs);
  if (byte < 0) return false;
  unread_.push_front(static_cast<uint8_t>(byte));
  return true;
}

// PC scan codes of the keys that terminals send as escape sequences.
static uint8_t ScanCodeForTilde(int number) {
  switch (number) {
    case 1:
    case 7:
      return 71;  // Home
    case 2:
      return 82;  // Insert
    case 3:
      return 83;  // Delete
    case 4:
    case 8:
      return 79;  // End
    case 5:
      return 73;  // Page Up
    case 6:
      return 81;  // Page Down
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<uint8_t>(59 + number - 11);  // F1 to F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint8_t>(64 + number - 17);  // F6 to F10
    case 23:
      return 133;  // F11
    case 24:
      return 134;  // F12
    default:
      return 0;
  }
}

static uint8_t ScanCodeForFinal(int final) {
  switch (final) {
    case 'A':
      return 72;  // Up
    case 'B':
      return 80;  // Down
    case 'C':
      return 77;  // Right
    case 'D':
      return 75;  // Left
    case 'H':
      return 71;  // Home
    case 'F':
      return 79;  // End
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return static_cast<uint8_t>(59 + final - 'P');  // F1 to F4
    case 'Z':
      return 15;  // Shift-Tab
    default:
      return 0;
  }
}

// Called after an Esc byte on a terminal: reads the rest of an escape
// sequence, if one follows at once, into pending_.
void HostKeyboard::TranslateEscape() {
  int introducer = ReadByte(kEscapeWaitMs);
  if (introducer < 0) {
    pending_.push_back(kKeyEsc);
    return;
  }
  if (introducer != '[' && introducer != 'O') {
    // Esc, then an ordinary key (Alt with a key on many terminals).
    unread_.push_front(static_cast<uint8_t>(introducer));
    pending_.push_back(kKeyEsc);
    return;
  }
  std::string parameters;
  int final = -1;
  for (int count = 0; count < 16; ++count) {
    int byte = ReadByte(kEscapeWaitMs);
    if (byte < 0) break;
    if (introducer == '[' && byte == '[' && parameters.empty() && count == 0) {
      // The Linux console's F1 to F5: ESC [ [ A to E.
      int key = ReadByte(kEscapeWaitMs);
      if (key >= 'A' && key <= 'E') {
        pending_.push_back(0);
        pending_.push_back(static_cast<uint8_t>(59 + key - 'A'));
        return;
      }
      break;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
      final = byte;
      break;
    }
    parameters += static_cast<char>(byte);
  }
  uint8_t scan = 0;
  if (final == '~') {
    scan = ScanCodeForTilde(std::atoi(parameters.c_str()));
  } else if (final >= 0) {
    scan = ScanCodeForFinal(final);
  }
  // A key without a PC counterpart reads as an extended key of code 0,
  // which every reader ignores.
  pending_.push_back(0);
  pending_.push_back(scan);
}

uint8_t HostKeyboard::ReadKey() {
  for (;;) {
    if (!pending_.empty()) {
      uint8_t code = pending_.front();
      pending_.pop_front();
      return code;
    }
    int byte = ReadByte(-1);
    if (byte < 0) return kKeyEsc;
    if (!terminal_) {
      bool afterCr = lastWasCr_;
      lastWasCr_ = byte == '\r';
      if (byte == '\n' && afterCr) continue;  // CR LF is one Enter
      if (byte == '\n' || byte == '\r') return kKeyEnter;
      return static_cast<uint8_t>(byte);
    }
    if (byte == 27) {
      TranslateEscape();
      continue;
    }
    if (byte == '\r' || byte == '\n') return kKeyEnter;
    if (byte == 127) return 8;  // the Backspace key of most terminals
    return static_cast<uint8_t>(byte);
  }
}

bool HostKeyboard::KeyWaiting() {
  if (!pending_.empty()) return true;
  for (;;) {
    if (!ByteReady(0)) return false;
    if (!terminal_ && lastWasCr_ && unread_.front() == '\n') {
      unread_.pop_front();
      lastWasCr_ = false;
      continue;
    }
    return true;
  }
}

void HostKeyboard::DiscardWaiting() {
  if (!terminal_) return;
  tcflush(fd_, TCIFLUSH);
  pending_.clear();
  unread_.clear();
}

bool HostKeyboard::AtEnd() { return !KeyWaiting() && ended_; }

void HostKeyboard::SetBreakCheck(bool on) {
  g.breakCheck = on ? 1 : 0;
  SetInterruptDisposition();
  if (terminal_ && g.keyboardFd == fd_) {
    g.raw.c_cc[VINTR] = on ? g.saved.c_cc[VINTR] : _POSIX_VDISABLE;
    if (g.rawActive) tcsetattr(fd_, TCSANOW, &g.raw);
  }
}

}  // namespace pc
