// Zendrel's run: start-up checks, the one operation the switches choose, the
// analysis and clean of sector 0, the yes/no prompt and the forced restart.
#include <optional>
#include <string>

#include "cleaner/analysis.h"
#include "cleaner/backup_restore.h"
#include "cleaner/debug_report.h"
#include "cleaner/partition_clean.h"
#include "cleaner/run_account.h"
#include "cleaner/run_state.h"
#include "cleaner/sector_scan.h"
#include "cleaner/virus_removal.h"
#include "cleaner/zendrel.h"
#include "common/prompts.h"

namespace cleaner {

namespace {

// After the abort lines: the host may say what it sees on the disk.
void Refused(Zendrel& run, const BiosDisk& disk, DiskRefusal reason) {
  // Pushes out the abort lines first, so that whatever the host adds comes after them.
  common::ConsoleFlush(run.console);
  run.machine.notice.DiskRefused(disk.biosDevice(), static_cast<pc::DiskRefusalCode>(reason));
}

// The analysis and clean of sector 0.
RunEnd AnalyseAndClean(Zendrel& run, BiosDisk& disk) {
  // An abort of the analysis: its line, also as the account's decision.
  auto abort = [&run](const std::string& line) {
    NoteDecision(run, "abort", nullptr, line);
    Line(run, line);
  };
  Write(run, "Analysing disk ...");
  SectorList& records = run.records;
  // Noted before the scan so the account has it even if the scan aborts; the scanned flag is set
  // only once a scan has succeeded.
  run.account.fullScan = run.options.fullScan;
  switch (ScanDisk(disk, run.options.fullScan, records, run.console)) {
    case ScanResult::Found:
      break;
    case ScanResult::NotSigned:
      EmptyLine(run);
      abort("Abort : No boot signatures found on hard disk, no changes made.");
      return Outcome::Aborted;
    case ScanResult::TooManyRecords:
      EmptyLine(run);
      abort("Abort : More than " + std::to_string(kMaxSectorRecords) +
            " signed sectors found on hard disk, no changes made.");
      return Outcome::Aborted;
  }
  ResolveClaims(records);
  run.account.scanned = true;
  if (run.options.debug) WriteDebugReport(disk, records, run.machine.cmos, run.console);

  if (CountValidSectors(records) == 0) {
    Write(run, "\n");
    EmptyLine(run);
    abort("Abort : No valid partition or boot sectors found, no changes made.");
    if (CountGeometryFaults(records) > 0) Line(run, "        Please check disk configuration.");
    EmptyLine(run);
    Refused(run, disk, DiskRefusal::NoValidSectors);
    return Outcome::Aborted;
  }
  const AnalysisResult result = Analyse(records);
  if (result.initialBoot == nullptr) {
    Write(run, "\n");
    EmptyLine(run);
    abort("Abort : Cannot determine Initial Boot sector.");
    Refused(run, disk, DiskRefusal::NoInitialBoot);
    return Outcome::Aborted;
  }
  Write(run, " Finished.");
  Write(run, "\n\r");
  EmptyLine(run);

  const SectorRecord* source = result.dataSource;
  // Three cases: an owner means sector 0's own table is kept, otherwise a best claim supplies a
  // replacement, otherwise the run aborts. The first two go on to dereference source, so Analyse
  // has to set dataSource whenever it sets the initial boot's owner or bestClaim.
  if (result.initialBoot->owner != nullptr) {
    NoteDecision(run, "keep", source);
    Line(run, "Partition table DATA on sector zero is VALID, it need not be replaced.");
    Line(run, "Only the partition executable CODE will be cleaned.");
    EmptyLine(run);
  } else if (result.initialBoot->bestClaim != nullptr) {
    NoteDecision(run, "replace", source);
    Line(run, "No valid partition DATA found on sector zero.");
    Line(run, "Replacing executable CODE and using partition DATA found at sector " +
                  std::to_string(source->psn) + ".");
    EmptyLine(run);
  } else {
    Line(run, "No valid partition DATA found on sector zero.");
    abort("Alternative partition DATA not found, no changes made.");
    EmptyLine(run);
    Refused(run, disk, DiskRefusal::NoAlternativeData);
    return Outcome::Aborted;
  }

  // Past the prompt, the rewrite is the only step left; answering No ends the run with exit code
  // 0.
  if (!ConfirmClean(run)) return Outcome::NothingChanged;
  return RewritePartitionSector(run, disk, *source, run.options.passwordCode);
}

// The run up to its outcome.
RunEnd Run(Zendrel& run) {
  pc::Machine& machine = run.machine;
  common::ConsoleInit(run.console);

  if (!machine.dos.ProgramIntact()) {
    Write(run, "\n");
    Line(run, "Abort : Program file has been altered, it may be infected.");
    return Outcome::Aborted;
  }
  // Asked of the console directly because the options are not parsed until after the memory check.
  if (!common::HasSwitch(run.console, "/NM")) {
    switch (common::RunMemoryScanner(run.console)) {
      case 0:
        break;
      case 1:
        Line(run, "Abort : A problem was found while checking memory.");
        return Outcome::Aborted;
      case 2:
        Line(run, "Abort : Virus in memory. Switch off and boot from a clean DOS diskette.");
        return Outcome::Aborted;
      // Other scanner results also stop the run, but without a line from here.
      default:
        return Outcome::Aborted;
    }
  }
  if (const RunEnd end = ParseCommandLine(run); end.ended()) return end;
  CleanerOptions& options = run.options;
  // The order of these tests mirrors the branches below and must be kept in step with them, or the
  // account would name an operation that did not run. With both /R and /B, for example, both
  // places choose the restore.
  run.account.operation = options.restoreCmos  ? "cmos-restore"
                          : options.showCmos   ? "cmos-show"
                          : options.restore    ? "restore"
                          : options.backupOnly ? "backup"
                                               : "clean";

  // Comes before the disk is opened, so restoring the CMOS does not depend on a usable device.
  // ParseCommandLine has already made sure that /R was given too.
  if (options.restoreCmos) return RestoreCmos(run, options.passwordCode);
  if (options.showCmos) {
    // Forced, so the record can be shown even when the diagnostic byte reports an error.
    if (std::unique_ptr<CmosRecord> record = CmosRecord::Init(machine.cmos, true)) {
      record->Show(machine.cmos, run.console);
    } else {
      Line(run, " Abort - Failed to initialise CMOS record ...");
    }
    return Outcome::NothingChanged;
  }
  if (options.useCmos) {
    // Not forced: a nonzero byte at location 0Eh gives null, and the run aborts before the disk is
    // opened.
    run.cmos = CmosRecord::Init(machine.cmos, false);
    if (run.cmos == nullptr) {
      Line(run, "Abort : CMOS diagnostic byte shows configuration error.");
      EmptyLine(run);
      return Outcome::Aborted;
    }
  }

  // Owned by run rather than by a local, because RunZendrel still needs the disk after this
  // function has returned.
  run.disk = OpenBiosDisk(machine.disk, options.device);
  if (run.disk == nullptr) {
    Write(run, "Abort : Cannot find disk");
    Line(run, " \"" + options.device + "\".");
    EmptyLine(run);
    common::ConsoleFlush(run.console);
    const int value = DeviceValue(options.device);
    // The host gets a number only if it could be a hard disk: "200" is passed as 200, while "300"
    // and "abc" both become -1.
    machine.notice.DiskRefused(value >= pc::kFirstHardDisk && value <= 0xFF ? value : -1,
                               static_cast<pc::DiskRefusalCode>(DiskRefusal::NotFound));
    return Outcome::Aborted;
  }
  BiosDisk& disk = *run.disk;
  NoteDiskOpened(run, disk);

  if (options.restore) return RestoreDisk(run, disk, options.passwordCode);
  if (options.backupOnly) {
    return BackupDisk(run, disk, options.passwordCode, options.quiet) ? Outcome::Done
                                                                      : Outcome::NothingChanged;
  }
  if (options.virusCheck) {
    // An outcome ends the run here; if the check merely goes on, the analysis follows.
    if (const RunEnd virus = RemovePartitionVirus(run, disk); virus.ended()) return virus;
  }
  return AnalyseAndClean(run, disk);
}

}  // namespace

bool ConfirmYesNo(Zendrel& run) {
  const bool yes = common::ReadYesNo(run.machine.keyboard, run.console);
  // Set when the answer did not come from a terminal, and cleared again by the next prompt that
  // does read from one.
  run.answerLineEndPending = !run.machine.keyboard.IsTerminal();
  Write(run, " [");
  Write(run, yes ? "Yes" : "No");
  Line(run, "]");
  EmptyLine(run);
  return yes;
}

void ForceRestart(Zendrel& run) {
  const pc::TextScreen& screen = run.machine.screen;
  const bool topLeftMoved = screen.WindowLeft() != 1 || screen.WindowTop() != 1;
  const bool bottomRightMoved =
      screen.WindowRight() != pc::kScreenColumns || screen.WindowBottom() != pc::kScreenRows;
  // Leaves without a restart only if both corners differ from the full screen. A window with just
  // its bottom right corner moved, say, still gets the request.
  if (topLeftMoved && bottomRightMoved) return;
  if (run.options.debug) {
    Line(run, "DEBUG MODE - The program would normally force a re-boot here ...");
    EmptyLine(run);
    return;
  }
  Line(run, "Insert CLEAN Boot Disk and restart the computer ...");
  EmptyLine(run);
  // Must come before the reset, which may not return; lines still held back would be lost.
  common::ConsoleFlush(run.console);
  // The restart takes no further input and ends the run, with the code of a
  // write whose restart exits.
  run.machine.restart.Reset();
}

int RunZendrel(pc::Machine& machine) {
  Zendrel run(machine);
  // Set up before Run so that the lines of an early abort are covered as well.
  KeepShownLines(run);
  const RunEnd end = Run(run);
  // The notice needs a device number, so it is given only if a disk was opened.
  if (end == Outcome::WriteFailed && run.disk) {
    // After the abort line: the host may say why the write failed.
    common::ConsoleFlush(run.console);
    machine.notice.WriteFailed(run.disk->biosDevice());
  }
  // Before the restart, which closes the disk.
  NoteSectorZeroAtEnd(run);
  if (end == Outcome::Written) ForceRestart(run);
  // Depends on the outcome alone: Written and Done both give 1, and a run that reached no outcome
  // gives 0.
  const int code = ExitCodeOf(end);
  common::ConsoleFlush(run.console);
  GiveAccount(run, code);
  return code;
}

std::string UsageText() {
  std::string text;
  for (char c : UsageLines()) {
    // UsageLines ends its lines in CR LF for DOS; dropping the CR leaves the plain LF that the
    // text added below uses as well.
    if (c != '\r') text.push_back(c);
  }
  // What the DOS usage leaves out: the switches it does not list and the
  // exit codes.
  text +=
      "Also (only the letter after '/' counts, in any case):\n"
      "  /D   debug report on standard output    /M   the analysis reads every sector\n"
      "  /NM  no memory scanner                  /O   no known-virus check\n"
      "  /Q   no screen clearing and banner      /S   show the CMOS and stop\n"
      "  /?   the usage\n"
      "Exit codes: 0 nothing changed, 1 backup done or disk/CMOS written,\n"
      "2 abort, 3 a disk write failed.\n";
  return text;
}

}  // namespace cleaner
