// A host directory served as a DOS drive.
//
// DOS paths ("\DIR\NAME.EXT", upper case) are resolved one component at a
// time against the host entries of each directory, matched without regard to
// case, through descriptors relative to each directory (so host paths of any
// length work). Every host name shows as an 8.3 name in upper case, or
// under an alias made from that host name alone (host_name_map.h), so that
// adding or removing other files never moves it. A DOS name that several
// host entries of a directory would show under (names that differ only in
// case, two aliases alike, an alias equal to a real name beside it) is
// ambiguous: it is not listed, and reaching it (to search for it, stat,
// open, create or remove it, or to go through it as a directory) gives
// "access denied", told once on the clash notice with the host names, so a
// DOS program can never take one file for another, nor for a file that has
// gone. Entries are listed in sorted (byte) order of their host names; "."
// and ".." start every directory but the root. ".." never leaves the root.
//
// Only directories and regular files are shown: symbolic links to
// directories (and dangling or looping links), FIFOs, sockets and devices are
// left out, so a DOS program can neither loop through a link nor block on a
// pipe. They are there all the same: reaching one by its name (or going
// through a link to a directory) gives "access denied" and never opens it,
// and a directory that cannot be read gives its error, never "not found".
// A symbolic link to a regular file reads as that file, but is never
// written through (opening it for writing, or creating over it, is
// denied), so a link cannot send a write outside the tree. New files get
// the DOS name as their host name.
//
// The machine's own files (ProtectedFiles) read as any file, but opening one
// for writing, creating over it (which would truncate it) or deleting it is
// denied before the file is touched, whatever name or link reaches it, and
// so is renaming one. A rename never replaces a host entry, shown or not.
//
// Attributes: 10h for directories, 20h for files, plus 01h when the user may
// not write the file; names starting with a dot are not hidden. Time stamps
// are the modification time in local time, clamped to 1980 to 2107. A file
// of 4 GiB or more shows (and reads as) its first FFFFFFFFh bytes. Absolute
// disk reads and device parameters fail with DOS error 1: a directory has
// neither.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_drive.h"

namespace pc {

class ProtectedFiles;

class HostDirectoryDrive : public DosDrive {
 public:
  // protectedFiles: the files DOS programs may only read (none when null).
  // clashNotice: told once for each ambiguous DOS name a program reaches,
  // naming the host files that clash (a line without the program's name).
  explicit HostDirectoryDrive(std::string hostRoot,
                              std::shared_ptr<ProtectedFiles> protectedFiles = nullptr,
                              std::function<void(const std::string&)> clashNotice = nullptr);
  ~HostDirectoryDrive() override;

  int List(const std::string& directory, std::vector<DirEntry>& entries) override;
  int Stat(const std::string& path, DirEntry& entry) override;
  int Exists(const std::string& path, bool& directory) override;
  // A name missing from a directory's table looked at in this visit (or
  // hold) is not there: no look at the directory of its own.
  int ExistsAsListed(const std::string& path, bool& directory) override;
  void HoldDirectories(bool held) override;
  int Open(const std::string& path, OpenMode mode, std::unique_ptr<DriveFile>& file) override;
  int Create(const std::string& path, std::unique_ptr<DriveFile>& file) override;
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int AbsoluteRead(uint32_t firstSector, uint16_t count, uint8_t* buffer, bool largeForm) override;
  int GetDeviceParameters(DeviceParameters& parameters) override;

  // The host path a DOS path resolves to (for messages); empty when it does
  // not resolve.
  std::string HostPath(const std::string& path) override;

 private:
  int StatOnce(const std::string& path, DirEntry& entry);
  int ExistsOnce(const std::string& path, bool& directory);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pc
