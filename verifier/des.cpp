// DES encryption packed in 32-bit halves with S-box tables that fold in the
// permutation P, and the bit-per-byte operations, step by step as the
// standard describes them, that compute its round keys.
#include "verifier/des.h"

namespace verifier {

const uint8_t kInitialPermutation[64] = {
    58, 50, 42, 34, 26, 18, 10, 2,  60, 52, 44, 36, 28, 20, 12, 4,  62, 54, 46, 38, 30, 22,
    14, 6,  64, 56, 48, 40, 32, 24, 16, 8,  57, 49, 41, 33, 25, 17, 9,  1,  59, 51, 43, 35,
    27, 19, 11, 3,  61, 53, 45, 37, 29, 21, 13, 5,  63, 55, 47, 39, 31, 23, 15, 7};

const uint8_t kInverseInitialPermutation[64] = {
    40, 8,  48, 16, 56, 24, 64, 32, 39, 7,  47, 15, 55, 23, 63, 31, 38, 6,  46, 14, 54, 22,
    62, 30, 37, 5,  45, 13, 53, 21, 61, 29, 36, 4,  44, 12, 52, 20, 60, 28, 35, 3,  43, 11,
    51, 19, 59, 27, 34, 2,  42, 10, 50, 18, 58, 26, 33, 1,  41, 9,  49, 17, 57, 25};

const uint8_t kPermutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                      10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                      63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                      14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t kPermutedChoice2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

const uint8_t kPermutationP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                   2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

const uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

const uint8_t kLeftShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// ---------------------------------------------------------------------------
// Bit-per-byte form.

BitBlock NibbleTextToBits(const std::string& text) {
  BitBlock block{};
  for (int i = 1; i <= 8; ++i) {
    unsigned high = static_cast<size_t>(2 * i - 2) < text.size()
                        ? static_cast<unsigned char>(text[2 * i - 2]) & 0x0Fu
                        : 0u;
    unsigned low = static_cast<size_t>(2 * i - 1) < text.size()
                       ? static_cast<unsigned char>(text[2 * i - 1]) & 0x0Fu
                       : 0u;
    ByteToBits(high * 16 + low, block, 8 * i);
  }
  return block;
}

void ByteToBits(unsigned value, BitBlock& block, int position) {
  for (int k = 0; k < 8; ++k) {
    // Bit `position` gets the least significant bit.
    block[position - 1 - k] = static_cast<uint8_t>((value >> k) & 1u);
  }
}

void DesPermute(BitBlock& block, const uint8_t* table, int n) {
  const BitBlock old = block;
  for (int i = 1; i <= n; ++i) block[i - 1] = old[table[i - 1] - 1];
}

void DesRotateKey(BitBlock& keyBlock) {
  const uint8_t first = keyBlock[0];
  for (int i = 1; i < 28; ++i) keyBlock[i - 1] = keyBlock[i];
  keyBlock[27] = first;
  const uint8_t second = keyBlock[28];
  for (int i = 29; i < 56; ++i) keyBlock[i - 1] = keyBlock[i];
  keyBlock[55] = second;
}

void DesResetChain(const std::string& keyText, BitBlock& chain) {
  chain = NibbleTextToBits(keyText);
}

void DesInit(DesState& des, const std::string& keyText, BitBlock& chain) {
  des.keyBlock = NibbleTextToBits(keyText);
  des.schedule = DesScheduleKey(BitsToWord(des.keyBlock));
  DesResetChain(keyText, chain);
}

// ---------------------------------------------------------------------------
// Packed form. A 32-bit half keeps bit 1 in its most significant place. The
// rounds work on halves rotated left by one place, so that each S-box's six
// input bits lie at a byte boundary of either the half or the half rotated
// right by four more: groups 2, 4, 6, 8 at bits 24, 16, 8, 0 of the first,
// groups 1, 3, 5, 7 at the same bits of the second.

uint64_t BitsToWord(const BitBlock& block) {
  uint64_t word = 0;
  for (int i = 0; i < 64; ++i) word = (word << 1) | (block[i] & 1u);
  return word;
}

BitBlock WordToBits(uint64_t word) {
  BitBlock block{};
  for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>((word >> (63 - i)) & 1u);
  return block;
}

namespace {

inline uint32_t Rotl32(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline uint32_t Rotr32(uint32_t x, unsigned n) { return (x >> n) | (x << ((32 - n) & 31)); }

// A 64-bit permutation as 16 tables indexed by one nibble of the input.
struct NibblePermutation {
  uint64_t table[16][16];
  uint64_t Apply(uint64_t x) const {
    uint64_t y = 0;
    for (int q = 0; q < 16; ++q) y |= table[q][(x >> (60 - 4 * q)) & 0xF];
    return y;
  }
};

// Builds the tables of the map "output bit i := input bit source(i)" (both
// 1-based, bit 1 most significant).
template <typename Source>
NibblePermutation MakePermutation(Source source) {
  NibblePermutation p{};
  for (int q = 0; q < 16; ++q) {
    for (unsigned v = 0; v < 16; ++v) {
      uint64_t input = static_cast<uint64_t>(v) << (60 - 4 * q);
      uint64_t output = 0;
      for (int i = 1; i <= 64; ++i) {
        int from = source(i);
        if ((input >> (64 - from)) & 1u) output |= uint64_t{1} << (64 - i);
      }
      p.table[q][v] = output;
    }
  }
  return p;
}

// Position (1-based) within a 32-bit half rotated left by one of the half's
// bit j: bit j moves to place j - 1, bit 1 to place 32.
int RotatedPlace(int j) { return j == 1 ? 32 : j - 1; }
// The inverse: which bit of the half sits at place p of the rotated half.
int BitAtRotatedPlace(int p) { return p == 32 ? 1 : p + 1; }

struct PackedTables {
  NibblePermutation initial;  // IP, then each half rotated left by one
  NibblePermutation final;    // halves rotated back, then IP^-1
  uint32_t sp[8][256];        // S-box s, output through P, rotated left by one

  PackedTables() {
    initial = MakePermutation([](int i) {
      // Output place i lies in half h at rotated place p.
      int h = (i - 1) / 32, p = (i - 1) % 32 + 1;
      int afterIp = 32 * h + BitAtRotatedPlace(p);
      return static_cast<int>(kInitialPermutation[afterIp - 1]);
    });
    final = MakePermutation([](int i) {
      // Output bit i is bit m of the preoutput R16 L16, whose halves the
      // input word holds rotated.
      int m = kInverseInitialPermutation[i - 1];
      int half = m <= 32 ? 0 : 1;
      int j = m <= 32 ? m : m - 32;
      return 32 * half + RotatedPlace(j);
    });
    for (int s = 0; s < 8; ++s) {
      for (unsigned v = 0; v < 256; ++v) {
        unsigned b1 = (v >> 5) & 1, b6 = v & 1;
        unsigned row = 2 * b1 + b6, column = (v >> 1) & 0xF;
        unsigned out4 = kSBoxes[s][row * 16 + column];
        // S-box output bits 4s+1 .. 4s+4 of a 32-bit f before P.
        uint32_t beforeP = static_cast<uint32_t>(out4) << (28 - 4 * s);
        uint32_t afterP = 0;
        for (int i = 1; i <= 32; ++i) {
          if ((beforeP >> (32 - kPermutationP[i - 1])) & 1u) afterP |= uint32_t{1} << (32 - i);
        }
        sp[s][v] = Rotl32(afterP, 1);
      }
    }
  }
};

const PackedTables& Tables() {
  static const PackedTables tables;
  return tables;
}

}  // namespace

DesKeySchedule DesScheduleKey(uint64_t key) {
  DesKeySchedule schedule;
  BitBlock keyBlock = WordToBits(key);
  DesPermute(keyBlock, kPermutedChoice1, 56);
  for (int r = 0; r < 16; ++r) {
    for (int t = 0; t < kLeftShifts[r]; ++t) DesRotateKey(keyBlock);
    BitBlock k = keyBlock;
    DesPermute(k, kPermutedChoice2, 48);
    uint32_t odd = 0, even = 0;  // groups 1, 3, 5, 7 and 2, 4, 6, 8
    for (int s = 0; s < 8; ++s) {
      uint32_t group = 0;
      for (int q = 0; q < 6; ++q) group = (group << 1) | k[6 * s + q];
      int shift = 24 - 8 * (s / 2);
      if (s % 2 == 0) {
        odd |= group << shift;
      } else {
        even |= group << shift;
      }
    }
    schedule.roundKeys[r] = (static_cast<uint64_t>(odd) << 32) | even;
  }
  return schedule;
}

namespace {

// The cipher function on a rotated half. Each S-box's six bits sit at the
// bottom of a byte of w or v; the tables take the whole byte (the two bits
// above repeat the entries), which saves masking on the round's path.
inline uint32_t F(const uint32_t (*sp)[256], uint32_t r, uint64_t k) {
  const uint32_t w = Rotr32(r, 4) ^ static_cast<uint32_t>(k >> 32);
  const uint32_t v = r ^ static_cast<uint32_t>(k);
  // The eight outputs have no bit in common, so adding the two halves of the
  // tree equals ORing them; the mixed operators keep the tree from being
  // folded into one long chain.
  const uint32_t a = sp[0][w >> 24] | sp[2][(w >> 16) & 0xFF];
  const uint32_t b = sp[4][(w >> 8) & 0xFF] | sp[6][w & 0xFF];
  const uint32_t c = sp[1][v >> 24] | sp[3][(v >> 16) & 0xFF];
  const uint32_t d = sp[5][(v >> 8) & 0xFF] | sp[7][v & 0xFF];
  return ((a ^ b) + (c ^ d));
}

}  // namespace

uint64_t DesToInternal(uint64_t block) { return Tables().initial.Apply(block); }

uint64_t DesFromInternal(uint64_t internal) { return Tables().final.Apply(internal); }

uint64_t DesRounds(const DesKeySchedule& schedule, uint64_t internal) {
  const PackedTables& t = Tables();
  uint32_t l = static_cast<uint32_t>(internal >> 32);
  uint32_t r = static_cast<uint32_t>(internal);
  const uint64_t* k = schedule.roundKeys.data();
  for (int round = 0; round < 16; round += 2) {
    l ^= F(t.sp, r, k[round]);
    r ^= F(t.sp, l, k[round + 1]);
  }
  // The preoutput R16 L16: the halves exchanged.
  return (static_cast<uint64_t>(r) << 32) | l;
}

}  // namespace verifier
