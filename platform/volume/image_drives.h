// DOS drives backed by disk images: --drive L=IMAGE, and the DOS partitions
// of every --disk lettered as DOS would letter them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_files.h"
#include "platform/image/disk_image.h"
#include "platform/volume/partition_drive.h"

namespace pc {

// Which volumes become drives: with laterDos those of the DOS of the 32-bit
// FAT (FAT32 volumes, partition types 0Bh, 0Ch, 0Eh besides 01h, 04h, 06h),
// else those of earlier DOS versions. notice is told, with the drive's
// letter, what a volume cannot answer (see FatOptions).
struct ImageDriveOptions {
  bool laterDos = false;
  std::function<void(char letter, const std::string& reason)> notice;
};

// The drive an image given to --drive holds: a bare FAT volume (a diskette
// image, boot sector first) or a whole disk's first DOS partition. Null
// with a reason when it holds no usable volume.
std::unique_ptr<DosDrive> OpenImageDrive(std::shared_ptr<DiskImage> image, std::string& error,
                                         const ImageDriveOptions& options = {}, char letter = 0);

// The FAT volumes of a whole-disk image, in DOS letter order for that disk:
// first the first primary, then the logical drives, then the other primary
// partitions. Each is a PartitionDrive (see partition_drive.h), opened when
// it is first used.
struct DiskVolumes {
  std::unique_ptr<PartitionDrive> primary;
  std::vector<std::unique_ptr<PartitionDrive>> logicals;
  std::vector<std::unique_ptr<PartitionDrive>> otherPrimaries;
};
DiskVolumes OpenDiskVolumes(std::shared_ptr<DiskImage> disk, bool laterDos = false);

// Gives the DOS partitions of the disk images drive letters from C: on:
// first the first primary DOS partition of each disk, then the logical
// drives of each disk's extended partition in chain order, then the other
// primary partitions of each disk, as DOS does. Letters already mapped are
// skipped. A volume is opened when a run first touches it, so a program
// that never looks at these drives never reads them. Returns the positions
// in disks of the disks that hold no DOS partition at all.
std::vector<size_t> MapDiskPartitions(DosFiles& files,
                                      const std::vector<std::shared_ptr<DiskImage>>& disks,
                                      const ImageDriveOptions& options = {});

}  // namespace pc
