// The small devices on the host.
//
// Standard output is the host's standard output, written in whole lines:
// on a terminal each text shows when the program flushes it; into a file or
// a pipe the text collects in a buffer that goes out up to its last line end
// when it is full, and whole before a blocking key read, before the host
// writes anything on standard error (the screen, its own messages), before a
// child program runs, at a restart, at exit and on a fatal signal. So a
// reader of the pipe sees lines in the order they were written, also among
// standard error's, and never half a line while the program runs. The printer LPT1 is a file
// that output is appended to (--printer FILE), ready while it is open;
// without one the printer is never ready (out of paper, timed out). The
// speaker rings the terminal's bell on standard error for a tone and waits
// its duration; when standard error is no terminal it does nothing. A child
// program is a host executable run with its parameter text split at blanks;
// its exit status is the result (128 + the signal when a signal ended it,
// 255 when it could not be started). The forced restart flushes everything
// and returns, so that the run ends: the host has no reset button to wait for.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/devices.h"
#include "platform/host/files/fd.h"

namespace pc {

// Writes whatever standard output holds. Async-signal-safe: a fatal
// signal's handler calls it (and then leaves alone what a write that the
// signal interrupted was putting out).
void DrainStandardOutput();

// Standard output is read by the host's tools, which end a line with LF:
// the DOS program's line ends, CR LF (and LF CR within one text), go out as
// LF; a CR alone stays. A CR that ends one text waits in `heldReturn` for the
// next text to show whether an LF follows it. The files the programs write
// keep their CR LF.
std::string HostLineEnds(std::string_view text, bool& heldReturn);

class HostStandardOutput : public StandardOutput {
 public:
  HostStandardOutput();
  ~HostStandardOutput() override;
  // Looks again at what standard output is (after it was redirected).
  void CheckTerminal();
  HostStandardOutput(const HostStandardOutput&) = delete;
  HostStandardOutput& operator=(const HostStandardOutput&) = delete;
  void Write(std::string_view text) override;
  void Flush() override;
  void Control(std::string_view sequence) override;
  int TerminalColumns() override;
  // Text for which the sink answers true is taken by it (the screen, when
  // standard output is the terminal the screen is drawn on) instead of
  // going to standard output.
  void SetScreenSink(std::function<bool(std::string_view)> sink) { sink_ = std::move(sink); }

 private:
  bool terminal_;            // takes cursor movement
  bool interactive_;         // a terminal: every flush goes out at once, DOS bytes shown as UTF-8
  bool heldReturn_ = false;  // a CR written last, its LF not yet seen
  void ReleaseReturn();
  std::function<bool(std::string_view)> sink_;
};

class HostPrinter : public Printer {
 public:
  HostPrinter();  // no printer: never ready
  ~HostPrinter() override;
  HostPrinter(const HostPrinter&) = delete;
  HostPrinter& operator=(const HostPrinter&) = delete;
  // Opens (creating when needed) the file for appending. Null with a reason
  // when it cannot be opened.
  static std::unique_ptr<HostPrinter> Open(const std::string& path, std::string& error);

  uint8_t Status() override;
  void Write(std::string_view text) override;
  void Close() override;

 private:
  Fd fd_;
};

// Status of a printer that is ready, and of one that is not there.
constexpr uint8_t kPrinterReadyStatus = kPrinterNotBusy | kPrinterSelected;
constexpr uint8_t kPrinterAbsentStatus = kPrinterOutOfPaper | kPrinterTimeout;

class HostSpeaker : public Speaker {
 public:
  HostSpeaker();  // rings when standard error is a terminal
  void Tone(unsigned hertz, unsigned milliseconds) override;

 private:
  bool terminal_;
};

// Exit status of a child program that could not be started.
constexpr int kChildStartFailed = 255;

class HostChildProgram : public ChildProgram {
 public:
  // A regular file at the path; when the exact name is absent, a regular
  // file in the same directory whose name differs only in letter case.
  bool Exists(const std::string& path) override;
  int Run(const std::string& path, const std::string& parameters) override;
};

// The host file a path names, matching the file name without regard to
// letter case when the exact name is absent; empty when there is none.
std::string FindHostFile(const std::string& path);

class HostRestart : public Restart {
 public:
  // flushAll puts every open file, disk and the screen on stable storage
  // and gives the terminal back as it was found.
  explicit HostRestart(std::function<void()> flushAll);
  void Reset() override;

 private:
  std::function<void()> flushAll_;
};

}  // namespace pc
