#include "platform/volume/fat_volume.h"

#include <algorithm>
#include <cstring>

#include "platform/dos/dos_names.h"
#include "platform/format/byte_order.h"
#include "platform/format/disk_geometry.h"
#include "platform/format/fat.h"
#include "platform/image/read_ahead.h"

namespace pc {

namespace {

// A directory holds at most 65536 entries, as DOS numbers them; what a
// chain holds beyond is not read.
constexpr uint64_t kMaxDirectoryBytes = 65536 * kDirEntryBytes;
// Entries of the directories kept in memory once read.
constexpr size_t kCachedEntries = size_t{1} << 19;
// The FAT32 FAT is read in pieces of this many bytes, and so many of them
// are kept.
constexpr uint64_t kFatPieceBytes = 64 * 1024;
constexpr size_t kFatPiecesKept = 256;
// A DOS path names a directory in at most 64 characters ("\" and 63 more),
// and each level takes two of them at least.
constexpr size_t kMaxDirectoryDepth = 32;

// "NAME    EXT" to "NAME.EXT".
std::string EntryName(const uint8_t* raw) {
  std::string base(reinterpret_cast<const char*>(raw + kDirName), kDirExtension - kDirName);
  std::string ext(reinterpret_cast<const char*>(raw + kDirExtension),
                  kDirShortNameBytes - kDirExtension);
  if (static_cast<uint8_t>(base[0]) == kDirNameStartsE5)
    base[0] = static_cast<char>(kDirDeletedMark);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

// The checksum of a short name that its long-name entries carry.
uint8_t ShortNameChecksum(const uint8_t* raw) {
  uint8_t sum = 0;
  for (size_t i = 0; i < kDirShortNameBytes; ++i)
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw[i]);
  return sum;
}

// Collects the long-name entries before a short entry: the last piece comes
// first (flag 40h), each holds 13 UTF-16 units, and all carry the checksum
// of the short name they belong to. A sequence that breaks is dropped.
class LongNameCollector {
 public:
  void Piece(const uint8_t* e) {
    const int order = e[0] & kLongNameOrderMask;
    if (e[0] & kLongNameLast) {
      units_.assign(static_cast<size_t>(order) * kLongNameUnits, 0xFFFF);
      next_ = order;
      checksum_ = e[kLongNameChecksum];
    }
    if (order == 0 || order != next_ || e[kLongNameChecksum] != checksum_) {
      Drop();
      return;
    }
    for (int i = 0; i < kLongNameUnits; ++i)
      units_[(order - 1) * kLongNameUnits + i] = GetLe16(e + kLongNameUnitAt[i]);
    --next_;
  }
  void Drop() {
    units_.clear();
    next_ = -1;
  }
  // The long name of the short entry e, in UTF-8, or empty; the collector
  // is then empty.
  std::string Take(const uint8_t* e) {
    std::string out;
    if (next_ == 0 && !units_.empty() && checksum_ == ShortNameChecksum(e)) {
      for (size_t i = 0; i < units_.size() && units_[i] != 0x0000; ++i) {
        uint32_t c = units_[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units_.size() && units_[i + 1] >= 0xDC00 &&
            units_[i + 1] < 0xE000)
          c = 0x10000 + ((c - 0xD800) << 10) + (units_[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
          c = 0xFFFD;  // a lone half of a pair
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else if (c < 0x800) {
          out += static_cast<char>(0xC0 | (c >> 6));
          out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
          out += static_cast<char>(0xE0 | (c >> 12));
          out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (c >> 18));
          out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (c & 0x3F));
        }
      }
    }
    Drop();
    return out;
  }

 private:
  std::vector<uint16_t> units_;
  int next_ = -1;  // the order number the next piece must have
  uint8_t checksum_ = 0;
};

}  // namespace

// An open file of the volume: its chain is followed once at open.
class FatFile : public DriveFile {
 public:
  FatFile(FatVolume* volume, std::vector<uint32_t> clusters, uint32_t size, bool chainOk)
      : volume_(volume), clusters_(std::move(clusters)), size_(size), chainOk_(chainOk) {}

