// The BuildList operation: the walk of the chosen drives and the file-list
// file, one entry a line (system areas first, then executable files).
#pragma once

#include <functional>
#include <string>

#include "common/diskfile.h"
#include "platform/machine.h"
#include "verifier/run_state.h"

namespace verifier {

// The longest file path that is listed: its fingerprint record (the path, a
// blank, eight digits) must still fit in a 255-character line.
constexpr size_t kMaxListedPath = 246;

// Asks for the drives when none are given, writes the file list and prints
// the two counts. Sets the outcome.
Flow BuildFileList(RunState& state);

// What a walk of the drives does with what it finds: list building writes
// each executable to the file list and shows each directory; the search for
// new executables after a verification only looks them up.
struct FileWalk {
  std::function<Flow(const std::string& path)> executable;
  // An executable whose path is too long for a record (the whole path).
  std::function<Flow(const std::string& path)> tooLong;
  bool showDirectories = true;  // unless quiet
};

// Considers the files of one directory ("C:" for a drive's root, no
// trailing backslash), then walks its subdirectories depth first. A
// directory whose search fails otherwise than by finding nothing (an
// invalid drive, a directory that cannot be read) is told with its DOS
// error and fails the run; a drive whose root fails so is added to
// state.unsearchedDrives.
Flow WalkDirectory(RunState& state, const FileWalk& walk, const std::string& directory);

// Counts one found file and hands it to the walk when it is an executable
// that no exclusion names.
Flow ConsiderFile(RunState& state, const FileWalk& walk, const std::string& path);

// True when the path's extension is one of the executable patterns (and it
// is not one of the SYS names that are configuration files).
bool IsExecutableName(pc::Machine& machine, const std::string& path);

}  // namespace verifier
