// The DES block cipher (encryption only) under the keyed fingerprint, with
// its one-bit-per-byte block form and the conversions to and from bytes.
//
// Bit order: bit 1 of a block is the most significant bit of its first byte,
// bit 64 the least significant bit of the eighth byte, as the standard
// numbers them. A BitBlock keeps bit i at index i - 1. The packed form is a
// 64-bit word with bit 1 as its most significant bit, so the bytes of a block
// are the word in big-endian order.
//
// The cipher runs packed and table-driven (DesScheduleKey, DesRounds), its
// round keys computed once per key with the bit-per-byte operations
// (DesPermute, DesRotateKey) that follow the standard step by step.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace verifier {

// One DES block, one bit (0 or 1) per byte; index i - 1 holds bit i.
using BitBlock = std::array<uint8_t, 64>;

// Fixed tables, 1-based bit numbers as in the standard.
extern const uint8_t kInitialPermutation[64];
extern const uint8_t kInverseInitialPermutation[64];
extern const uint8_t kPermutedChoice1[56];
extern const uint8_t kPermutedChoice2[48];
extern const uint8_t kPermutationP[32];
extern const uint8_t kSBoxes[8][64];  // 4 rows of 16 columns, row-major
extern const uint8_t kLeftShifts[16];

// Round keys of the packed form: 48 bits each as eight 6-bit groups, S-box
// groups 1, 3, 5, 7 at bits 24, 16, 8, 0 of the high word and groups 2, 4, 6,
// 8 at the same bits of the low word.
struct DesKeySchedule {
  std::array<uint64_t, 16> roundKeys{};
};

// The cipher's state for a run: the key block and the packed round keys of
// the same key.
struct DesState {
  BitBlock keyBlock{};
  DesKeySchedule schedule;
};

// Sets keyBlock := NibbleTextToBits(keyText), computes the packed round keys
// and resets the chaining block.
void DesInit(DesState& des, const std::string& keyText, BitBlock& chain);
// chain := NibbleTextToBits(keyText).
void DesResetChain(const std::string& keyText, BitBlock& chain);

// From the first 16 characters (missing ones count as 0): byte i is
// (char 2i-1 AND 0Fh) * 16 + (char 2i AND 0Fh), stored ending at bit 8i.
BitBlock NibbleTextToBits(const std::string& text);
// Low 8 bits of value into bits position-7 .. position, most significant
// first. position is 8 to 64.
void ByteToBits(unsigned value, BitBlock& block, int position);

// New bit i := old bit table[i] for i = 1..n; bits n+1..64 keep their values.
void DesPermute(BitBlock& block, const uint8_t* table, int n);
// Rotates bits 1..28 and bits 29..56 left by one place each.
void DesRotateKey(BitBlock& keyBlock);

// Packed form.
uint64_t BitsToWord(const BitBlock& block);
BitBlock WordToBits(uint64_t word);
DesKeySchedule DesScheduleKey(uint64_t key);

// The packed form in three steps. The internal form of a block is its
// initial permutation with each half rotated left by one place;
// DesFromInternal is its inverse. DesRounds takes the internal form of a
// block to the internal form of its ciphertext, so the ciphertext of b is
//   E(k, b) == DesFromInternal(DesRounds(k, DesToInternal(b)))
// and, the permutation being linear, a chained encryption
// c' = E(k, d ^ c) runs on internal forms with no permutation on the
// chain's path:
//   DesToInternal(c') == DesRounds(k, DesToInternal(d) ^ DesToInternal(c)).
uint64_t DesToInternal(uint64_t block);
uint64_t DesFromInternal(uint64_t internal);
uint64_t DesRounds(const DesKeySchedule& schedule, uint64_t internal);

}  // namespace verifier
