// CMOS real-time-clock RAM reached through ports 70h and 71h.
#pragma once

#include <cstdint>

namespace pc {

class CmosService {
 public:
  virtual ~CmosService() = default;
  virtual uint8_t Read(uint8_t location) = 0;
  virtual void Write(uint8_t location, uint8_t value) = 0;
};

}  // namespace pc
