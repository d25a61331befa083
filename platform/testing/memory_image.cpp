/*
 * Backs a DiskImage with a byte vector, so disk code can run without a real file. The bytes are
 * moved into the backing, which the image then owns; writes change only that copy.
 */
#include "platform/testing/memory_image.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

class MemoryBacking : public ImageBacking {
 public:
  MemoryBacking(std::vector<uint8_t> bytes, bool readOnly)
      : bytes_(std::move(bytes)), readOnly_(readOnly) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadOnly() const override { return readOnly_; }
  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    // At or past the end nothing is read; a read crossing it is shortened: 1000 bytes, offset 900
    // and count 512 give 100.
    if (offset >= bytes_.size()) return 0;
    uint64_t n = std::min<uint64_t>(count, bytes_.size() - offset);
    std::memcpy(out, bytes_.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  ImageResult WriteDurably(uint64_t offset, const uint8_t* data, uint64_t count) override {
    std::memcpy(bytes_.data() + offset, data, count);
    return ImageResult::kOk;
  }

 private:
  std::vector<uint8_t> bytes_;
  bool readOnly_;
};

}  // namespace

std::shared_ptr<DiskImage> MemoryDiskImage(std::vector<uint8_t> bytes, bool readOnly) {
  return std::make_shared<DiskImage>(std::make_unique<MemoryBacking>(std::move(bytes), readOnly),
                                     "memory");
}

}  // namespace pc
