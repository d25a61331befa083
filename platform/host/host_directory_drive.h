// A host directory served as a DOS drive.
//
// DOS paths ("\DIR\NAME.EXT", upper case) are resolved one component at a
// time against the host entries of each directory, matched without regard to
// case, through descriptors relative to each directory (so host paths of any
// length work). Every host name is shown as an 8.3 name in upper case. A name
// that is no valid DOS name (too long, blanks, several dots, characters DOS
// forbids or outside ASCII), and each of several names that differ only in
// case (none of them keeps it), gets an alias that depends on that host name
// alone, so that adding or removing other files never moves it: its first two
// valid characters, four hex digits of a hash of the whole name (FNV-1a,
// folded to 16 bits), "~1" and up to three characters of its last extension:
// "long name one.exe" is "LOC6FD~1.EXE". The number only settles a clash:
// names with the same stem and hash are numbered in the sorted order of their
// host names, and a number is skipped where a host file has that alias as its
// own name. So an alias moves only when a file is added whose name shares the
// first two characters, the extension and the hash (one in 65536 for a pair),
// or whose own name is exactly that alias. Entries are listed in sorted
// (byte) order of their host names; "." and ".." start every directory but
// the root. ".." never leaves the root.
//
// Only directories and regular files are shown: symbolic links to
// directories (and dangling or looping links), FIFOs, sockets and devices are
// left out, so a DOS program can neither loop through a link nor block on a
// pipe; opening one by its name gives "access denied" and never opens it. A
// symbolic link to a regular file reads as that file, but is never written
// through (opening it for writing, or creating over it, is denied), so a
// link cannot send a write outside the tree. New files get the DOS name as
// their host name; creating a name that case twins hold is denied.
//
// The machine's own files (ProtectedFiles) read as any file, but opening one
// for writing, creating over it (which would truncate it) or deleting it is
// denied before the file is touched, whatever name or link reaches it.
//
// Attributes: 10h for directories, 20h for files, plus 01h when the user may
// not write the file; names starting with a dot are not hidden. Time stamps
// are the modification time in local time, clamped to 1980 to 2107. A file
// of 4 GiB or more shows (and reads as) its first FFFFFFFFh bytes. Absolute
// disk reads and device parameters fail with DOS error 1: a directory has
// neither.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_drive.h"

namespace pc {

class ProtectedFiles;

class HostDirectoryDrive : public DosDrive {
 public:
  // protectedFiles: the files DOS programs may only read (none when null).
  explicit HostDirectoryDrive(std::string hostRoot,
                              std::shared_ptr<ProtectedFiles> protectedFiles = nullptr);
  ~HostDirectoryDrive() override;

  int List(const std::string& directory, std::vector<DirEntry>& entries) override;
  int Stat(const std::string& path, DirEntry& entry) override;
  int Exists(const std::string& path, bool& directory) override;
  void HoldDirectories(bool held) override;
  int Open(const std::string& path, OpenMode mode, std::unique_ptr<DriveFile>& file) override;
  int Create(const std::string& path, std::unique_ptr<DriveFile>& file) override;
  int Remove(const std::string& path) override;
  int AbsoluteRead(uint32_t firstSector, uint16_t count, uint8_t* buffer, bool largeForm) override;
  int GetDeviceParameters(DeviceParameters& parameters) override;

  // The host path a DOS path resolves to (for messages); empty when it does
  // not resolve.
  std::string HostPath(const std::string& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The 8.3 names a directory shows for its host names, in the same order as
// the input (which need not be sorted). Exposed for the tests.
std::vector<std::string> DosNamesFor(const std::vector<std::string>& hostNames);

}  // namespace pc
