/*
 * Holds the parts of the window that touch its memory: allocating it, freeing it, and copying
 * between it and a caller while keeping to the range the window covers.
 */
#include "platform/image/read_ahead.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pc {

void FreeBytes::operator()(uint8_t* p) const { std::free(p); }

bool ReadWindow::Reserve(uint64_t capacity) {
  if (buffer_) return true;
  capacity_ = capacity;
  // aligned_alloc takes a multiple of the alignment, so 5000 bytes become 8192, while Capacity()
  // still tells 5000.
  const uint64_t rounded = (capacity + kPageBytes - 1) / kPageBytes * kPageBytes;
  buffer_.reset(static_cast<uint8_t*>(std::aligned_alloc(kPageBytes, rounded)));
  return buffer_ != nullptr;
}

void ReadWindow::Release() {
  buffer_.reset();
  Clear();
}

uint64_t ReadWindow::CopyOut(uint64_t offset, uint8_t* out, uint64_t count) const {
  const uint64_t take = std::min(count, end_ - offset);
  std::memcpy(out, At(offset), take);
  return take;
}

void ReadWindow::CopyIn(uint64_t offset, const uint8_t* data, uint64_t count) {
  // A write that misses the window, or any write while it is empty, changes nothing.
  if (offset >= end_ || offset + count <= start_) return;
  const uint64_t from = std::max(offset, start_);
  const uint64_t to = std::min(offset + count, end_);
  std::memcpy(buffer_.get() + (from - start_), data + (from - offset), to - from);
}

}  // namespace pc
