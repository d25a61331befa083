// DOS partitions of a disk image, and DOS drives made from them: the first
// primary DOS partition of each disk, then the logical drives of its
// extended partition in chain order, as DOS lettered them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk/fat_volume.h"
#include "platform/dos/dos_drive.h"

namespace pc {

struct PartitionVolume {
  uint64_t offset = 0;  // bytes from the start of the disk
  uint64_t length = 0;  // bytes
  uint8_t type = 0;
};

// Primary DOS partitions (types 01h, 04h, 06h) in table order, and the
// logical drives of extended partitions (05h, 0Fh) in chain order. A chain
// that loops or leaves the disk stops there. False when sector 0 holds no
// partition table.
bool FindDosPartitions(DiskImage& disk, std::vector<PartitionVolume>& primaries,
                       std::vector<PartitionVolume>& logicals);

// A drive for --drive L=IMAGE: a bare volume (a diskette image, boot sector
// first) or a whole-disk image, whose first DOS partition is used.
std::unique_ptr<DosDrive> OpenImageDrive(std::shared_ptr<DiskImage> image, std::string& error);

// The FAT volumes of a whole-disk image, in DOS letter order for that disk:
// first the first primary, then the logical drives, then the other primary
// partitions. (With several disks the caller gives each disk's first primary
// its letter before any logical drive, and the other primaries theirs after
// the logical drives of every disk, as DOS does.) Each volume is opened when it is first used, so a
// program that never looks at these drives never reads them; one that cannot be opened answers as
// unknown media.
struct DiskVolumes {
  std::unique_ptr<DosDrive> primary;
  std::vector<std::unique_ptr<DosDrive>> logicals;
  std::vector<std::unique_ptr<DosDrive>> otherPrimaries;
};
DiskVolumes OpenDiskVolumes(std::shared_ptr<DiskImage> disk);

}  // namespace pc
