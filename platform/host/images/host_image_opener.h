// The host's way to a disk image: the file, device or address given to a
// host option, opened with the backing its format needs.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/image/disk_image.h"

namespace pc {

// Opens a disk image given to --disk, --floppy or --drive: a raw image
// file or block device, read directly; an image file in an emulator's
// format (see platform/image/image_format.h), served by QEMU's block layer; or an NBD
// address (see nbd_image.h). readOnly opens it for reading only; an image
// that cannot be written opens read-only too. Null with a reason naming it
// (and its format) when it cannot be opened.
//
// format is the one --format gave (QEMU's name: "raw", "qcow2", "vpc",
// ...); nothing is then found from the bytes, and every file the image
// names (backing files, data files, extents, parents, theirs in turn) must
// be a regular file under a plain local name, reached once, at most 16
// backing files deep; the image's host files list them all. Empty: a
// regular file's format is found from its bytes, a block device is raw; a
// format found that names another file is refused (a guest may have
// written those bytes), and one that names none is said in notice (when
// it opens).
std::shared_ptr<DiskImage> OpenDiskImage(const std::string& path, const std::string& format,
                                         bool readOnly, std::string& notice, std::string& error);

// The same, the format found from the bytes and its notice left unsaid.
inline std::shared_ptr<DiskImage> OpenDiskImage(const std::string& path, bool readOnly,
                                                std::string& error) {
  std::string notice;
  return OpenDiskImage(path, std::string(), readOnly, notice, error);
}

// The file a loop device (or a partition of one) reads and writes: its
// device and inode as the kernel gives them, and its path. False for any
// other device.
bool LoopBackingFile(const std::string& device, dev_t& backingDevice, ino_t& backingInode,
                     std::string& backingPath);

}  // namespace pc
