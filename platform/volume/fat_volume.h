// A read-only FAT12, FAT16 or FAT32 volume inside a disk image, served as a
// DOS drive: directory search, file reads through the cluster chain, absolute
// sector reads and device parameters. Every write fails as a write-protect
// critical error. Damaged structures give I/O errors for what they touch and
// leave the rest of the volume usable.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "platform/image/disk_image.h"

namespace pc {

// What a volume may be and whom it tells what it cannot answer.
struct FatOptions {
  // FAT32 volumes open too (the DOS of the 32-bit FAT); else only FAT12
  // and FAT16 ones, as earlier DOS versions know them.
  bool fat32 = false;
  // Told once, with the reason, when a FAT32 volume is asked for its device
  // parameters, which DOS gives for FAT12 and FAT16 drives only.
  std::function<void(const std::string& reason)> notice;
};

class FatVolume : public DosDrive {
 public:
  // Opens the volume that starts at byte `offset` of the image and spans
  // at most `length` bytes. fixedDisk selects the device type reported by
  // the device parameters. Returns null with a reason when the boot sector
  // does not describe a FAT volume the options admit, or its FAT or root
  // lies off the volume.
  static std::unique_ptr<FatVolume> Open(std::shared_ptr<DiskImage> image, uint64_t offset,
                                         uint64_t length, bool fixedDisk, std::string& error,
                                         const FatOptions& options = {});
  ~FatVolume() override;

  bool IsFat16() const { return fat16_; }
  bool IsFat32() const { return fat32_; }
  // True when the second FAT differs from the first (the first is used).
  // FAT32 copies are not compared: only the active one is read.
  bool FatCopiesDiffer() const { return fatsDiffer_; }
  uint32_t ClusterCount() const { return clusterCount_; }

  int List(const std::string& directory, std::vector<DirEntry>& entries) override;
  int Stat(const std::string& path, DirEntry& entry) override;
  int Open(const std::string& path, OpenMode mode, std::unique_ptr<DriveFile>& file) override;
  // Starts fetching the first contiguous run of the file's clusters (at
  // most kWillReadBytes of it), found through directories and FAT pieces
  // already read.
  void WillRead(const std::string& path) override;
  bool TakesReadHints() override { return true; }
  static constexpr uint64_t kWillReadBytes = 4 << 20;
  int Create(const std::string& path, std::unique_ptr<DriveFile>& file) override;
  int Remove(const std::string& path) override;
  int AbsoluteRead(uint32_t firstSector, uint16_t count, uint8_t* buffer, bool largeForm) override;
  int GetDeviceParameters(DeviceParameters& parameters) override;
  // The image, the volume's byte offset in it unless 0, and the path in
  // mtools' form: "disk.img@@32256::/DOS/EDIT.EXE".
  std::string HostPath(const std::string& path) override;
  std::string LongName(const std::string& path) override;

  // A directory entry with where its data starts.
  struct Entry {
    DirEntry dir;
    uint32_t cluster = 0;
  };