  int Read(uint8_t* buffer, uint32_t count, uint32_t& done) override {
    done = 0;
    if (position_ >= size_) return kIoOk;
    uint32_t want = std::min(count, size_ - position_);
    const uint32_t clusterBytes = volume_->bytesPerSector_ * volume_->sectorsPerCluster_;
    // A read that goes on from where the last one ended tells the image how
    // far the file's contiguous clusters reach, so that it reads ahead that
    // far at once, and so does a read of two pages or more from the file's
    // start: the first of a pass over the file. A look at a file's head (a
    // page) or a read after a seek elsewhere may be all the caller wants
    // there.
    const bool inOrder =
        (readBefore_ && position_ == lastEnd_) || (position_ == 0 && want >= kPassReadBytes);
    readBefore_ = true;
    while (done < want) {
      uint32_t index = position_ / clusterBytes;
      uint32_t within = position_ % clusterBytes;
      if (index >= clusters_.size()) return chainOk_ ? kErrDiskRead : kCritSectorNotFound;
      // The run of consecutive clusters that holds this one: one read.
      if (index < runFirst_ || index >= runEnd_) {
        runFirst_ = index;
        runEnd_ = index + 1;
        while (runEnd_ < clusters_.size() &&
               clusters_[runEnd_] == clusters_[runFirst_] + (runEnd_ - runFirst_))
          ++runEnd_;
      }
      const uint64_t runStart = static_cast<uint64_t>(index) * clusterBytes;
      const uint64_t runEnd =
          std::min<uint64_t>(static_cast<uint64_t>(runEnd_) * clusterBytes, size_);
      const uint64_t avail = static_cast<uint64_t>(runEnd_ - index) * clusterBytes - within;
      uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(avail, want - done));
      if (!volume_->ReadClusters(clusters_[index], within, buffer + done, piece,
                                 inOrder ? runEnd - runStart : 0))
        return kCritReadFault;
      done += piece;
      position_ += piece;
    }
    lastEnd_ = position_;
    return kIoOk;
  }
  int Write(const uint8_t*, uint32_t, uint32_t& done) override {
    done = 0;
    return kCritWriteProtected;
  }
  int Seek(uint32_t position) override {
    position_ = position;
    return kIoOk;
  }
  int Size(uint32_t& size) override {
    size = size_;
    return kIoOk;
  }
  int Commit() override { return kIoOk; }

 private:
  FatVolume* volume_;
  std::vector<uint32_t> clusters_;
  uint32_t size_;
  bool chainOk_;
  uint32_t position_ = 0;
  uint32_t lastEnd_ = 0;     // where the last read ended
  bool readBefore_ = false;  // a read has been made
  // Cluster indexes [runFirst_, runEnd_) are consecutive on the volume and
  // the run ends at runEnd_.
  uint32_t runFirst_ = 0;
  uint32_t runEnd_ = 0;
};

FatVolume::~FatVolume() = default;

