/*
 * Keeps the 128 CMOS bytes in memory, backed by an image file that Open reads whole. Reads are
 * answered from memory alone, while a write goes to the file first and into memory only once it is
 * flushed, so a failed write leaves Read's answer unchanged. An object not made by Open has no
 * chip and no descriptor.
 */
#include "platform/host/host_cmos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/host_devices.h"
#include "platform/host/terminal_state.h"

namespace pc {

HostCmos::HostCmos() { bytes_.fill(0xFF); }

HostCmos::~HostCmos() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<HostCmos> HostCmos::Open(const std::string& path, std::string& error,
                                         bool readOnly) {
  auto cmos = std::make_unique<HostCmos>();
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file test below then
  // refuses.
  int fd = readOnly ? -1 : ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  // Only a refused write access falls back to reading; another error, such as a missing file, goes
  // straight to the message with its errno.
  if (readOnly || (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM))) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    cmos->readOnly_ = true;
  }
  if (fd < 0) {
    error = "cannot open CMOS image " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // From here the object owns the descriptor, so the failed returns below close it through the
  // destructor.
  cmos->fd_ = fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "CMOS image " + path + " is not a regular file";
    return nullptr;
  }
  if (st.st_size != static_cast<off_t>(kCmosBytes)) {
    error = "CMOS image " + path + " holds " + std::to_string(st.st_size) +
            " bytes; it must hold exactly 128";
    return nullptr;
  }
  ssize_t n = ::pread(fd, cmos->bytes_.data(), kCmosBytes, 0);
  if (n != static_cast<ssize_t>(kCmosBytes)) {
    error = "cannot read CMOS image " + path + ": " + (n < 0 ? std::strerror(errno) : "short read");
    return nullptr;
  }
  cmos->present_ = true;
  cmos->path_ = path;
  return cmos;
}

uint8_t HostCmos::Read(uint8_t location) {
  if (!present_) return 0xFF;
  return bytes_[location & 0x7F];
}

void HostCmos::Write(uint8_t location, uint8_t value) {
  if (!present_) return;
  // Bit 7 goes before the number serves as file offset and index: 8Fh writes offset 0Fh.
  location &= 0x7F;
  if (readOnly_) {
    // The file cannot take the change; the location keeps its value, as a
    // chip would whose write failed, and the user hears about it once.
    if (!warned_) {
      DrainStandardOutput();
      SettleScreen();
      std::fprintf(stderr, "%s%sCMOS image %s is read-only: CMOS writes are not saved\n",
                   programName_.c_str(), programName_.empty() ? "" : ": ", path_.c_str());
      warned_ = true;
    }
    return;
  }
  if (::pwrite(fd_, &value, 1, location) != 1 || ::fdatasync(fd_) != 0) {
    if (!warned_) {
      DrainStandardOutput();
      SettleScreen();
      std::fprintf(stderr, "%s%scannot write CMOS image %s: %s\n", programName_.c_str(),
                   programName_.empty() ? "" : ": ", path_.c_str(), std::strerror(errno));
      warned_ = true;
    }
    return;
  }
  bytes_[location] = value;
}

}  // namespace pc
