// DOS drives backed by disk images: --drive L=IMAGE, and the DOS partitions
// of every --disk lettered as DOS would letter them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/disk/disk_image.h"
#include "platform/dos/dos_drive.h"
#include "platform/dos/dos_files.h"

namespace pc {

// The drive an image given to --drive holds: a bare FAT volume (a diskette
// image, boot sector first) or a whole disk's first DOS partition. Null
// with a reason when it holds no usable volume.
std::unique_ptr<DosDrive> OpenImageDrive(std::shared_ptr<DiskImage> image, std::string& error);

// The FAT volumes of a whole-disk image, in DOS letter order for that disk:
// first the first primary, then the logical drives, then the other primary
// partitions. Each is a PartitionDrive (see partition_drive.h), opened when
// it is first used.
struct DiskVolumes {
  std::unique_ptr<DosDrive> primary;
  std::vector<std::unique_ptr<DosDrive>> logicals;
  std::vector<std::unique_ptr<DosDrive>> otherPrimaries;
};
DiskVolumes OpenDiskVolumes(std::shared_ptr<DiskImage> disk);

// Gives the DOS partitions of the disk images drive letters from C: on:
// first the first primary DOS partition of each disk, then the logical
// drives of each disk's extended partition in chain order, then the other
// primary partitions of each disk, as DOS does. Letters already mapped are
// skipped. A volume is opened when a run first touches it, so a program
// that never looks at these drives never reads them. Returns the positions
// in disks of the disks that hold no DOS partition at all.
std::vector<size_t> MapDiskPartitions(DosFiles& files,
                                      const std::vector<std::shared_ptr<DiskImage>>& disks);

}  // namespace pc
