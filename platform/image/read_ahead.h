// Read ahead, as the image layer's cache and the host drive's open files do
// it: a page aligned window over a file's bytes that one read of the
// backing fills, and the length of the next such read, which grows while
// the reads run on from where the window ended.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

namespace pc {

// Frees what malloc, calloc or aligned_alloc gave.
struct FreeBytes {
  void operator()(uint8_t* p) const;
};
using HeapBytes = std::unique_ptr<uint8_t, FreeBytes>;

// A buffer that holds the bytes [Start(), End()) of a file. The buffer is
// page aligned and a caller fills it from a page boundary of the file, so
// the kernel copies whole pages, as it does for a plain sequential reader.
class ReadWindow {
 public:
  static constexpr uint64_t kPageBytes = 4096;

  // Allocates room for capacity bytes (whole pages) unless already done;
  // false when there is no memory for it.
  bool Reserve(uint64_t capacity);
  bool Reserved() const { return buffer_ != nullptr; }
  // The capacity Reserve was given.
  uint64_t Capacity() const { return capacity_; }
  // Frees the buffer (the next Reserve may ask for another capacity) and
  // empties the window.
  void Release();

  uint64_t Start() const { return start_; }
  uint64_t End() const { return end_; }
  bool Holds(uint64_t offset) const { return offset >= start_ && offset < end_; }
  bool HoldsAll(uint64_t offset, uint64_t count) const {
    return offset >= start_ && offset + count <= end_;
  }
  // True when a read at offset would run on from the window's last byte.
  bool EndsAt(uint64_t offset) const { return end_ > start_ && offset == end_; }

  // Where the buffer holds the byte at offset (one the window holds).
  const uint8_t* At(uint64_t offset) const { return buffer_.get() + (offset - start_); }
  // Copies the bytes from offset (one the window holds) on, up to count and
  // up to the window's end: the number copied.
  uint64_t CopyOut(uint64_t offset, uint8_t* out, uint64_t count) const;
  // Puts bytes just written at offset into the window where it holds them,
  // so that it stays equal to the file.
  void CopyIn(uint64_t offset, const uint8_t* data, uint64_t count);

  // For a read into the buffer: empty first (so a failed read leaves
  // nothing stale), then Filled with what the read gave at start.
  uint8_t* Buffer() { return buffer_.get(); }
  void Clear() { start_ = end_ = 0; }
  void Filled(uint64_t start, uint64_t count) {
    start_ = start;
    end_ = start + count;
  }

 private:
  HeapBytes buffer_;
  uint64_t capacity_ = 0;
  uint64_t start_ = 0;
  uint64_t end_ = 0;
};

// A read of at least this many bytes from a file's start is taken as the
// first of a pass over the whole file: a reader's buffer, where a look at a
// header or at a file's first and last pages asks for less.
inline constexpr uint64_t kPassReadBytes = 8 * 1024;

// The length of the next read ahead, in units of the caller's (bytes,
// tracks): first for a read that does not run on from the last one; once
// patience reads in a row ran on, twice the last length with every further
// one, up to the limit the caller gives.
class ReadAheadLength {
 public:
  ReadAheadLength(uint64_t first, int patience)
      : first_(first), patience_(patience), length_(first) {}

  uint64_t Next(bool runsOn, uint64_t limit) {
    if (!runsOn) return Restart(first_);
    if (++streak_ >= patience_) length_ = std::min(length_ * 2, limit);
    return length_;
  }
  // Starts a new run of reads with this length.
  uint64_t Restart(uint64_t length) {
    streak_ = 0;
    length_ = length;
    return length_;
  }
  // Back to the first length for the next read, the reads still running on
  // (a long read failed where a short one may not).
  void Shorten() { length_ = first_; }
  uint64_t Length() const { return length_; }

 private:
  uint64_t first_;
  int patience_;
  uint64_t length_;
  int streak_ = 0;
};

}  // namespace pc
