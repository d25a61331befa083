// The DES cipher step by step as the standard describes it, one bit per
// byte: the reference the product's packed cipher is checked against, beside
// OpenSSL's. It uses the product's tables and bit-per-byte operations.
#pragma once

#include <cstdint>

#include "verifier/des.h"

namespace verifier {

// The standard's tables the packed form folds into its own: the expansion E
// and the exchange of the two halves after the last round.
inline constexpr uint8_t kExpansion[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11, 12, 13, 12, 13, 14, 15, 16, 17,
    16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

inline constexpr uint8_t kExchangeHalves[64] = {
    33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54,
    55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
    13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// bytes[i-1] := bits 8(i-1)+1 .. 8i, bit 1 the most significant of byte 1.
inline void BitsToBytes(uint8_t bytes[8], const BitBlock& block) {
  for (int i = 1; i <= 8; ++i) {
    unsigned sum = 0;
    for (int j = 1; j <= 8; ++j)
      sum += static_cast<unsigned>(block[8 * (i - 1) + j - 1]) << (8 - j);
    bytes[i - 1] = static_cast<uint8_t>(sum);
  }
}

// out := a XOR b, bit by bit; out may be a or b.
inline void XorBits(const BitBlock& a, const BitBlock& b, BitBlock& out) {
  for (int i = 0; i < 64; ++i) out[i] = a[i] != b[i] ? 1 : 0;
}

// Advances keyBlock (after PC-1) by the round's left shifts and writes the
// cipher function f of bits 1..32 of block into out bits 1..32.
inline void DesRoundFunction(int round, BitBlock& keyBlock, const BitBlock& block, BitBlock& out) {
  BitBlock e = block;
  DesPermute(e, kExpansion, 48);
  for (int t = 0; t < kLeftShifts[round - 1]; ++t) DesRotateKey(keyBlock);
  BitBlock k = keyBlock;
  DesPermute(k, kPermutedChoice2, 48);
  BitBlock x{};
  for (int i = 0; i < 48; ++i) x[i] = e[i] != k[i] ? 1 : 0;
  for (int s = 1; s <= 8; ++s) {
    const uint8_t* b = &x[6 * s - 6];
    int row = 2 * b[0] + b[5];
    int column = 8 * b[1] + 4 * b[2] + 2 * b[3] + b[4];
    unsigned v = kSBoxes[s - 1][row * 16 + column];
    for (int q = 0; q < 4; ++q) out[4 * s - 4 + q] = static_cast<uint8_t>((v >> (3 - q)) & 1u);
  }
  DesPermute(out, kPermutationP, 32);
}

// Encrypts block under key into out; block and key are unchanged; out may
// be block.
inline void DesCryptBlock(const BitBlock& block, const BitBlock& key, BitBlock& out) {
  BitBlock b = block;
  BitBlock keyBlock = key;
  DesPermute(b, kInitialPermutation, 64);
  DesPermute(keyBlock, kPermutedChoice1, 56);
  for (int r = 1; r <= 16; ++r) {
    const BitBlock save = b;
    for (int i = 0; i < 32; ++i) b[i] = save[32 + i];
    BitBlock f{};
    DesRoundFunction(r, keyBlock, b, f);
    for (int i = 0; i < 32; ++i) b[32 + i] = save[i] != f[i] ? 1 : 0;
  }
  DesPermute(b, kExchangeHalves, 64);
  DesPermute(b, kInverseInitialPermutation, 64);
  out = b;
}

// One block encrypted by the packed form, through its internal form.
inline uint64_t DesEncryptWord(const DesKeySchedule& schedule, uint64_t block) {
  return DesFromInternal(DesRounds(schedule, DesToInternal(block)));
}

}  // namespace verifier
