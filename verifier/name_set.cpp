/*
 * Packs names into large blocks and finds them by binary search over their 32-bit places. Insert
 * only appends and marks the order stale; the next Contains sorts, so inserting everything before
 * searching costs a single sort. Names that do not fit the blocks go to a second list, which a
 * lookup searches last.
 */
#include "verifier/name_set.h"

#include <algorithm>

namespace verifier {

void NameSet::Insert(std::string_view name) {
  sorted_ = false;
  // The 1 is the length byte. A name is never split over two blocks, since At returns one
  // continuous view.
  const bool newBlock = blocks_.empty() || blocks_.back().size() + 1 + name.size() > kBlockBytes;
  if (name.size() > 255 || (newBlock && blocks_.size() == kMaxBlocks)) {
    others_.emplace_back(name);
    return;
  }
  if (newBlock) {
    blocks_.emplace_back();
    blocks_.back().reserve(kBlockBytes);
  }
  std::string& block = blocks_.back();
  // Offset 5 in the third block gives 2 * 1048576 + 5 = 2097157, which At divides back into 2 and
  // 5.
  places_.push_back(static_cast<uint32_t>((blocks_.size() - 1) * kBlockBytes + block.size()));
  block.push_back(static_cast<char>(name.size()));
  block.append(name);
}

std::string_view NameSet::At(uint32_t place) const {
  const std::string& block = blocks_[place / kBlockBytes];
  const size_t at = place % kBlockBytes;
  return {block.data() + at + 1, static_cast<unsigned char>(block[at])};
}

bool NameSet::Contains(std::string_view name) {
  if (!sorted_) {
    std::sort(places_.begin(), places_.end(),
              [this](uint32_t a, uint32_t b) { return At(a) < At(b); });
    std::sort(others_.begin(), others_.end());
    sorted_ = true;
  }
  const auto place = std::lower_bound(places_.begin(), places_.end(), name,
                                      [this](uint32_t p, std::string_view n) { return At(p) < n; });
  if (place != places_.end() && At(*place) == name) return true;
  return std::binary_search(others_.begin(), others_.end(), name);
}

}  // namespace verifier
