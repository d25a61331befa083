#include "platform/host/self_digest.h"

// The start-up check hashes the executable's code and data; keep it quick in
// debug builds too.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O2")
#endif

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/files/fd.h"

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

// The ELF header as this program is loaded (the linker defines it; weak for
// a linker that does not, where the region is then looked for).
extern "C" [[gnu::weak]] const unsigned char __ehdr_start[];

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  bytes.clear();
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
  uint8_t chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return true;
}

}  // namespace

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

bool Inside(std::span<const uint8_t> bytes, uint64_t offset, uint64_t size) {
  return offset <= bytes.size() && size <= bytes.size() - offset;
}

template <typename Ehdr, typename Phdr>
bool ElfLoadedRanges(std::span<const uint8_t> bytes, std::vector<FileRange>& ranges) {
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
    std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof(Phdr), sizeof segment);
    if (segment.p_type != PT_LOAD) continue;
    if (!Inside(bytes, segment.p_offset, segment.p_filesz)) return false;
    loads = true;
    if (segment.p_filesz > 0) {
      ranges.push_back(
          {static_cast<size_t>(segment.p_offset), static_cast<size_t>(segment.p_filesz)});
    }
  }
  return loads;
}

// The file offset of the bytes loaded headerToField bytes after the ELF
// header (which the segment loading the file's start holds). False when no
// segment loads the file's start or holds a whole field there.
template <typename Ehdr, typename Phdr>
bool ElfOffsetAfterHeader(std::span<const uint8_t> bytes, uint64_t headerToField, size_t& offset) {
  Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  auto segment = [&](size_t i) {
    Phdr p;
    std::memcpy(&p, bytes.data() + header.e_phoff + i * sizeof(Phdr), sizeof p);
    return p;
  };
  size_t first = 0;
  while (first < header.e_phnum &&
         !(segment(first).p_type == PT_LOAD && segment(first).p_offset == 0))
    ++first;
  if (first == header.e_phnum) return false;
  const uint64_t address = segment(first).p_vaddr + headerToField;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    const Phdr p = segment(i);
    if (p.p_type == PT_LOAD && address >= p.p_vaddr && p.p_filesz >= kDigestFieldSize &&
        address - p.p_vaddr <= p.p_filesz - kDigestFieldSize) {
      offset = static_cast<size_t>(address - p.p_vaddr + p.p_offset);
      return true;
    }
  }
  return false;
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
void HashMasked(Sha256x4& h, std::span<const uint8_t> bytes, const FileRange& range,
                const std::vector<FileRange>& masks) {
  static const uint8_t kZeros[64] = {};
  size_t pos = range.offset;
  const size_t end = range.offset + range.size;
  for (const FileRange& mask : masks) {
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

bool LoadedRanges(std::span<const uint8_t> bytes, std::vector<FileRange>& ranges) {
  ranges.clear();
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

std::vector<size_t> FindDigestFields(std::span<const uint8_t> bytes,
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
      const void* hit =
          ::memmem(base + pos, last + kDigestMarkerSize - pos, marker.data(), kDigestMarkerSize);
      if (hit == nullptr) break;
      size_t at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - base);
      fields.push_back(range.offset + at + kDigestMarkerSize);
      pos = at + kRegionSize;
    }
  }
  // The headers lie inside the first segment: a field found twice is one.
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  return fields;
}

Sha256Digest LoadedDigest(std::span<const uint8_t> bytes, const std::vector<FileRange>& ranges,
                          const std::vector<size_t>& fields) {
  std::vector<FileRange> masks = bytes.size() > EI_CLASS && bytes[EI_CLASS] == ELFCLASS32
                                     ? SectionTableFields<Elf32_Ehdr>()
                                     : SectionTableFields<Elf64_Ehdr>();
  for (size_t field : fields) masks.push_back({field, kDigestFieldSize});
  std::sort(masks.begin(), masks.end(),
            [](const FileRange& a, const FileRange& b) { return a.offset < b.offset; });
  Sha256x4 h;
  for (const FileRange& range : ranges) HashMasked(h, bytes, range, masks);
  return h.Final();
}

