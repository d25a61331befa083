/*
 * Holds the first megabyte of real-mode memory in one zero-filled heap block, which Open
 * overwrites with a memory image. The accessors differ past the end: Byte and Copy give zeros
 * there, while View returns null if its range does not fit whole.
 */
#include "platform/host/host_low_memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/host/files/fd.h"

namespace pc {

// The block comes from calloc, so it must go back through free, not delete[].
void HostLowMemory::Free::operator()(uint8_t* p) const { std::free(p); }

HostLowMemory::HostLowMemory() : bytes_(static_cast<uint8_t*>(std::calloc(kLowMemoryBytes, 1))) {
  if (!bytes_) throw std::bad_alloc();
  // The word is stored low byte first: 640 is 280h, so 413h gets 80h and 414h gets 02h.
  bytes_[kBaseMemoryWord] = 640 & 0xFF;
  bytes_[kBaseMemoryWord + 1] = 640 >> 8;
}

std::unique_ptr<HostLowMemory> HostLowMemory::Open(const std::string& path, std::string& error) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) {
    error = "cannot open memory image " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "memory image " + path + " is not a regular file";
    return nullptr;
  }
  // A machine has its whole first megabyte: a shorter image would read as a
  // machine of 0 KB and turn the memory checks off without a word.
  if (st.st_size != static_cast<off_t>(kLowMemoryBytes)) {
    error = "memory image " + path + " holds " + std::to_string(st.st_size) +
            " bytes; it must hold exactly " + std::to_string(kLowMemoryBytes);
    return nullptr;
  }
  auto memory = std::make_unique<HostLowMemory>();
  const int64_t n = ReadFullyAt(fd.get(), memory->bytes_.get(), kLowMemoryBytes, 0);
  if (n != static_cast<int64_t>(kLowMemoryBytes)) {
    error =
        "cannot read memory image " + path + ": " + (n < 0 ? std::strerror(errno) : "short read");
    return nullptr;
  }
  return memory;
}

uint8_t HostLowMemory::Byte(uint32_t linear) {
  return linear < kLowMemoryBytes ? bytes_[linear] : 0;
}

void HostLowMemory::Copy(uint32_t linear, uint8_t* out, size_t count) {
  // Only the part below the megabyte is copied: FFFFEh with count 4 copies two bytes and zeroes
  // two.
  size_t inside = linear < kLowMemoryBytes ? std::min<size_t>(count, kLowMemoryBytes - linear) : 0;
  if (inside > 0) std::memcpy(out, bytes_.get() + linear, inside);
  std::memset(out + inside, 0, count - inside);
}

const uint8_t* HostLowMemory::View(uint32_t linear, size_t count) {
  // Subtracting only after the first test keeps the difference from wrapping; linear 100000h
  // passes with count 0 alone.
  if (linear > kLowMemoryBytes || count > kLowMemoryBytes - linear) return nullptr;
  return bytes_.get() + linear;
}

}  // namespace pc
