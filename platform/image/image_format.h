// The formats of emulator and virtual-machine disk images, recognised by
// their own marks: what QEMU's block layer is told to open, and the facts
// the headers hold that matter here (the geometry of a VHD, an encrypted
// qcow2, the files an image names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/format/disk_geometry.h"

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
};

// Recognises the format from the image's first bytes (head, up to 2048,
// as many as QEMU looks at) and its last 512 bytes (tail; fewer for a
// shorter image): qcow and qcow2 ("QFI\xfb"), QED, VHDX, VHD (the footer
// "conectix" at the end, its copy at the start of a dynamic VHD), VMDK (a
// sparse extent "KDMV" or "COWD", or a descriptor: comment and blank lines,
// then "version=1", 2 or 3, as QEMU tells one), VDI (the signature
// 0xBEDA107F at offset 64). Anything else is raw.
ImageFormat DetectImageFormat(const uint8_t* head, size_t headBytes, const uint8_t* tail,
                              size_t tailBytes);

// What messages call QEMU's format driver ("vpc" is "VHD"); empty for a
// driver this layer does not know. "raw" is "raw".
std::string ImageFormatName(const std::string& driver);

// Another file that an image's header or descriptor names: QEMU's block
// layer opens it beside the image.
struct ImageReference {
  enum class Kind : uint8_t {
    Backing,  // a backing file (qcow, qcow2, QED) or parent (VMDK, VHD, VHDX):
              // an image of its own, in the format below or found from its bytes
    Data,     // a file that holds the image's data as it is (a qcow2 data
              // file, a VMDK extent): never looked into for a format
  };
  Kind kind = Kind::Backing;
  std::string name;    // as the image gives it
  std::string format;  // QEMU's driver the image records for a backing; empty: none recorded
};

// Reads size bytes at offset of the image; false when they are not all there.
using ImageReader = std::function<bool(uint64_t offset, uint8_t* data, size_t size)>;

// The files an image in the format driver names (the driver QEMU is told to
// open it with; an image whose bytes are not of that format names none).
// False with a reason when the header says it names a file but the name
// cannot be read whole or is longer than the format allows.
bool FindImageReferences(const std::string& driver, const ImageReader& read, uint64_t imageSize,
                         std::vector<ImageReference>& references, std::string& error);

}  // namespace pc