std::unique_ptr<FatVolume> FatVolume::Open(std::shared_ptr<DiskImage> image, uint64_t offset,
                                           uint64_t length, bool fixedDisk, std::string& error,
                                           const FatOptions& options) {
  uint8_t boot[kSectorBytes];
  if (!image || !image->ReadAt(offset, boot, sizeof boot)) {
    error = "the volume's boot sector cannot be read";
    return nullptr;
  }
  DeviceParameters p;
  static_cast<BiosParameterBlock&>(p) = ReadBiosParameterBlock(boot);
  uint32_t total = p.totalSectors16 ? p.totalSectors16 : p.totalSectors32;
  const uint32_t bps = p.bytesPerSector;
  // A FAT32 parameter block has no root area and no 16-bit FAT size; its
  // FAT size, flags and root cluster follow the common fields.
  const bool fat32 = options.fat32 && p.rootEntries == 0 && p.sectorsPerFat == 0;
  const uint32_t sectorsPerFat = fat32 ? GetLe32(boot + kBpbSectorsPerFat32) : p.sectorsPerFat;
  const FatBootSectorCheck check = CheckFatBootSector(boot);
  if (check != FatBootSectorCheck::Ok || p.reservedSectors == 0 || p.fatCount > 4 ||
      (p.rootEntries == 0 && !fat32) || sectorsPerFat == 0 || total == 0) {
    error = std::string(options.fat32 ? "no FAT boot sector" : "no FAT12 or FAT16 boot sector") +
            (check == FatBootSectorCheck::NoJump ? " (it does not start with a jump)"
                                                 : " (its parameter block is not valid)");
    return nullptr;
  }
  uint32_t rootSectors = (static_cast<uint32_t>(p.rootEntries) * kDirEntryBytes + bps - 1) / bps;
  uint64_t dataStart = static_cast<uint64_t>(p.reservedSectors) +
                       static_cast<uint64_t>(p.fatCount) * sectorsPerFat + rootSectors;
  if (dataStart >= total) {
    error = "the volume's parameter block leaves no room for data";
    return nullptr;
  }
  uint32_t clusters = static_cast<uint32_t>((total - dataStart) / p.sectorsPerCluster);
  if (clusters >= kFat32Clusters && !fat32) {
    error = "the volume is not FAT12 or FAT16";
    return nullptr;
  }
  // Clusters past the highest number a FAT32 entry can name are not used.
  if (fat32) clusters = std::min(clusters, kMaxFat32Cluster - 1);
  auto v = std::unique_ptr<FatVolume>(new FatVolume());
  v->image_ = std::move(image);
  v->offset_ = offset;
  v->length_ = length;
  v->fixedDisk_ = fixedDisk;
  v->bpb_ = p;
  v->options_ = options;
  v->bytesPerSector_ = bps;
  v->sectorsPerCluster_ = p.sectorsPerCluster;
  v->totalSectors_ = total;
  v->rootStart_ = static_cast<uint32_t>(dataStart - rootSectors);
  v->rootSectors_ = rootSectors;
  v->dataStart_ = static_cast<uint32_t>(dataStart);
  v->clusterCount_ = clusters;
  v->fat32_ = fat32;
  v->fat16_ = !fat32 && clusters >= kFat16Clusters;
  if (fat32) {
    // With mirroring off (bit 7 of the flags) only the FAT the low bits
    // name is kept up to date; else every copy is the first one.
    const uint16_t flags = GetLe16(boot + kBpbFat32Flags);
    const uint32_t active = (flags & kFat32NoMirroring) ? (flags & kFat32ActiveFatMask) : 0;
    if (active >= p.fatCount) {
      error = "the volume's active FAT is not one of its FATs";
      return nullptr;
    }
    v->rootCluster_ = GetLe32(boot + kBpbRootCluster);
    if (v->rootCluster_ < kFirstDataCluster || v->rootCluster_ > clusters + 1) {
      error = "the volume's root directory lies off the volume";
      return nullptr;
    }
    v->fatStart_ =
        v->SectorOffset(p.reservedSectors + static_cast<uint64_t>(active) * sectorsPerFat);
    // Entries past the FAT's own size read as end of chain, as below.
    v->fatBytes_ = std::min<uint64_t>(static_cast<uint64_t>(sectorsPerFat) * bps,
                                      (static_cast<uint64_t>(clusters) + 2) * 4);
    if (v->fatStart_ + v->fatBytes_ > offset + length) {
      error = "the volume's FAT lies past the end of the image (image cut short?)";
      return nullptr;
    }
    return v;
  }
  // Only the part of the FAT with entries for clusters 0 .. clusters+1 is
  // read; a FAT too small for them still loads, and the missing entries
  // read as end of chain.
  uint64_t needed = v->fat16_ ? (static_cast<uint64_t>(clusters) + 2) * 2
                              : ((static_cast<uint64_t>(clusters) + 2) * 3 + 1) / 2;
  uint64_t fatBytes = std::min<uint64_t>(static_cast<uint64_t>(p.sectorsPerFat) * bps,
                                         (needed + bps - 1) / bps * bps);
  v->fat_.assign(fatBytes, 0);
  if (!v->image_->ReadAt(v->SectorOffset(p.reservedSectors), v->fat_.data(), fatBytes)) {
    error = "the volume's FAT cannot be read (image cut short?)";
    return nullptr;
  }
  if (p.fatCount > 1) {
    std::vector<uint8_t> second(fatBytes);
    if (!v->image_->ReadAt(v->SectorOffset(p.reservedSectors + p.sectorsPerFat), second.data(),
                           fatBytes) ||
        second != v->fat_)
      v->fatsDiffer_ = true;
  }
  return v;
}

