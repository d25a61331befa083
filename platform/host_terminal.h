// The terminal side of the host PC: the keyboard on standard input and the
// text screen drawn on standard error.
//
// Keyboard on a terminal: raw mode (no echo, no line editing), restored at
// exit and on SIGINT, SIGTERM, SIGHUP and SIGQUIT. Ctrl-C raises SIGINT and
// ends the run while the break check is on; with the check off SIGINT is
// ignored and Ctrl-C reads as the character 3. Escape sequences of the
// cursor and editing keys read as 0 followed by the PC scan code; a lone Esc
// reads as 27; Enter reads as 13.
//
// Keyboard on a pipe or file: the bytes in order, nothing discarded; LF and
// CR LF each read as one Enter (13). At end of input every read gives Esc
// and KeyWaiting answers false.
//
// Screen on a terminal: ANSI cursor positioning and colours, drawn in the
// normal screen (no alternate screen), so what was drawn stays visible; at
// exit the cursor moves below the last row used. Screen on a pipe or file:
// the text written as plain lines, a line end whenever the drawing moves to
// another row, no escape codes.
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

  bool IsTerminal() const { return terminal_; }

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

}  // namespace pc
