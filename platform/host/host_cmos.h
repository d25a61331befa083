// The CMOS on the host: an image file of 128 bytes, location n at offset n.
// Writes go back to the file and are flushed before Write returns. Without a
// file there is no CMOS chip: every location reads FFh, writes change
// nothing. Bit 7 of a location number (the NMI mask on a PC) is not part of
// the address.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/cmos_service.h"

namespace pc {

constexpr size_t kCmosBytes = 128;

class HostCmos : public CmosService {
 public:
  HostCmos();  // no chip
  ~HostCmos() override;
  HostCmos(const HostCmos&) = delete;
  HostCmos& operator=(const HostCmos&) = delete;

  // Opens the image (read-write when possible and not readOnly). Null with a
  // reason when it cannot be read or is not exactly 128 bytes.
  static std::unique_ptr<HostCmos> Open(const std::string& path, std::string& error,
                                        bool readOnly = false);

  // The program's name, which the CMOS's messages on standard error begin
  // with.
  void SetProgramName(std::string name) { programName_ = std::move(name); }

  bool Present() const { return present_; }
  bool ReadOnly() const { return readOnly_; }

  uint8_t Read(uint8_t location) override;
  void Write(uint8_t location, uint8_t value) override;

 private:
  std::array<uint8_t, kCmosBytes> bytes_{};
  bool present_ = false;
  bool readOnly_ = false;
  bool warned_ = false;
  int fd_ = -1;
  std::string path_;
  std::string programName_;
};

}  // namespace pc