uint32_t FatVolume::NextCluster(uint32_t cluster, bool readFat) {
  if (fat32_) {
    const uint64_t at = static_cast<uint64_t>(cluster) * 4;
    if (at + 4 > fatBytes_) return kChainEnd;
    const uint64_t piece = at / kFatPieceBytes;
    auto found = fatPieces_.find(piece);
    if (found == fatPieces_.end()) {
      if (!readFat) return kFatUnreadable;
      std::vector<uint8_t> bytes(
          std::min<uint64_t>(kFatPieceBytes, fatBytes_ - piece * kFatPieceBytes));
      if (!image_->ReadAt(fatStart_ + piece * kFatPieceBytes, bytes.data(), bytes.size()))
        return kFatUnreadable;
      if (fatPieces_.size() == kFatPiecesKept) {
        fatPieces_.erase(fatPieceUse_.back());
        fatPieceUse_.pop_back();
      }
      fatPieceUse_.push_front(piece);
      found = fatPieces_.emplace(piece, std::move(bytes)).first;
    }
    // The top four bits of an entry are reserved.
    const uint32_t value = GetLe32(&found->second[at % kFatPieceBytes]) & kFat32EntryMask;
    return value >= kFat32ChainEnd ? kChainEnd : value;
  }
  if (fat16_) {
    size_t at = static_cast<size_t>(cluster) * 2;
    if (at + 1 >= fat_.size()) return kChainEnd;
    const uint32_t value = GetLe16(&fat_[at]);
    return value >= kFat16ChainEnd ? kChainEnd : value;
  }
  size_t at = static_cast<size_t>(cluster) * 3 / 2;
  if (at + 1 >= fat_.size()) return kChainEnd;
  uint16_t pair = GetLe16(&fat_[at]);
  uint32_t value = (cluster & 1) ? (pair >> 4) : (pair & 0x0FFF);
  return value >= kFat12ChainEnd ? kChainEnd
                                 : (value == kFat12BadCluster ? kFat16BadCluster : value);
}

bool FatVolume::Chain(uint32_t first, std::vector<uint32_t>& clusters, uint32_t limit,
                      bool* unreadable) {
  clusters.clear();
  if (unreadable) *unreadable = false;
  if (met_.empty()) met_.assign((static_cast<size_t>(clusterCount_) + 2 + 63) / 64, 0);
  auto met = [this](uint32_t c) { return (met_[c / 64] >> (c % 64)) & 1; };
  uint32_t c = first;
  const uint32_t last = clusterCount_ + 1;
  bool whole = true;
  while (clusters.size() < limit) {
    if (c < 2 || c > last || met(c)) {  // free, reserved, bad, off the volume, or a loop
      whole = false;
      if (unreadable) *unreadable = c == kFatUnreadable;
      break;
    }
    met_[c / 64] |= uint64_t{1} << (c % 64);
    clusters.push_back(c);
    uint32_t next = NextCluster(c);
    if (next == kChainEnd) break;
    c = next;
  }
  // When limit is reached, what follows is not looked at.
  for (uint32_t m : clusters) met_[m / 64] &= ~(uint64_t{1} << (m % 64));
  return whole;
}

bool FatVolume::ReadClusters(uint32_t firstCluster, uint32_t offsetInFirst, uint8_t* out,
                             size_t bytes, uint64_t runBytes) {
  uint64_t sector = dataStart_ + static_cast<uint64_t>(firstCluster - 2) * sectorsPerCluster_;
  uint64_t start = SectorOffset(sector) + offsetInFirst;
  uint64_t end = offset_ + length_;
  if (start + bytes > end) return false;
  const uint64_t readsOnTo = runBytes > 0 ? std::min(SectorOffset(sector) + runBytes, end) : 0;
  return image_->ReadAt(start, out, bytes, readsOnTo);
}

