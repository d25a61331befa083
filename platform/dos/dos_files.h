// The DOS file layer: drive letters A: to Z: mapped to drives, the current
// drive (A:), path expansion, handles and directory searches. One class for
// every kind of backing; the drives differ, this layer does not.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_types.h"

namespace pc {

// State of one directory search (find first / find next).
struct SearchRecord {
  DirEntry found;                 // the entry found by the last successful call
  std::vector<DirEntry> matches;  // the remaining matches, in drive order
  size_t next = 0;
};

class DosFiles {
 public:
  DosFiles();
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  // Drive table. letter is 'A'..'Z'.
  void Map(char letter, std::unique_ptr<DosDrive> drive);
  DosDrive* Drive(char letter);
  // Called once per letter the first time a run touches an unmapped drive.
  void SetUnmappedNotice(std::function<void(char letter)> notice);

  // Full path in DOS form ("C:\DIR\NAME.EXT"), upper case, with the current
  // drive (A:) and its root as the current directory filled in; "." and ".."
  // resolved. Returns 0 or a DOS error (15 for an unmapped drive letter).
  // '/' separates components as '\' does. A longer component is cut to
  // 8.3 (name 8, extension 3 characters); one that is no DOS name (several
  // dots, forbidden characters) gives 2 when it is the last one, 3 when it
  // is a directory; ".." above the root gives 3. Wildcards are kept.
  int ExpandPath(const std::string& path, std::string& full);

  // Directory search: the last component of pattern may hold * and ?.
  // The attribute mask follows DOS: normal files always match; hidden,
  // system and directory entries only when their bit is in the mask; the
  // volume label only when 08h is in the mask (only it when the mask is 08h).
  // FindFirst gives 2 when nothing matches, 3 when the directory does not
  // exist; FindNext gives 18 after the last match.
  int FindFirst(const std::string& pattern, uint8_t attrMask, SearchRecord& search);
  int FindNext(SearchRecord& search);
  // What FindFirst with every attribute but the volume label's would find
  // of a path, without the details: 0 when it names a file or a directory
  // (isFile tells which), or FindFirst's error.
  int Exists(const std::string& path, bool& isFile);
  // Exists as the drive last looked at the path's directory in the run of
  // calls about that directory under way (DosDrive::ExistsAsListed).
  int ExistsAsListed(const std::string& path, bool& isFile);

  // While held (HoldDirectories(true) until HoldDirectories(false)), every
  // drive may answer from what it read of a directory since the hold began:
  // a few calls about one file share one look at its directory.
  void HoldDirectories(bool held);

  // Handle-based file access. Results are I/O results: 6 for a handle that
  // is not open, 5 for a read on a handle opened for writing only or a write
  // on one opened for reading only. Create opens for writing only.
  int Open(const std::string& path, OpenMode mode, int& handle);
  // Tells the path's drive that the file will be opened and read soon
  // (DosDrive::WillRead). Nothing is told back, no result changes, and a
  // path on a drive no one mapped is passed over without its notice.
  void WillRead(const std::string& path);
  // Whether WillRead does anything for the drive a path begins with (its
  // "X:"), so that a caller may spare itself finding what to tell.
  bool TakesReadHints(const std::string& path);
  // Creates (or truncates) a file; a new one keeps the letter case of the
  // name as given, which the drive may use for the host name.
  int Create(const std::string& path, int& handle);
  int Read(int handle, uint8_t* buffer, uint32_t count, uint32_t& done);
  int Write(int handle, const uint8_t* buffer, uint32_t count, uint32_t& done);
  int Seek(int handle, uint32_t position);
  int Position(int handle, uint32_t& position);
  int Size(int handle, uint32_t& size);
  int Commit(int handle);  // stable storage, directory entry included
  int Close(int handle);
  void CloseAll();
  int Remove(const std::string& path);
  // Renames a file within its drive (17 when the new name is on another
  // drive, 5 when it names an existing entry); a new name keeps its letter
  // case as given, as Create does.
  int Rename(const std::string& from, const std::string& to);

  // Absolute disk read and device parameters; driveIndex 0 = A:.
  int AbsoluteRead(int driveIndex, uint32_t firstSector, uint16_t count, uint8_t* buffer,
                   bool largeForm);
  int GetDeviceParameters(int driveNumber, DeviceParameters& parameters);  // 1 = A:

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Holds the drives' directories for the life of the object.
class DirectoryHold {
 public:
  explicit DirectoryHold(DosFiles& files) : files_(files) { files_.HoldDirectories(true); }
  ~DirectoryHold() { files_.HoldDirectories(false); }
  DirectoryHold(const DirectoryHold&) = delete;
  DirectoryHold& operator=(const DirectoryHold&) = delete;

 private:
  DosFiles& files_;
};

}  // namespace pc
