// Building the file list.
#include "verifier/file_list.h"

#include <cstring>

#include "common/console.h"
#include "platform/dos/dos_names.h"

namespace verifier {

namespace {

constexpr char kSearching[] = "Searching for executable files:";
constexpr char kWhichDrive[] = "Which drive to examine?";
constexpr uint8_t kAnyAttribute = 0xFF;

// The extension patterns, one per column: BIN COM EXE OV? SYS XTP APP DLL
// FON 386. "?" matches any third letter.
constexpr char kExtensionFirst[] = "BCEOSXADF3";
// The three strings are read in parallel, so they must keep equal length and order, and first
// letters must stay distinct because the lookup stops at the first match.
constexpr char kExtensionSecond[] = "IOXVYTPLO8";
constexpr char kExtensionThird[] = "NME?SPPLN6";
constexpr size_t kSysPosition = 4;  // 0-based column of SYS
const char* const kSysNameExceptions[] = {"CONFIG", "WPQUE", "WPSYSD", "BOOTCONF"};

Flow WriteListLine(RunState& state, common::TextFile& list, const std::string& line) {
  int result = common::WriteTextLine(state.machine, list, line);
  if (result == 0) result = common::FlushText(state.machine, list);
  if (result != 0) {
    return FatalIo(state, result, "writing the file list " + state.options.listFileName);
  }
  AddEntry(state, {line, EntryResultName(EntryResult::Listed), {}, {}, true, {}, {}});
  return Flow::Go();
}

// Whether a search result is a search's answer (something found, or
// nothing there) rather than a failure to look. A subdirectory that has
// gone since its parent was read holds nothing either.
bool FoundNothing(int result, const std::string& directory) {
  if (result == 0 || result == pc::kErrFileNotFound || result == pc::kErrNoMoreFiles) return true;
  return result == pc::kErrPathNotFound && directory.size() > 2;
}

}  // namespace

bool IsExecutableName(pc::Machine& machine, const std::string& path) {
  std::string full;
  if (machine.files.ExpandPath(path, full) != 0) full = path;
  full = pc::DosUpper(full);
  size_t nameStart = full.find_last_of("\\:");
  nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
  std::string fileName = full.substr(nameStart);
  size_t dot = fileName.find('.');
  std::string name = fileName.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot, 4);
  if (name.size() > 8) name.resize(8);
  if (extension.size() < 3) return false;
  const char* column = std::strchr(kExtensionFirst, extension[1]);
  if (column == nullptr || extension[1] == '\0') return false;
  size_t position = static_cast<size_t>(column - kExtensionFirst);
  if (extension[2] != kExtensionSecond[position]) return false;
  if (kExtensionThird[position] != '?') {
    if (extension.size() < 4 || extension[3] != kExtensionThird[position]) return false;
  }
  if (position == kSysPosition) {
    for (const char* exception : kSysNameExceptions) {
      if (name == exception) return false;
    }
  }
  return true;
}

Flow ConsiderFile(RunState& state, const FileWalk& walk, const std::string& path) {
  for (const std::string& exclusion : state.options.exclusions) {
    if (!exclusion.empty() && path.find(exclusion) != std::string::npos) return Flow::Go();
  }
  if (!IsExecutableName(state.machine, path)) {
    ++state.otherCount;
    return Flow::Go();
  }
  if (path.size() > kMaxListedPath) return walk.tooLong(path);
  ++state.executableCount;
  return walk.executable(path);
}

