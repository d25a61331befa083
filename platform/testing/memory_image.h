// Disk images held in memory, for the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/image/disk_image.h"

namespace pc {

// An image whose bytes are held in memory, named "memory".
std::shared_ptr<DiskImage> MemoryDiskImage(std::vector<uint8_t> bytes, bool readOnly = false);

// An image, named "memory", over bytes and a read-only flag the caller keeps
// and may change: the image reads and writes them where they are. Its cache
// does not see a change the caller makes directly; make a new image after one.
std::shared_ptr<DiskImage> MemoryDiskImageOver(std::vector<uint8_t>& bytes, const bool& readOnly);

// Sector failures a test scripts: the next `times` transfers that touch
// sector psn fail with status (a BIOS status byte).
class SectorFailures {
 public:
  void Add(uint64_t psn, int times, uint8_t status);
  // Takes one attempt from every failure the sectors [first, first + count)
  // touch; the status of the first one touched, or 0 when none is.
  uint8_t Take(uint64_t first, uint64_t count);
  // Whether a transfer of those sectors would fail now.
  bool Pending(uint64_t first, uint64_t count) const;

 private:
  struct Failure {
    uint64_t psn;
    int times;
    uint8_t status;
  };
  std::vector<Failure> failures_;
};

}  // namespace pc
