// A DOS partition of a disk image as a DOS drive: the FAT volume it holds.
#pragma once

#include <memory>
#include <string>

#include "platform/dos/dos_drive.h"
#include "platform/image/disk_image.h"
#include "platform/volume/disk_partitions.h"
#include "platform/volume/fat_volume.h"

namespace pc {

// Opens the FAT volume of the partition at once (cut to the end of the
// image). fixedDisk selects the device type of its device parameters. Null
// with a reason when it lies past the end of the image or holds no FAT
// volume.
std::unique_ptr<DosDrive> OpenPartitionVolume(std::shared_ptr<DiskImage> disk,
                                              const PartitionVolume& volume, bool fixedDisk,
                                              std::string& error, const FatOptions& options = {});

// A DOS partition's drive, its volume opened when a run first touches it. A
// partition whose volume cannot be opened still takes its drive letter, as
// under DOS; every request on it then fails as unknown media.
class PartitionDrive : public DosDrive {
 public:
  PartitionDrive(std::shared_ptr<DiskImage> disk, PartitionVolume volume, FatOptions options = {})
      : disk_(std::move(disk)), volume_(volume), options_(std::move(options)) {}
  // Whom the volume tells what it cannot answer (see FatOptions).
  void SetNotice(std::function<void(const std::string&)> notice) {
    options_.notice = std::move(notice);
  }

  int List(const std::string& d, std::vector<DirEntry>& e) override {
    return Get() ? drive_->List(d, e) : kCritUnknownMedia;
  }
  int Stat(const std::string& p, DirEntry& e) override {
    return Get() ? drive_->Stat(p, e) : kCritUnknownMedia;
  }
  int Open(const std::string& p, OpenMode m, std::unique_ptr<DriveFile>& f) override {
    return Get() ? drive_->Open(p, m, f) : kCritUnknownMedia;
  }
  // Only to a volume the run has opened already: a hint opens nothing.
  void WillRead(const std::string& p) override {
    if (drive_) drive_->WillRead(p);
  }
  bool TakesReadHints() override { return drive_ && drive_->TakesReadHints(); }
  int Create(const std::string&, std::unique_ptr<DriveFile>&) override {
    return kCritWriteProtected;
  }
  int Remove(const std::string&) override { return kCritWriteProtected; }
  int AbsoluteRead(uint32_t first, uint16_t count, uint8_t* buffer, bool large) override {
    return Get() ? drive_->AbsoluteRead(first, count, buffer, large) : kAbsSectorNotFound;
  }
  int GetDeviceParameters(DeviceParameters& p) override {
    return Get() ? drive_->GetDeviceParameters(p) : kCritUnknownMedia;
  }
  std::string HostPath(const std::string& p) override { return Get() ? drive_->HostPath(p) : ""; }
  std::string LongName(const std::string& p) override { return Get() ? drive_->LongName(p) : ""; }

 private:
  bool Get();
  std::shared_ptr<DiskImage> disk_;
  PartitionVolume volume_;
  FatOptions options_;
  std::unique_ptr<DosDrive> drive_;
  bool tried_ = false;
};

}  // namespace pc
