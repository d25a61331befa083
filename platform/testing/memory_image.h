// Disk images held in memory, for the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/disk/disk_image.h"

namespace pc {

// An image whose bytes are held in memory, named "memory".
std::shared_ptr<DiskImage> MemoryDiskImage(std::vector<uint8_t> bytes, bool readOnly = false);

}  // namespace pc
