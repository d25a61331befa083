// The terminal side of the host PC: the keyboard on standard input and the
// text screen drawn on standard error.
//
// Keyboard on a terminal: raw mode (no echo, no line editing), restored at
// exit and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (output piped into
// a reader that has gone; then the signal takes its default course), and
// around a Ctrl-Z stop. Ctrl-C raises SIGINT and ends
// the run while the break check is on; with the check off SIGINT is ignored
// and Ctrl-C reads as the character 3. Escape sequences of the cursor,
// editing and function keys read as 0 followed by the PC scan code (Delete:
// 0, 83); a sequence without a PC key reads as 0, 0; a lone Esc (nothing
// after it within 50 ms) reads as 27; Enter (CR or LF) reads as 13; the
// Backspace key (127) reads as 8.
//
// Keyboard on a pipe or file: the bytes in order, nothing discarded and no
// escape sequences translated; LF and CR LF each read as one Enter (13). At
// end of input every read gives Esc and KeyWaiting answers false.
//
// Screen on a terminal: ANSI cursor positioning and colours, drawn in the
// normal screen (no alternate screen), so what was drawn stays visible; at
// exit the colours are reset and the cursor goes to the line after the last
// row that holds text. Screen on a pipe or file: a plain log without escape
// codes, one line per screen line written, in order; a line written over in
// its middle (a deleted character) is logged once more in its final state
// when the drawing leaves it, and a line whose characters are replaced by
// others (a counter) once more for each state replaced.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "platform/keyboard.h"
#include "platform/text_screen.h"

namespace pc {

class HostKeyboard : public Keyboard {
 public:
  HostKeyboard();  // standard input
  // Reads the given descriptor instead (tests); it is not closed.
  explicit HostKeyboard(int fd);
  ~HostKeyboard() override;
  HostKeyboard(const HostKeyboard&) = delete;
  HostKeyboard& operator=(const HostKeyboard&) = delete;

  bool KeyWaiting() override;
  uint8_t ReadKey() override;
  void DiscardWaiting() override;
  bool AtEnd() override;
  void SetBreakCheck(bool on) override;

  bool IsTerminal() const override { return terminal_; }

 private:
  // Reads one byte, waiting at most timeoutMs (-1: forever). Returns the
  // byte, -1 at end of input, -2 on time-out.
  int ReadByte(int timeoutMs);
  // Turns the bytes of one key press into pending codes.
  void TranslateEscape();
  bool ByteReady(int timeoutMs);

  int fd_;
  bool terminal_ = false;
  bool ended_ = false;
  bool lastWasCr_ = false;       // pipe: a CR was read, so a following LF is part of it
  std::deque<uint8_t> pending_;  // codes of a key already translated
  std::deque<uint8_t> unread_;   // bytes read ahead and not yet used
};

// Draws the text screen on standard error.
std::unique_ptr<ScreenRenderer> MakeHostScreenRenderer();
// The same on a given descriptor, as a terminal or as plain text (tests).
std::unique_ptr<ScreenRenderer> MakeScreenRenderer(int fd, bool terminal);

// Puts the terminal back as it was found (keyboard mode, colours, cursor
// below the last row drawn). Safe to call more than once.
void RestoreTerminal();

// Run by the handler of a fatal signal before the process ends (so it must
// be async-signal-safe): what else the process must end cleanly, such as
// the image servers. One at a time; null for none.
void SetFatalSignalCleanup(void (*cleanup)());

// Ends the drawing for output that does not go through the screen (a host
// message, a child program): a plain log's open line is ended, a terminal's
// cursor goes below the last row drawn with the colours reset. The next
// drawing goes on from there.
void SettleScreen();

// The terminal as it was found while another program runs on it (the
// memory scanner), and the keyboard's raw mode again afterwards.
void SuspendKeyboardMode();
void ResumeKeyboardMode();

}  // namespace pc
