// One DOS drive's backing store. The backings, one per file: a host
// directory (host/files/host_directory_drive), a FAT volume inside a disk
// image (volume/fat_volume), a DOS partition whose volume opens when first
// used (volume/partition_drive) and the in-memory tree of the tests
// (testing/memory_drive). Paths handed to a drive are absolute within it,
// upper case, components separated by '\', the root being "\".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_types.h"

namespace pc {

// An open file on a drive. Results are I/O results (0 = success).
class DriveFile {
 public:
  virtual ~DriveFile() = default;
  virtual int Read(uint8_t* buffer, uint32_t count, uint32_t& done) = 0;
  virtual int Write(const uint8_t* buffer, uint32_t count, uint32_t& done) = 0;
  virtual int Seek(uint32_t position) = 0;
  virtual int Size(uint32_t& size) = 0;
  // Puts what was written, and the file's directory entry, on stable storage.
  virtual int Commit() = 0;
};

class DosDrive {
 public:
  virtual ~DosDrive() = default;
  // Entries of a directory in the drive's stable order. For a directory
  // other than the root the list starts with "." and "..".
  virtual int List(const std::string& directory, std::vector<DirEntry>& entries) = 0;
  // The entry a path names (file or directory); the root has none (error 3).
  virtual int Stat(const std::string& path, DirEntry& entry) = 0;
  // Whether a path names a file or a directory (not the volume label), as
  // Stat would find it, without the entry's other details; the root has
  // none (error 3).
  virtual int Exists(const std::string& path, bool& directory) {
    DirEntry entry;
    const int result = Stat(path, entry);
    if (result != kIoOk) return result;
    if (entry.attr & kAttrVolume) return kErrFileNotFound;
    directory = (entry.attr & kAttrDirectory) != 0;
    return kIoOk;
  }
  // Exists for a name looked for beside an entry just reached: a drive
  // that keeps a directory's names over a run of calls about that directory
  // may answer from them without looking at the directory again.
  virtual int ExistsAsListed(const std::string& path, bool& directory) {
    return Exists(path, directory);
  }
  // While held, the drive may answer from what it has read of a directory
  // since the hold began instead of looking at it again: the calls see the
  // directories as they were at their first look (the drive's own changes
  // always show). Holds do not nest.
  virtual void HoldDirectories(bool /*held*/) {}
  // Opens an existing regular file.
  virtual int Open(const std::string& path, OpenMode mode, std::unique_ptr<DriveFile>& file) = 0;
  // Tells the drive that the file a path names is about to be opened and
  // read from its start: a drive that can may begin to fetch its first bytes
  // while the caller works on something else. It changes no result of any
  // call and tells nothing back; the drive looks the path up only in what
  // it has already read (it reads nothing to resolve it), and may ignore it.
  virtual void WillRead(const std::string& /*path*/) {}
  // Whether WillRead does anything on this drive, so that a caller may
  // spare itself the path's expansion.
  virtual bool TakesReadHints() { return false; }
  // Creates a file, or truncates an existing one, open for writing.
  virtual int Create(const std::string& path, std::unique_ptr<DriveFile>& file) = 0;
  virtual int Remove(const std::string& path) = 0;
  // Gives an existing file a new name on the same drive (INT 21h 56h):
  // never over an existing entry (error 5). A drive that cannot be written
  // refuses it.
  virtual int Rename(const std::string& /*from*/, const std::string& /*to*/) {
    return kErrAccessDenied;
  }
  // DOS absolute disk read (INT 25h) of logical sectors of the volume.
  // largeForm tells whether the request came in the large-partition form.
  // 0, or an error of the INT 25h results below.
  static constexpr int kAbsSectorNotFound = 0x0408;
  static constexpr int kAbsBadRequest = 0x0207;
  virtual int AbsoluteRead(uint32_t firstSector, uint16_t count, uint8_t* buffer,
                           bool largeForm) = 0;
  // Generic block-device request 08h/60h.
  virtual int GetDeviceParameters(DeviceParameters& parameters) = 0;
  // Where a path lies on the host, for the user to find it: the host file,
  // or the image and the path inside it. Empty when the drive cannot say
  // or the path names nothing.
  virtual std::string HostPath(const std::string& /*path*/) { return {}; }
  // The long name a FAT volume stores beside the DOS name of the entry a
  // path names, in UTF-8; empty when there is none. DOS never sees it.
  virtual std::string LongName(const std::string& /*path*/) { return {}; }
};

}  // namespace pc
