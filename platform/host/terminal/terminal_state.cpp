// The terminal as the process found it and what must be put back.
//
// Everything that must be undone when the process ends (the keyboard mode,
// the colours and the cursor position) is kept in one process-wide record
// that the exit hook and the signal handlers undo with async-signal-safe
// calls only (tcsetattr, write).

#include "platform/host/terminal/terminal_state.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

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
bool keyboardSuspended = false;  // the raw mode is given up while another program runs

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

}  // namespace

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

void InstallTerminalHooks() {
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

void SetExitText(int fd, const std::string& text) {
  g.exitLength = 0;
  g.screenFd = fd;
  size_t length = std::min(text.size(), sizeof g.exitText);
  std::memcpy(g.exitText, text.data(), length);
  g.exitLength = static_cast<sig_atomic_t>(length);
}

bool ExitTextPending() { return g.exitLength > 0; }

void WriteExitTextOf(int fd) {
  if (g.screenFd == fd && g.exitLength > 0) {
    WriteAll(fd, g.exitText, static_cast<size_t>(g.exitLength));
    g.exitLength = 0;
  }
}

bool TakeKeyboardMode(int fd) {
  InstallTerminalHooks();
  struct termios mode {};
  if (!(isatty(fd) && tcgetattr(fd, &mode) == 0)) return false;
  if (g.rawActive) RestoreTerminal();  // another keyboard held the terminal
  g.keyboardFd = fd;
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
  if (tcsetattr(fd, TCSANOW, &g.raw) == 0) g.rawActive = 1;
  InstallHandler(SIGCONT, OnContinue);
  struct sigaction current {};
  sigaction(SIGTSTP, nullptr, &current);
  if (current.sa_handler != SIG_IGN) InstallHandler(SIGTSTP, OnStop);
  return true;
}

void ReleaseKeyboardMode(int fd) {
  if (g.keyboardFd != fd) return;
  g.wantRaw = 0;
  if (g.rawActive) {
    tcsetattr(fd, TCSANOW, &g.saved);
    g.rawActive = 0;
  }
  InstallHandler(SIGTSTP, SIG_DFL);
  InstallHandler(SIGCONT, SIG_DFL);
}

void SetBreakCheckMode(bool on, int keyboardFd) {
  g.breakCheck = on ? 1 : 0;
  SetInterruptDisposition();
  if (keyboardFd >= 0 && g.keyboardFd == keyboardFd) {
    g.raw.c_cc[VINTR] = on ? g.saved.c_cc[VINTR] : _POSIX_VDISABLE;
    if (g.rawActive) tcsetattr(keyboardFd, TCSANOW, &g.raw);
  }
}

void SetFatalSignalCleanup(void (*cleanup)()) { g_fatalSignalCleanup = cleanup; }

void RestoreTerminal() {
  if (g.rawActive) {
    tcsetattr(g.keyboardFd, TCSANOW, &g.saved);
    g.rawActive = 0;
  }
  SettleScreen();
}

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

}  // namespace pc
