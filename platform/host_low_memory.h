// Real-mode memory on the host: an image of the first megabyte from
// --memory FILE (bytes past the end of a shorter file read as 0; a longer
// file gives its first megabyte), or else a
// 640 KB machine with all memory zero.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/low_memory.h"

namespace pc {

constexpr uint32_t kLowMemoryBytes = 1u << 20;
constexpr uint32_t kBaseMemoryWord = 0x413;  // 0040:0013, base memory in KB

class HostLowMemory : public LowMemory {
 public:
  HostLowMemory();  // 1 MB of zeros, 640 at 0040:0013
  // Reads the image. Null with a reason when it cannot be read.
  static std::unique_ptr<HostLowMemory> Open(const std::string& path, std::string& error);
  uint8_t Byte(uint32_t linear) override;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace pc