int FatVolume::ReadDirectory(uint32_t key, DirectoryRef& directory) {
  // The volume is never written, so a directory read once stays valid: every
  // open and search of a path would otherwise read its directories again.
  auto cached = directoryCache_.find(key);
  if (cached != directoryCache_.end()) {
    cacheUse_.splice(cacheUse_.begin(), cacheUse_, cached->second.use);
    directory = cached->second.directory;
    return kIoOk;
  }
  directory = std::make_shared<Directory>();
  const int rc = ReadDirectoryFromDisk(key, *directory);
  if (rc != kIoOk || directory->entries.size() > kCachedEntries) return rc;
  // The least recently used directories make room.
  cachedEntries_ += directory->entries.size();
  while (cachedEntries_ > kCachedEntries) {
    auto oldest = directoryCache_.find(cacheUse_.back());
    cachedEntries_ -= oldest->second.directory->entries.size();
    directoryCache_.erase(oldest);
    cacheUse_.pop_back();
  }
  cacheUse_.push_front(key);
  directoryCache_.emplace(key, Cached{directory, cacheUse_.begin()});
  return kIoOk;
}

const std::vector<uint32_t>& FatVolume::DirectoryClusters(uint32_t key) {
  auto known = directoryChains_.find(key);
  if (known != directoryChains_.end()) return known->second;
  // DOS reads a directory cluster by cluster and stops at the end marker,
  // so a broken link behind the clusters already read hides only what lies
  // beyond it; the search ends there.
  const uint32_t clusterBytes = bytesPerSector_ * sectorsPerCluster_;
  const uint32_t limit = static_cast<uint32_t>(
      std::max<uint64_t>(1, std::min<uint64_t>(clusterCount_, kMaxDirectoryBytes / clusterBytes)));
  std::vector<uint32_t> clusters;
  bool unreadable = false;
  Chain(key == 0 ? rootCluster_ : key, clusters, limit, &unreadable);
  // Where the FAT could not be read, the directory cannot be searched: what
  // lies beyond is not known to be absent.
  if (unreadable) unreadableChains_.insert(key);
  for (size_t i = 0; i < clusters.size(); ++i) {
    const auto owner = clusterOwner_.emplace(clusters[i], key);
    if (!owner.second && owner.first->second != key) {
      clusters.resize(i);
      break;
    }
  }
  return directoryChains_.emplace(key, std::move(clusters)).first->second;
}

int FatVolume::ReadDirectoryFromDisk(uint32_t key, Directory& directory) {
  std::vector<Entry>& entries = directory.entries;
  entries.clear();
  std::vector<uint8_t> raw;
  if (key == 0 && !fat32_) {
    raw.resize(static_cast<size_t>(rootSectors_) * bytesPerSector_);
    uint64_t start = SectorOffset(rootStart_);
    if (start + raw.size() > offset_ + length_ || !image_->ReadAt(start, raw.data(), raw.size()))
      return kCritReadFault;
  } else {
    const std::vector<uint32_t>& clusters = DirectoryClusters(key);
    if (unreadableChains_.count(key)) return kCritReadFault;
    if (clusters.empty()) return kCritSectorNotFound;
    const uint32_t clusterBytes = bytesPerSector_ * sectorsPerCluster_;
    raw.resize(static_cast<size_t>(clusters.size()) * clusterBytes);
    for (size_t i = 0; i < clusters.size(); ++i)
      if (!ReadClusters(clusters[i], 0, raw.data() + i * clusterBytes, clusterBytes))
        return kCritReadFault;
  }
  LongNameCollector longName;
  for (size_t at = 0; at + kDirEntryBytes <= raw.size(); at += kDirEntryBytes) {
    const uint8_t* e = raw.data() + at;
    if (e[kDirName] == kDirEndMark) break;
    if (e[kDirName] == kDirDeletedMark) {
      longName.Drop();
      continue;
    }
    uint8_t attr = e[kDirAttribute];
    if ((attr & kDirAttributeBits) == kDirLongNamePiece) {
      longName.Piece(e);
      continue;
    }
    std::string longText = longName.Take(e);
    if (!longText.empty())
      directory.longNames.emplace(static_cast<uint32_t>(entries.size()), std::move(longText));
    Entry entry;
    entry.dir.name = EntryName(e);
    // A name holding a path separator cannot be named: in a path it splits
    // into other names (empty ones dropped, so a name of backslashes is the
    // directory it lies in, and a walk into it would never end). No DOS
    // call makes such a name; it is left out as if it were not there.
    if (entry.dir.name.find_first_of("\\/") != std::string::npos) continue;
    entry.dir.attr = attr & kDirAttributeBits;
    entry.dir.size = (attr & (kAttrDirectory | kAttrVolume)) ? 0 : GetLe32(e + kDirSize);
    entry.dir.time = (static_cast<uint32_t>(GetLe16(e + kDirDate)) << 16) | GetLe16(e + kDirTime);
    entry.cluster = GetLe16(e + kDirCluster);
    if (fat32_) entry.cluster |= static_cast<uint32_t>(GetLe16(e + kDirClusterHigh)) << 16;
    entries.push_back(entry);
  }
  return kIoOk;
}

