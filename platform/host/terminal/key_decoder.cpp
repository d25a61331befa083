// The keyboard on standard input: its bytes read and decoded into the key
// codes of a PC keyboard.

#include "platform/host/terminal/key_decoder.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/host/terminal/terminal_state.h"

namespace pc {

namespace {

constexpr int kEscapeWaitMs = 50;  // a lone Esc is one with nothing after it this soon

}  // namespace

HostKeyboard::HostKeyboard() : HostKeyboard(STDIN_FILENO) {}

HostKeyboard::HostKeyboard(int fd) : fd_(fd), terminal_(TakeKeyboardMode(fd)) {}

HostKeyboard::~HostKeyboard() {
  if (terminal_) ReleaseKeyboardMode(fd_);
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
      return kScanDel;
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
        pending_.push_back(kKeyExtended);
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
  pending_.push_back(kKeyExtended);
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
    if (byte == kKeyEsc) {
      TranslateEscape();
      continue;
    }
    if (byte == '\r' || byte == '\n') return kKeyEnter;
    if (byte == 127) return kKeyBackspace;  // the Backspace key of most terminals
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

void HostKeyboard::SetBreakCheck(bool on) { SetBreakCheckMode(on, terminal_ ? fd_ : -1); }

}  // namespace pc
