// The keyboard on standard input.
//
// On a terminal (held in the keyboard's mode, see terminal_state.h): escape
// sequences of the cursor, editing and function keys read as 0 followed by
// the PC scan code (Delete: 0, 83); a sequence without a PC key reads as
// 0, 0; a lone Esc (nothing after it within 50 ms) reads as 27; Enter (CR or
// LF) reads as 13; the Backspace key (127) reads as 8. Ctrl-C reads as the
// character 3 while the break check is off.
//
// On a pipe or file: the bytes in order, nothing discarded and no escape
// sequences translated; LF and CR LF each read as one Enter (13). At end of
// input every read gives Esc and KeyWaiting answers false.
#pragma once

#include <cstdint>
#include <deque>

#include "platform/keyboard.h"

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

}  // namespace pc
