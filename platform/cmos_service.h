// CMOS real-time-clock RAM reached through ports 70h and 71h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// The locations of the CMOS RAM.
inline constexpr size_t kCmosBytes = 128;

class CmosService {
 public:
  virtual ~CmosService() = default;
  virtual uint8_t Read(uint8_t location) = 0;
  virtual void Write(uint8_t location, uint8_t value) = 0;
  // Puts every write made so far on stable storage as one change: the
  // locations hold either all of them or none. False when that failed (the
  // CMOS keeps the values it had before the writes). A chip that keeps each
  // write as it comes has nothing to do.
  virtual bool Commit() { return true; }
};

}  // namespace pc