Flow WalkDirectory(RunState& state, const FileWalk& walk, const std::string& directory) {
  if (walk.showDirectories && !state.options.quiet) {
    // Over the directory shown before (the empty line below the title at
    // first); the report and the printer get one line each.
    CursorBackOver(state, state.walkShown, true);
    ClearLineEnd(state);
    const std::string shown = DisplayText(directory);
    common::ConsoleLineAll(state.console, shown);
    state.walkShown = shown.size();
  }
  const std::string pattern = directory + "\\*.*";
  pc::SearchRecord search;
  const int searched = common::FindFirstFile(state.machine, pattern, kAnyAttribute, search);
  if (!FoundNothing(searched, directory)) {
    // What is in it cannot be told: the run says so and fails, and never
    // passes it over as empty.
    const bool root = directory.size() == 2;
    common::ConsoleLineAll(state.console, "Cannot search " + DisplayText(directory) +
                                              (root ? "\\" : "") + " (DOS error " +
                                              std::to_string(searched) + ")");
    SetExitCode(state, kExitFailure);
    if (root) state.unsearchedDrives.push_back(directory[0]);
    return Flow::Go();
  }
  for (int result = searched; result == 0; result = common::FindNextFile(state.machine, search)) {
    const pc::DirEntry& entry = search.found;
    if (entry.attr & (pc::kAttrDirectory | pc::kAttrVolume)) continue;
    if (const Flow end = ConsiderFile(state, walk, directory + "\\" + entry.name); end.ended())
      return end;
  }
  for (int result = common::FindFirstFile(state.machine, pattern, kAnyAttribute, search);
       result == 0; result = common::FindNextFile(state.machine, search)) {
    const pc::DirEntry& entry = search.found;
    if (!(entry.attr & pc::kAttrDirectory) || entry.name.empty() || entry.name[0] == '.') continue;
    if (const Flow end = WalkDirectory(state, walk, directory + "\\" + entry.name); end.ended()) {
      return end;
    }
  }
  return Flow::Go();
}

Flow BuildFileList(RunState& state) {
  VerifierOptions& options = state.options;
  pc::Machine& machine = state.machine;

  ScreenLineEnd(state);
  common::ConsoleLine(state.console, kSearching);
  ScreenLineEnd(state);

  if (options.drives.empty()) {
    common::ConsoleWrite(state.console, kWhichDrive);
    std::optional<std::string> drives = InputLine(state, common::LetterSet(), 1, false);
    if (!drives) return state.end;
    options.drives = *drives;
  }
  common::UpcaseBit5(options.drives);

  common::TextFile list;
  int result = CreateOutput(state, options.listFileName, list);
  if (result != 0) return FatalIo(state, result, "creating the file list " + options.listFileName);
  state.openOutputs.push_back(&list);

  if (!options.noPart) {
    if (const Flow end = WriteListLine(state, list, kPartitionOneEntry); end.ended()) return end;
  }
  if (options.systemEntry) {
    if (const Flow end = WriteListLine(state, list, kSystemEntry); end.ended()) return end;
  }
  if (!options.noBoot) {
    for (char letter : options.drives) {
      if (const Flow end = WriteListLine(state, list, BootEntry(letter)); end.ended()) {
        return end;
      }
    }
  }
  state.walkShown = 0;
  const FileWalk walk{[&](const std::string& path) { return WriteListLine(state, list, path); },
                      [&](const std::string& path) {
                        // A cut path would name another file or none: such
                        // a file is left out, and said so.
                        common::ConsoleLineAll(state.console, "Path too long, not listed: " +
                                                                  DisplayText(path.substr(0, 80)));
                        return Flow::Go();
                      },
                      true};
  state.unsearchedDrives.clear();
  for (char letter : options.drives) {
    if (const Flow end = WalkDirectory(state, walk, std::string(1, letter) + ":"); end.ended())
      return end;
  }

  state.openOutputs.clear();
  result = common::CloseText(machine, list);
  if (result != 0) return FatalIo(state, result, "closing the file list " + options.listFileName);
  if (!state.unsearchedDrives.empty()) {
    // A list without a whole drive's files would have later runs
    // fingerprint and verify the rest as if that were all: it is not put
    // in place, and the list there before stays.
    machine.files.Remove(state.pending.temporary);
    state.pending = {};
    state.outcome = Outcome::ListNotCreated;
    common::ConsoleLineAll(state.console,
                           "No file list has been written: a drive could not be searched.");
    return Flow::Go();
  }
  if (const Flow end = PutOutputInPlace(state); end.ended()) return end;

  state.outcome = Outcome::ListCreated;
  common::ConsoleLineAll(state.console,
                         std::to_string(state.otherCount) + " files were not executable.");
  common::ConsoleLineAll(state.console,
                         std::to_string(state.executableCount) + " executable files were found.");
  return Flow::Go();
}

}  // namespace verifier