 private:
  FatVolume() = default;
  friend class FatFile;
  // A directory as read: its entries in on-disk order and, once asked for,
  // the shown entries that can be named (no volume label) sorted by their
  // upper-case name, the first on disk first among equal names.
  struct Directory {
    std::vector<Entry> entries;
    std::vector<uint32_t> byName;
    bool indexed = false;
    // The long names of the entries that have one, by entry index.
    std::unordered_map<uint32_t, std::string> longNames;
  };
  using DirectoryRef = std::shared_ptr<Directory>;
  // The FAT entry of a cluster: the next cluster, kChainEnd at the end of
  // a chain, a number past the volume for a bad cluster, kFatUnreadable
  // when the FAT cannot be read there.
  static constexpr uint32_t kChainEnd = 0xFFFFFFFF;
  static constexpr uint32_t kFatUnreadable = 0xFFFFFFF0;
  // readFat false: the FAT is not read for it, and an entry in a FAT32
  // piece not yet read gives kFatUnreadable.
  uint32_t NextCluster(uint32_t cluster, bool readFat = true);
  // The clusters of a chain, at most limit of them; false when it loops,
  // leaves the volume or holds a free or reserved cluster before its end
  // (the clusters before the fault are kept). unreadable tells whether it
  // ended where the FAT could not be read.
  bool Chain(uint32_t first, std::vector<uint32_t>& clusters, uint32_t limit,
             bool* unreadable = nullptr);
  // Reads bytes from offsetInFirst of firstCluster on, across the clusters
  // that follow it on the volume. runBytes, when not 0, is how far from the
  // start of firstCluster the caller goes on reading in order.
  bool ReadClusters(uint32_t firstCluster, uint32_t offsetInFirst, uint8_t* out, size_t bytes,
                    uint64_t runBytes = 0);
  // The directory whose chain starts at key (0 = the root), from the cache
  // or the disk.
  int ReadDirectory(uint32_t key, DirectoryRef& directory);
  int ReadDirectoryFromDisk(uint32_t key, Directory& directory);
  // The clusters of a subdirectory's chain: a cluster belongs to the first
  // directory whose chain reaches it, and a chain that runs into a cluster
  // of another directory ends there, so directories that merge partway are
  // each read only up to where they meet. Worked out once per directory.
  const std::vector<uint32_t>& DirectoryClusters(uint32_t key);
  // The entry of a shown, nameable entry called name, or null.
  const Entry* Find(uint32_t key, Directory& directory, const std::string& name);
  // Resolves a path to its entry through shown entries only; the root gives
  // isRoot. readNothing: through the directories already read alone, with
  // nothing read and their order of use kept (a directory not at hand
  // gives kErrPathNotFound).
  int Resolve(const std::string& path, Entry& entry, bool& isRoot, bool readNothing = false);
  // A directory already read, when its entries can be named without reading
  // anything more; null otherwise.
  DirectoryRef CachedDirectory(uint32_t key);
  // Whether entry `index` of the directory at `directory` (0 = the root) is
  // listed and can be named in a path. A subdirectory is shown only at the
  // entry that reaches it first (see ReachDirectories); every other entry
  // for it, such as one leading back to a directory above or a second link
  // to a directory shown elsewhere, would repeat a tree already walked.
  bool Shown(uint32_t directory, size_t index, const Entry& entry);
  // Walks the directory tree once, depth first in on-disk order as a DOS
  // walk of the drive meets it, recording for each directory cluster the
  // entry that reaches it first. Each directory is read once. A directory
  // whose first cluster already belongs to a directory met before is not
  // reached, nor one deeper than a DOS path can name.
  void ReachDirectories();
  uint64_t SectorOffset(uint64_t sector) const { return offset_ + sector * bytesPerSector_; }

  std::shared_ptr<DiskImage> image_;
  uint64_t offset_ = 0;
  uint64_t length_ = 0;
  bool fixedDisk_ = true;
  bool fat16_ = false;
  bool fat32_ = false;
  bool fatsDiffer_ = false;
  FatOptions options_;
  bool noticeGiven_ = false;
  uint32_t rootCluster_ = 0;  // FAT32: the first cluster of the root directory
  DeviceParameters bpb_;
  uint32_t bytesPerSector_ = 512;
  uint32_t sectorsPerCluster_ = 1;
  uint32_t totalSectors_ = 0;
  uint32_t rootStart_ = 0;    // first sector of the root directory
  uint32_t rootSectors_ = 0;  // sectors of the root directory
  uint32_t dataStart_ = 0;    // first sector of cluster 2
  uint32_t clusterCount_ = 0;
  // FAT12 and FAT16: the first FAT, whole. FAT32: where the active FAT
  // starts, how many of its bytes hold entries of the volume's clusters, and
  // the pieces of it read so far (a FAT32 FAT may hold hundreds of MB).
  std::vector<uint8_t> fat_;
  uint64_t fatStart_ = 0;
  uint64_t fatBytes_ = 0;
  std::unordered_map<uint64_t, std::vector<uint8_t>> fatPieces_;
  std::list<uint64_t> fatPieceUse_;
  // Marks of the clusters a chain has met, cleared after each chain.
  std::vector<uint64_t> met_;
  // Directories read, the most recently used first, as many as
  // kCachedEntries entries hold; a directory is found by its key.
  struct Cached {
    DirectoryRef directory;
    std::list<uint32_t>::iterator use;
  };
  std::unordered_map<uint32_t, Cached> directoryCache_;
  std::list<uint32_t> cacheUse_;
  size_t cachedEntries_ = 0;
  // The chain of each subdirectory read, and the directory each of their
  // clusters belongs to (by first cluster).
  std::unordered_map<uint32_t, std::vector<uint32_t>> directoryChains_;
  std::unordered_map<uint32_t, uint32_t> clusterOwner_;
  std::unordered_set<uint32_t> unreadableChains_;  // where the FAT read failed
  // Where each subdirectory is shown: its parent (0 = root) and entry index.
  struct Reach {
    uint32_t parent = 0;
    size_t index = 0;
  };
  std::unordered_map<uint32_t, Reach> reachedBy_;  // by first cluster
  bool reached_ = false;
};

}  // namespace pc
