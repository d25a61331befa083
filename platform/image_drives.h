// DOS drives backed by disk images, for --drive L=IMAGE.
#pragma once

#include <memory>
#include <string>

#include "platform/dos_drive.h"

namespace pc {

// The drive a regular file or block device given to --drive holds. Null
// with a reason when it holds no usable volume.
inline std::unique_ptr<DosDrive> MakeImageDrive(const std::string& /*path*/, std::string& error) {
  error = "FAT volumes in images are not supported yet";
  return nullptr;
}

}  // namespace pc
