// Small devices: DOS standard output, the printer LPT1, the speaker, a child
// program, the forced restart and the host's notices about refused disks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

class StandardOutput {
 public:
  virtual ~StandardOutput() = default;
  virtual void Write(std::string_view text) = 0;
  virtual void Flush() = 0;
  // Cursor movement and line clearing (terminal control sequences) that
  // only a screen shows: written when standard output is a terminal,
  // dropped when it is a file or a pipe, as redirected DOS output never
  // held them.
  virtual void Control(std::string_view sequence) = 0;
  // The width in columns of the terminal that standard output is; 0 when it
  // is a file or a pipe (or a terminal that cannot move its cursor), where a
  // text that a terminal overwrites needs a line of its own instead.
  virtual int TerminalColumns() = 0;
};

// Printer status bits (INT 17h AH=02h).
constexpr uint8_t kPrinterTimeout = 0x01;
constexpr uint8_t kPrinterBit2 = 0x04;  // unused by IBM's BIOS; the programs take it for a fault
constexpr uint8_t kPrinterIoError = 0x08;
constexpr uint8_t kPrinterSelected = 0x10;
constexpr uint8_t kPrinterOutOfPaper = 0x20;
constexpr uint8_t kPrinterNotBusy = 0x80;
// Any of these says the printer cannot print.
constexpr uint8_t kPrinterNotReady = kPrinterTimeout | kPrinterBit2 | kPrinterOutOfPaper;

class Printer {
 public:
  virtual ~Printer() = default;
  virtual uint8_t Status() = 0;
  virtual void Write(std::string_view text) = 0;
  virtual void Close() = 0;
};

class Speaker {
 public:
  virtual ~Speaker() = default;
  // Sounds the speaker for the duration, then silences it.
  virtual void Tone(unsigned hertz, unsigned milliseconds) = 0;
};

class ChildProgram {
 public:
  virtual ~ChildProgram() = default;
  // True when the file exists as a regular file. path is the program
  // directory (DosSystem::ProgramPath's directory) plus a file name.
  virtual bool Exists(const std::string& path) = 0;
  // Runs the program with the parameter text; returns its exit status.
  virtual int Run(const std::string& path, const std::string& parameters) = 0;
};

class Restart {
 public:
  virtual ~Restart() = default;
  // The machine's reset after the program asked for a restart from a clean
  // disk: every file and disk is flushed and no further input is taken. The
  // program then ends its run at once (on the host there is no reset button
  // to wait for: the process ends with the run's exit code).
  virtual void Reset() = 0;
};

// Why the program gave up on a BIOS disk, in the program's own codes: its
// entry file tells the host what each means.
using DiskRefusalCode = uint8_t;

// Told after the program's own abort lines, so that the host can add, in its
// own terms, what it sees on that disk that disks of the DOS era never have
// and what to do about it. A PC has nothing to add.
class HostNotice {
 public:
  virtual ~HostNotice() = default;
  // drive: the BIOS drive number asked for, or -1 when the device given was
  // no number.
  virtual void DiskRefused(int drive, DiskRefusalCode reason) = 0;
  // After the abort line of a write to the BIOS drive that failed: why it
  // failed, as far as the host can tell.
  virtual void WriteFailed(int drive) = 0;
  // Told when the system area of drive letter could not be read because the
  // drive did not answer the device-parameter request, so that the host can
  // say why when it knows.
  virtual void SystemAreaUnanswered(char /*letter*/) {}
  // Krovis's verification found every one of the `count` entries it read
  // different from its record, as a keyword or method other than the
  // generation's makes them.
  virtual void AllEntriesDiffer(size_t /*count*/) {}
};

}  // namespace pc