bool PatchFileDigest(const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, error)) return false;
  std::vector<FileRange> ranges;
  if (!LoadedRanges(bytes, ranges)) {
    error = path + " is no ELF executable of this machine";
    return false;
  }
  std::vector<size_t> fields = FindDigestFields(bytes, ranges);
  if (fields.size() != 1) {
    error =
        path + (fields.empty() ? " holds no digest region" : " holds more than one digest region");
    return false;
  }
  Sha256Digest digest = LoadedDigest(bytes, ranges, fields);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.ok()) {
    error = "cannot open " + path + " for writing: " + std::strerror(errno);
    return false;
  }
  for (size_t field : fields) {
    uint64_t done = 0;
    if (!WriteFullyAt(fd.get(), digest.data(), digest.size(), field, done)) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  if (::fsync(fd.get()) != 0 || fd.Close() != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// True when the field at its offset (inside the ranges) carries the digest.
bool FieldCarriesDigest(std::span<const uint8_t> bytes, const std::vector<FileRange>& ranges,
                        size_t field) {
  const Sha256Digest digest = LoadedDigest(bytes, ranges, {field});
  return std::memcmp(bytes.data() + field, digest.data(), digest.size()) == 0;
}

bool BytesIntact(std::span<const uint8_t> bytes) {
  std::vector<FileRange> ranges;
  if (!LoadedRanges(bytes, ranges)) return false;
  std::vector<size_t> fields = FindDigestFields(bytes, ranges);
  return fields.size() == 1 && FieldCarriesDigest(bytes, ranges, fields[0]);
}

// The running program knows where its field is loaded: as far after its ELF
// header as in memory. The marker must stand before it in the file, and the
// digest covers the loaded parts with that field zeroed; a second marker
// anywhere else is hashed as any other byte.
bool OwnBytesIntact(std::span<const uint8_t> bytes) {
  if (__ehdr_start == nullptr) return BytesIntact(bytes);
  std::vector<FileRange> ranges;
  if (!LoadedRanges(bytes, ranges)) return false;
  const uint64_t headerToField =
      reinterpret_cast<uintptr_t>(&kRegion.digest[0]) - reinterpret_cast<uintptr_t>(__ehdr_start);
  size_t field = 0;
  const bool placed =
      bytes[EI_CLASS] == ELFCLASS64
          ? ElfOffsetAfterHeader<Elf64_Ehdr, Elf64_Phdr>(bytes, headerToField, field)
          : ElfOffsetAfterHeader<Elf32_Ehdr, Elf32_Phdr>(bytes, headerToField, field);
  if (!placed || field < kDigestMarkerSize) return false;
  const auto marker = DigestMarker();
  return std::memcmp(bytes.data() + field - kDigestMarkerSize, marker.data(), marker.size()) == 0 &&
         FieldCarriesDigest(bytes, ranges, field);
}

}  // namespace

bool FileIntact(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  return ReadWholeFile(path, bytes, error) && BytesIntact(bytes);
}

// The running program's own file is mapped, as the system maps it to run
// the program, instead of copied in: a file cut short under it would stop
// the program's own code as well. The pages come in with the mapping, most
// of them already in the page cache, as the hash reads every one.
bool ProgramFileIntact() {
  const char* self = "/proc/self/exe";
  struct stat st {};
  void* map = MAP_FAILED;
  {
    const Fd fd(::open(self, O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) return false;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
      map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                   fd.get(), 0);
  }
  if (map == MAP_FAILED) {
    std::vector<uint8_t> bytes;
    std::string error;
    return ReadWholeFile(self, bytes, error) && OwnBytesIntact(bytes);
  }
  const bool intact =
      OwnBytesIntact({static_cast<const uint8_t*>(map), static_cast<size_t>(st.st_size)});
  ::munmap(map, static_cast<size_t>(st.st_size));
  return intact;
}

}  // namespace pc