namespace {

bool IsDotEntry(const FatVolume::Entry& e) { return e.dir.name == "." || e.dir.name == ".."; }

bool IsSubdirectory(const FatVolume::Entry& e) {
  return (e.dir.attr & kAttrDirectory) && !IsDotEntry(e);
}

}  // namespace

void FatVolume::ReachDirectories() {
  if (reached_) return;
  // Each level keeps only where its subdirectories are, not its entries.
  struct Level {
    uint32_t key;
    std::vector<std::pair<uint32_t, uint32_t>> subdirectories;  // entry index, first cluster
    size_t next = 0;
  };
  auto levelOf = [](uint32_t key, const Directory& directory) {
    Level level{key, {}, 0};
    for (size_t n = 0; n < directory.entries.size(); ++n) {
      const Entry& e = directory.entries[n];
      // The root is reached by no entry.
      if (IsSubdirectory(e) && e.cluster != 0)
        level.subdirectories.emplace_back(static_cast<uint32_t>(n), e.cluster);
    }
    return level;
  };
  DirectoryRef root;
  // A root that cannot be read now is tried again at the next request.
  if (ReadDirectory(0, root) != kIoOk) return;
  reached_ = true;
  std::vector<Level> path;
  path.push_back(levelOf(0, *root));
  root.reset();
  while (!path.empty()) {
    Level& level = path.back();
    if (level.next == level.subdirectories.size() || path.size() > kMaxDirectoryDepth) {
      path.pop_back();
      continue;
    }
    const auto [index, cluster] = level.subdirectories[level.next++];
    // A directory is reached once, and not through a cluster that belongs
    // to another directory's chain.
    if (reachedBy_.count(cluster) || clusterOwner_.count(cluster)) continue;
    reachedBy_.emplace(cluster, Reach{level.key, index});
    DirectoryRef inner;
    if (ReadDirectory(cluster, inner) == kIoOk) path.push_back(levelOf(cluster, *inner));
  }
}

bool FatVolume::Shown(uint32_t directory, size_t index, const Entry& entry) {
  if (IsDotEntry(entry)) return directory != 0;
  if (!(entry.dir.attr & kAttrDirectory)) return true;
  if (entry.cluster == 0) return false;
  ReachDirectories();
  const auto it = reachedBy_.find(entry.cluster);
  return it != reachedBy_.end() && it->second.parent == directory && it->second.index == index;
}

const FatVolume::Entry* FatVolume::Find(uint32_t key, Directory& directory,
                                        const std::string& name) {
  const std::vector<Entry>& entries = directory.entries;
  if (!directory.indexed) {
    std::vector<std::string> upper(entries.size());
    for (size_t n = 0; n < entries.size(); ++n) {
      const Entry& e = entries[n];
      if (!(e.dir.attr & kAttrVolume) && Shown(key, n, e)) {
        directory.byName.push_back(static_cast<uint32_t>(n));
        upper[n] = DosUpper(e.dir.name);
      }
    }
    std::stable_sort(directory.byName.begin(), directory.byName.end(),
                     [&upper](uint32_t a, uint32_t b) { return upper[a] < upper[b]; });
    directory.indexed = true;
  }
  const std::string wanted = DosUpper(name);
  const auto at = std::lower_bound(
      directory.byName.begin(), directory.byName.end(), wanted,
      [&entries](uint32_t n, const std::string& w) { return DosUpper(entries[n].dir.name) < w; });
  if (at == directory.byName.end() || !SameDosName(entries[*at].dir.name, name)) return nullptr;
  return &entries[*at];
}

