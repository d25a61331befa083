// The fingerprint methods and the fingerprint of one file.
//
// The Rotating fold is linear over the bits: each byte x (data byte XOR
// keyword character) taken at position t of a run of m bytes ends up rotated
// left by (m - 1 - t) mod 24 places within the low 24 bits, and the value held
// before the run is rotated by m mod 24. So the bytes whose positions agree
// mod 24 can be XORed together first, 24 bytes (three words) at a time, and
// rotated once each at the end of the run.
#include "verifier/fingerprint_methods.h"

#include <algorithm>
#include <cstring>

#include "common/diskfile.h"
#include "platform/dos/dos_names.h"

namespace verifier {

namespace {

constexpr uint32_t kLow24 = 0xFFFFFFu;
constexpr uint8_t kShareDenyNone = 0x40;
constexpr size_t kHalfBuffer = kReadBufferSize / 2;
// A file read through is asked for in pieces of this many buffers.
constexpr size_t kWholeReadBytes = 16 * kReadBufferSize;
constexpr size_t kLaneCount = 24;

inline uint32_t Rotate24(uint32_t v, unsigned places) {
  v &= kLow24;
  if (places == 0) return v;
  return ((v << places) | (v >> (24 - places))) & kLow24;
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

size_t KeywordLength(const FingerprintContext& ctx) {
  return ctx.keyword.empty() ? 1 : ctx.keyword.size();
}

// The keyword repeated over at least a whole buffer past any start position.
void BuildKeywordStream(FingerprintContext& ctx) {
  const size_t length = KeywordLength(ctx);
  ctx.keywordStream.assign(length + kReadBufferSize + 32, 0);
  ctx.keywordStreamOf = ctx.keyword;
  if (ctx.keyword.empty()) return;
  for (size_t i = 0; i < ctx.keywordStream.size(); ++i) {
    ctx.keywordStream[i] = static_cast<uint8_t>(ctx.keyword[i % length]);
  }
}

const uint8_t* KeywordAt(FingerprintContext& ctx) {
  if (ctx.keywordStreamOf != ctx.keyword || ctx.keywordStream.empty()) BuildKeywordStream(ctx);
  size_t index = static_cast<size_t>(ctx.state.keywordIndex - 1);
  if (ctx.state.keywordIndex < 1 || index >= KeywordLength(ctx)) index = 0;
  return ctx.keywordStream.data() + index;
}

void AdvanceKeyword(FingerprintContext& ctx, size_t count) {
  const size_t length = KeywordLength(ctx);
  size_t index = static_cast<size_t>(ctx.state.keywordIndex - 1);
  if (ctx.state.keywordIndex < 1 || index >= length) index = 0;
  ctx.state.keywordIndex = static_cast<int>((index + count) % length) + 1;
}

// Rotating over the n bytes at data (the bytes folded, in order), lane by
// lane.
void FoldRotatingLanes(FingerprintContext& ctx, const uint8_t* data, size_t n) {
  const uint8_t* key = KeywordAt(ctx);
  uint64_t a[12] = {};
  size_t t = 0;
  // 96 bytes (four rounds of the 24 lanes) per pass, for independent XORs.
  for (; t + 96 <= n; t += 96) {
    for (int w = 0; w < 12; ++w) a[w] ^= Load64(data + t + 8 * w) ^ Load64(key + t + 8 * w);
  }
  for (; t + 24 <= n; t += 24) {
    for (int w = 0; w < 3; ++w) a[w] ^= Load64(data + t + 8 * w) ^ Load64(key + t + 8 * w);
  }
  uint64_t lanesWords[3];
  for (int w = 0; w < 3; ++w) lanesWords[w] = a[w] ^ a[w + 3] ^ a[w + 6] ^ a[w + 9];
  uint8_t lanes[kLaneCount];
  std::memcpy(lanes, lanesWords, sizeof lanes);
  for (; t < n; ++t) lanes[t % kLaneCount] ^= data[t] ^ key[t];

  uint32_t v = Rotate24(ctx.state.value, static_cast<unsigned>(n % kLaneCount));
  for (size_t r = 0; r < kLaneCount && r < n; ++r) {
    unsigned places = static_cast<unsigned>((n - 1 - r) % kLaneCount);
    v ^= Rotate24(lanes[r], places);
  }
  ctx.state.value = v;
  AdvanceKeyword(ctx, n);
}

// Rotating with a step above 1: the sampled bytes are gathered first, then
// folded lane by lane as a run of their own.
void FoldRotatingSampled(FingerprintContext& ctx, const uint8_t* data, size_t n, unsigned s) {
  uint8_t sampled[kReadBufferSize / 2];
  size_t t = 0;
  for (size_t i = 0; i < n; i += s) sampled[t++] = data[i];
  FoldRotatingLanes(ctx, sampled, t);
}

void FoldWholeSum(FingerprintContext& ctx, const uint8_t* data, size_t n, unsigned s) {
  const uint8_t* key = KeywordAt(ctx);
  uint32_t v = ctx.state.value;
  size_t t = 0;
  for (size_t i = 0; i < n; i += s, ++t) v = (v + data[i]) ^ key[t];
  ctx.state.value = v;
  AdvanceKeyword(ctx, t);
}

// The sum of the ciphertext bytes, each shifted by 3(j-1) places within 16
// bits.
inline uint32_t CipherTerms(uint64_t y) {
  uint32_t sum = 0;
  for (int j = 1; j <= 8; ++j) {
    uint32_t byte = static_cast<uint32_t>(y >> (64 - 8 * j)) & 0xFFu;
    sum += (byte << (3 * (j - 1))) & 0xFFFFu;
  }
  return sum;
}

// The chain stays in the cipher's internal form from block to block, so only
// the data block's permutation (independent of the chain) and the
// ciphertext's (only summed) are left, both off the chain's path.
void FoldDes(FingerprintContext& ctx, const uint8_t* data, size_t n, unsigned s) {
  const DesKeySchedule& schedule = ctx.des.schedule;
  uint64_t chain = DesToInternal(BitsToWord(ctx.state.chain));
  uint32_t v = ctx.state.value;
  size_t i = 0;
  const size_t stride = static_cast<size_t>(s) + 1;
  do {
    uint64_t block = 0;
    if (i + 7 * stride < n) {
      for (size_t j = 0; j < 8; ++j) block = (block << 8) | data[i + j * stride];
    } else {
      for (size_t j = 0; j < 8; ++j) {
        size_t p = i + j * stride;
        block = (block << 8) | (p < n ? data[p] : 0u);
      }
    }
    i += 8 * static_cast<size_t>(s);
    chain = DesRounds(schedule, DesToInternal(block) ^ chain);
    v += CipherTerms(DesFromInternal(chain));
  } while (i <= n - 1);
  ctx.state.value = v;
  ctx.state.chain = WordToBits(DesFromInternal(chain));
}

uint8_t KeywordCode(const FingerprintContext& ctx, size_t j) {
  return j <= ctx.keyword.size() ? static_cast<uint8_t>(ctx.keyword[j - 1]) : 0;
}

void SetResult(FingerprintContext& ctx) { ctx.fingerprintText = NumberToText(ctx.state.value); }

void SetUnreadable(FingerprintContext& ctx) {
  ctx.state.value = kUnreadableValue;
  SetResult(ctx);
}

// Message text to screen and report, the error number to the screen only.
bool Fail(FingerprintContext& ctx, const std::string& text, int result) {
  ctx.console.consoleWriteHook(text);
  ctx.console.screenLineHook(" " + std::to_string(result));
  if (ctx.setExitCode) ctx.setExitCode(kExitFailure);
  SetUnreadable(ctx);
  return false;
}

}  // namespace

bool PrepareKeyword(FingerprintContext& ctx, std::string& keyword) {
  if (keyword.size() < kMinimumKeywordLength) {
    ctx.console.consoleWriteHook("Please enter your keyword (at least eight characters):");
    if (ctx.askKeyword && !ctx.askKeyword(keyword)) return false;
  }
  common::UpcaseBit5(keyword);
  if (ctx.method == FingerprintMethod::Des && !keyword.empty()) {
    while (keyword.size() < kDesKeyTextLength) {
      keyword += keyword.substr(0, kDesKeyTextLength - keyword.size());
    }
  }
  ctx.keyword = keyword;
  ctx.desKeyText = keyword.substr(0, std::min(keyword.size(), kDesKeyTextLength));
  BuildKeywordStream(ctx);
  if (ctx.method == FingerprintMethod::Des) DesInit(ctx.des, ctx.desKeyText, ctx.state.chain);
  return true;
}

void FingerprintBuffer(FingerprintContext& ctx, size_t n, unsigned s) {
  FingerprintBytes(ctx, ctx.buffer.data(), n, s);
}

void FingerprintBytes(FingerprintContext& ctx, const uint8_t* data, size_t n, unsigned s) {
  if (n == 0) return;
  if (n > kReadBufferSize) n = kReadBufferSize;
  if (s == 0) s = 1;
  switch (ctx.method) {
    case FingerprintMethod::Rotating:
    case FingerprintMethod::Sizes:
      if (s == 1) {
        FoldRotatingLanes(ctx, data, n);
      } else {
        FoldRotatingSampled(ctx, data, n, s);
      }
      break;
    case FingerprintMethod::WholeSum:
      FoldWholeSum(ctx, data, n, s);
      break;
    case FingerprintMethod::Des:
      FoldDes(ctx, data, n, s);
      break;
  }
}

namespace {

// Fingerprints an open file and closes it.
bool FingerprintOpenFile(FingerprintContext& ctx, common::DosFile& file) {
  pc::Machine& machine = ctx.machine;
  // Every failure below closes the file again, so that failing files never
  // use up the handles.
  auto failOpen = [&](const std::string& text, int code) {
    common::CloseFile(machine, file);
    return Fail(ctx, text, code);
  };

  uint32_t size = 0;
  int result = common::FileSizeOf(machine, file, size);
  if (result != 0) return failOpen("Cannot seek", result);

  ctx.state.value = 0;
  ctx.state.keywordIndex = 1;
  uint8_t* buffer = ctx.buffer.data();
  if (ctx.endsOnly) {
    // The first and last halves of a buffer, or a small file's one read.
    uint32_t done = 0;
    if (size > kReadBufferSize) {
      result = common::ReadBlock(machine, file, buffer, kHalfBuffer, done);
      if (result == 0 && done != kHalfBuffer) result = pc::kErrDiskRead;
      if (result != 0) return failOpen("Error reading", result);
      uint32_t position = 0;
      result = common::SeekFromEnd(machine, file, -static_cast<int32_t>(kHalfBuffer), position);
      if (result != 0) return failOpen("Cannot seek", result);
      result = common::ReadBlock(machine, file, buffer + kHalfBuffer, kHalfBuffer, done);
      if (result == 0 && done != kHalfBuffer) result = pc::kErrDiskRead;
      if (result != 0) return failOpen("Error reading", result);
      FingerprintBuffer(ctx, kReadBufferSize, ctx.step);
    } else {
      result = common::ReadBlock(machine, file, buffer, kReadBufferSize, done);
      if (result != 0) return failOpen("Error reading", result);
      if (done > 0) FingerprintBuffer(ctx, done, ctx.step);
    }
  } else {
    // Read through in large pieces (the drive may read them straight into
    // this buffer), folded buffer by buffer as reads of one buffer would
    // fold them: a read that ends within a buffer is the file's end.
    if (ctx.wholeBuffer.size() < kWholeReadBytes) ctx.wholeBuffer.resize(kWholeReadBytes);
    uint8_t* whole = ctx.wholeBuffer.data();
    uint32_t done = 0;
    do {
      result = common::ReadBlock(machine, file, whole, kWholeReadBytes, done);
      if (result != 0) return failOpen("Error reading", result);
      for (size_t at = 0; at < done; at += kReadBufferSize)
        FingerprintBytes(ctx, whole + at, std::min<size_t>(kReadBufferSize, done - at), ctx.step);
    } while (done > 0 && done % kReadBufferSize == 0);
  }

  result = common::CloseFile(machine, file);
  if (result != 0) return Fail(ctx, "Error closing file", result);
  SetResult(ctx);
  return true;
}

}  // namespace

bool CannotOpen(FingerprintContext& ctx, const std::string& path, int result) {
  return Fail(ctx, "Cannot open " + pc::PrintableName(path), result);
}

bool FingerprintFile(FingerprintContext& ctx, const std::string& path) {
  if (ctx.abortPoll && ctx.abortPoll()) return false;
  pc::Machine& machine = ctx.machine;

  if (ctx.method == FingerprintMethod::Sizes) {
    uint32_t size = 0, time = 0;
    int result = common::FileInfo(machine, path, size, time);
    // A listed file that has gone counts as a file that cannot be opened.
    if (result != 0) return CannotOpen(ctx, path, result);
    uint32_t v = size;
    for (size_t j = 1; j <= 8; ++j) {
      uint32_t code = KeywordCode(ctx, j);
      v ^= j <= 4 ? code : code << 1;
    }
    ctx.state.value = v;
    SetResult(ctx);
    return true;
  }

  common::DosFile file;
  const int result = common::OpenForRead(machine, path, file, kShareDenyNone);
  if (result != 0) return CannotOpen(ctx, path, result);
  return FingerprintOpenFile(ctx, file);
}

bool FingerprintOpenedFile(FingerprintContext& ctx, common::DosFile& file) {
  if (ctx.abortPoll && ctx.abortPoll()) {
    common::CloseFile(ctx.machine, file);
    return false;
  }
  return FingerprintOpenFile(ctx, file);
}

}  // namespace verifier
