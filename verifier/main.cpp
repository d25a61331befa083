// Krovis from start-up to exit code: the console, the banner, the program's
// own integrity, the switches, the one operation of the run and its end.
#include <string>

#include "common/console.h"
#include "common/diskfile.h"
#include "platform/dos/dos_names.h"
#include "verifier/file_list.h"
#include "verifier/fingerprint_file.h"
#include "verifier/krovis.h"
#include "verifier/run_state.h"
#include "verifier/verification.h"

namespace verifier {

namespace {

constexpr char kBannerPattern[] = "Krovis %s - fingerprints of executable code";
constexpr char kOldDos[] = "This Program requires DOS 3.1 or later";
constexpr char kAltered[] = "Abort : Program file has been altered, it may be infected.";
constexpr char kErrorReading[] = "Error reading %s";
// The 50 is spelled out here and again in UsageText, while ReadExclusions compares with
// kMaxExclusions; a change of the limit has to touch all three.
constexpr char kExclusionsCut[] =
    "Only the first 50 lines of the exclusion file are used; the rest are ignored.";
constexpr char kSharedFile[] =
    "The file %s would be overwritten while the run uses it for something else; nothing is done.";
constexpr char kSameListAndFingerprints[] =
    "The file list and the fingerprint file must be two files; nothing is done.";
constexpr char kListCreated[] = "File list has been created.";
constexpr char kFingerprintsDone[] = "Fingerprints have been calculated.";

bool Has(const RunState& state, const char* text) { return common::HasSwitch(state.console, text); }

std::string Value(const RunState& state, const char* text) {
  return common::GetSwitchValue(state.console, text);
}

// Appends the file's lines to the options in upper case. A file that cannot be opened is reported
// and the run goes on without exclusions; a read or close error ends the run through FatalIo, and
// the caller must pass that Flow on.
Flow ReadExclusions(RunState& state, const std::string& name) {
  pc::Machine& machine = state.machine;
  std::vector<std::string>& exclusions = state.options.exclusions;
  common::TextFile file;
  if (common::OpenTextRead(machine, name, file) != 0) {
    common::ConsoleLineAll(state.console, common::FormatText(kErrorReading, name));
    return Flow::Go();
  }
  bool cut = false;
  // Read to the end: an empty file gives one empty entry, which excludes
  // nothing.
  do {
    std::string line;
    bool eof = false;
    int result = common::ReadTextLine(machine, file, line, eof);
    if (result != 0) return FatalIo(state, result, "reading the exclusion file " + name);
    // Lines past the limit are still read, but only one with text sets the notice. With a limit of
    // 50, an empty 51st line is dropped silently, so blank lines at the end of a full file cause
    // no message.
    if (exclusions.size() < kMaxExclusions) {
      exclusions.push_back(pc::DosUpper(line));
    } else if (!line.empty()) {
      cut = true;
    }
  } while (!common::TextEof(machine, file));
  int result = common::CloseText(machine, file);
  if (result != 0) return FatalIo(state, result, "closing the exclusion file " + name);
  if (cut) common::ConsoleLineAll(state.console, kExclusionsCut);
  return Flow::Go();
}

// A file the run would create empty must not be one it reads or another
// it writes: that would lose the file list or the fingerprints.
Flow RefuseSharedFiles(RunState& state) {
  pc::Machine& machine = state.machine;
  const VerifierOptions& o = state.options;
  std::vector<std::string> written;
  if (Has(state, "/BADLIST=")) written.push_back(Value(state, "/BADLIST="));
  if (Has(state, "/REPORT=")) written.push_back(Value(state, "/REPORT="));
  // These two names must be settled by now, which is why ParseOptions calls ChooseFilesAndMode
  // before OpenNamedFiles.
  std::vector<std::string> kept = {o.listFileName, o.fingerprintFileName};
  if (Has(state, "/EXCLUDE=")) kept.push_back(Value(state, "/EXCLUDE="));
  for (size_t i = 0; i < written.size(); ++i) {
    // A switch with an empty value creates no file in OpenNamedFiles, so there is nothing to
    // protect here.
    if (written[i].empty()) continue;
    bool shared = false;
    // SameFile compares expanded paths, and upper-cased names where expansion fails, so two
    // spellings of one path still count as shared.
    for (const std::string& name : kept) shared = shared || SameFile(machine, written[i], name);
    // Starting at i + 1 keeps a name from being compared with itself and tests the bad list
    // against the report once.
    for (size_t j = i + 1; j < written.size(); ++j) {
      shared = shared || SameFile(machine, written[i], written[j]);
    }
    if (shared) {
      common::ConsoleLineAll(state.console, common::FormatText(kSharedFile, written[i]));
      // Run turned Ctrl-Break off at the start and Terminate only records the end, so it is turned
      // back on here; EndRun and FatalIo do that themselves.
      common::BreakOn(machine);
      return Terminate(state, EndReason::Failure);
    }
  }
  // A file that exists under both names makes ChooseFilesAndMode pick Verify, so this case arises
  // when a switch such as /SHERLOCK forces Generate. The fingerprints would then replace the very
  // list they are made from.
  if (o.mode == RunMode::Generate && SameFile(machine, o.listFileName, o.fingerprintFileName)) {
    common::ConsoleLineAll(state.console, kSameListAndFingerprints);
    common::BreakOn(machine);
    return Terminate(state, EndReason::Failure);
  }
  return Flow::Go();
}

// The drives of /D=: a user writes "C", "CD", "C:" or "C,D"; only the
// letters A to Z name drives, and every other character (a colon, a comma,
// a digit) is skipped, so that no list line or walk starts from one.
std::string DriveLetters(const RunState& state) {
  std::string letters;
  for (char c : common::GetSwitchList(state.console, "/D=")) {
    // The order and any repeats are kept as they come: "C:,D" gives "CD". A value without letters,
    // such as "1", gives an empty text, the same as no /D= at all.
    if (c >= 'A' && c <= 'Z') letters.push_back(c);
  }
  return letters;
}

// Gives a step from 1 to 9, judged by the first character of /N= alone: "25" gives 2, "0" gives 1,
// and a missing switch gives 1.
uint16_t StepValue(const RunState& state) {
  if (!Has(state, "/N=")) return 1;
  std::string value = Value(state, "/N=");
  // An empty value counts as no step at all, as the star does.
  if (value.empty() || value[0] == '*') return 1;
  uint16_t step = static_cast<uint16_t>(static_cast<unsigned char>(value[0]) - '0');
  if (step == 0) return 1;
  // This also catches characters that are not digits. 'A' gives 65 - 48 = 17, and '-' gives 45 -
  // 48 = -3, which wraps to 65533 in 16 bits; both end as 9.
  if (step > 9) return 9;
  return step;
}

// The list and fingerprint files' names and the operation: the one whose
// file exists already unless a switch names it; the drives.
void ChooseFilesAndMode(RunState& state) {
  pc::Machine& machine = state.machine;
  VerifierOptions& o = state.options;
  o.listFileName.clear();
  o.fingerprintFileName.clear();
  // The mode is settled by overwriting, so the order of the tests below is their priority: first
  // the files found, then the mode switches, the last match winning.
  o.mode = RunMode::BuildList;

  if (Has(state, "/LIST=")) o.listFileName = Value(state, "/LIST=");
  // When both spellings are given, /FL= wins over /LIST=. An empty /FL= also wipes the name from
  // /LIST=, and the default then takes its place.
  if (Has(state, "/FL=")) o.listFileName = Value(state, "/FL=");
  if (o.listFileName.empty()) o.listFileName = kDefaultListFileName;
  if (common::FileExists(machine, o.listFileName)) o.mode = RunMode::Generate;

  if (Has(state, "/SIGN=")) o.fingerprintFileName = Value(state, "/SIGN=");
  if (Has(state, "/FS=")) o.fingerprintFileName = Value(state, "/FS=");
  if (o.fingerprintFileName.empty()) o.fingerprintFileName = kDefaultFingerprintFileName;
  // Tested after the list, so a fingerprint file leads to Verify whether or not the list exists;
  // Generate is left for a list without fingerprints.
  if (common::FileExists(machine, o.fingerprintFileName)) o.mode = RunMode::Verify;

  // /P= serves two purposes: Y turns the printer on here, while N is read in ReadRunSwitches and
  // leaves out the partition entry.
  if (Has(state, "/PRINTOUT") || Has(state, "/P=Y")) state.console.printerOn = true;

  // These come after the file tests so that a switch overrules what is on the disk. Given
  // together, /WATSON and /HOLMES end as Verify, because the later test overwrites the earlier.
  if (Has(state, "/WATSON") || Has(state, "FILELIST")) o.mode = RunMode::BuildList;
  if (Has(state, "/SHERLOCK") || Has(state, "MAKESIGN") || Has(state, "MAKEPRINT")) {
    o.mode = RunMode::Generate;
  }
  if (Has(state, "/HOLMES") || Has(state, "CHECKSIGN") || Has(state, "CHECKPRINT")) {
    o.mode = RunMode::Verify;
  }

  o.drives.clear();
  if (Has(state, "/D=")) o.drives = DriveLetters(state);
}

// The exclusions read, then the bad list created and the report opened
// when the switches name them; a file shared between two roles is refused
// before either is written.
Flow OpenNamedFiles(RunState& state) {
  pc::Machine& machine = state.machine;
  VerifierOptions& o = state.options;
  // Cleared first because ReadExclusions appends and counts what is already there against the
  // limit.
  o.exclusions.clear();
  if (Has(state, "/EXCLUDE=")) {
    std::string name = Value(state, "/EXCLUDE=");
    if (!name.empty()) {
      if (const Flow end = ReadExclusions(state, name); end.ended()) return end;
    }
  }

  // This has to stay ahead of CreateText and OpenReport below; once a shared file has been created
  // anew, its old content is lost.
  if (const Flow end = RefuseSharedFiles(state); end.ended()) return end;

  if (Has(state, "/BADLIST=")) {
    std::string name = Value(state, "/BADLIST=");
    if (!name.empty()) {
      int result = common::CreateText(machine, name, o.badListFile);
      if (result != 0) return FatalIo(state, result, "creating the bad list " + name);
      // Set only after the file was created: EndRun closes and FatalIo flushes badListFile on the
      // strength of this flag.
      o.badListOn = true;
    }
  }

  if (Has(state, "/REPORT=")) {
    std::string name = Value(state, "/REPORT=");
    if (!name.empty()) {
      const int result = common::OpenReport(state.console, name);
      if (result != 0) return FatalIo(state, result, "creating the report " + name);
    }
  }
  return Flow::Go();
}

// The switches that shape the run: the keyword, the step, the method, what
// is shown and heard, what is left out.
void ReadRunSwitches(RunState& state) {
  VerifierOptions& o = state.options;
  o.keyword.clear();
  // Left empty without the switch; the askKeyword callback that RunState installs can then read
  // one from the keyboard.
  if (Has(state, "/X=")) o.keyword = Value(state, "/X=");

  // The step, the method and the other reading settings reach the fingerprint code only when
  // LoadFingerprintSettings copies them, so that call must come after this function.
  o.step = StepValue(state);
  o.quiet = Has(state, "/Q");
  o.endsOnly = Has(state, "/T");

  // Undoes the BreakOff that Run made at start-up; without the switch, Ctrl-Break stays off until
  // the run ends.
  if (Has(state, "/YESBREAK")) common::BreakOn(state.machine);

  o.noBoot = Has(state, "/NOBOOT") || Has(state, "/B=N");
  o.noPart = Has(state, "/NOPART") || Has(state, "/P=N");
  o.holdKey = Has(state, "/HOLDKEY");
  o.beep = Has(state, "/BEEP");
  o.bigBeep = Has(state, "/BIGBEEP");

  // Rotating stands unless a switch replaces it, and the last match wins: /DES together with
  // /SIZES gives Sizes.
  o.method = FingerprintMethod::Rotating;
  if (Has(state, "/WHOLESUM")) o.method = FingerprintMethod::WholeSum;
  if (Has(state, "/DES")) o.method = FingerprintMethod::Des;
  if (Has(state, "/SIZES")) o.method = FingerprintMethod::Sizes;

  o.debug = Has(state, "/DEBUG");
  o.systemEntry = Has(state, "/SYSTEM");
  o.forceFloppy = Has(state, "/FORCEFLOPPY");
}

}  // namespace

// Turns the switches into options in a fixed order: names and mode, then the named files, then the
// rest. An ended Flow means the run is already over, and the caller must go straight to its exit
// code.
Flow ParseOptions(RunState& state) {
  state.exitCode = kExitNormal;
  ChooseFilesAndMode(state);
  if (const Flow end = OpenNamedFiles(state); end.ended()) return end;
  ReadRunSwitches(state);

  // AbortPoll sets this on Esc and ends the run on a later X, so each run has to start with it
  // unset.
  state.abortArmed = false;
  state.executableCount = 0;
  state.otherCount = 0;
  return Flow::Go();
}

namespace {

// An ended Flow means the operation has already finished the run, and Run must not call EndRun
// again; otherwise Run still has the closing to do.
Flow RunOperation(RunState& state) {
  switch (state.options.mode) {
    case RunMode::BuildList:
      return BuildFileList(state);
    case RunMode::Generate:
      return GenerateFingerprints(state);
    case RunMode::Verify:
      return VerifyFingerprints(state);
  }
  return Flow::Go();
}

// The text must not be empty for a real mode: GiveAccount takes an empty mode to mean that the
// switches were not read.
const char* ModeName(RunMode mode) {
  switch (mode) {
    case RunMode::BuildList:
      return "list";
    case RunMode::Generate:
      return "generate";
    case RunMode::Verify:
      return "verify";
  }
  return "";
}

const char* MethodName(FingerprintMethod method) {
  switch (method) {
    case FingerprintMethod::WholeSum:
      return "wholesum";
    case FingerprintMethod::Rotating:
      return "rotating";
    case FingerprintMethod::Des:
      return "des";
    case FingerprintMethod::Sizes:
      return "sizes";
  }
  return "";
}

// None and a value outside the enum both give an empty text, so the account shows no outcome for a
// run that ended before one was set.
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::None:
      return "";
    case Outcome::ListCreated:
      return "list-created";
    case Outcome::ListNotCreated:
      return "list-not-created";
    case Outcome::ListNotOpened:
      return "list-not-opened";
    case Outcome::FingerprintsNotOpened:
      return "fingerprints-not-opened";
    case Outcome::FingerprintsDone:
      return "fingerprints-done";
    case Outcome::FingerprintsNotFound:
      return "fingerprints-not-found";
    case Outcome::Changed:
      return "changed";
    case Outcome::NothingChecked:
      return "nothing-checked";
    case Outcome::Unchanged:
      return "unchanged";
  }
  return "";
}