int FatVolume::Resolve(const std::string& path, Entry& entry, bool& isRoot, bool readNothing) {
  std::vector<std::string> parts = SplitDosPath(path);
  isRoot = parts.empty();
  if (isRoot) return kIoOk;
  uint32_t cluster = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    DirectoryRef directory;
    if (readNothing) {
      directory = CachedDirectory(cluster);
      if (!directory) return kErrPathNotFound;
    } else if (const int rc = ReadDirectory(cluster, directory); rc != kIoOk) {
      return rc;
    }
    const Entry* found = Find(cluster, *directory, parts[i]);
    bool lastPart = i + 1 == parts.size();
    if (!found) return lastPart ? kErrFileNotFound : kErrPathNotFound;
    if (lastPart) {
      entry = *found;
      return kIoOk;
    }
    if (!IsSubdirectory(*found)) return kErrPathNotFound;
    cluster = found->cluster;
  }
  return kErrPathNotFound;
}

FatVolume::DirectoryRef FatVolume::CachedDirectory(uint32_t key) {
  const auto cached = directoryCache_.find(key);
  if (cached == directoryCache_.end()) return nullptr;
  const DirectoryRef& directory = cached->second.directory;
  // Naming the entries of a directory that holds subdirectories takes the
  // walk of the whole tree, which reads.
  if (!directory->indexed && !reached_ &&
      std::any_of(directory->entries.begin(), directory->entries.end(),
                  [](const Entry& e) { return IsSubdirectory(e) && e.cluster != 0; }))
    return nullptr;
  return directory;
}

void FatVolume::WillRead(const std::string& path) {
  Entry e;
  bool isRoot = false;
  if (Resolve(path, e, isRoot, true) != kIoOk || isRoot ||
      (e.dir.attr & (kAttrDirectory | kAttrVolume)) || e.dir.size == 0)
    return;
  const uint64_t clusterBytes = static_cast<uint64_t>(bytesPerSector_) * sectorsPerCluster_;
  const uint64_t wanted = std::min<uint64_t>(e.dir.size, kWillReadBytes);
  const uint64_t needed = (wanted + clusterBytes - 1) / clusterBytes;
  const uint32_t first = e.cluster;
  if (first < kFirstDataCluster || first > clusterCount_ + 1) return;
  // The clusters the FAT links one to the next from the first on; a chain
  // that turns elsewhere, or whose FAT piece is not at hand, ends the run.
  uint64_t run = 1;
  for (uint32_t c = first; run < needed && c <= clusterCount_; ++run, ++c)
    if (NextCluster(c, false) != c + 1) break;
  const uint64_t start =
      SectorOffset(dataStart_ + static_cast<uint64_t>(first - 2) * sectorsPerCluster_);
  const uint64_t end = std::min(start + std::min(run * clusterBytes, wanted), offset_ + length_);
  if (end > start) image_->Prefetch(start, end - start);
}

int FatVolume::List(const std::string& directory, std::vector<DirEntry>& out) {
  out.clear();
  Entry dir;
  bool isRoot = false;
  int rc = Resolve(directory, dir, isRoot);
  if (rc != kIoOk) return rc == kErrFileNotFound ? kErrPathNotFound : rc;
  if (!isRoot && !(dir.dir.attr & kAttrDirectory)) return kErrPathNotFound;
  if (!isRoot && dir.cluster == 0) return kErrPathNotFound;
  DirectoryRef read;
  const uint32_t self = isRoot ? 0 : dir.cluster;
  rc = ReadDirectory(self, read);
  if (rc != kIoOk) return rc;
  const std::vector<Entry>& entries = read->entries;
  for (size_t n = 0; n < entries.size(); ++n) {
    if (Shown(self, n, entries[n])) out.push_back(entries[n].dir);
  }
  return kIoOk;
}

int FatVolume::Stat(const std::string& path, DirEntry& entry) {
  Entry e;
  bool isRoot = false;
  int rc = Resolve(path, e, isRoot);
  if (rc != kIoOk) return rc;
  if (isRoot) return kErrPathNotFound;
  entry = e.dir;
  return kIoOk;
}

