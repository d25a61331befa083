/*
 * Serves disk images out of byte vectors and keeps lists of scripted sector failures. One factory
 * moves the bytes into a backing that owns them; the other only refers to the caller's vector and
 * flag, so both must outlive the image. The failure list knows nothing of the images: its user
 * asks it about a sector range and decides whether the transfer goes on.
 */
#include "platform/testing/memory_image.h"

#include <algorithm>
#include <cstring>

namespace pc {

namespace {

// Bytes and a read-only flag held by reference, so a test sees and changes
// the disk where the image reads it.
class MemoryBacking : public ImageBacking {
 public:
  MemoryBacking(std::vector<uint8_t>& bytes, const bool& readOnly)
      : bytes_(bytes), readOnly_(readOnly) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadOnly() const override { return readOnly_; }
  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    if (offset >= bytes_.size()) return 0;
    // A read that crosses the end is cut short: with 1000 bytes held, offset 512 and count 1024
    // give 488.
    uint64_t n = std::min<uint64_t>(count, bytes_.size() - offset);
    std::memcpy(out, bytes_.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  ImageResult WriteDurably(uint64_t offset, const uint8_t* data, uint64_t count) override {
    std::memcpy(bytes_.data() + offset, data, count);
    return ImageResult::kOk;
  }

 private:
  std::vector<uint8_t>& bytes_;
  const bool& readOnly_;
};

// What an OwnedMemoryBacking owns, constructed before the MemoryBacking
// that refers to it.
struct MemoryBytes {
  std::vector<uint8_t> bytes;
  bool readOnly;
};

class OwnedMemoryBacking : private MemoryBytes, public MemoryBacking {
 public:
  OwnedMemoryBacking(std::vector<uint8_t> owned, bool ro)
      : MemoryBytes{std::move(owned), ro}, MemoryBacking(bytes, readOnly) {}
};

}  // namespace

std::shared_ptr<DiskImage> MemoryDiskImage(std::vector<uint8_t> bytes, bool readOnly) {
  return std::make_shared<DiskImage>(
      std::make_unique<OwnedMemoryBacking>(std::move(bytes), readOnly), "memory");
}

std::shared_ptr<DiskImage> MemoryDiskImageOver(std::vector<uint8_t>& bytes, const bool& readOnly) {
  return std::make_shared<DiskImage>(std::make_unique<MemoryBacking>(bytes, readOnly), "memory");
}

void SectorFailures::Add(uint64_t psn, int times, uint8_t status) {
  failures_.push_back({psn, times, status});
}

// Entries that overlap run down together, as the loop goes on after a status is found. The status
// comes from the entry added earliest, not from the lowest sector.
uint8_t SectorFailures::Take(uint64_t first, uint64_t count) {
  uint8_t status = 0;
  for (Failure& f : failures_) {
    // The distance from first is compared, so first + count cannot overflow. With first 10 and
    // count 3, psn 12 matches and 13 does not.
    if (f.times <= 0 || f.psn < first || f.psn - first >= count) continue;
    --f.times;
    if (status == 0) status = f.status;
  }
  return status;
}

bool SectorFailures::Pending(uint64_t first, uint64_t count) const {
  return std::any_of(failures_.begin(), failures_.end(), [&](const Failure& f) {
    return f.times > 0 && f.psn >= first && f.psn - first < count;
  });
}

}  // namespace pc
