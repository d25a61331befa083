// A set of names in little memory, for the search for new executables,
// which keeps every name the fingerprint file records: the names stand one
// after the other in large blocks, each after its length, and the set keeps
// only their places, sorted by name when it is first looked in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace verifier {

class NameSet {
 public:
  void Insert(std::string_view name);
  // Whether the name was inserted (sorts the places first after an insert).
  bool Contains(std::string_view name);

 private:
  std::string_view At(uint32_t place) const;
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  static constexpr size_t kMaxBlocks = (size_t{1} << 32) / kBlockBytes;
  // A name of up to 255 bytes (a line of a text file holds no more): its
  // length byte and its bytes in a block; its place is the block's number
  // times kBlockBytes plus where it starts there.
  std::vector<std::string> blocks_;
  std::vector<uint32_t> places_;
  // Longer names, and all once the blocks are full, kept whole.
  std::vector<std::string> others_;
  bool sorted_ = true;
};

}  // namespace verifier
