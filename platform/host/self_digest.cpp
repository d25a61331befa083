/*
 * Computes a SHA-256 over the parts of an ELF file that the system loads, stores it in the file,
 * and checks it there later. PatchFileDigest and FileIntact take the same path: read the whole
 * file, collect its loaded ranges, find the digest fields inside them, and hash the ranges with
 * those fields taken as zero. The first then writes the result into the fields, the second
 * compares it with them. Because both rely on the same ranges, order and masks, a change to any of
 * these makes files patched earlier fail until they are patched again.
 */
#include "platform/host/self_digest.h"

// The start-up check hashes the executable's code and data; keep it quick in
// debug builds too.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2")
#endif

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pc {

namespace {

// The marked region. volatile keeps the compiler from folding its contents
// into the code, so the bytes in the file are the ones the check reads; used
// keeps it in every program that links this file.
struct DigestRegion {
  // Both members are byte arrays, so no padding separates them and the digest starts exactly 16
  // bytes after the marker. FindDigestFields computes field offsets from that layout.
  uint8_t marker[kDigestMarkerSize];
  uint8_t digest[kDigestFieldSize];
};

[[gnu::used]] const volatile DigestRegion kRegion = {
    {0x8B, 0x5A, 0x4B, 0xD1, 'S', 'e', 'l', 'f', 'D', 'i', 'g', 'e', 's', 't', 0x3C, 0xE7}, {0}};

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie between 1 and 31, since n = 0 would shift by 32, which is undefined for a 32-bit
// value. The callers use 2 to 25.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Reads until end of file rather than trusting the reported size, which only serves to reserve
// memory. On failure bytes may hold the part read so far.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes.clear();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before the close, which may change errno.
      error = "cannot read " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  ::close(fd);
  return true;
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Compresses exactly 64 bytes into state_. The sums are meant to wrap at 32 bits, as the algorithm
// works modulo 2^32.
void Sha256::Block(const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Words are assembled big-endian by shifts, so the result does not depend on the host's byte
    // order or on the alignment of p: bytes 61 62 63 80 (hex) give 0x61626380.
    w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) |
           (uint32_t{p[4 * i + 2]} << 8) | uint32_t{p[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    uint32_t ch = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + ch + kRound[i] + w[i];
    uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + maj;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // The rounds worked on copies, and their result is added to the previous state, which chains
  // each block to those before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

// Accepts pieces of any length; between calls pendingSize_ stays below 64. For example, 100 bytes
// hash one block and leave 36 pending; 40 more supply the missing 28, hash a second block and
// leave 12.
void Sha256::Update(const uint8_t* data, size_t size) {
  totalBytes_ += size;
  if (pendingSize_ > 0) {
    size_t take = std::min(size, pending_.size() - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, data, take);
    pendingSize_ += take;
    data += take;
    size -= take;
    // The input ran out before the block was full, so it waits for the next call.
    if (pendingSize_ < pending_.size()) return;
    Block(pending_.data());
    pendingSize_ = 0;
  }
  while (size >= 64) {
    Block(data);
    data += 64;
    size -= 64;
  }
  if (size > 0) {
    std::memcpy(pending_.data(), data, size);
    pendingSize_ = size;
  }
}

// Ends the message and yields the digest. The padding goes through Update and changes the state,
// which is not reset, so an object serves for one message and one call of Final.
Sha256Digest Sha256::Final() {
  // Taken before the padding is fed in, because Update adds that to totalBytes_ too.
  uint64_t bits = totalBytes_ * 8;
  uint8_t pad[72] = {0x80};
  // Fills up to 8 bytes short of a block end, leaving room for the length. With 3 bytes pending
  // the padding is 53, and 3 + 53 + 8 = 64; with 60 pending the length no longer fits, so it is
  // 60, and 60 + 60 + 8 = 128. The largest case, 56 pending, needs 64 + 8 bytes, the size of pad.
  size_t padSize = (pendingSize_ < 56) ? 56 - pendingSize_ : 120 - pendingSize_;
  for (int i = 0; i < 8; ++i) pad[padSize + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Update(pad, padSize + 8);
  Sha256Digest out{};
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(state_[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(state_[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(state_[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(state_[i]);
  }
  return out;
}

Sha256Digest Sha256Of(const uint8_t* data, size_t size) {
  Sha256 h;
  h.Update(data, size);
  return h.Final();
}

std::array<uint8_t, kDigestMarkerSize> DigestMarker() {
  std::array<uint8_t, kDigestMarkerSize> marker{};
  // Copied byte by byte because the region is volatile, which memcpy does not accept.
  for (size_t i = 0; i < kDigestMarkerSize; ++i) marker[i] = kRegion.marker[i];
  return marker;
}

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kHostByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kHostByteOrder = ELFDATA2MSB;
#endif

bool Inside(const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t size) {
  // Compares by subtraction, since offset + size taken from a damaged header could wrap around and
  // seem to fit.
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

// Collects the ranges for one ELF class. It may return false with ranges partly filled;
// LoadedRanges clears them then.
template <typename Ehdr, typename Phdr>
bool ElfLoadedRanges(const std::vector<uint8_t>& bytes, std::vector<FileRange>& ranges) {
  if (bytes.size() < sizeof(Ehdr)) return false;
  Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0) return false;
  uint64_t tableSize = uint64_t{header.e_phnum} * sizeof(Phdr);
  if (!Inside(bytes, header.e_phoff, tableSize)) return false;
  ranges.push_back({0, sizeof(Ehdr)});
  ranges.push_back({static_cast<size_t>(header.e_phoff), static_cast<size_t>(tableSize)});
  bool loads = false;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Phdr segment;
    // Copied out rather than read through a cast pointer, as the table may lie at an unaligned
    // offset.
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof(Phdr), sizeof segment);
    if (segment.p_type != PT_LOAD) continue;
    // HashMasked does no bounds checks of its own, so a segment reaching past the end of the file
    // must be rejected here.
    if (!Inside(bytes, segment.p_offset, segment.p_filesz)) return false;
    loads = true;
    // A segment with no bytes in the file, only zero-filled memory, counts as loadable but adds
    // nothing to hash.
    if (segment.p_filesz > 0) {
      ranges.push_back(
          {static_cast<size_t>(segment.p_offset), static_cast<size_t>(segment.p_filesz)});
    }
  }
  return loads;
}

// Where the ELF header tells the place and size of the section header table,
// which stripping rewrites.
template <typename Ehdr>
std::vector<FileRange> SectionTableFields() {
  // The last three header fields are adjacent and form one range. In a 64-bit header the two
  // ranges are bytes 40 to 47 and 58 to 63.
  return {{offsetof(Ehdr, e_shoff), sizeof(Ehdr::e_shoff)},
          {offsetof(Ehdr, e_shentsize),
           sizeof(Ehdr::e_shentsize) + sizeof(Ehdr::e_shnum) + sizeof(Ehdr::e_shstrndx)}};
}

// Hashes one range, with the bytes under the masks (sorted by offset) taken
// as zero.
void HashMasked(Sha256& h, const std::vector<uint8_t>& bytes, const FileRange& range,
                const std::vector<FileRange>& masks) {
  static const uint8_t kZeros[64] = {};
  size_t pos = range.offset;
  const size_t end = range.offset + range.size;
  for (const FileRange& mask : masks) {
    // Clipping to pos and end skips masks outside the range and keeps overlapping masks from being
    // hashed twice. Masked bytes are fed as zeros, not left out, so the hashed length stays the
    // same.
    size_t start = std::max(mask.offset, pos);
    size_t stop = std::min(mask.offset + mask.size, end);
    if (start >= stop) continue;
    h.Update(bytes.data() + pos, start - pos);
    for (size_t left = stop - start; left > 0;) {
      size_t n = std::min(left, sizeof kZeros);
      h.Update(kZeros, n);
      left -= n;
    }
    pos = stop;
  }
  h.Update(bytes.data() + pos, end - pos);
}

}  // namespace

bool LoadedRanges(const std::vector<uint8_t>& bytes, std::vector<FileRange>& ranges) {
  ranges.clear();
  // The size test comes first because the identification bytes are indexed right after it. The
  // byte order must match since header fields are copied without swapping.
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
      bytes[EI_DATA] != kHostByteOrder) {
    return false;
  }
  bool ok = false;
  if (bytes[EI_CLASS] == ELFCLASS64) ok = ElfLoadedRanges<Elf64_Ehdr, Elf64_Phdr>(bytes, ranges);
  if (bytes[EI_CLASS] == ELFCLASS32) ok = ElfLoadedRanges<Elf32_Ehdr, Elf32_Phdr>(bytes, ranges);
  if (!ok) ranges.clear();
  return ok;
}

std::vector<size_t> FindDigestFields(const std::vector<uint8_t>& bytes,
                                     const std::vector<FileRange>& ranges) {
  std::vector<size_t> fields;
  auto marker = DigestMarker();
  constexpr size_t kRegionSize = kDigestMarkerSize + kDigestFieldSize;
  for (const FileRange& range : ranges) {
    if (range.size < kRegionSize) continue;
    const uint8_t* base = bytes.data() + range.offset;
    size_t last = range.size - kRegionSize;  // last offset a whole region fits at
    size_t pos = 0;
    while (pos <= last) {
      // The search length lets a marker start no later than last. In a range of 100 bytes last is
      // 52, so the search covers 68 bytes and a region found at 52 ends exactly at 100.
      const void* hit =
          ::memmem(base + pos, last + kDigestMarkerSize - pos, marker.data(), kDigestMarkerSize);
      if (hit == nullptr) break;
      size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
      fields.push_back(range.offset + at + kDigestMarkerSize);
      // Continues after the digest, so its bytes are never searched for a marker.
      pos = at + kRegionSize;
    }
  }
  // The headers lie inside the first segment: a field found twice is one.
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  return fields;
}

Sha256Digest LoadedDigest(const std::vector<uint8_t>& bytes, const std::vector<FileRange>& ranges,
                          const std::vector<size_t>& fields) {
  std::vector<FileRange> masks = bytes.size() > EI_CLASS && bytes[EI_CLASS] == ELFCLASS32
                                     ? SectionTableFields<Elf32_Ehdr>()
                                     : SectionTableFields<Elf64_Ehdr>();
  for (size_t field : fields) masks.push_back({field, kDigestFieldSize});
  // HashMasked walks forward only and would miss a mask that came after one with a higher offset.
  std::sort(masks.begin(), masks.end(),
            [](const FileRange& a, const FileRange& b) { return a.offset < b.offset; });
  Sha256 h;
  // Ranges may overlap, as when the first segment includes the ELF header; such bytes are hashed
  // once per range, with the masks applied each time.
  for (const FileRange& range : ranges) HashMasked(h, bytes, range, masks);
  return h.Final();
}

// Patching a file again gives the same digest, as the old field contents are masked. The file is
// opened for writing only after all checks have passed, so a rejected file is left untouched.
bool PatchFileDigest(const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, error)) return false;
  std::vector<FileRange> ranges;
  if (!LoadedRanges(bytes, ranges)) {
    error = path + " is no ELF executable of this machine";
    return false;
  }
  std::vector<size_t> fields = FindDigestFields(bytes, ranges);
  if (fields.empty()) {
    error = path + " holds no digest region";
    return false;
  }
  Sha256Digest digest = LoadedDigest(bytes, ranges, fields);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + " for writing: " + std::strerror(errno);
    return false;
  }
  for (size_t field : fields) {
    if (::pwrite(fd, digest.data(), digest.size(), static_cast<off_t>(field)) !=
        static_cast<ssize_t>(digest.size())) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool FileIntact(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadWholeFile(path, bytes, error)) return false;
  std::vector<FileRange> ranges;
  if (!LoadedRanges(bytes, ranges)) return false;
  std::vector<size_t> fields = FindDigestFields(bytes, ranges);
  // Without this test the loop below would have nothing to compare, and a file with no region
  // would pass.
  if (fields.empty()) return false;
  Sha256Digest digest = LoadedDigest(bytes, ranges, fields);
  for (size_t field : fields) {
    if (std::memcmp(bytes.data() + field, digest.data(), digest.size()) != 0) return false;
  }
  return true;
}

// The link leads to the running executable whatever name or path it was started by. Where /proc is
// not mounted the file cannot be read and the answer is false.
bool ProgramFileIntact() { return FileIntact("/proc/self/exe"); }

}  // namespace pc