// Completes the account with the run's settings (never the keyword) and
// its end, and gives it to the machine.
void GiveAccount(RunState& state, int exitCode) {
  KrovisAccount& a = state.account;
  const VerifierOptions& o = state.options;
  // Run fills the mode only after ParseOptions succeeds. A run stopped earlier, for instance by a
  // shared file, leaves these fields untouched, while the counts, outcome and exit code below are
  // still given.
  if (!a.mode.empty()) {  // the switches were read
    a.method = MethodName(o.method);
    a.step = o.step;
    a.endsOnly = o.endsOnly;
    a.drives = o.drives;
    a.listFile = o.listFileName;
    a.fingerprintFile = o.fingerprintFileName;
    a.exclusions = o.exclusions;
    a.noPart = o.noPart;
    a.noBoot = o.noBoot;
    a.systemEntry = o.systemEntry;
    a.quiet = o.quiet;
    // A request for new files counts only in a verification, so the account does not claim it for
    // the other modes.
    a.reportNew = state.requests.reportNew && o.mode == RunMode::Verify;
  }
  a.executableCount = state.executableCount;
  a.otherCount = state.otherCount;
  a.outcome = OutcomeName(state.outcome);
  a.exitCode = exitCode;
  state.machine.account.Give(a);
}

// The run from start-up to its exit code.
int Run(RunState& state) {
  pc::Machine& machine = state.machine;
  common::Console& console = state.console;
  // From here on each way out must turn Ctrl-Break on again: by hand before a bare Terminate, or
  // inside EndRun and FatalIo.
  common::BreakOff(machine);
  if (common::ConsoleInit(console) != 0) {
    common::ConsoleLineAll(console, kOldDos);
    common::BreakOn(machine);
    return ExitCodeOf(Terminate(state, EndReason::Failure));
  }
  common::ConsoleLineAll(console, common::FormatText(kBannerPattern, kKrovisVersion));
  // Checked before the switches are read, so an altered program stops before it creates a bad list
  // or report.
  if (!machine.dos.ProgramIntact()) {
    common::ConsoleLineAll(console, kAltered);
    common::BreakOn(machine);
    return ExitCodeOf(Terminate(state, EndReason::Failure));
  }
  if (const Flow end = ParseOptions(state); end.ended()) return ExitCodeOf(end);
  // Set only now because GiveAccount reads it as the sign that the options are complete.
  state.account.mode = ModeName(state.options.mode);
  if (const Flow end = RunOperation(state); end.ended()) return ExitCodeOf(end);
  // The verdict of a verification and every failure are printed where
  // they arise; the success of the other two operations is told here.
  if (state.outcome == Outcome::ListCreated) common::ConsoleLineAll(console, kListCreated);
  // Both success messages must precede EndRun, which closes the report and the printer that
  // receive copies of them.
  if (state.outcome == Outcome::FingerprintsDone) {
    common::ConsoleLineAll(console, kFingerprintsDone);
  }
  // EndRun can itself fail while putting a pending output in place and then returns the FatalIo
  // end, so the code is taken from its result and not from state.exitCode directly.
  return ExitCodeOf(EndRun(state, {EndReason::Finished, state.exitCode}));
}

}  // namespace

