#include "platform/host/files/host_cmos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/files/fd.h"
#include "platform/host/files/whole_file.h"
#include "platform/host/host_devices.h"
#include "platform/host/terminal/terminal_state.h"

namespace pc {

HostCmos::HostCmos() {
  bytes_.fill(0xFF);
  written_ = bytes_;
}

HostCmos::~HostCmos() = default;

std::unique_ptr<HostCmos> HostCmos::Open(const std::string& path, std::string& error,
                                         bool readOnly) {
  auto cmos = std::make_unique<HostCmos>();
  Fd fd(readOnly ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (readOnly || (!fd.ok() && (errno == EACCES || errno == EROFS || errno == EPERM))) {
    fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    cmos->readOnly_ = true;
  }
  if (!fd.ok()) {
    error = "cannot open CMOS image " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  int64_t n = -1;
  int failure = 0;
  if (regular && st.st_size == static_cast<off_t>(kCmosBytes)) {
    n = ReadFullyAt(fd.get(), cmos->bytes_.data(), kCmosBytes, 0);
    failure = errno;
  }
  fd.Reset();
  if (!regular) {
    error = "CMOS image " + path + " is not a regular file";
    return nullptr;
  }
  if (st.st_size != static_cast<off_t>(kCmosBytes)) {
    error = "CMOS image " + path + " holds " + std::to_string(st.st_size) +
            " bytes; it must hold exactly 128";
    return nullptr;
  }
  if (n != static_cast<int64_t>(kCmosBytes)) {
    error =
        "cannot read CMOS image " + path + ": " + (n < 0 ? std::strerror(failure) : "short read");
    return nullptr;
  }
  cmos->written_ = cmos->bytes_;
  cmos->present_ = true;
  cmos->path_ = path;
  cmos->target_ = FollowLinks(path);
  return cmos;
}

void HostCmos::Tell(const std::string& line) {
  if (notice_) {
    notice_(line);
    return;
  }
  DrainStandardOutput();
  SettleScreen();
  std::fprintf(stderr, "%s\n", line.c_str());
}

uint8_t HostCmos::Read(uint8_t location) {
  if (!present_) return 0xFF;
  return bytes_[location & 0x7F];
}

void HostCmos::Write(uint8_t location, uint8_t value) {
  if (!present_) return;
  location &= 0x7F;
  if (readOnly_) {
    // The file cannot take the change; the location keeps its value, as a
    // chip would whose write failed, and the user hears about it once.
    if (!warned_) Tell("CMOS image " + path_ + " is read-only: CMOS writes are not saved");
    warned_ = true;
    return;
  }
  bytes_[location] = value;
}

bool HostCmos::Commit() {
  if (!present_) return true;
  if (readOnly_) return !warned_;  // no write was asked for, or none was kept
  if (bytes_ == written_) return true;
  std::string error;
  struct stat st {};
  const int mode = ::stat(target_.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  const std::string data(bytes_.begin(), bytes_.end());
  if (!ReplaceFileWhole(target_, data, mode, error)) {
    Tell("the CMOS was not written: " + error);
    bytes_ = written_;
    return false;
  }
  // The file keeps its owner where the run may give it (root rewriting a
  // user's CMOS image, say); where it may not, the new file is the run's.
  if (mode >= 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    const int kept = ::chown(target_.c_str(), st.st_uid, st.st_gid);
    static_cast<void>(kept);
  }
  written_ = bytes_;
  return true;
}

}  // namespace pc
