// Verifying the fingerprints.
#include "verifier/verification.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/console.h"
#include "common/diskfile.h"
#include "verifier/file_list.h"
#include "verifier/fingerprint_file.h"
#include "verifier/name_set.h"

namespace verifier {

namespace {

constexpr char kVerifying[] = "Verifying fingerprints:";
constexpr char kNotFound[] = "The fingerprints file could not be found.";
constexpr char kNotUnderstood[] = "Cannot understand the fingerprint.";
constexpr char kOk[] = "is ok.";
constexpr char kChanged[] = "has been changed !!!";
constexpr char kDeleted[] = "has been deleted.";
constexpr char kNew[] = "is new.";
constexpr char kExeBesideCom[] =
    "Companion virus? There is an EXE file in addition to the old COM file!!!";
constexpr char kComReplaced[] = "Companion virus? A COM file has been replaced by an EXE file!!!";
constexpr char kComBesideExe[] =
    "Companion virus? There is a COM file in addition to the old EXE file!!!";
constexpr char kExeReplaced[] = "Companion virus? An EXE file has been replaced by a COM file!!!";
constexpr char kNothingChecked[] = "No entries have been checked.";
constexpr unsigned kBeepHertz = 1000;
constexpr unsigned kBeepMilliseconds = 100;

Flow BadListLine(RunState& state, const std::string& text) {
  VerifierOptions& options = state.options;
  if (!options.badListOn) return Flow::Go();
  int result = common::WriteTextLine(state.machine, options.badListFile, text);
  if (result == 0) result = common::FlushText(state.machine, options.badListFile);
  if (result != 0) return FatalIo(state, result, "writing the bad list");
  return Flow::Go();
}

void Siren(RunState& state) {
  for (unsigned k = 1; k <= 20; ++k) common::Tone(state.machine, 200 + 50 * k, 1);
}

void OkResult(RunState& state, const std::string& name) {
  const std::string line = DisplayText(name) + " " + kOk;
  common::ConsoleLineAll(state.console, line);
  CursorBackOver(state, line.size(), true);
}

Flow ChangedResult(RunState& state, const std::string& name) {
  const std::string line = DisplayText(name) + " " + kChanged;
  if (!state.options.quiet) {
    common::ConsoleLineAll(state.console, line);
  } else {
    // Quiet: the report and the printer only.
    common::EchoLine(state.console, line, common::kEchoReport | common::kEchoPrinter);
  }
  if (!name.empty()) {
    if (const Flow end = BadListLine(state, name); end.ended()) return end;
  }
  if (state.options.beep) common::Tone(state.machine, kBeepHertz, kBeepMilliseconds);
  if (state.options.bigBeep) Siren(state);
  state.changedFound = true;
  return Flow::Go();
}

Flow DeletedResult(RunState& state, const std::string& name) {
  common::ConsoleLineAll(state.console, DisplayText(name) + " " + kDeleted);
  return BadListLine(state, name + kDeleted);
}

enum class [[nodiscard]] Search{Found, NotFound, RunEnded};

// Whether some line of the fingerprint file holds the text.
Search Recorded(RunState& state, const std::string& text) {
  pc::Machine& machine = state.machine;
  const std::string& fileName = state.options.fingerprintFileName;
  common::TextFile file;
  int result = common::OpenTextRead(machine, fileName, file);
  if (result != 0) {
    static_cast<void>(FatalIo(state, result, "opening the fingerprint file " + fileName));
    return Search::RunEnded;
  }
  bool found = false;
  for (;;) {
    std::string line;
    bool eof = false;
    result = common::ReadTextLine(machine, file, line, eof);
    if (result != 0) {
      common::CloseText(machine, file);
      static_cast<void>(FatalIo(state, result, "reading the fingerprint file " + fileName));
      return Search::RunEnded;
    }
    if (eof) break;
    if (line.find(text) != std::string::npos) {
      found = true;
      break;
    }
  }
  result = common::CloseText(machine, file);
  if (result != 0) {
    static_cast<void>(FatalIo(state, result, "closing the fingerprint file " + fileName));
    return Search::RunEnded;
  }
  return found ? Search::Found : Search::NotFound;
}

// A companion sign: the file of the other extension that no record knows,
// found by the check of the record named.
void Companion(RunState& state, const std::string& message, const std::string& file,
               const std::string& record) {
  state.changedFound = true;
  common::ConsoleLineAll(state.console, message);
  AddEntry(state, {file, EntryResultName(EntryResult::Companion), {}, {}, true, message, record});
}

// An executable on a recorded drive that no record names: a line that
// stays, the bad list, and a change.
Flow NewResult(RunState& state, const std::string& path) {
  common::ConsoleLineAll(state.console, DisplayText(path) + " " + kNew);
  state.changedFound = true;
  AddEntry(state, {path, EntryResultName(EntryResult::New), {}, {}, true, {}, {}});
  return BadListLine(state, path + kNew);
}

// Walks the drives of the file records with the file list's rules and
// reports each executable found that has no record. Directory searches
// only: no file is opened.
Flow ReportNewExecutables(RunState& state, const std::string& drives, NameSet& recorded) {
  // A path too long for a record is new whatever the records hold: it is
  // told in full, as the walk reached it.
  const FileWalk walk{[&](const std::string& path) {
                        return recorded.Contains(path) ? Flow::Go() : NewResult(state, path);
                      },
                      [&](const std::string& path) { return NewResult(state, path); }, false};
  for (char letter : drives) {
    if (const Flow end = WalkDirectory(state, walk, std::string(1, letter) + ":"); end.ended())
      return end;
  }
  return Flow::Go();
}

// A file record is deleted only when the search of its directory answers
// that it is not there; an invalid drive or a directory that cannot be read
// tells nothing of the file.
bool Deleted(int presence) {
  return presence == pc::kErrFileNotFound || presence == pc::kErrPathNotFound ||
         presence == pc::kErrNoMoreFiles;
}

struct Record {
  bool selected = false;
  bool systemArea = false;
  std::string name;
  std::string digits;
};

Record SelectRecord(const std::string& line, const std::string& filter) {
  Record record;
  auto system = [&](size_t nameLength, size_t digitsAt) {
    record.selected = record.systemArea = true;
    record.name = line.substr(0, nameLength);
    record.digits = line.size() > digitsAt ? line.substr(digitsAt, 12) : std::string();
  };
  if (const size_t nameLength = SystemNameLength(line); nameLength > 0) {
    system(nameLength, nameLength + 1);
  } else {
    size_t blank = line.find(' ');
    record.name = line.substr(0, blank);
    record.digits = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    record.selected = record.name.size() >= 2 && record.name[1] == ':' &&
                      filter.find(record.name[0]) != std::string::npos;
  }
  return record;
}

}  // namespace

namespace {

// The extension of a path's file name itself (never of a directory on the
// way to it): "COM" for C:\X.COM, empty for C:\TOOLS.COM\RUN.
std::string_view Extension(std::string_view path) {
  size_t nameAt = path.size();
  while (nameAt > 0 && path[nameAt - 1] != '\\' && path[nameAt - 1] != ':') --nameAt;
  const std::string_view name = path.substr(nameAt);
  const size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// True when a directory search finds the path and it is a file, not a
// directory: only files can stand in for a program. The search goes by the
// directory as this walk of it last looked at it (the entry's own open has
// just been through it), never by a look of its own.
bool FileThere(pc::Machine& machine, const std::string& path) {
  bool isFile = false;
  return machine.files.ExistsAsListed(path, isFile) == 0 && isFile;
}

// The companion check, given whether the name itself is a file (so that
// each path is searched for once). A companion is a file of the same name
// with the other extension that no record knows: beside the recorded one,
// or in its place.
Flow CheckCompanionOf(RunState& state, const std::string& name, bool nameIsFile) {
  pc::Machine& machine = state.machine;
  const std::string_view extension = Extension(name);
  const bool com = extension == "COM";
  if (!com && extension != "EXE") return Flow::Go();
  const std::string other = name.substr(0, name.size() - 4) + (com ? ".EXE" : ".COM");
  if (!FileThere(machine, other)) return Flow::Go();
  switch (Recorded(state, other)) {
    case Search::Found:
      return Flow::Go();
    case Search::RunEnded:
      return state.end;
    case Search::NotFound:
      break;
  }
  if (nameIsFile) {
    Companion(state, com ? kExeBesideCom : kComBesideExe, other, name);
  } else {
    Companion(state, com ? kComReplaced : kExeReplaced, other, name);
  }
  return Flow::Go();
}

}  // namespace

Flow VerifyFingerprints(RunState& state) {
  pc::Machine& machine = state.machine;
  common::Console& console = state.console;
  VerifierOptions& options = state.options;
  FingerprintContext& ctx = state.fingerprint;

  const std::optional<std::string> begun = BeginFingerprinting(state, kVerifying);
  if (!begun) return state.end;
  const std::string& filter = *begun;

  state.changedFound = false;
  common::TextFile file;
  if (common::OpenTextRead(machine, options.fingerprintFileName, file) != 0) {
    // Nothing could be verified: a failure, never the success code.
    state.outcome = Outcome::FingerprintsNotFound;
    common::ConsoleLineAll(console, kNotFound);
    SetExitCode(state, kExitFailure);
    return Flow::Go();
  }

  size_t checked = 0;    // records selected
  size_t compared = 0;   // entries read and compared with their records
  size_t differing = 0;  // of those, the ones that differ
  // For the search for new executables: the file records (kept only when
  // that search is asked for) and their drives.
  NameSet recorded;
  std::string recordedDrives;
  NextFiles next(state, [&filter](const std::string& line) {
    Record record = SelectRecord(line, filter);
    return record.selected && !record.systemArea ? std::move(record.name) : std::string();
  });
  for (;;) {
    std::string line;
    bool eof = false;
    int result = common::ReadTextLine(machine, file, line, eof);
    if (result != 0) {
      return FatalIo(state, result, "reading the fingerprint file " + options.fingerprintFileName);
    }
    if (eof) break;
    Record record = SelectRecord(line, filter);
    if (!record.selected) continue;
    ++checked;
    // The ok line before stays only until the next record's output.
    ClearLineEnd(state);

    bool understood = true;
    const uint32_t stored = TextToNumber(record.digits, understood);
    if (!understood) {
      common::ConsoleWriteAll(console, DisplayText(record.name) + " ... ");
      common::ConsoleLine(console, kNotUnderstood);
      SetExitCode(state, kExitFailure);
    }
    // The entry's search, its companion's and its open share one look at
    // the directory.
    std::optional<pc::DirectoryHold> hold(std::in_place, machine.files);
    if (!record.systemArea) {
      if (state.requests.reportNew) recorded.Insert(record.name);
      if (recordedDrives.find(record.name[0]) == std::string::npos) {
        recordedDrives.push_back(record.name[0]);
      }
    }
    // A file's one resolution is its open: only an entry that does not
    // open (gone, a directory, something DOS is not shown) or a Sizes
    // record, which opens nothing, is searched for.
    bool isFile = false;
    int presence = 0;
    common::DosFile opened;
    if (!record.systemArea) {
      if (ctx.method != FingerprintMethod::Sizes &&
          common::OpenForRead(machine, record.name, opened) == 0) {
        isFile = true;
      } else {
        presence = machine.files.Exists(record.name, isFile);
      }
      if (const Flow end = CheckCompanionOf(state, record.name, isFile); end.ended()) {
        if (opened.handle >= 0) common::CloseFile(machine, opened);
        return end;
      }
    }

    KrovisEntryAccount entry{
        record.name, EntryResultName(EntryResult::Deleted), record.digits, {}, understood, {}, {}};
    if (Deleted(presence)) {
      hold.reset();
      next.Tell(file, record.name);
      AddEntry(state, entry);
      if (const Flow end = DeletedResult(state, record.name); end.ended()) return end;
      continue;
    }
    // An entry whose data cannot be read (its reader has said so), or
    // whose presence cannot be told, matches no stored value: what is
    // there now cannot be vouched for, whatever the record holds.
    EntryRead read = EntryRead::Unreadable;
    if (opened.handle >= 0) {
      read = FingerprintOpenedEntry(state, opened);
    } else if (presence == 0) {
      read = FingerprintEntry(state, record.name);
    } else {
      static_cast<void>(CannotOpen(ctx, record.name, presence));
    }
    hold.reset();
    if (read == EntryRead::RunEnded) return state.end;
    next.Tell(file, record.name);
    if (read == EntryRead::Read) entry.computed = RecordedText(ctx);
    if (read == EntryRead::Read) ++compared;
    if (read == EntryRead::Unreadable || ctx.state.value != stored) {
      entry.result =
          EntryResultName(read == EntryRead::Read ? EntryResult::Changed : EntryResult::Unreadable);
      if (read == EntryRead::Read) ++differing;
      AddEntry(state, entry);
      if (const Flow end = ChangedResult(state, record.name); end.ended()) return end;
    } else {
      entry.result = EntryResultName(EntryResult::Ok);
      AddEntry(state, entry);
      OkResult(state, record.name);
    }
  }
  int result = common::CloseText(machine, file);
  if (result != 0) {
    return FatalIo(state, result, "closing the fingerprint file " + options.fingerprintFileName);
  }

  ClearLineEnd(state);
  if (state.requests.reportNew) {
    if (const Flow end = ReportNewExecutables(state, recordedDrives, recorded); end.ended())
      return end;
    ClearLineEnd(state);
  }
  if (state.changedFound) {
    common::ConsoleLineAll(console, kChangedVerdict);
    // Every entry different is what another keyword or method gives.
    if (compared >= 2 && differing == compared) machine.notice.AllEntriesDiffer(compared);
    state.outcome = Outcome::Changed;
    if (options.beep) common::Tone(machine, kBeepHertz, kBeepMilliseconds);
    if (options.bigBeep) Siren(state);
    SetExitCode(state, kExitChanged);
  } else if (checked == 0) {
    // An empty fingerprint file, or none of its records selected: no
    // all-clear for a disk that was not looked at.
    common::ConsoleLineAll(console, kNothingChecked);
    state.outcome = Outcome::NothingChecked;
    SetExitCode(state, kExitFailure);
  } else {
    common::ConsoleLineAll(console, kUnchangedVerdict);
    state.outcome = Outcome::Unchanged;
  }
  return Flow::Go();
}

}  // namespace verifier
