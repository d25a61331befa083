// A host file descriptor owned by one object, and the read and write loops
// every host file goes through: a call a signal interrupts is made again,
// and a short transfer goes on from where it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace pc {

// A descriptor closed when it goes out of scope, is reset or is replaced.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  void Reset();
  // Closes the descriptor now: 0, or -1 with errno (a file system that
  // reports a failed write only at the close).
  int Close();

 private:
  int fd_ = -1;
};

// One pread of up to count bytes at offset: the number read (0 at the end
// of the file), or -1 with errno.
int64_t ReadOnceAt(int fd, void* out, uint64_t count, uint64_t offset);

// preads until count bytes are read or the file ends: the number read, or
// -1 with errno.
int64_t ReadFullyAt(int fd, void* out, uint64_t count, uint64_t offset);

// pwrites all count bytes at offset. done tells how many went; false with
// errno when the host refused the rest (EIO when it took none without
// saying why).
bool WriteFullyAt(int fd, const void* data, uint64_t count, uint64_t offset, uint64_t& done);

// Writes all of data at the descriptor's position; false with errno when
// the host refused the rest.
bool WriteFully(int fd, const void* data, size_t count);

}  // namespace pc
