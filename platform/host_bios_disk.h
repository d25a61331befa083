// The BIOS disk service over image files and block devices.
//
// Each drive is one image file or block device, opened read-write when
// possible and read-only otherwise. Its geometry is the one given, else the
// one the ends of the partitions in its table agree on, else 16 heads and 63
// sectors (diskette images of a standard size get that format's geometry);
// the cylinders are as many whole cylinders as the image holds, at most
// 1024, as a BIOS reports them.
//
// A transfer any of whose sectors lies outside the geometry or past the end
// of the image fails with status 04h before anything is read or written; a
// write to a read-only image fails with 03h; a successful write is on stable
// storage (fdatasync) when the call returns. Reads are served from a cache
// of whole tracks, read ahead in larger runs while the access is sequential,
// and kept equal to the image across writes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bios_disk_service.h"
#include "platform/host_options.h"

namespace pc {

// BIOS status for a read or write the host refused with an I/O error.
constexpr uint8_t kBiosReadError = 0x10;   // bad ECC on disk read
constexpr uint8_t kBiosWriteFault = 0xCC;  // write fault

class HostDiskImage {
 public:
  // Opens the image. Null with a reason when it cannot be opened, is no
  // regular file or block device, or is empty.
  static std::unique_ptr<HostDiskImage> Open(const std::string& path, bool floppy,
                                             const DiskGeometry* given, std::string& error);
  ~HostDiskImage();
  HostDiskImage(const HostDiskImage&) = delete;
  HostDiskImage& operator=(const HostDiskImage&) = delete;

  const DiskGeometry& Geometry() const { return geometry_; }
  bool ReadOnly() const { return readOnly_; }
  uint64_t Size() const { return size_; }

  uint8_t Read(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count, uint8_t* buffer);
  uint8_t Write(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                const uint8_t* buffer);

 private:
  HostDiskImage() = default;
  // First sector (0-based over the image) of a transfer, or false when any
  // sector of it lies outside the geometry or the image.
  bool Locate(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
              uint64_t& first) const;
  // Reads the track that holds the byte at offset (and, while the access
  // runs on, the tracks after it) into the cache with one pread.
  bool LoadTrack(uint64_t offset);

  int fd_ = -1;
  bool readOnly_ = false;
  uint64_t size_ = 0;
  DiskGeometry geometry_;
  uint64_t trackBytes_ = 0;
  // The cache holds the image's bytes [cacheStart_, cacheEnd_). Its buffer
  // is page aligned and cacheStart_ is a page boundary, so the kernel copies
  // whole pages, as it does for a plain sequential reader.
  struct FreeAligned {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, FreeAligned> cache_;
  uint64_t cacheCapacity_ = 0;
  uint64_t cacheStart_ = 0;
  uint64_t cacheEnd_ = 0;
  uint64_t readAhead_ = 1;    // tracks read by the next miss
  int sequentialMisses_ = 0;  // misses in a row that continued the cache
};

// Geometry from the partition table in a sector 0: every used entry must
// end on the same sector number, heads = the highest end head + 1. False
// when there is no table or the entries disagree.
bool GeometryFromPartitionTable(const uint8_t* sector0, DiskGeometry& geometry);

class HostBiosDisk : public BiosDiskService {
 public:
  // Adds a drive (80h.., 00h, 01h).
  void Attach(uint8_t drive, std::unique_ptr<HostDiskImage> image);
  HostDiskImage* Image(uint8_t drive);

  bool Reset(uint8_t drive) override;
  uint8_t Read(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
               uint8_t* buffer) override;
  uint8_t Write(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                const uint8_t* buffer) override;
  bool GetParameters(uint8_t drive, int32_t& maxCylinder, int32_t& maxHead,
                     int32_t& sectorsPerTrack) override;

 private:
  std::map<uint8_t, std::unique_ptr<HostDiskImage>> images_;
};

}  // namespace pc
