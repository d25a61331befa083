// What the host sees on a hard disk image that disks of the DOS era never
// have: the lines it adds when a program refuses the disk, each saying what
// to do instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/disk/disk_geometry.h"

namespace pc {

// Reads the sector of that number (0-based over the disk) into 512 bytes;
// false when it cannot be read.
using SectorReader = std::function<bool(uint64_t sector, uint8_t* data)>;

// The hints for the disk named `name` (as the user gave it) with this
// geometry, the most telling first; none when nothing looks unusual.
// Without a partition table or with a GPT that is the one line; otherwise
// at most one line about the type of the partitions, one about where the
// first odd partition lies, and one about its boot sector.
std::vector<std::string> DiskRefusalHints(const std::string& name, const DiskGeometry& geometry,
                                          const SectorReader& read);

}  // namespace pc
