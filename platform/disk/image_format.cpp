/*
 * Identifies an image by comparing marks in its first and last bytes, in a fixed order where the
 * first match wins. With no match the result keeps its defaults, so the driver name stays empty.
 */
#include "platform/disk/image_format.h"

#include <cstring>

#include "platform/disk/disk_format.h"

namespace pc {

namespace {

bool Starts(const uint8_t* bytes, size_t size, const char* mark) {
  size_t n = std::strlen(mark);
  return size >= n && std::memcmp(bytes, mark, n) == 0;
}

// The geometry field of a VHD footer: cylinders (16 bits, big-endian),
// heads, sectors per track.
DiskGeometry VhdGeometry(const uint8_t* footer) {
  DiskGeometry g;
  const int cylinders = GetBe16(footer + 56);
  const int heads = footer[58];
  const int sectors = footer[59];
  // Heads come from one byte and cannot exceed 255, so only sectors need an upper limit. If a
  // field fails, g keeps its default values.
  if (cylinders >= 1 && heads >= 1 && sectors >= 1 && sectors <= 63) {
    g.cylinders = cylinders;
    g.heads = heads;
    g.sectorsPerTrack = sectors;
  }
  return g;
}

}  // namespace

ImageFormat DetectImageFormat(const uint8_t* head, size_t headBytes, const uint8_t* tail,
                              size_t tailBytes) {
  ImageFormat f;
  // The 48 bytes cover every header field read below; the furthest ends at byte 40.
  if (headBytes >= 48 && Starts(head, headBytes, "QFI\xfb")) {
    const uint32_t version = GetBe32(head + 4);
    f.driver = f.name = version == 1 ? "qcow" : "qcow2";
    if (version == 1) {
      f.encrypted = GetBe32(head + 36) != 0;
    } else {
      f.encrypted = GetBe32(head + 32) != 0;
      f.backingNameOffset = GetBe64(head + 8);
      f.backingNameSize = GetBe32(head + 16);
    }
  } else if (headBytes >= 4 && std::memcmp(head, "QED\0", 4) == 0) {
    // This mark ends in a zero byte, where the strlen in Starts would stop after three characters,
    // hence the memcmp over four.
    f.driver = "qed";
    f.name = "QED";
  } else if (Starts(head, headBytes, "vhdxfile")) {
    f.driver = "vhdx";
    f.name = "VHDX";
  } else if (headBytes >= 512 && Starts(head, headBytes, "conectix")) {
    f.driver = "vpc";
    f.name = "VHD";
    // The copy at the start is preferred; the tail is examined only when no earlier mark matched.
    f.geometry = VhdGeometry(head);
  } else if (tailBytes == 512 && Starts(tail, tailBytes, "conectix")) {
    f.driver = "vpc";
    f.name = "VHD";
    f.geometry = VhdGeometry(tail);
  } else if (Starts(head, headBytes, "KDMV") || Starts(head, headBytes, "COWD") ||
             Starts(head, headBytes, "# Disk DescriptorFile")) {
    f.driver = "vmdk";
    f.name = "VMDK";
  } else if (headBytes >= 68 && GetLe32(head + 64) == 0xBEDA107F) {
    f.driver = "vdi";
    f.name = "VDI";
  }
  return f;
}

}  // namespace pc
