// The run state and the keyboard, screen and exit services the operations
// share.
#include "verifier/run_state.h"

#include <algorithm>
#include <utility>

#include "common/diskfile.h"
#include "common/prompts.h"
#include "platform/dos/dos_names.h"

namespace verifier {

namespace {

constexpr char kHoldPrompt[] = "Press any key to continue";
constexpr size_t kScreenRowsMax = pc::kScreenRows;
constexpr char kUnfinishedRemoved[] =
    "The unfinished file has been removed; %s is as it was before this run.";

bool ScreenDriven(const RunState& state) {
  return state.console.screenMode != common::ScreenMode::Standard;
}

// Takes the last echoed character off the screen.
void EraseEcho(RunState& state) {
  if (!ScreenDriven(state)) {
    state.machine.standardOutput.Control("\b\x1b[K");
    return;
  }
  pc::TextScreen& screen = state.machine.screen;
  int x = screen.WhereX();
  int y = screen.WhereY();
  if (x > 1) {
    screen.GotoXY(x - 1, y);
  } else if (y > 1) {
    // The echo wrapped at the window's right edge.
    screen.GotoXY(screen.WindowRight() - screen.WindowLeft() + 1, y - 1);
  }
  screen.ClearEol();
  screen.Flush();
}

void CloseOutputs(RunState& state) {
  // Null entries and files with a negative handle are skipped, and the list is emptied afterwards,
  // so a second call closes nothing twice.
  for (common::TextFile* file : state.openOutputs) {
    if (file != nullptr && file->handle >= 0) common::CloseText(state.machine, *file);
  }
  state.openOutputs.clear();
}

}  // namespace

RunState::RunState(pc::Machine& m, common::Console& c) : machine(m), console(c), fingerprint(m, c) {
  fingerprint.abortPoll = [this]() { return AbortPoll(*this).ended(); };
  fingerprint.setExitCode = [this](int code) { SetExitCode(*this, code); };
  fingerprint.askKeyword = [this](std::string& keyword) {
    std::optional<std::string> line =
        InputLine(*this, common::CodeRange(32, 255), kMinimumKeywordLength, true);
    if (!line) return false;
    keyword = *line;
    return true;
  };
}

void AddEntry(RunState& state, KrovisEntryAccount entry) {
  ++state.account.results[entry.result];
  if (!entry.understood) ++state.account.notUnderstood;
  state.machine.account.Add(std::move(entry));
}

void SetExitCode(RunState& state, int code) {
  state.exitCode = RaisedVerdict(state.exitCode, code);
}

std::optional<std::string> InputLine(RunState& state, const common::CharSet& allowed,
                                     size_t minLength, bool mask) {
  common::ScreenWrite(state.console, " ");
  common::LineRules rules;
  rules.allowed = allowed;
  rules.minLength = minLength;
  rules.mask = mask;
  rules.delDeletes = true;
  const common::LineEcho echo{
      [&state](std::string_view text) { common::ScreenWrite(state.console, std::string(text)); },
      [&state] { EraseEcho(state); }};
  const common::LineInput input = common::EditLine(state.machine.keyboard, rules, echo);
  if (input.end == common::LineEnd::InputEnded) {
    // No key will ever come: a prompt must not wait for ever.
    common::ConsoleLineAll(state.console, common::kInputEnded);
    state.account.stop = "input-ended";
    static_cast<void>(EndRun(state, EndReason::Failure));
    return std::nullopt;
  }
  return input.text;
}

Flow AbortPoll(RunState& state) {
  if (!common::KeyPressed(state.machine)) return Flow::Go();
  uint8_t key = common::ReadKeyRaw(state.machine);
  if (key == pc::kKeyEsc) {
    state.abortArmed = true;
    return Flow::Go();
  }
  if (state.abortArmed && (key == 'X' || key == 'x')) {
    state.account.stop = "abort";
    return EndRun(state, EndReason::Abort);
  }
  return Flow::Go();
}

Flow Terminate(RunState& state, Flow end) {
  state.end = end;
  return end;
}

Flow EndRun(RunState& state, Flow how) {
  pc::Machine& machine = state.machine;
  if (state.options.holdKey) {
    common::ConsoleLine(state.console, kHoldPrompt);
    machine.keyboard.DiscardWaiting();
    common::ReadKeyRaw(machine);
  }
  CloseOutputs(state);
  // A stop the user chose keeps what was written.
  if (const Flow end = PutOutputInPlace(state); end.ended()) return end;
  if (state.options.badListOn) {
    common::CloseText(machine, state.options.badListFile);
    state.options.badListOn = false;
  }
  // The run ends as it would have: a failed report write was not its end.
  if (state.console.reportOn) static_cast<void>(common::CloseReport(state.console));
  if (state.console.printerOn) {
    machine.printer.Close();
    state.console.printerOn = false;
  }
  common::BreakOn(machine);
  return Terminate(state, how);
}

Flow FatalIo(RunState& state, int result, const std::string& what) {
  state.account.stop = "fatal";
  if (result <= 0) result = pc::kErrDiskWrite;
  ScreenLineEnd(state);
  common::ScreenWriteLn(state.console, "I/O error " + std::to_string(result) + " " +
                                           pc::PrintableName(what) + ", the run stops.");
  // What was written so far stays: the pending lines go out, whole.
  CloseOutputs(state);
  if (!state.pending.temporary.empty() &&
      state.machine.files.Remove(state.pending.temporary) == 0) {
    common::ScreenWriteLn(state.console,
                          common::FormatText(kUnfinishedRemoved, state.pending.target));
  }
  state.pending = {};
  if (state.options.badListOn) common::FlushText(state.machine, state.options.badListFile);
  common::BreakOn(state.machine);
  return Terminate(state, {EndReason::FatalIo, result});
}

bool SameFile(pc::Machine& machine, const std::string& a, const std::string& b) {
  auto full = [&machine](const std::string& name) {
    std::string expanded;
    if (machine.files.ExpandPath(name, expanded) == 0) return expanded;
    return pc::DosUpper(name);
  };
  return full(a) == full(b);
}

int CreateOutput(RunState& state, const std::string& target, common::TextFile& file) {
  pc::Machine& machine = state.machine;
  // The target is only replaced at the end: one the run may not write is
  // refused now, before any work, as creating it over the old one would be.
  int handle = -1;
  int result = machine.files.Open(target, pc::OpenMode::Write, handle);
  if (result == 0) machine.files.Close(handle);
  if (result != 0 && result != pc::kErrFileNotFound) return result;
  // Never a file the run has in use (the file list read, the report or
  // the bad list written, the exclusions), nor the target itself.
  std::vector<std::string> inUse = {state.options.listFileName, state.options.fingerprintFileName};
  for (const char* name : {"/REPORT=", "/BADLIST=", "/EXCLUDE="}) {
    if (common::HasSwitch(state.console, name)) {
      inUse.push_back(common::GetSwitchValue(state.console, name));
    }
  }
  std::string temporary;
  for (unsigned attempt = 0; attempt <= 10 && temporary.empty(); ++attempt) {
    temporary = common::TemporaryNameFor(target, attempt);
    for (const std::string& name : inUse) {
      if (SameFile(machine, temporary, name)) temporary.clear();
    }
  }
  if (temporary.empty()) return pc::kErrAccessDenied;
  result = common::CreateText(machine, temporary, file);
  if (result != 0) return result;
  state.pending = {temporary, target};
  return 0;
}

Flow PutOutputInPlace(RunState& state) {
  if (state.pending.temporary.empty()) return Flow::Go();
  pc::Machine& machine = state.machine;
  const RunState::PendingOutput pending = state.pending;
  // DOS renames only to a free name: the old file goes first. A run that
  // dies between the two steps leaves none, never a part.
  int result = machine.files.Remove(pending.target);
  if (result != 0 && result != pc::kErrFileNotFound) {
    return FatalIo(state, result, "replacing " + pending.target);
  }
  state.pending = {};  // from here on the written file is the only one
  result = common::RenameFile(machine, pending.temporary, pending.target);
  if (result != 0) {
    return FatalIo(state, result, "renaming " + pending.temporary + " to " + pending.target);
  }
  return Flow::Go();
}

void CursorBackOver(RunState& state, size_t length, bool lineEnded) {
  if (!ScreenDriven(state)) {
    pc::StandardOutput& out = state.machine.standardOutput;
    const int columns = out.TerminalColumns();
    if (columns <= 0) {
      if (!lineEnded) common::ScreenWrite(state.console, "\r\n");
      return;
    }
    // A terminal wraps a full row only when the next character comes, so a
    // text fills ceil(length / columns) rows, at least one.
    const size_t width = static_cast<size_t>(columns);
    // With 80 columns, 80 characters take (80 + 79) / 80 = 1 row and 81 take 2; an empty text
    // still counts as 1.
    const size_t rows = std::max<size_t>(1, (length + width - 1) / width);
    const size_t up = lineEnded ? rows : rows - 1;
    // Terminals treat a count of 0 in this sequence as 1, so a move of no rows must send the
    // carriage return alone.
    out.Control(up > 0 ? "\r\x1b[" + std::to_string(up) + "A" : std::string("\r"));
    out.Flush();
    return;
  }
  pc::TextScreen& screen = state.machine.screen;
  // The screen wraps as soon as a row is full.
  const size_t width = static_cast<size_t>(screen.WindowRight() - screen.WindowLeft() + 1);
  // Unlike on the terminal, 80 characters in an 80-column window have already moved the cursor
  // down, giving 80 / 80 = 1 row to go back; 79 give 0.
  const size_t rows = length / width + (lineEnded ? 1 : 0);
  const int row = screen.WhereY() - static_cast<int>(std::min<size_t>(rows, kScreenRowsMax));
  // A text whose first row has scrolled out of the window would give a row below 1, so the cursor
  // stops at the top row.
  screen.GotoXY(1, std::max(1, row));
  screen.Flush();
}

void ClearLineEnd(RunState& state) {
  if (!ScreenDriven(state)) {
    state.machine.standardOutput.Control("\x1b[J");
    state.machine.standardOutput.Flush();
    return;
  }
  pc::TextScreen& screen = state.machine.screen;
  const int x = screen.WhereX();
  const int y = screen.WhereY();
  // Cursor rows count from 1 within the window, so the last row equals the window's height.
  const int bottom = screen.WindowBottom() - screen.WindowTop() + 1;
  screen.ClearEol();
  for (int row = y + 1; row <= bottom; ++row) {
    screen.GotoXY(1, row);
    screen.ClearEol();
  }
  // The clearing loop moves the cursor, and the next text must start where the old one did.
  screen.GotoXY(x, y);
  screen.Flush();
}

void ScreenLineEnd(RunState& state) { common::ScreenWrite(state.console, "\r\n"); }

std::string DisplayText(const std::string& entry) { return pc::PrintableName(entry); }

// Must run again if the options change later. The callbacks wired by the constructor are left as
// they are.
void LoadFingerprintSettings(RunState& state) {
  FingerprintContext& ctx = state.fingerprint;
  const VerifierOptions& options = state.options;
  ctx.method = options.method;
  ctx.step = options.step;
  ctx.endsOnly = options.endsOnly;
  ctx.forceFloppy = options.forceFloppy;
  ctx.debug = options.debug;
}

}  // namespace verifier
