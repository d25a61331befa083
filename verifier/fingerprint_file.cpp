// Generating the fingerprint file.
#include "verifier/fingerprint_file.h"

#include "common/console.h"
#include "common/diskfile.h"
#include "verifier/system_areas.h"

namespace verifier {

namespace {

constexpr char kGenerating[] = "Generating fingerprints:";
constexpr char kListNotOpened[] = "The file list could not be opened.";
constexpr char kFingerprintsNotOpened[] = "The fingerprint file could not be opened.";
// How many files ahead of the one read the drives are told of (with the
// one about to be read, as many as an image has on their way at once), and
// how many lines are looked at for them.
constexpr size_t kFilesAhead = 3;
constexpr size_t kLinesAhead = 16;

bool IsSystemLine(const std::string& line) { return KindOfEntry(line) != EntryKind::File; }

// With the filter "CD", "C:\A.COM" is taken and "E:\A.COM" is not, while "BOOT E" passes because
// system lines ignore the drives.
bool Selected(const std::string& line, const std::string& filter) {
  if (line.size() >= 2 && line[1] == ':' && filter.find(line[0]) != std::string::npos) return true;
  return IsSystemLine(line);
}

// The printer's status as the I/O result a write to LPT1 would fail with.
int PrinterResult(RunState& state) {
  uint8_t status = state.machine.printer.Status();
  if (status & pc::kPrinterOutOfPaper) return pc::kCritOutOfPaper;
  if (status & pc::kPrinterTimeout) return pc::kCritDriveNotReady;
  if (status & pc::kPrinterBit2) return pc::kCritWriteFault;
  return 0;
}

// An entry that cannot be read is never given another entry's value.
void BeginEntry(FingerprintContext& ctx) {
  ctx.state.value = kUnreadableValue;
  ctx.fingerprintText = NumberToText(kUnreadableValue);
  if (ctx.method == FingerprintMethod::Des) DesResetChain(ctx.desKeyText, ctx.state.chain);
}

EntryRead ReadResult(RunState& state, bool read) {
  if (state.end.ended()) return EntryRead::RunEnded;
  return read ? EntryRead::Read : EntryRead::Unreadable;
}

bool FingerprintEntryData(RunState& state, const std::string& entry) {
  FingerprintContext& ctx = state.fingerprint;
  BeginEntry(ctx);
  switch (KindOfEntry(entry)) {
    case EntryKind::SystemArea:
      return FingerprintSystemArea(ctx);
    case EntryKind::PartitionZero:
      return FingerprintPartitionSector(ctx, 0);
    case EntryKind::PartitionOne:
      return FingerprintPartitionSector(ctx, 1);
    case EntryKind::BootSector: {
      const size_t letterAt = sizeof(kBootEntryPrefix) - 1;
      return FingerprintBootSector(ctx, entry.size() > letterAt ? entry[letterAt] : '\0');
    }
    case EntryKind::File:
      break;
  }
  return FingerprintFile(ctx, entry);
}

}  // namespace

std::string RecordedText(const FingerprintContext& ctx) {
  // The Rotating fold keeps its value within 24 bits, so the two digits dropped are zeros:
  // "00A1B2C3" is recorded as "A1B2C3". The text must hold at least two characters, or substr
  // throws.
  if (ctx.method == FingerprintMethod::Rotating) return ctx.fingerprintText.substr(2, 6);
  return ctx.fingerprintText;
}

NextFiles::NextFiles(RunState& state, std::function<std::string(const std::string&)> fileOf)
    : machine_(state.machine),
      fileOf_(std::move(fileOf)),
      on_(state.fingerprint.method != FingerprintMethod::Sizes && !state.fingerprint.endsOnly) {}

void NextFiles::Tell(const common::TextFile& file, const std::string& entry) {
  if (!on_ || !common::TakesReadHints(machine_, entry)) return;
  const uint64_t reading = file.bufferAt + file.position;
  while (!told_.empty() && told_.front() < reading) told_.pop_front();
  if (told_.size() >= kFilesAhead) return;
  // Each line is looked at once, from where the last look ended, and no
  // more of them than files are wanted (or a few more for lines that name
  // none).
  for (size_t looked = 0; told_.size() < kFilesAhead && looked < kLinesAhead;) {
    const std::vector<common::BufferedLine> lines =
        common::PeekTextLines(file, kFilesAhead - told_.size(), lookedTo_);
    if (lines.empty()) return;
    looked += lines.size();
    for (const common::BufferedLine& line : lines) {
      lookedTo_ = line.next;
      const std::string path = fileOf_(line.text);
      if (path.empty()) continue;
      common::WillRead(machine_, path);
      told_.push_back(line.at);
    }
  }
}

std::string DriveFilter(const RunState& state) {
  return state.options.drives.empty() ? std::string(kDefaultDrives) : state.options.drives;
}

EntryRead FingerprintEntry(RunState& state, const std::string& entry) {
  return ReadResult(state, FingerprintEntryData(state, entry));
}

EntryRead FingerprintOpenedEntry(RunState& state, common::DosFile& file) {
  BeginEntry(state.fingerprint);
  return ReadResult(state, FingerprintOpenedFile(state.fingerprint, file));
}

std::optional<std::string> BeginFingerprinting(RunState& state, const std::string& heading) {
  ScreenLineEnd(state);
  common::ConsoleLine(state.console, heading);
  ScreenLineEnd(state);
  LoadFingerprintSettings(state);
  // PrepareKeyword looks at the context's method to decide on Des key extension and set-up, so the
  // settings must be loaded before it.
  if (!PrepareKeyword(state.fingerprint, state.options.keyword)) return std::nullopt;
  return DriveFilter(state);
}

Flow GenerateFingerprints(RunState& state) {
  pc::Machine& machine = state.machine;
  common::Console& console = state.console;
  VerifierOptions& options = state.options;
  FingerprintContext& ctx = state.fingerprint;

  const std::optional<std::string> begun = BeginFingerprinting(state, kGenerating);
  if (!begun) return state.end;
  const std::string& filter = *begun;

  // Either failure means no fingerprints: a failure of the run, never its
  // success code.
  common::TextFile list;
  if (common::OpenTextRead(machine, options.listFileName, list) != 0) {
    state.outcome = Outcome::ListNotOpened;
    common::ConsoleLineAll(console, kListNotOpened);
    SetExitCode(state, kExitFailure);
    return Flow::Go();
  }
  common::TextFile out;
  if (CreateOutput(state, options.fingerprintFileName, out) != 0) {
    common::CloseText(machine, list);
    state.outcome = Outcome::FingerprintsNotOpened;
    common::ConsoleLineAll(console, kFingerprintsNotOpened);
    SetExitCode(state, kExitFailure);
    return Flow::Go();
  }
  state.openOutputs.push_back(&out);

  NextFiles next(state, [&filter](const std::string& line) {
    return Selected(line, filter) && KindOfEntry(line) == EntryKind::File ? line : std::string();
  });
  for (;;) {
    std::string line;
    bool eof = false;
    int result = common::ReadTextLine(machine, list, line, eof);
    if (result != 0) {
      return FatalIo(state, result, "reading the file list " + options.listFileName);
    }
    if (eof) break;
    if (!Selected(line, filter)) continue;

    // The entry shown before goes first, so that a failure message of this
    // one starts on a clean line.
    if (!options.quiet) ClearLineEnd(state);
    const EntryRead read = FingerprintEntry(state, line);
    if (read == EntryRead::RunEnded) return state.end;
    // Once the entry is read (its drive has looked at its directories), the
    // files after it.
    next.Tell(list, line);
    const std::string text = RecordedText(ctx);
    // An entry that cannot be read gets no record (its reader has said so,
    // and the run ends in failure): any value written for it would be
    // some content's fingerprint, and a later verification could take that
    // content for the entry's.
    const bool readable = read != EntryRead::Unreadable;
    AddEntry(state, {line,
                     EntryResultName(readable ? EntryResult::Recorded : EntryResult::Unreadable),
                     {},
                     readable ? std::optional<std::string>(text) : std::nullopt,
                     true,
                     {},
                     {}});
    if (!readable) continue;
    const std::string progress = DisplayText(line) + " (" + text + ") ";

    if (!options.quiet) {
      common::ConsoleWrite(console, progress);
      CursorBackOver(state, progress.size(), false);
    }
    if (console.printerOn) {
      result = PrinterResult(state);
      if (result != 0) return FatalIo(state, result, "writing to the printer");
      machine.printer.Write(progress);
    }
    // The records collect in the file's buffer, which only ever holds
    // whole lines: a run that stops writes them out whole (or, on a failed
    // write, removes the unfinished file), and the close commits the file.
    result = common::WriteTextLine(machine, out, line + " " + text);
    if (result != 0) {
      return FatalIo(state, result, "writing the fingerprint file " + options.fingerprintFileName);
    }
  }
  if (!options.quiet) ClearLineEnd(state);

  // The last records: a failure to write them is a failed write, as it
  // would have been for any record before.
  int result = common::FlushText(machine, out);
  if (result != 0) {
    return FatalIo(state, result, "writing the fingerprint file " + options.fingerprintFileName);
  }
  state.openOutputs.clear();
  result = common::CloseText(machine, out);
  if (result != 0) {
    common::CloseText(machine, list);
    return FatalIo(state, result, "closing the fingerprint file " + options.fingerprintFileName);
  }
  result = common::CloseText(machine, list);
  if (result != 0) return FatalIo(state, result, "closing the file list " + options.listFileName);
  if (const Flow end = PutOutputInPlace(state); end.ended()) return end;
  state.outcome = Outcome::FingerprintsDone;
  return Flow::Go();
}

}  // namespace verifier
