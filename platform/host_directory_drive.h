// A host directory served as a DOS drive.
//
// DOS paths ("\DIR\NAME.EXT", upper case) are resolved one component at a
// time against the host entries of each directory, matched without regard to
// case. Every host name is shown as an 8.3 name in upper case; a name that is
// no valid DOS name (too long, blanks, several dots, forbidden characters), or
// that would collide with an earlier one, gets an alias of the form
// "FOOBAR~1.TXT", numbered in the sorted order of the host names, so that the
// same tree always shows the same names. Entries are listed in sorted order
// of their host names.
//
// Only directories and regular files are shown: symbolic links to
// directories, FIFOs, sockets and devices are left out, so a DOS program can
// neither loop through a link nor block on a pipe. A symbolic link to a
// regular file is shown as that file. ".." never leaves the root. Absolute
// disk reads and device parameters fail: a directory has neither.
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
