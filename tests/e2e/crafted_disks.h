// Disk images crafted to make the programs' work grow with their structure
// rather than their size, shared by the end-to-end tests and the benchmarks:
// a hard disk whose partition sectors form one long chain, and a diskette
// whose directories are cross-linked.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace crafted {

inline bool Run(const std::string& command) {
  const std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 " + command + " >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

// A disk of 2 heads and 63 sectors, so that the default scan reads every
// sector: `length` partition sectors, sector 0 first (with the active entry)
// and the others from cylinder 1 on, one after the other. Each has a FAT12
// entry for the volume at C0 H1 S1 (made by mkfs.fat, ending in the last
// cylinder, beyond the chain) and an extended entry for the next sector;
// the last one's leads back to the middle of the chain when `loop` is set,
// and then sector 0's FAT12 entry names the sector after the volume's.
struct ChainDisk {
  static constexpr int kHeads = 2, kSectors = 63;
  int cylinders = 0;
  std::vector<int64_t> chain;  // PSNs in chain order
  int64_t back = -1;           // where the last link leads when it loops
  uint32_t volumeSectors = 0;  // the boot sector's own count

  std::string Geometry() const {
    return std::to_string(cylinders) + "/" + std::to_string(kHeads) + "/" +
           std::to_string(kSectors);
  }
};

inline bool MakeChainDisk(const std::filesystem::path& image, int length, bool loop,
                          ChainDisk& disk) {
  constexpr int kH = ChainDisk::kHeads, kS = ChainDisk::kSectors, kCylinder = kH * kS;
  disk = ChainDisk{};
  disk.cylinders = (kCylinder + length) / kCylinder + 5;
  disk.chain = {0};
  for (int k = 1; k < length; ++k) disk.chain.push_back(kCylinder + k - 1);
  disk.back = loop ? disk.chain[disk.chain.size() / 2] : -1;
  const int64_t sectors = int64_t{disk.cylinders} * kCylinder;
  const int64_t volume = sectors - kS;
  if (!Run("rm -f " + image.string() + " && truncate -s " + std::to_string(sectors * 512) + " " +
           image.string()) ||
      !Run("mkfs.fat -F 12 -a -R 1 --offset " + std::to_string(kS) + " -h " + std::to_string(kS) +
           " -g 2/63 " + image.string() + " " + std::to_string(volume / 2)))
    return false;
  std::vector<uint8_t> bytes = ReadBytes(image);
  if (bytes.size() != static_cast<size_t>(sectors) * 512) return false;
  const size_t boot = size_t{kS} * 512;
  disk.volumeSectors = Le16(bytes, boot + 0x13);

  auto pack = [&](int64_t psn, uint8_t* at) {
    const int64_t c = psn / kCylinder, h = psn / kS % kH, s = psn % kS + 1;
    at[0] = static_cast<uint8_t>(h);
    at[1] = static_cast<uint8_t>(s | ((c >> 8) << 6));
    at[2] = static_cast<uint8_t>(c);
  };
  auto entry = [&](uint8_t* sector, int i, uint8_t indicator, int64_t start, uint8_t type,
                   uint32_t first, uint32_t count) {
    uint8_t* e = sector + 446 + 16 * i;
    e[0] = indicator;
    pack(start, e + 1);
    e[4] = type;
    pack(start, e + 5);
    for (int b = 0; b < 4; ++b) {
      e[8 + b] = static_cast<uint8_t>(first >> (8 * b));
      e[12 + b] = static_cast<uint8_t>(count >> (8 * b));
    }
  };
  for (size_t k = 0; k < disk.chain.size(); ++k) {
    uint8_t* p = bytes.data() + disk.chain[k] * 512;
    std::fill(p, p + 512, 0);
    entry(p, 0, k == 0 ? 0x80 : 0x00, loop && k == 0 ? kS + 1 : kS, 0x01, kS, disk.volumeSectors);
    if (k + 1 < disk.chain.size()) {
      entry(p, 1, 0x00, disk.chain[k + 1], 0x05,
            static_cast<uint32_t>(disk.chain[k + 1] - disk.chain[k]), 1);
    } else if (loop) {
      entry(p, 1, 0x00, disk.back, 0x05, 1, 1);
    }
    p[510] = 0x55;
    p[511] = 0xAA;
  }
  return WriteBytes(image, bytes);
}

// A 1.44 MB FAT12 diskette (mkfs.fat, mmd, mcopy) with the nested
// directories D1\D2\...\D<levels>, a program RUN.EXE in the root and in each
// of them; then each directory but the last gets links - 1 more entries,
// C1, C2, ..., for the directory inside it: the same first cluster under
// other names. A walk that follows every entry meets links^levels paths.
inline bool MakeCrossLinkedDiskette(const std::filesystem::path& image, int levels, int links) {
  const std::string mtools = " -i " + image.string() + " ";
  const std::filesystem::path program = image.string() + ".run";
  if (!WriteBytes(program, std::vector<uint8_t>(700, 0x90))) return false;
  std::string path = "::";
  if (!Run("rm -f " + image.string() + " && mkfs.fat -C -F 12 " + image.string() + " 1440") ||
      !Run("mcopy" + mtools + program.string() + " ::/RUN.EXE"))
    return false;
  for (int level = 1; level <= levels; ++level) {
    path += "/D" + std::to_string(level);
    if (!Run("mmd" + mtools + path) ||
        !Run("mcopy" + mtools + program.string() + " " + path + "/RUN.EXE"))
      return false;
  }
  std::filesystem::remove(program);

  std::vector<uint8_t> bytes = ReadBytes(image);
  if (bytes.size() < 512) return false;
  const uint32_t bps = Le16(bytes, 11), spc = bytes[13], reserved = Le16(bytes, 14);
  const uint32_t fats = bytes[16], rootEntries = Le16(bytes, 17), spf = Le16(bytes, 22);
  const size_t rootStart = size_t{reserved + fats * spf} * bps;
  const size_t dataStart = rootStart + size_t{rootEntries} * 32;
  const size_t clusterBytes = size_t{spc} * bps;
  // The directory's bytes: the root area, or the one cluster mmd gave it.
  size_t start = rootStart, end = dataStart;
  for (int level = 1; level <= levels; ++level) {
    const std::string name = "D" + std::to_string(level);
    const std::string raw = name + std::string(11 - name.size(), ' ');
    size_t found = end;
    for (size_t at = start; at + 32 <= end && bytes[at] != 0; at += 32) {
      if (std::string(reinterpret_cast<const char*>(&bytes[at]), 11) == raw) found = at;
    }
    if (found == end) return false;
    size_t free = found;
    while (free + 32 <= end && bytes[free] != 0) free += 32;
    for (int copy = 1; copy < links; ++copy, free += 32) {
      if (free + 64 > end) return false;  // room for the copy and the end marker
      std::copy(bytes.begin() + static_cast<long>(found),
                bytes.begin() + static_cast<long>(found) + 32,
                bytes.begin() + static_cast<long>(free));
      const std::string alias = "C" + std::to_string(copy);
      std::fill(bytes.begin() + static_cast<long>(free),
                bytes.begin() + static_cast<long>(free) + 11, ' ');
      std::copy(alias.begin(), alias.end(), bytes.begin() + static_cast<long>(free));
    }
    const uint32_t cluster = Le16(bytes, found + 26);
    start = dataStart + size_t{cluster - 2} * clusterBytes;
    end = start + clusterBytes;
  }
  return WriteBytes(image, bytes);
}

}  // namespace crafted
