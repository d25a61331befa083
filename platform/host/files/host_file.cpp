#include "platform/host/files/host_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/image/read_ahead.h"

namespace pc {

namespace {

constexpr uint32_t kMaxDosSize = std::numeric_limits<uint32_t>::max();

// Read ahead for a file open for reading only: the first run of the file
// after a DOS read that does not reach the file's end is read in one page
// aligned block, twice as long with every block read in order, up to this
// (at once for the first read of a pass over the file).
constexpr uint64_t kReadAheadBytes = 128 * 1024;
constexpr uint64_t kFirstReadAheadBytes = 16 * 1024;
constexpr uint64_t kPageBytes = ReadWindow::kPageBytes;
// Files from this size on are asked for their holes (one lseek when they
// have none): below it a look costs more than a hole would save.
constexpr uint64_t kHoleCheckBytes = 1024 * 1024;

uint16_t PackDate(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// An open host file. A file larger than the 32-bit DOS range shows its
// first 4 GiB - 1 bytes.
//
// A file open for reading only ends, as a DOS handle does, at the size it
// had when it was opened: reads stop there without asking the host again.
// Its small DOS reads are served from blocks of up to 128 KB read at page
// boundaries, so a big file takes the host's reads that a plain sequential
// reader would; a read of a block or more, or one that takes in the rest of
// the file, goes straight into the caller's buffer.
class HostFile : public DriveFile {
 public:
  HostFile(Fd fd, Fd dirFd, bool readable, bool writable, uint64_t size)
      : fd_(std::move(fd)),
        dirFd_(std::move(dirFd)),
        readable_(readable),
        writable_(writable),
        size_(std::min<uint64_t>(size, kMaxDosSize)) {}

  int Read(uint8_t* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    if (!readable_) return kErrNotOpenForInput;
    if (!writable_) return ReadAhead(buffer, count, done);
    count = std::min<uint64_t>(count, kMaxDosSize - position_);
    while (done < count) {
      const int64_t got = ReadOnceAt(fd_.get(), buffer + done, count - done, position_);
      if (got < 0) return DosResultOf(errno, false);
      if (got == 0) break;
      done += static_cast<uint32_t>(got);
      position_ += static_cast<uint64_t>(got);
    }
    return kIoOk;
  }

  int Write(const uint8_t* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    if (!writable_) return kErrNotOpenForOutput;
    uint64_t room = kMaxDosSize - position_;
    uint32_t wanted = count;
    if (count > room) count = static_cast<uint32_t>(room);
    uint64_t put = 0;
    const bool written = WriteFullyAt(fd_.get(), buffer, count, position_, put);
    done = static_cast<uint32_t>(put);
    position_ += put;
    if (!written) return DosResultOf(errno, true);
    return done < wanted ? kErrDiskWrite : kIoOk;
  }

  int Seek(uint32_t position) override {
    position_ = position;
    return kIoOk;
  }

  int Size(uint32_t& size) override {
    if (!writable_) {
      size = static_cast<uint32_t>(size_);
      return kIoOk;
    }
    struct stat st {};
    if (fstat(fd_.get(), &st) != 0) return DosResultOf(errno, false);
    size = DosFileSize(st.st_size);
    return kIoOk;
  }

  int Commit() override {
    if (writable_ && fdatasync(fd_.get()) != 0) return DosResultOf(errno, true);
    if (writable_ && dirFd_.ok() && fsync(dirFd_.get()) != 0 && errno != EINVAL && errno != EBADF)
      return DosResultOf(errno, true);
    return kIoOk;
  }

 private:
  // A file's holes: a file of at least kHoleCheckBytes is asked once where
  // its first hole begins; one that has a hole before its end is mapped as
  // it is read (where the next data begins, where it ends), and what lies
  // in a hole reads as zeros without a read. A map that cannot be made
  // leaves the file read as it is.
  enum class Holes { kUnknown, kNone, kMapped };

  bool InHole(uint64_t offset) const { return offset >= holeStart_ && offset < holeEnd_; }
  bool InData(uint64_t offset) const { return offset >= dataStart_ && offset < dataEnd_; }

  // Learns what lies at offset: data [dataStart_, dataEnd_) or a hole
  // [holeStart_, holeEnd_).
  void MapAt(uint64_t offset) {
    if (holes_ == Holes::kUnknown) {
      const off_t hole = lseek(fd_.get(), 0, SEEK_HOLE);
      holes_ = hole >= 0 && static_cast<uint64_t>(hole) < size_ ? Holes::kMapped : Holes::kNone;
      if (holes_ == Holes::kNone) return;
      dataStart_ = 0;
      dataEnd_ = static_cast<uint64_t>(hole);
      if (offset < dataEnd_) return;
    }
    const off_t data = lseek(fd_.get(), static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0 && errno == ENXIO) {
      // Nothing but hole from here to the file's end, or past its end now.
      struct stat st {};
      if (fstat(fd_.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) <= offset) {
        holes_ = Holes::kNone;
        return;
      }
      holeStart_ = offset;
      holeEnd_ = static_cast<uint64_t>(st.st_size);
      return;
    }
    const off_t end = data < 0 ? -1 : lseek(fd_.get(), data, SEEK_HOLE);
    if (end < 0 || static_cast<uint64_t>(data) < offset) {
      holes_ = Holes::kNone;
      return;
    }
    holeStart_ = offset;
    holeEnd_ = dataStart_ = static_cast<uint64_t>(data);
    dataEnd_ = static_cast<uint64_t>(end);
  }

  // One read of count bytes at offset, as ReadOnceAt, but the bytes of a
  // hole are zeros read from no one.
  int64_t ReadData(uint8_t* out, uint64_t count, uint64_t offset) {
    if (holes_ == Holes::kUnknown && size_ >= kHoleCheckBytes) MapAt(offset);
    if (holes_ == Holes::kMapped) count = offset < size_ ? std::min(count, size_ - offset) : 0;
    uint64_t done = 0;
    while (holes_ == Holes::kMapped && done < count) {
      const uint64_t at = offset + done;
      if (InHole(at)) {
        const uint64_t take = std::min(count - done, holeEnd_ - at);
        std::memset(out + done, 0, take);
        done += take;
      } else if (InData(at)) {
        const uint64_t want = std::min(count - done, dataEnd_ - at);
        const int64_t got = ReadOnceAt(fd_.get(), out + done, want, at);
        if (got < 0) return done > 0 ? static_cast<int64_t>(done) : got;
        done += static_cast<uint64_t>(got);
        if (static_cast<uint64_t>(got) < want) return static_cast<int64_t>(done);  // shrunk
      } else {
        MapAt(at);
        if (!InHole(at) && !InData(at)) holes_ = Holes::kNone;
      }
    }
    if (done == count) return static_cast<int64_t>(done);
    const int64_t got = ReadOnceAt(fd_.get(), out + done, count - done, offset + done);
    if (got < 0) return done > 0 ? static_cast<int64_t>(done) : got;
    return static_cast<int64_t>(done) + got;
  }

  int ReadAhead(uint8_t* buffer, uint32_t count, uint32_t& done) {
    if (position_ >= size_) return kIoOk;
    count = static_cast<uint32_t>(std::min<uint64_t>(count, size_ - position_));
    while (done < count) {
      if (block_.Holds(position_)) {
        const uint64_t take = block_.CopyOut(position_, buffer + done, count - done);
        done += static_cast<uint32_t>(take);
        position_ += take;
        continue;
      }
      const uint64_t want = count - done;
      if (position_ + want >= size_ || want >= kReadAheadBytes) {
        // The rest of the file, or a piece no smaller than a block: straight
        // into the caller's buffer.
        const int64_t got = ReadData(buffer + done, want, position_);
        if (got < 0) return DosResultOf(errno, false);
        if (got == 0) break;  // the file has shrunk since it was opened
        done += static_cast<uint32_t>(got);
        position_ += static_cast<uint64_t>(got);
        continue;
      }
      if (!block_.Reserve(kReadAheadBytes)) return kErrInsufficientMemory;
      // A read from the start that asks for a reader's whole buffer is the
      // first of a file read through: it takes a full block. Blocks that
      // follow each other grow to the limit; a small first read (a look at
      // a header) or a jump (a seek to the file's end) starts small.
      const uint64_t start = position_ / kPageBytes * kPageBytes;
      const bool through = position_ == 0 && block_.End() == 0 && want >= kPassReadBytes;
      const uint64_t fill = block_.EndsAt(start)
                                ? fill_.Next(true, kReadAheadBytes)
                                : fill_.Restart(through ? kReadAheadBytes : kFirstReadAheadBytes);
      const uint64_t length =
          std::max(fill, (position_ - start + want + kPageBytes - 1) / kPageBytes * kPageBytes);
      block_.Clear();
      const int64_t got = ReadData(block_.Buffer(), std::min(length, kReadAheadBytes), start);
      if (got < 0) return DosResultOf(errno, false);
      block_.Filled(start, static_cast<uint64_t>(got));
      if (block_.End() <= position_) break;  // shrunk
    }
    return kIoOk;
  }

  Fd fd_;
  Fd dirFd_;  // the directory holding the file, for committing its entry
  bool readable_;
  bool writable_;
  uint64_t size_;  // at the open; the end of a file open for reading only
  uint64_t position_ = 0;
  ReadWindow block_;  // read ahead
  ReadAheadLength fill_{kFirstReadAheadBytes, 1};
  Holes holes_ = Holes::kUnknown;
  uint64_t dataStart_ = 0, dataEnd_ = 0;  // data known to be there
  uint64_t holeStart_ = 0, holeEnd_ = 0;  // a hole known to be there
};

}  // namespace

int DosResultOf(int error, bool writing) {
  switch (error) {
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case ENXIO:
    case ETXTBSY:
    case EEXIST:
    case ENOTEMPTY:
      return kErrAccessDenied;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpen;
    case EROFS:
      return kCritWriteProtected;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskWrite;
    case EIO:
      return writing ? kCritWriteFault : kCritReadFault;
    default:
      return kCritGeneralFailure;
  }
}

uint32_t DosFileSize(off_t size) {
  return size > static_cast<off_t>(kMaxDosSize) ? kMaxDosSize : static_cast<uint32_t>(size);
}

uint32_t DosTimeStamp(time_t when) {
  struct tm local {};
  if (localtime_r(&when, &local) == nullptr)
    return static_cast<uint32_t>(PackDate(1980, 1, 1)) << 16;
  int year = local.tm_year + 1900;
  if (year < 1980) return static_cast<uint32_t>(PackDate(1980, 1, 1)) << 16;
  if (year > 2107) {
    uint16_t time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return (static_cast<uint32_t>(PackDate(2107, 12, 31)) << 16) | time;
  }
  uint16_t date = PackDate(year, local.tm_mon + 1, local.tm_mday);
  uint16_t time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                        (std::min(local.tm_sec, 59) / 2));
  return (static_cast<uint32_t>(date) << 16) | time;
}

std::unique_ptr<DriveFile> MakeHostFile(Fd fd, Fd directory, bool readable, bool writable,
                                        uint64_t size) {
  return std::make_unique<HostFile>(std::move(fd), std::move(directory), readable, writable, size);
}

}  // namespace pc
