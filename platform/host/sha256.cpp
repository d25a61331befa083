/*
 * Computes SHA-256 over data that arrives in pieces, either as one stream or as four streams that
 * take turns by 64-byte block and are joined by a final hash. Update passes bytes through
 * Buffered, which hands whole units to Blocks or Groups and keeps the remainder for the next call.
 * Those run the CPU's SHA instructions or the portable rounds, as chosen once in the constructor,
 * and either way must reach the same state. Final pads what is left on a copy of the state, so the
 * running state stays as it was.
 */
#include "platform/host/sha256.h"

// The start-up check hashes the executable's code and data; keep it quick in
// debug builds too.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2")
#endif

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Compiles the CpuBlocks and CpuGroups paths in; elsewhere Sha256CpuInstructions answers false and
// the portable rounds do the work.
#define PC_SHA256_X86 1
#endif

namespace pc {

namespace {

// One constant per round, in round order: the CPU paths load four neighbours at a time from index
// 4 * step.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Mixes one 64-byte block into state. Sums wrap modulo 2^32, as the algorithm requires, which
// unsigned arithmetic guarantees.
void PortableBlock(std::array<uint32_t, 8>& state, const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Words are read most significant byte first whatever the host's order: bytes 61 62 63 80 give
    // 61626380h. The widening comes before the shift, since a byte of 80h or more shifted by 24
    // would not fit a signed int.
    w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) |
           (uint32_t{p[4 * i + 2]} << 8) | uint32_t{p[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    // Reaches back 16 words at most, so the first pass (i = 16) uses words 0, 1, 9 and 14, already
    // filled from the block.
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + ch + kRound[i] + w[i];
    uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + maj;
    // Moves from h down to a, so that each value is copied before it is overwritten; t1 and t2
    // were taken from the old values above.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The block's result is added to the state it started from, not stored over it; this chains each
  // block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#ifdef PC_SHA256_X86
// The rounds with the SHA extensions: the state is kept as the ABEF and CDGH
// halves the instructions take, four rounds a step, the message schedule by
// sha256msg1/msg2.
[[gnu::target("sha,sse4.1")]] void CpuBlocks(std::array<uint32_t, 8>& state, const uint8_t* data,
                                             size_t count) {
  // Reverses the bytes within each 32-bit word (byte 0 comes from byte 3), giving the big-endian
  // words that PortableBlock builds by shifts.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // Only for a CPU that Sha256CpuInstructions accepts. Unaligned loads, because neither the state
  // array nor the data promises 16-byte alignment.
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
  __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                // CDAB
  state1 = _mm_shuffle_epi32(state1, 0x1B);          // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
  for (; count > 0; --count, data += 64) {
    const __m128i abefSaved = state0;
    const __m128i cdghSaved = state1;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              byteSwap);
    }
    // Sixteen steps of four rounds make the 64; steps 0 to 3 take the block's own words, later
    // ones extend the schedule in place.
    for (int step = 0; step < 16; ++step) {
      if (step >= 4) {
        // w[step % 4] holds the words of step - 4; those of step - 3, - 2
        // and - 1 follow it round the ring.
        __m128i& next = w[step % 4];
        // At step 5, w[1] holds words 4 to 7 and becomes 20 to 23; prev3 is words 8 to 11, prev2
        // 12 to 15 and prev1 16 to 19.
        const __m128i prev1 = w[(step + 3) % 4];
        const __m128i prev2 = w[(step + 2) % 4];
        const __m128i prev3 = w[(step + 1) % 4];
        next = _mm_sha256msg1_epu32(next, prev3);
        // Supplies the w[i - 7] term, which straddles two vectors: at step 4 it picks words 9 to
        // 12. It must be added before msg2, which derives the last two new words from the first
        // two.
        next = _mm_add_epi32(next, _mm_alignr_epi8(prev1, prev2, 4));
        next = _mm_sha256msg2_epu32(next, prev1);
      }
      __m128i msg = _mm_add_epi32(
          w[step % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * step])));
      // Each instruction does two rounds with the low two words of msg and returns the new ABEF;
      // the old ABEF serves as the new CDGH. After the second one the two variables hold their
      // named halves again.
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
      // Brings the upper two words down for the second pair of rounds.
      msg = _mm_shuffle_epi32(msg, 0x0E);
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
    }
    state0 = _mm_add_epi32(state0, abefSaved);
    state1 = _mm_add_epi32(state1, cdghSaved);
  }
  // Back to a-to-h order in memory, the layout PortableBlock and Finish read.
  tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // ABEF
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

// Four streams at once, each as CpuBlocks does it: a group is one block of
// each stream, 64 bytes apart. The streams' steps are interleaved, so that
// each waits less for the result of its previous one.
[[gnu::target("sha,sse4.1")]] void CpuGroups(std::array<std::array<uint32_t, 8>, 4>& states,
                                             const uint8_t* data, size_t count) {
  constexpr int kLanes = 4;
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i abef[kLanes], cdgh[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&states[l][0]));
    __m128i efgh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&states[l][4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    efgh = _mm_shuffle_epi32(efgh, 0x1B);
    abef[l] = _mm_alignr_epi8(tmp, efgh, 8);
    cdgh[l] = _mm_blend_epi16(efgh, tmp, 0xF0);
  }
  for (; count > 0; --count, data += 64 * kLanes) {
    __m128i abefSaved[kLanes], cdghSaved[kLanes], w[kLanes][4];
#pragma GCC unroll 4
    for (int l = 0; l < kLanes; ++l) {
      abefSaved[l] = abef[l];
      cdghSaved[l] = cdgh[l];
      for (int i = 0; i < 4; ++i) {
        // Stream l reads its own block of the group: l = 2, i = 3 loads from byte 176.
        w[l][i] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 64 * l + 16 * i)), byteSwap);
      }
    }
