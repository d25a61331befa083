// Disk images crafted to make the programs' work grow with their structure
// rather than their size, shared by the end-to-end tests and the benchmarks:
// a hard disk whose partition sectors form one long chain, a diskette whose
// directories are cross-linked, and FAT volumes whose directory chains merge,
// whose one directory holds many files or whose tree is very deep.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// Writes FAT directories and files straight into the bytes of a volume that
// mkfs.fat made, allocating clusters one after the other from the first free
// one: shapes no tool writes. Directory 0 is the root.
class FatWriter {
 public:
  // The volume at byte `offset` of bytes; false when its parameters do not
  // describe a FAT volume this writer knows.
  bool Load(std::vector<uint8_t>& bytes, size_t offset = 0) {
    b_ = &bytes;
    base_ = offset;
    if (bytes.size() < offset + 512) return false;
    bps_ = Le16(bytes, offset + 11);
    spc_ = bytes[offset + 13];
    const uint32_t reserved = Le16(bytes, offset + 14), fats = bytes[offset + 16];
    const uint32_t rootEntries = Le16(bytes, offset + 17);
    uint32_t spf = Le16(bytes, offset + 22);
    fat32_ = spf == 0;
    if (fat32_) spf = Le32(bytes, offset + 36);
    const uint32_t total =
        Le16(bytes, offset + 19) ? Le16(bytes, offset + 19) : Le32(bytes, offset + 32);
    if (bps_ == 0 || spc_ == 0 || fats == 0) return false;
    for (uint32_t f = 0; f < fats; ++f) fats_.push_back(offset + size_t{reserved + f * spf} * bps_);
    rootStart_ = offset + size_t{reserved + fats * spf} * bps_;
    rootBytes_ = size_t{rootEntries} * 32;
    dataStart_ = rootStart_ + (rootBytes_ + bps_ - 1) / bps_ * bps_;
    clusters_ = static_cast<uint32_t>((total - (dataStart_ - offset) / bps_) / spc_);
    fat12_ = !fat32_ && clusters_ < 4085;
    next_ = 2;
    if (fat32_) {
      root_ = Le32(bytes, offset + 44);
      next_ = root_ + 1;
      used_[0] = 0;
      while (used_[0] < ClusterBytes() && bytes[Cluster(root_) + used_[0]] != 0) used_[0] += 32;
    } else {
      used_[0] = 0;
      while (used_[0] < rootBytes_ && bytes[rootStart_ + used_[0]] != 0) used_[0] += 32;
    }
    return true;
  }
  size_t ClusterBytes() const { return size_t{bps_} * spc_; }
  uint32_t ClusterCount() const { return clusters_; }
  size_t Cluster(uint32_t c) const { return dataStart_ + size_t{c - 2} * ClusterBytes(); }
  void SetFat(uint32_t n, uint32_t value) {
    for (size_t fat : fats_) {
      std::vector<uint8_t>& b = *b_;
      if (fat32_) {
        for (int i = 0; i < 4; ++i) b[fat + n * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
      } else if (!fat12_) {
        b[fat + n * 2] = static_cast<uint8_t>(value);
        b[fat + n * 2 + 1] = static_cast<uint8_t>(value >> 8);
      } else {
        const size_t at = fat + n * 3 / 2;
        if (n & 1) {
          b[at] = static_cast<uint8_t>((b[at] & 0x0F) | ((value & 0x0F) << 4));
          b[at + 1] = static_cast<uint8_t>(value >> 4);
        } else {
          b[at] = static_cast<uint8_t>(value);
          b[at + 1] = static_cast<uint8_t>((b[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
        }
      }
    }
  }
  uint32_t EndOfChain() const { return fat32_ ? 0x0FFFFFFF : fat12_ ? 0xFFF : 0xFFFF; }
  // A chain of n fresh clusters, zeroed; 0 when the volume is full.
  uint32_t Allocate(uint32_t n) {
    if (n == 0 || next_ + n > clusters_ + 2) return 0;
    const uint32_t first = next_;
    for (uint32_t i = 0; i < n; ++i) {
      SetFat(first + i, i + 1 < n ? first + i + 1 : EndOfChain());
      std::fill_n(b_->begin() + static_cast<long>(Cluster(first + i)), ClusterBytes(), 0);
    }
    next_ += n;
    return first;
  }
  // A file of the given bytes; its first cluster (0 for an empty file).
  uint32_t File(const std::vector<uint8_t>& data) {
    const uint32_t n = static_cast<uint32_t>((data.size() + ClusterBytes() - 1) / ClusterBytes());
    if (n == 0) return 0;
    const uint32_t first = Allocate(n);
    if (first) std::copy(data.begin(), data.end(), b_->begin() + static_cast<long>(Cluster(first)));
    return first;
  }
  // A new directory of one cluster holding "." and "..".
  uint32_t Directory(uint32_t parent) {
    const uint32_t c = Allocate(1);
    if (!c) return 0;
    used_[c] = 0;
    chainEnd_[c] = c;
    Add(c, ".", 0x10, c, 0);
    Add(c, "..", 0x10, parent == root_ ? 0 : parent, 0);
    return c;
  }
  // An entry in directory dir (0: the root); a directory's chain grows by a
  // cluster when it is full. False when there is no room.
  bool Add(uint32_t dir, const std::string& name, uint8_t attr, uint32_t cluster, uint32_t size) {
    size_t at;
    if (dir == 0 && !fat32_) {
      if (used_[0] + 32 > rootBytes_) return false;
      at = rootStart_ + used_[0];
    } else {
      const uint32_t key = dir == 0 ? root_ : dir;
      if (!chainEnd_.count(key)) chainEnd_[key] = key;
      size_t& used = used_[dir];
      if (used == ClusterBytes()) {
        const uint32_t more = Allocate(1);
        if (!more) return false;
        SetFat(chainEnd_[key], more);
        chainEnd_[key] = more;
        used = 0;
      }
      at = Cluster(chainEnd_[key]) + used;
    }
    used_[dir] += 32;
    std::vector<uint8_t>& b = *b_;
    std::fill_n(b.begin() + static_cast<long>(at), 11, ' ');
    const size_t dot = name == "." || name == ".." ? std::string::npos : name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    std::copy(base.begin(), base.end(), b.begin() + static_cast<long>(at));
    std::copy(ext.begin(), ext.end(), b.begin() + static_cast<long>(at + 8));
    b[at + 11] = attr;
    std::fill_n(b.begin() + static_cast<long>(at + 12), 20, 0);
    b[at + 20] = static_cast<uint8_t>(cluster >> 16);
    b[at + 21] = static_cast<uint8_t>(cluster >> 24);
    b[at + 26] = static_cast<uint8_t>(cluster);
    b[at + 27] = static_cast<uint8_t>(cluster >> 8);
    for (int i = 0; i < 4; ++i) b[at + 28 + i] = static_cast<uint8_t>(size >> (8 * i));
    if (used_[dir] < (dir == 0 && !fat32_ ? rootBytes_ : ClusterBytes())) b[at + 32] = 0;
    return true;
  }
  // A file in directory dir.
  bool AddFile(uint32_t dir, const std::string& name, const std::vector<uint8_t>& data) {
    const uint32_t first = File(data);
    return (first || data.empty()) &&
           Add(dir, name, 0x20, first, static_cast<uint32_t>(data.size()));
  }

 private:
  static uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return Le16(b, at) | (Le16(b, at + 2) << 16);
  }
  std::vector<uint8_t>* b_ = nullptr;
  size_t base_ = 0;
  uint32_t bps_ = 512, spc_ = 1, clusters_ = 0, next_ = 2, root_ = 0;
  bool fat12_ = false, fat32_ = false;
  std::vector<size_t> fats_;
  size_t rootStart_ = 0, rootBytes_ = 0, dataStart_ = 0;
  std::map<uint32_t, size_t> used_;        // bytes of entries in each directory's last cluster
  std::map<uint32_t, uint32_t> chainEnd_;  // each directory's last cluster
};

// A program's bytes, the same for every file of the shapes below.
inline std::vector<uint8_t> Program(size_t n = 700) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}

// A FAT16 volume of 512-byte clusters without a partition table, made by
// mkfs.fat, loaded into bytes and writer.
inline bool MakeFat16Volume(const std::filesystem::path& image, uint32_t kilobytes,
                            std::vector<uint8_t>& bytes, FatWriter& writer) {
  if (!Run("rm -f " + image.string() + " && mkfs.fat -C -F 16 -s 1 -r 512 " + image.string() + " " +
           std::to_string(kilobytes)))
    return false;
  bytes = ReadBytes(image);
  return writer.Load(bytes);
}

// `directories` directories in the root, D1 ... Dn, each with its own first
// cluster holding RUN.EXE (and no end mark) and then a FAT entry leading into one shared chain
// of `shared` clusters full of program entries (F1.EXE, ...): chains that
// merge partway. Read whole, each directory would hold the shared entries.
inline bool MakeMergingDirectories(const std::filesystem::path& image, int directories,
                                   int shared) {
  std::vector<uint8_t> bytes;
  FatWriter w;
  const uint32_t kb = static_cast<uint32_t>((directories + shared) / 2 + 4096);
  if (!MakeFat16Volume(image, kb, bytes, w)) return false;
  const uint32_t program = w.File(Program());
  const uint32_t perCluster = static_cast<uint32_t>(w.ClusterBytes() / 32);
  std::vector<uint32_t> firsts;
  for (int d = 1; d <= directories; ++d) {
    const uint32_t c = w.Directory(0);
    if (!c || !w.Add(0, "D" + std::to_string(d), 0x10, c, 0) ||
        !w.Add(c, "RUN.EXE", 0x20, program, 700))
      return false;
    // The rest of the cluster holds deleted entries, so the search goes on
    // into the next cluster.
    for (size_t at = 3 * 32; at < w.ClusterBytes(); at += 32) bytes[w.Cluster(c) + at] = 0xE5;
    firsts.push_back(c);
  }
  const uint32_t start = w.Allocate(static_cast<uint32_t>(shared));
  if (!start) return false;
  for (uint32_t i = 0; i < static_cast<uint32_t>(shared) * perCluster; ++i) {
    const size_t at = w.Cluster(start + i / perCluster) + (i % perCluster) * 32;
    const std::string name = "F" + std::to_string(i + 1);
    std::fill_n(bytes.begin() + static_cast<long>(at), 11, ' ');
    std::copy(name.begin(), name.end(), bytes.begin() + static_cast<long>(at));
    std::copy_n("EXE", 3, bytes.begin() + static_cast<long>(at + 8));
    bytes[at + 11] = 0x20;
    bytes[at + 26] = static_cast<uint8_t>(program);
    bytes[at + 27] = static_cast<uint8_t>(program >> 8);
    bytes[at + 28] = 700 & 0xFF;
    bytes[at + 29] = 700 >> 8;
  }
  for (uint32_t c : firsts) w.SetFat(c, start);
  return WriteBytes(image, bytes);
}

// `files` programs F1.EXE, ... (the same 700 bytes), all in the directory
// BIG, or in subdirectories S1, S2, ... of BIG with `perDirectory` each when
// that is not 0.
inline bool MakeManyFiles(const std::filesystem::path& image, int files, int perDirectory) {
  std::vector<uint8_t> bytes;
  FatWriter w;
  const uint32_t kb = static_cast<uint32_t>(files / 16 + 4096);
  if (!MakeFat16Volume(image, kb, bytes, w)) return false;
  const uint32_t program = w.File(Program());
  const uint32_t big = w.Directory(0);
  if (!big || !w.Add(0, "BIG", 0x10, big, 0)) return false;
  uint32_t dir = big;
  for (int f = 0; f < files; ++f) {
    if (perDirectory > 0 && f % perDirectory == 0) {
      dir = w.Directory(big);
      if (!dir || !w.Add(big, "S" + std::to_string(f / perDirectory + 1), 0x10, dir, 0))
        return false;
    }
    if (!w.Add(dir, "F" + std::to_string(f + 1) + ".EXE", 0x20, program, 700)) return false;
  }
  return WriteBytes(image, bytes);
}

// Directories nested `levels` deep, D\D\D..., each with RUN.EXE.
inline bool MakeDeepTree(const std::filesystem::path& image, int levels) {
  std::vector<uint8_t> bytes;
  FatWriter w;
  if (!MakeFat16Volume(image, static_cast<uint32_t>(levels / 2 + 4096), bytes, w)) return false;
  const uint32_t program = w.File(Program());
  if (!w.Add(0, "RUN.EXE", 0x20, program, 700)) return false;
  uint32_t parent = 0;
  for (int level = 1; level <= levels; ++level) {
    const uint32_t c = w.Directory(parent);
    if (!c || !w.Add(parent, "D", 0x10, c, 0) || !w.Add(c, "RUN.EXE", 0x20, program, 700))
      return false;
    parent = c;
  }
  return WriteBytes(image, bytes);
}

}  // namespace crafted
