// Real-mode memory of the first megabyte (BIOS data area, upper memory).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

class LowMemory {
 public:
  virtual ~LowMemory() = default;
  // Byte at a linear address (segment * 16 + offset); 0 beyond 1 MB.
  virtual uint8_t Byte(uint32_t linear) = 0;
  uint16_t Word(uint32_t linear) {
    return static_cast<uint16_t>(Byte(linear) | (Byte(linear + 1) << 8));
  }
  // count bytes from linear on; a backing that holds the memory as one
  // block copies it at once.
  virtual void Copy(uint32_t linear, uint8_t* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = Byte(linear + static_cast<uint32_t>(i));
  }
  // The count bytes from linear on where the backing holds them as one
  // block, valid while it lives; null when it does not (then Copy them).
  virtual const uint8_t* View(uint32_t /*linear*/, size_t /*count*/) { return nullptr; }
};

}  // namespace pc
