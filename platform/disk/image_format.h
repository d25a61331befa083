// The formats of emulator and virtual-machine disk images, recognised by
// their own marks: what QEMU's block layer is told to open, and the facts
// the headers hold that matter here (the geometry of a VHD, an encrypted
// qcow2, a qcow2's backing file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/disk/disk_geometry.h"

namespace pc {

struct ImageFormat {
  // QEMU's name of the format ("qcow2", "vpc", ...); empty for a raw image.
  std::string driver;
  // What messages call it ("qcow2", "VHD", ...).
  std::string name;
  // The disk's geometry as a VHD footer records it, when it is one a BIOS
  // could report (heads 1-255, sectors 1-63); cylinders 0 otherwise.
  DiskGeometry geometry;
  bool encrypted = false;  // a qcow or qcow2 image whose data is encrypted
  // Where a qcow2's backing file name lies in the image; size 0 for none.
  uint64_t backingNameOffset = 0;
  uint32_t backingNameSize = 0;
};

// Recognises the format from the image's first bytes (head, at least 512
// when the image holds them) and its last 512 bytes (tail; fewer for a
// shorter image): qcow and qcow2 ("QFI\xfb"), QED, VHDX, VHD (the footer
// "conectix" at the end, its copy at the start of a dynamic VHD), VMDK (a
// sparse extent "KDMV" or "COWD", or a descriptor "# Disk DescriptorFile"),
// VDI (the signature 0xBEDA107F at offset 64). Anything else is raw.
ImageFormat DetectImageFormat(const uint8_t* head, size_t headBytes, const uint8_t* tail,
                              size_t tailBytes);

}  // namespace pc
