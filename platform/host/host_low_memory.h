// Real-mode memory on the host: an image of the first megabyte from
// --memory FILE (exactly 1048576 bytes; a file of any other size is refused),
// or else a 640 KB machine with all memory zero.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/low_memory.h"

namespace pc {

constexpr uint32_t kLowMemoryBytes = 1u << 20;
constexpr uint32_t kBaseMemoryWord = 0x413;  // 0040:0013, base memory in KB

class HostLowMemory : public LowMemory {
 public:
  HostLowMemory();  // 1 MB of zeros, 640 at 0040:0013
  // Reads the image. Null with a reason when it cannot be read or is not
  // exactly one megabyte.
  static std::unique_ptr<HostLowMemory> Open(const std::string& path, std::string& error);
  uint8_t Byte(uint32_t linear) override;
  void Copy(uint32_t linear, uint8_t* out, size_t count) override;
  // Null for bytes past the first megabyte.
  const uint8_t* View(uint32_t linear, size_t count) override;

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  // Zeroed by the allocator: pages nothing writes cost no work to set up.
  std::unique_ptr<uint8_t[], Free> bytes_;
};

}  // namespace pc