#pragma GCC unroll 16
    for (int step = 0; step < 16; ++step) {
      // The constants are the same for every stream, so one load serves the four.
      const __m128i round = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * step]));
#pragma GCC unroll 4
      for (int l = 0; l < kLanes; ++l) {
        if (step >= 4) {
          // Each stream has its own ring of four vectors; no words cross between streams here,
          // they meet only in Sha256x4::Final.
          __m128i& next = w[l][step % 4];
          const __m128i prev1 = w[l][(step + 3) % 4];
          const __m128i prev2 = w[l][(step + 2) % 4];
          const __m128i prev3 = w[l][(step + 1) % 4];
          next = _mm_sha256msg1_epu32(next, prev3);
          next = _mm_add_epi32(next, _mm_alignr_epi8(prev1, prev2, 4));
          next = _mm_sha256msg2_epu32(next, prev1);
        }
        __m128i msg = _mm_add_epi32(w[l][step % 4], round);
        cdgh[l] = _mm_sha256rnds2_epu32(cdgh[l], abef[l], msg);
        msg = _mm_shuffle_epi32(msg, 0x0E);
        abef[l] = _mm_sha256rnds2_epu32(abef[l], cdgh[l], msg);
      }
    }
    for (int l = 0; l < kLanes; ++l) {
      abef[l] = _mm_add_epi32(abef[l], abefSaved[l]);
      cdgh[l] = _mm_add_epi32(cdgh[l], cdghSaved[l]);
    }
  }
  for (int l = 0; l < kLanes; ++l) {
    const __m128i feba = _mm_shuffle_epi32(abef[l], 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh[l], 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&states[l][0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&states[l][4]), _mm_alignr_epi8(dchg, feba, 8));
  }
}
#endif

constexpr std::array<uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// useCpu may be true only if the CPU has the instructions; where the CPU path is not compiled in,
// the flag is ignored.
void RunBlocks(std::array<uint32_t, 8>& state, const uint8_t* data, size_t count, bool useCpu) {
#ifdef PC_SHA256_X86
  if (useCpu) {
    CpuBlocks(state, data, count);
    return;
  }
#endif
  (void)useCpu;
  for (; count > 0; --count, data += 64) PortableBlock(state, data);
}