// Performs one run on fresh state and gives its account however Run ended. The console is declared
// before the state because RunState keeps a reference to it, and the requests are stored before
// Run starts.
int RunKrovis(pc::Machine& machine, const RunRequests& requests) {
  common::Console console(machine);
  RunState state(machine, console);
  state.requests = requests;
  const int code = Run(state);
  GiveAccount(state, code);
  return code;
}

// The default names, the limits and the exit codes are written out as plain text, so nothing here
// follows when the constants or the switch tests change.
std::string UsageText() {
  return "Krovis switches (in any order and case):\n"
         "  (none)            build the file list, then generate, then verify,\n"
         "                    by the files present\n"
         "  /WATSON FILELIST  build the file list of executable files\n"
         "  /SHERLOCK MAKESIGN MAKEPRINT  generate the fingerprint file from the list\n"
         "  /HOLMES CHECKSIGN CHECKPRINT  verify the disk against the fingerprint file\n"
         "  /LIST=name /FL=name   file list (default files.krl)\n"
         "  /SIGN=name /FS=name   fingerprint file (default fingerp.krf)\n"
         "  /D=letters        drives to examine (default: asked; C: to Z: when verifying)\n"
         "  /EXCLUDE=name     leave out paths holding any line of this file (50 lines)\n"
         "  /BADLIST=name     write changed and deleted entries to this file\n"
         "  /REPORT=name      copy the messages to this file\n"
         "  /PRINTOUT /P=Y    copy the messages to the printer\n"
         "  /X=keyword        the keyword (at least 8 characters; asked when missing)\n"
         "  /WHOLESUM /DES /SIZES  fingerprint method (default: rotating checksum)\n"
         "  /N=digit          read every n-th byte only\n"
         "  /T                read only the first and last 4 KB of each file\n"
         "  /NOPART /P=N      no partition sector entry\n"
         "  /NOBOOT /B=N      no boot sector entries\n"
         "  /SYSTEM           add the system area of drive C:\n"
         "  /FORCEFLOPPY      read diskette boot sectors through the BIOS\n"
         "  /Q                quiet: no directory and progress display\n"
         "  /BEEP /BIGBEEP    sound on a changed file\n"
         "  /HOLDKEY          wait for a key before ending\n"
         "  /YESBREAK         let Ctrl-Break end the run\n"
         "  /DEBUG            show the system area's sectors\n"
         "  /W /WW.. /NW      window and full-screen display\n"
         "Esc then X ends a run. Exit codes: 0 normal, 1 failure, 2 change found,\n"
         "otherwise the number of a fatal I/O error.\n";
}

}  // namespace verifier
