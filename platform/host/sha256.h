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

// SHA-256 in four streams, for hashing much at once: the message's 64-byte
// blocks are dealt in turn to four SHA-256 streams (block i to stream
// i mod 4, the last part of a block to the stream whose turn it is), and the
// digest is the SHA-256 of the four streams' digests in order. Two messages
// with one digest give a collision of SHA-256, in one stream or in the last
// step, so it is as strong; the streams share no state, so the processor
// runs them side by side.
class Sha256x4 {
 public:
  // portableOnly as for Sha256.
  explicit Sha256x4(bool portableOnly = false);
  void Update(const uint8_t* data, size_t size);
  Sha256Digest Final();

  static constexpr size_t kLanes = 4;

 private:
  static constexpr size_t kGroup = 64 * kLanes;  // one block of each stream
  void Groups(const uint8_t* data, size_t count);
  std::array<std::array<uint32_t, 8>, kLanes> state_;
  std::array<uint8_t, kGroup> pending_{};
  size_t pendingSize_ = 0;
  uint64_t totalBytes_ = 0;
  bool useCpu_ = false;
};

Sha256Digest Sha256Of(const uint8_t* data, size_t size);

// True when this processor runs the SHA instructions the fast way uses.
bool Sha256CpuInstructions();

}  // namespace pc