int FatVolume::Open(const std::string& path, OpenMode mode, std::unique_ptr<DriveFile>& file) {
  Entry e;
  bool isRoot = false;
  int rc = Resolve(path, e, isRoot);
  if (rc != kIoOk) return rc;
  if (isRoot || (e.dir.attr & (kAttrDirectory | kAttrVolume))) return kErrAccessDenied;
  if (mode != OpenMode::Read) return kCritWriteProtected;
  std::vector<uint32_t> clusters;
  bool chainOk = true;
  if (e.dir.size > 0) {
    const uint32_t clusterBytes = bytesPerSector_ * sectorsPerCluster_;
    uint32_t needed = static_cast<uint32_t>((static_cast<uint64_t>(e.dir.size) + clusterBytes - 1) /
                                            clusterBytes);
    // A chain that ends early, loops or leaves the volume keeps the clusters
    // before the fault readable; reading past them fails.
    Chain(e.cluster, clusters, std::min(clusterCount_, needed));
    chainOk = clusters.size() >= needed;
  }
  file = std::make_unique<FatFile>(this, std::move(clusters), e.dir.size, chainOk);
  return kIoOk;
}

int FatVolume::Create(const std::string&, std::unique_ptr<DriveFile>&) {
  return kCritWriteProtected;
}

int FatVolume::Remove(const std::string&) { return kCritWriteProtected; }

int FatVolume::AbsoluteRead(uint32_t firstSector, uint16_t count, uint8_t* buffer, bool largeForm) {
  // The classic form cannot address volumes of 32 MB and more.
  if (!largeForm && totalSectors_ > 0xFFFF) return kAbsBadRequest;
  if (static_cast<uint64_t>(firstSector) + count > totalSectors_) return kAbsSectorNotFound;
  uint64_t bytes = static_cast<uint64_t>(count) * bytesPerSector_;
  uint64_t start = SectorOffset(firstSector);
  if (start + bytes > offset_ + length_ || !image_->ReadAt(start, buffer, bytes))
    return kAbsSectorNotFound;
  return kIoOk;
}

int FatVolume::GetDeviceParameters(DeviceParameters& parameters) {
  if (fat32_) {
    // The 16-bit parameter block of this request cannot describe a FAT32
    // volume; DOS answers it for FAT12 and FAT16 drives only.
    if (!noticeGiven_ && options_.notice)
      options_.notice(
          "is a FAT32 volume, and DOS gives the device parameters (request 08h/60h) of FAT12 "
          "and FAT16 drives only");
    noticeGiven_ = true;
    return kCritUnknownCommand;
  }
  parameters = bpb_;
  if (fixedDisk_) {
    parameters.deviceType = kDeviceFixedDisk;
  } else {
    // Diskette types by capacity.
    uint64_t kb = static_cast<uint64_t>(totalSectors_) * bytesPerSector_ / 1024;
    parameters.deviceType = kb <= 360    ? kDevice360K
                            : kb <= 720  ? kDevice720K
                            : kb <= 1200 ? kDevice1200K
                            : kb <= 1440 ? kDevice1440K
                                         : kDevice2880K;
  }
  return kIoOk;
}

}  // namespace pc

namespace pc {

std::string FatVolume::LongName(const std::string& path) {
  const size_t slash = path.rfind('\\');
  if (slash == std::string::npos || slash + 1 == path.size()) return {};
  Entry parent;
  bool isRoot = false;
  const std::string above = slash == 0 ? "\\" : path.substr(0, slash);
  if (Resolve(above, parent, isRoot) != kIoOk || (!isRoot && !IsSubdirectory(parent))) return {};
  const uint32_t key = isRoot ? 0 : parent.cluster;
  DirectoryRef directory;
  if (ReadDirectory(key, directory) != kIoOk) return {};
  const Entry* found = Find(key, *directory, path.substr(slash + 1));
  if (!found) return {};
  const auto name =
      directory->longNames.find(static_cast<uint32_t>(found - directory->entries.data()));
  return name == directory->longNames.end() ? std::string() : name->second;
}

std::string FatVolume::HostPath(const std::string& path) {
  Entry e;
  bool isRoot = false;
  if (Resolve(path, e, isRoot) != kIoOk) return {};
  std::string out = image_->Name();
  if (offset_ != 0) out += "@@" + std::to_string(offset_);
  out += "::";
  for (char c : path) out += c == '\\' ? '/' : c;
  return out;
}

}  // namespace pc
