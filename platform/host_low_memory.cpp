/*
 * Keeps the first megabyte of real-mode memory in one buffer, zeroed but for the base memory size
 * or filled from an image file, and serves it by linear address.
 */
#include "platform/host_low_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pc {

HostLowMemory::HostLowMemory() : bytes_(kLowMemoryBytes, 0) {
  // Low byte first: 640 is 0280h, so 80h goes to 413h and 02h to 414h.
  bytes_[kBaseMemoryWord] = 640 & 0xFF;
  bytes_[kBaseMemoryWord + 1] = 640 >> 8;
}

std::unique_ptr<HostLowMemory> HostLowMemory::Open(const std::string& path, std::string& error) {
  // O_NONBLOCK keeps a FIFO without a writer from blocking here; the S_ISREG check then rejects
  // it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open memory image " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = "memory image " + path + " is not a regular file";
    return nullptr;
  }
  auto memory = std::make_unique<HostLowMemory>();
  // Clears the constructor's 640 too, so an image ending before 413h reads as 0 there.
  std::fill(memory->bytes_.begin(), memory->bytes_.end(), 0);
  size_t done = 0;
  while (done < kLowMemoryBytes) {
    ssize_t n =
        ::pread(fd, memory->bytes_.data() + done, kLowMemoryBytes - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read memory image " + path + ": " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return memory;
}

uint8_t HostLowMemory::Byte(uint32_t linear) {
  // Addresses from 100000h up read as 0; they do not wrap.
  return linear < kLowMemoryBytes ? bytes_[linear] : 0;
}

}  // namespace pc
