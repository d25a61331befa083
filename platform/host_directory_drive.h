// A host directory served as a DOS drive.
//
// DOS paths ("\DIR\NAME.EXT", upper case) are resolved one component at a
// time against the host entries of each directory, matched without regard to
// case, through descriptors relative to each directory (so host paths of any
// length work). Every host name is shown as an 8.3 name in upper case; a name
// that is no valid DOS name (too long, blanks, several dots, characters DOS
// forbids or outside ASCII), or that equals an earlier one but for case, gets
// an alias of the form "FOOBAR~1.TXT", numbered in the sorted order of the
// host names, so that the same tree always shows the same names. Entries are
// listed in sorted (byte) order of their host names; "." and ".." start every
// directory but the root. ".." never leaves the root.
//
// Only directories and regular files are shown: symbolic links to
// directories (and dangling or looping links), FIFOs, sockets and devices are
// left out, so a DOS program can neither loop through a link nor block on a
// pipe; opening one by its name gives "access denied" and never opens it. A
// symbolic link to a regular file reads as that file, but is never written
// through (opening it for writing, or creating over it, is denied), so a
// link cannot send a write outside the tree. New files get the DOS name as
// their host name.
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

#include "platform/dos_drive.h"

namespace pc {

class HostDirectoryDrive : public DosDrive {
 public:
  explicit HostDirectoryDrive(std::string hostRoot);
  ~HostDirectoryDrive() override;

  int List(const std::string& directory, std::vector<DirEntry>& entries) override;
  int Stat(const std::string& path, DirEntry& entry) override;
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
