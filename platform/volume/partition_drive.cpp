/*
 * Opens the FAT volume inside a partition, directly or on a PartitionDrive's first request that
 * needs it.
 */
#include "platform/volume/partition_drive.h"

#include "platform/volume/fat_volume.h"

namespace pc {

std::unique_ptr<DosDrive> OpenPartitionVolume(std::shared_ptr<DiskImage> disk,
                                              const PartitionVolume& v, bool fixedDisk,
                                              std::string& error, const FatOptions& options) {
  uint64_t length = v.length;
  // Checked first so that the subtraction below leaves at least 1: 1000 bytes at offset 600 of an
  // 800-byte image become 200.
  if (v.offset >= disk->Size()) {
    error = "the partition lies beyond the end of the image";
    return nullptr;
  }
  if (length > disk->Size() - v.offset) length = disk->Size() - v.offset;
  return FatVolume::Open(std::move(disk), v.offset, length, fixedDisk, error, options);
}

bool PartitionDrive::Get() {
  if (!tried_) {
    // Set before the attempt, so a failure is remembered and not retried.
    tried_ = true;
    std::string error;
    drive_ = OpenPartitionVolume(disk_, volume_, true, error, options_);
  }
  return drive_ != nullptr;
}

}  // namespace pc
