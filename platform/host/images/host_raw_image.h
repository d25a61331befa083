// Raw disk images: a regular file or a block device, its bytes as they lie.
#pragma once

#include <memory>
#include <string>

#include "platform/image/disk_image.h"

namespace pc {

// Opens the file read-write when it may be written and readOnly is false,
// read-only otherwise. Null with a reason when it cannot be opened or is no
// regular file or block device. An image too short for one sector still
// opens: every read of it fails as past the end, so the programs report the
// disk as they would a dead one.
std::unique_ptr<ImageBacking> OpenRawImage(const std::string& path, bool readOnly,
                                           std::string& error);

}  // namespace pc
