// The state of one Zendrel run, kept from start-up to the exit code, with
// the output helpers and the two interactions every operation shares: the
// yes/no prompt and the forced restart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cleaner/bios_disk.h"
#include "cleaner/cmos_record.h"
#include "cleaner/command_line.h"
#include "cleaner/exit_codes.h"
#include "cleaner/sector_scan.h"
#include "cleaner/zendrel_account.h"
#include "common/console.h"
#include "platform/machine.h"

namespace cleaner {

struct Zendrel {
  explicit Zendrel(pc::Machine& m) : machine(m), console(m) {}
  pc::Machine& machine;
  common::Console console;  // also where the messages go (its output target)
  CleanerOptions options;
  std::unique_ptr<BiosDisk> disk;    // none until opened
  std::unique_ptr<CmosRecord> cmos;  // the live record under /A, else none
  SectorList records;                // the scan's records; empty until the scan
  // Piped answers come as lines: the line end typed after a yes/no key is
  // part of that answer, not an empty answer to the next line prompt.
  bool answerLineEndPending = false;
  // What the run found, decided and did, for the account given at its end.
  ZendrelAccount account;
  // The lines shown on the screen so far, and the one being written.
  std::vector<std::string> shownLines;
  std::string shownLine;
};

// The run's messages, through its console to the current output target.
inline void Write(Zendrel& run, std::string_view text) {
  common::ConsoleWrite(run.console, std::string(text));
}
inline void Line(Zendrel& run, std::string_view text) {
  common::ConsoleLine(run.console, std::string(text));
}
inline void EmptyLine(Zendrel& run) { common::ConsoleEmptyLine(run.console); }

// Discards waiting keys, reads keys until Y, N or Esc (others swallowed),
// writes " [Yes]" or " [No]" with a line end and one empty line. True for Y.
bool ConfirmYesNo(Zendrel& run);

// After a successful write of the disk or the CMOS (Outcome::Written), just
// before the run ends with kExitDone. In a window it says nothing, under /D
// it says that it would force a re-boot; otherwise it asks for a restart
// from a clean disk and has the machine reset (files and disks flushed, no
// further input).
void ForceRestart(Zendrel& run);

}  // namespace cleaner
