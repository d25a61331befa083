// The terminal as the process found it, and what must be put back when the
// process ends, is killed or is stopped: the keyboard's mode and the text
// that leaves the screen settled.
//
// Restored at exit and on SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE
// (output piped into a reader that has gone; then the signal takes its
// default course), and around a Ctrl-Z stop. Ctrl-C raises SIGINT and ends
// the run while the break check is on; with the check off SIGINT is ignored
// and Ctrl-C reaches the keyboard as a character.
#pragma once

#include <cstddef>
#include <string>

namespace pc {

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

// The terminal as it was found while another program runs on it (a child
// program), and the keyboard's raw mode again afterwards.
void SuspendKeyboardMode();
void ResumeKeyboardMode();

// For the screen renderers and the keyboard.

// Installs the exit hook and the signal handlers, once. A signal the
// process was started with ignored stays ignored.
void InstallTerminalHooks();

// Writes all of data, going on after an interrupted write; gives up when
// the descriptor is gone. Async-signal-safe.
void WriteAll(int fd, const char* data, size_t length);

// The exit text: what settles the screen drawn on fd (see SettleScreen),
// written once by SettleScreen, at exit or on a fatal signal. Each call
// replaces the text before; at most 512 bytes are kept.
void SetExitText(int fd, const std::string& text);
// Whether the exit text is still to be written: false once it was.
bool ExitTextPending();
// Writes the exit text now if it is the one of fd (a renderer that ends).
void WriteExitTextOf(int fd);

// Puts the terminal on fd in the keyboard's mode until ReleaseKeyboardMode:
// no echo, no line editing, no CR-to-LF or flow-control translation; the
// signal keys stay. Returns false, changing nothing, if fd is no terminal.
bool TakeKeyboardMode(int fd);
void ReleaseKeyboardMode(int fd);
// Turns the break check on or off, and with it Ctrl-C as the interrupt key
// of the terminal on keyboardFd if that holds the keyboard's mode (-1: no
// terminal).
void SetBreakCheckMode(bool on, int keyboardFd);

}  // namespace pc
