// The DOS partitions of a disk image: the primary DOS partitions of its
// partition table and the logical drives of its extended partitions.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image/disk_image.h"

namespace pc {

struct PartitionVolume {
  uint64_t offset = 0;  // bytes from the start of the disk
  uint64_t length = 0;  // bytes
  uint8_t type = 0;
};

// Primary DOS partitions (types 01h, 04h, 06h; with laterDos also the FAT32
// and LBA types 0Bh, 0Ch, 0Eh that the DOS of the 32-bit FAT letters) in
// table order, and the logical drives of those types in the extended
// partitions (05h, 0Fh) in chain order. A chain that loops or leaves the
// disk stops there. False when sector 0 holds no partition table.
bool FindDosPartitions(DiskImage& disk, std::vector<PartitionVolume>& primaries,
                       std::vector<PartitionVolume>& logicals, bool laterDos = false);

}  // namespace pc
