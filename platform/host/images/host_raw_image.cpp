/*
 * Opens a regular file or block device and serves its bytes unchanged, so offsets in the image are
 * offsets in the file. OpenRawImage settles the access mode and the size once, then hands the
 * descriptor to a RawImage, which owns it and keeps both values for its lifetime. Reads, hole
 * queries and writes all go through that one descriptor, and a failed write or sync leaves its
 * reason in lastError_.
 */
#include "platform/host/images/host_raw_image.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/files/fd.h"

namespace pc {

namespace {

class RawImage : public ImageBacking {
 public:
  RawImage(Fd fd, uint64_t size, bool readOnly)
      : fd_(std::move(fd)), size_(size), readOnly_(readOnly) {}
  uint64_t Size() const override { return size_; }
  bool ReadOnly() const override { return readOnly_; }

  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    return ReadFullyAt(fd_.get(), out, count, offset);
  }

  // The file system's record of holes: a sparse image's unwritten stretches
  // are not read. Where it cannot tell (a device, an old file system), all
  // of it is data.
  bool Hole(uint64_t offset, uint64_t& end) override {
    // With data in bytes 65536 to 131071 of a larger file, offset 0 gives true with end 65536, and
    // offset 65536 gives false with end 131072. If SEEK_DATA fails, end stays at the image's size.
    end = size_;
    off_t data = ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) return errno == ENXIO && offset < size_;  // no data from here to the end
    if (static_cast<uint64_t>(data) > offset) {
      end = std::min<uint64_t>(static_cast<uint64_t>(data), size_);
      return true;
    }
    off_t hole = ::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_HOLE);
    if (hole > data) end = std::min<uint64_t>(static_cast<uint64_t>(hole), size_);
    return false;
  }

  ImageResult WriteDurably(uint64_t offset, const uint8_t* data, uint64_t count) override {
    uint64_t done = 0;
    // A failed write and a failed sync are told apart: after kNotDurable the kernel has taken all
    // the bytes, but they may not be on the disk.
    if (!WriteFullyAt(fd_.get(), data, count, offset, done)) return Refused(errno);
    if (::fdatasync(fd_.get()) != 0) {
      lastError_ = std::strerror(errno);
      return ImageResult::kNotDurable;
    }
    return ImageResult::kOk;
  }
  std::string LastError() const override { return lastError_; }

 private:
  ImageResult Refused(int error) {
    lastError_ = std::strerror(error);
    // EBADF counts as write-protected because that is what a write to a descriptor opened O_RDONLY
    // gives; WriteDurably does not test readOnly_ first.
    return (error == EBADF || error == EROFS || error == EPERM || error == EACCES)
               ? ImageResult::kWriteProtected
               : ImageResult::kWriteFault;
  }

  Fd fd_;
  uint64_t size_;
  bool readOnly_;
  std::string lastError_;
};

}  // namespace

std::unique_ptr<ImageBacking> OpenRawImage(const std::string& path, bool readOnly,
                                           std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {  // nothing that could block on open
    error = path + " is not an image file or a block device";
    return nullptr;
  }
  // O_NONBLOCK: should the name have become a FIFO since the test above,
  // the open does not wait for a writer; the type is checked again below.
  Fd fd;
  bool openedReadOnly = readOnly;
  if (!readOnly) {
    fd = Fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK));
    // Only these refusals lead to a second, read-only try; any other, such as ENOENT, leaves fd
    // invalid and is reported below.
    if (!fd.ok() && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY))
      openedReadOnly = true;
  }
  if (openedReadOnly) fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (::fstat(fd.get(), &st) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  uint64_t size = 0;
  if (S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  } else if (S_ISBLK(st.st_mode)) {
    // st_size is 0 for a block device, so the size in bytes comes from the driver, or else from
    // seeking to the end.
    if (::ioctl(fd.get(), BLKGETSIZE64, &size) != 0) {
      off_t end = ::lseek(fd.get(), 0, SEEK_END);
      size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
  } else {
    error = path + " is not an image file or a block device";
    return nullptr;
  }
  // O_NONBLOCK was only for the open; the other status flags are kept.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return std::make_unique<RawImage>(std::move(fd), size, openedReadOnly);
}

}  // namespace pc
