// The plain byte-at-a-time definition of the fold of a buffer into the
// running fingerprint: the reference the product's fast folds are checked
// against. Each method as it is defined, one sampled byte (or one 8-byte
// block, for Des) at a time, with the bit-per-byte form of the cipher.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/verifier/des_reference.h"
#include "verifier/fingerprint_methods.h"

namespace verifier {

// Folds the first n (1..8192) bytes of ctx.buffer into ctx.state with the
// sampling step s, by ctx.method, as FingerprintBuffer does.
inline void FingerprintBufferBytewise(FingerprintContext& ctx, size_t n, unsigned s) {
  constexpr uint32_t kLow24 = 0xFFFFFFu;
  if (n == 0) return;
  if (n > kReadBufferSize) n = kReadBufferSize;
  if (s == 0) s = 1;
  const uint8_t* b = ctx.buffer.data();
  FingerprintState& st = ctx.state;
  const size_t length = ctx.keyword.empty() ? 1 : ctx.keyword.size();
  // k(keywordIndex), then the index moves on, back to 1 past the end; a
  // position past the keyword's end is 0.
  auto k = [&]() -> uint32_t {
    if (st.keywordIndex < 1 || static_cast<size_t>(st.keywordIndex) > length) st.keywordIndex = 1;
    const size_t j = static_cast<size_t>(st.keywordIndex);
    const uint32_t code = j <= ctx.keyword.size() ? static_cast<uint8_t>(ctx.keyword[j - 1]) : 0;
    st.keywordIndex += 1;
    if (static_cast<size_t>(st.keywordIndex) > length) st.keywordIndex = 1;
    return code;
  };
  switch (ctx.method) {
    case FingerprintMethod::Rotating:
    case FingerprintMethod::Sizes:
      for (size_t i = 0; i <= n - 1; i += s) {
        uint32_t c = (st.value >> 23) & 1u;
        st.value = ((st.value << 1) & kLow24) | c;
        st.value ^= b[i];
        st.value ^= k();
      }
      break;
    case FingerprintMethod::WholeSum:
      for (size_t i = 0; i <= n - 1; i += s) {
        st.value += b[i];
        st.value ^= k();
      }
      break;
    case FingerprintMethod::Des: {
      size_t i = 0;
      do {
        BitBlock block{};
        for (int j = 1; j <= 8; ++j) {
          size_t p = i + static_cast<size_t>(j) - 1;
          ByteToBits(p < n ? b[p] : 0u, block, 8 * j);
          i += s;
        }
        BitBlock x{};
        XorBits(block, st.chain, x);
        BitBlock y{};
        DesCryptBlock(x, ctx.des.keyBlock, y);
        st.chain = y;
        uint8_t bytes[8];
        BitsToBytes(bytes, y);
        for (int j = 1; j <= 8; ++j) {
          st.value += (static_cast<uint32_t>(bytes[j - 1]) << (3 * (j - 1))) & 0xFFFFu;
        }
      } while (i <= n - 1);
      break;
    }
  }
}

}  // namespace verifier
