// The in-memory drive backing of the tests.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_drive.h"

namespace pc {

// An in-memory directory tree as a DOS drive. Paths in the helpers below are
// drive-relative DOS paths such as "\DOS\FORMAT.COM".
class MemoryDrive : public DosDrive {
 public:
  MemoryDrive();
  ~MemoryDrive() override;
  // Creates the file (and its directories) with the contents.
  void AddFile(const std::string& path, const std::vector<uint8_t>& data, uint8_t attr = 0x20,
               uint32_t time = 0);
  void AddFile(const std::string& path, const std::string& text, uint8_t attr = 0x20,
               uint32_t time = 0);
  void AddDirectory(const std::string& path, uint8_t attr = 0x10);
  bool Exists(const std::string& path) const;
  using DosDrive::Exists;
  std::vector<uint8_t> Contents(const std::string& path) const;  // empty when absent
  std::string Text(const std::string& path) const;
  // Scripted failures: every operation on the path (open, create, read,
  // write, remove, rename from or to it, list, stat) fails with the result;
  // a result of 0 ends the failures of the path.
  void FailPath(const std::string& path, int result);
  void SetReadOnly(bool readOnly);  // writes fail with 150
  // Volume data for the absolute read and device parameters. Without a
  // volume (or parameters) the requests fail with 1 (invalid function), as
  // for a host directory; a classic-form read that the volume does not allow
  // fails with 0207h, a read past its end with 0408h.
  std::vector<uint8_t> volumeSectors;  // logical sectors of 512 bytes
  bool hasVolume = false;
  bool classicFormAllowed = true;
  DeviceParameters parameters;
  bool hasParameters = false;

  int List(const std::string& directory, std::vector<DirEntry>& entries) override;
  int Stat(const std::string& path, DirEntry& entry) override;
  int Open(const std::string& path, OpenMode mode, std::unique_ptr<DriveFile>& file) override;
  int Create(const std::string& path, std::unique_ptr<DriveFile>& file) override;
  int Remove(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int AbsoluteRead(uint32_t firstSector, uint16_t count, uint8_t* buffer, bool largeForm) override;
  int GetDeviceParameters(DeviceParameters& parameters) override;

  struct Node;

 private:
  std::unique_ptr<Node> root_;
  std::map<std::string, int> failures_;
  bool readOnly_ = false;
};

}  // namespace pc
