// The BIOS disk service over disk images: the one BIOS disk of the
// programs and of their tests, whatever backs the image (a raw file or
// device, a served image, bytes in memory). It makes no host call.
//
// Each drive is a cylinder/head/sector view of one disk image (see
// disk_image.h). Its geometry is the one given, else the one the image
// format records (a VHD footer), else the one the ends of the partitions in
// its table agree on, else the one a boot sector states (see
// GeometryStatedOnDisk), else 16 heads and 63 sectors (diskette images of a
// standard size get that format's geometry, others the one their boot
// sector gives); the cylinders are as many whole cylinders as the image
// holds, at most 1024, as a BIOS reports them.
//
// A transfer any of whose sectors lies outside the geometry or past the end
// of the image fails with status 04h before anything is read or written; a
// write to a read-only image fails with 03h; a successful write is on stable
// storage when the call returns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/bios_disk_service.h"
#include "platform/format/disk_geometry.h"
#include "platform/image/disk_image.h"

namespace pc {

// BIOS status for a read or write the host refused with an I/O error.
constexpr uint8_t kBiosReadError = 0x10;   // bad ECC on disk read
constexpr uint8_t kBiosWriteFault = 0xCC;  // write fault

class BiosDrive {
 public:
  // The view of image as a BIOS drive; floppy chooses the diskette rules
  // for the geometry, given the geometry of --geometry (or null).
  BiosDrive(std::shared_ptr<DiskImage> image, bool floppy, const DiskGeometry* given);

  const DiskGeometry& Geometry() const { return geometry_; }
  // Where the geometry came from: "--geometry", "image format", "diskette
  // size", "boot sector", "partition table" or "default".
  const char* GeometrySource() const { return geometrySource_; }
  bool ReadOnly() const { return image_->ReadOnly(); }
  uint64_t Size() const { return image_->Size(); }
  const std::shared_ptr<DiskImage>& Image() const { return image_; }

  uint8_t Read(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count, uint8_t* buffer);
  // The sectors as the image's cache holds them; null when Read of them
  // would not give kBiosOk.
  const uint8_t* View(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count);
  // True when the sectors lie in a hole of the image (Read of them gives
  // kBiosOk and zeros).
  bool Zeros(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count);
  uint8_t Write(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                const uint8_t* buffer);

  // First sector (0-based over the image) of a transfer, or false when any
  // sector of it lies outside the geometry or the image.
  bool Locate(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
              uint64_t& first) const;

 private:
  std::shared_ptr<DiskImage> image_;
  DiskGeometry geometry_;
  const char* geometrySource_ = "default";
};

// The heads and sectors per track a FAT boot sector near the start of a
// disk states: the first of sectors 0 to 63 (an unpartitioned volume lies at
// sector 0, a DOS disk's first partition on the first track boundary) that
// holds a FAT boot sector whose hidden-sector count is its own position.
struct StatedGeometry {
  bool found = false;
  uint64_t sector = 0;  // where that boot sector lies
  int heads = 0;
  int sectorsPerTrack = 0;
};
StatedGeometry GeometryStatedOnDisk(DiskImage& image);

// Geometry from the partition table in a sector 0: every used entry must
// end on the same sector number, heads = the highest end head + 1. False
// when there is no table or the entries disagree.
bool GeometryFromPartitionTable(const uint8_t* sector0, DiskGeometry& geometry);

class ImageBiosDisk : public BiosDiskService {
 public:
  // Adds a drive (80h.., 00h, 01h).
  void Attach(uint8_t drive, std::unique_ptr<BiosDrive> view);
  BiosDrive* Drive(uint8_t drive);

  bool Reset(uint8_t drive) override;
  uint8_t Read(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
               uint8_t* buffer) override;
  uint8_t Write(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                const uint8_t* buffer) override;
  const uint8_t* View(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                      uint8_t count) override;
  bool Zeros(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
             uint8_t count) override;
  bool GetParameters(uint8_t drive, int32_t& maxCylinder, int32_t& maxHead,
                     int32_t& sectorsPerTrack) override;

 private:
  std::map<uint8_t, std::unique_ptr<BiosDrive>> drives_;
};

}  // namespace pc
