// The CMOS on the host: an image file of 128 bytes, location n at offset n.
// Writes are kept in memory until Commit, which replaces the file whole (a
// new file beside it with the same permissions (and owner, where the run
// may give it), synced, renamed over it),
// so that the file holds either every write of the run or none of them,
// also when the run is killed halfway. Without a file there is no CMOS
// chip: every location reads FFh, writes change nothing. Bit 7 of a
// location number (the NMI mask on a PC) is not part of the address.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/cmos_service.h"

namespace pc {

class HostCmos : public CmosService {
 public:
  HostCmos();  // no chip
  ~HostCmos() override;
  HostCmos(const HostCmos&) = delete;
  HostCmos& operator=(const HostCmos&) = delete;

  // Opens the image (for writing when possible and not readOnly). Null
  // with a reason when it cannot be read, is no regular file or is not
  // exactly 128 bytes. A symbolic link is followed: a commit replaces the
  // file it names.
  static std::unique_ptr<HostCmos> Open(const std::string& path, std::string& error,
                                        bool readOnly = false);

  bool Present() const { return present_; }
  bool ReadOnly() const { return readOnly_; }
  // Where the host's lines go (one line, no program name); standard error
  // when none is set.
  void SetNotice(std::function<void(const std::string&)> notice) { notice_ = std::move(notice); }

  uint8_t Read(uint8_t location) override;
  void Write(uint8_t location, uint8_t value) override;
  // Says why on the notice when the file cannot take the writes.
  bool Commit() override;

 private:
  void Tell(const std::string& line);
  std::array<uint8_t, kCmosBytes> bytes_{};    // as the run sees them
  std::array<uint8_t, kCmosBytes> written_{};  // as the file holds them
  bool present_ = false;
  bool readOnly_ = false;
  bool warned_ = false;
  std::string path_;    // as given
  std::string target_;  // the file a commit replaces (links followed)
  std::function<void(const std::string&)> notice_;
};

}  // namespace pc
