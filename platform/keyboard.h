// The keyboard as DOS and the BIOS show it.
#pragma once

#include <cstdint>

namespace pc {

// The key codes the programs read (DOS character input without echo).
constexpr uint8_t kKeyBackspace = 8;
constexpr uint8_t kKeyLineFeed = 10;  // Ctrl-J, and a line end on piped input
constexpr uint8_t kKeyEnter = 13;
constexpr uint8_t kKeyEsc = 27;
// An extended key reads as 0, then its scan code; these are the scan codes
// a reader looks at.
constexpr uint8_t kKeyExtended = 0;
constexpr uint8_t kScanDel = 83;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // True when a key can be read without waiting.
  virtual bool KeyWaiting() = 0;
  // Reads one character without echo. An extended key gives 0, then its
  // scan code on the next call. At end of input every call returns Esc.
  virtual uint8_t ReadKey() = 0;
  // Throws away the keys already waiting (on a terminal only; piped input
  // is never discarded).
  virtual void DiscardWaiting() = 0;
  // True when input has ended (no key will ever come again).
  virtual bool AtEnd() = 0;
  // True when the keys come from a terminal (a person at the keyboard), false
  // for piped or redirected input.
  virtual bool IsTerminal() const = 0;
  // Ctrl-Break (Ctrl-C on the host) ends the program only while the check
  // is on; it starts on.
  virtual void SetBreakCheck(bool on) = 0;
};

}  // namespace pc
