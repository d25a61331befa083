// SHA-256 (FIPS 180-4), for the programs' digests of themselves and of sectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pc {

using Sha256Digest = std::array<uint8_t, 32>;

// Incremental SHA-256. Whole blocks go through the CPU's SHA instructions
// where the processor has them, else through the portable rounds; both give
// the same digest.
class Sha256 {
 public:
  // portableOnly keeps the portable rounds on every processor (the tests
  // compare the two ways).
  explicit Sha256(bool portableOnly = false);
  void Update(const uint8_t* data, size_t size);
  Sha256Digest Final();

 private:
  void Blocks(const uint8_t* data, size_t count);
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingSize_ = 0;
  uint64_t totalBytes_ = 0;
  bool useCpu_ = false;
};

Sha256Digest Sha256Of(const uint8_t* data, size_t size);

// True when this processor runs the SHA instructions the fast way uses.
bool Sha256CpuInstructions();

}  // namespace pc
