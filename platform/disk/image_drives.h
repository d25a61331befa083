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
// image) or a whole disk's first DOS partition. Null with a reason when it
// holds no usable volume.
std::unique_ptr<DosDrive> MakeImageDrive(std::shared_ptr<DiskImage> image, std::string& error);

// Gives the DOS partitions of the disk images drive letters from C: on:
// first the first primary DOS partition of each disk, then the logical
// drives of each disk's extended partition in chain order. Letters already
// mapped are skipped. A volume is opened when a run first touches it, so a
// program that never looks at these drives never reads them. Returns the
// positions in disks of the disks that hold no DOS partition at all.
std::vector<size_t> MapDiskPartitions(DosFiles& files,
                                      const std::vector<std::shared_ptr<DiskImage>>& disks);

}  // namespace pc