// The digest of a stream whose first doneBytes (whole blocks) went into
// state and whose last tailSize (< 64) bytes are at tail: those, the
// padding and the length in bits.
Sha256Digest Finish(std::array<uint32_t, 8> state, uint64_t doneBytes, const uint8_t* tail,
                    size_t tailSize, bool useCpu) {
  // Room for two blocks, zeroed so that the gap between the 80h byte and the length is already
  // padding.
  uint8_t last[128] = {};
  std::memcpy(last, tail, tailSize);
  last[tailSize] = 0x80;
  // The 80h byte and the 8-byte length need 9 bytes: a tail of 55 just fills one block (55 + 9 =
  // 64), while 56 needs a second.
  const size_t size = tailSize < 56 ? 64 : 128;
  const uint64_t bits = (doneBytes + tailSize) * 8;
  // Big-endian length in the last 8 bytes: a 3-byte message has 24 bits, so the final byte is 18h
  // and the other seven are 0.
  for (int i = 0; i < 8; ++i) last[size - 8 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  RunBlocks(state, last, size / 64, useCpu);
  Sha256Digest out{};
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(state[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(state[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(state[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(state[i]);
  }
  return out;
}

// Feeds data through a buffer of whole units of N bytes: units go to
// run(pointer, count) straight from data where they can, the rest waits in
// pending.
template <size_t N, typename Run>
void Buffered(std::array<uint8_t, N>& pending, size_t& pendingSize, const uint8_t* data,
              size_t size, Run run) {
  // Waiting bytes go first, to keep stream order. With N = 64, 10 waiting and 200 new, 54 complete
  // a unit, 128 run straight from data and 18 wait.
  if (pendingSize > 0) {
    const size_t take = std::min(size, N - pendingSize);
    std::memcpy(pending.data() + pendingSize, data, take);
    pendingSize += take;
    data += take;
    size -= take;
    // Still short of a unit, so data is used up. On return pendingSize is below N, which the Final
    // methods rely on.
    if (pendingSize < N) return;
    run(pending.data(), 1);
    pendingSize = 0;
  }
  if (size >= N) {
    run(data, size / N);
    data += size / N * N;
    size %= N;
  }
  if (size > 0) {
    std::memcpy(pending.data(), data, size);
    pendingSize = size;
  }
}

}  // namespace

bool Sha256CpuInstructions() {
#ifdef PC_SHA256_X86
  // CPUID leaf 1: SSE4.1 in ECX bit 19; leaf 7: SHA in EBX bit 29.
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & (1u << 19))) return false;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 29)) != 0;
  }();
  return has;
#else
  return false;
#endif
}

Sha256::Sha256(bool portableOnly)
    : state_(kInitialState), useCpu_(!portableOnly && Sha256CpuInstructions()) {}

void Sha256::Blocks(const uint8_t* data, size_t count) { RunBlocks(state_, data, count, useCpu_); }

void Sha256::Update(const uint8_t* data, size_t size) {
  // Counts waiting bytes as well, hence the subtraction of pendingSize_ in Final.
  totalBytes_ += size;
  Buffered(pending_, pendingSize_, data, size,
           [this](const uint8_t* blocks, size_t count) { Blocks(blocks, count); });
}

Sha256Digest Sha256::Final() {
  return Finish(state_, totalBytes_ - pendingSize_, pending_.data(), pendingSize_, useCpu_);
}

Sha256x4::Sha256x4(bool portableOnly) : useCpu_(!portableOnly && Sha256CpuInstructions()) {
  state_.fill(kInitialState);
}

void Sha256x4::Groups(const uint8_t* data, size_t count) {
#ifdef PC_SHA256_X86
  if (useCpu_) {
    CpuGroups(state_, data, count);
    return;
  }
#endif
  // Must deal out blocks exactly as CpuGroups does, block l of a group to stream l, or the digest
  // would depend on the CPU.
  for (; count > 0; --count, data += kGroup) {
    for (size_t l = 0; l < kLanes; ++l) PortableBlock(state_[l], data + 64 * l);
  }
}

void Sha256x4::Update(const uint8_t* data, size_t size) {
  totalBytes_ += size;
  Buffered(pending_, pendingSize_, data, size,
           [this](const uint8_t* groups, size_t count) { Groups(groups, count); });
}

Sha256Digest Sha256x4::Final() {
  // What waits is whole blocks for the first streams, then the last part
  // of a block for the stream after them.
  const size_t whole = pendingSize_ / 64;
  // Divides evenly, as only whole groups have been run and each gave every stream the same share.
  const uint64_t groupBytes = (totalBytes_ - pendingSize_) / kLanes;
  Sha256 root(!useCpu_);
  for (size_t l = 0; l < kLanes; ++l) {
    std::array<uint32_t, 8> state = state_[l];
    const uint8_t* block = pending_.data() + 64 * l;
    if (l < whole) RunBlocks(state, block, 1, useCpu_);
    const size_t tail = l == whole ? pendingSize_ % 64 : 0;
    const Sha256Digest lane =
        Finish(state, groupBytes + (l < whole ? 64 : 0), block, tail, useCpu_);
    // The digest is the SHA-256 of the stream digests in stream order, so it differs from what
    // Sha256Of gives for the same data.
    root.Update(lane.data(), lane.size());
  }
  return root.Final();
}

Sha256Digest Sha256Of(const uint8_t* data, size_t size) {
  Sha256 h;
  h.Update(data, size);
  return h.Final();
}

}  // namespace pc
