// The host's way to a disk image: the file, device or address given to a
// host option, opened with the backing its format needs.
#pragma once

#include <memory>
#include <string>

#include "platform/disk/disk_image.h"

namespace pc {

// Opens a disk image given to --disk, --floppy or --drive: a raw image
// file or block device, read directly; an image file in an emulator's
// format (see disk/image_format.h), served by QEMU's block layer; or an NBD
// address (see nbd_image.h). readOnly opens it for reading only; an image
// that cannot be written opens read-only too. Null with a reason naming it
// (and its format) when it cannot be opened.
std::shared_ptr<DiskImage> OpenDiskImage(const std::string& path, bool readOnly,
                                         std::string& error);

}  // namespace pc
