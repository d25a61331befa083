/*
 * Carries transfers on until they are complete, reach the end or fail. The positioned calls leave
 * the descriptor's file position alone; WriteFully moves it.
 */
#include "platform/host/files/fd.h"

#include <unistd.h>

#include <cerrno>

namespace pc {

void Fd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// fd_ becomes -1 before close runs, so even after a failed close the destructor cannot close that
// number again.
int Fd::Close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

int64_t ReadOnceAt(int fd, void* out, uint64_t count, uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

int64_t ReadFullyAt(int fd, void* out, uint64_t count, uint64_t offset) {
  uint64_t done = 0;
  while (done < count) {
    const int64_t got =
        ReadOnceAt(fd, static_cast<uint8_t*>(out) + done, count - done, offset + done);
    // An error discards the count of bytes already read.
    if (got < 0) return -1;
    // With 400 bytes in the file, asking for 512 at offset 100 reads 300, then 0, and returns 300.
    if (got == 0) break;
    done += static_cast<uint64_t>(got);
  }
  return static_cast<int64_t>(done);
}

bool WriteFullyAt(int fd, const void* data, uint64_t count, uint64_t offset, uint64_t& done) {
  done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(fd, static_cast<const uint8_t*>(data) + done, count - done,
                                 static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    done += static_cast<uint64_t>(put);
  }
  return true;
}

bool WriteFully(int fd, const void* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(fd, static_cast<const uint8_t*>(data) + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A zero return sets no errno, so the caller would see a stale one.
      if (put == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace pc
