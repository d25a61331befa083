// Helpers of the fuzzing harnesses: reading a harness's input field by
// field, a sparse disk image made of it, and a walk over a DOS drive.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_drive.h"
#include "platform/image/disk_image.h"

namespace fuzz {

// The input, taken from the front: missing bytes read as zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return v;
  }
  size_t Left() const { return size_ - pos_; }
  const uint8_t* Here() const { return data_ + pos_; }
  void Skip(size_t n) { pos_ += std::min(n, Left()); }
  std::string Rest() {
    std::string s(reinterpret_cast<const char*>(Here()), Left());
    pos_ = size_;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// An image of `sectors` sectors of 512 bytes that holds zeros except for
// the sectors given (and written, unless it is read-only), and tells its
// zeros as holes.
class SparseBacking : public pc::ImageBacking {
 public:
  using Sector = std::array<uint8_t, 512>;
  SparseBacking(uint64_t sectors, bool readOnly) : size_(sectors * 512), readOnly_(readOnly) {}
  std::map<uint64_t, Sector> sectors;

  uint64_t Size() const override { return size_; }
  bool ReadOnly() const override { return readOnly_; }
  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    if (offset >= size_) return 0;
    count = std::min(count, size_ - offset);
    std::memset(out, 0, count);
    auto it = sectors.lower_bound(offset / 512);
    for (; it != sectors.end() && it->first * 512 < offset + count; ++it) {
      const uint64_t start = std::max(offset, it->first * 512);
      const uint64_t end = std::min(offset + count, it->first * 512 + 512);
      std::memcpy(out + (start - offset), it->second.data() + (start - it->first * 512),
                  end - start);
    }
    return static_cast<int64_t>(count);
  }
  pc::ImageResult WriteDurably(uint64_t offset, const uint8_t* data, uint64_t count) override {
    if (readOnly_) return pc::ImageResult::kWriteProtected;
    for (uint64_t done = 0; done < count;) {
      const uint64_t at = offset + done;
      const uint64_t n = std::min<uint64_t>(count - done, 512 - at % 512);
      std::memcpy(sectors[at / 512].data() + at % 512, data + done, n);
      done += n;
    }
    return pc::ImageResult::kOk;
  }
  bool Hole(uint64_t offset, uint64_t& end) override {
    const uint64_t sector = offset / 512;
    auto it = sectors.lower_bound(sector);
    if (it != sectors.end() && it->first == sector) {
      uint64_t next = sector;
      while (it != sectors.end() && it->first == next) ++it, ++next;
      end = std::min(size_, next * 512);
      return false;
    }
    end = it == sectors.end() ? size_ : std::min(size_, it->first * 512);
    return true;
  }

 private:
  uint64_t size_;
  bool readOnly_;
};

// The sparse image of the input: its size in sectors (a 32-bit number,
// at most maxSectors), then records of a 32-bit sector number and the
// sector's 512 bytes (the last one may be short). Numbers little-endian.
inline std::shared_ptr<pc::DiskImage> SparseImage(Input& in, uint64_t maxSectors,
                                                  bool readOnly = true) {
  const uint64_t count = std::min<uint64_t>(std::max<uint32_t>(in.U32(), 1), maxSectors);
  auto backing = std::make_unique<SparseBacking>(count, readOnly);
  while (in.Left() > 4) {
    const uint64_t sector = in.U32();
    SparseBacking::Sector bytes{};
    const size_t n = std::min<size_t>(512, in.Left());
    std::memcpy(bytes.data(), in.Here(), n);
    in.Skip(n);
    if (sector < count) backing->sectors[sector] = bytes;
  }
  return std::make_shared<pc::DiskImage>(std::move(backing), "fuzz.img");
}

// Everything a program can ask of a drive, over its whole tree: listings,
// stats, long names, host paths, and every file read through with seeks.
// Stops after a budget of entries so that a huge tree ends soon.
class DriveWalk {
 public:
  explicit DriveWalk(pc::DosDrive& drive) : drive_(drive) {}
  void Run() {
    pc::DeviceParameters parameters;
    drive_.GetDeviceParameters(parameters);
    // Room for eight of the largest sectors a FAT volume may have.
    std::vector<uint8_t> sectors(8 * 4096);
    drive_.AbsoluteRead(0, 8, sectors.data(), true);
    drive_.AbsoluteRead(0xFFFFFFF0u, 8, sectors.data(), true);
    drive_.AbsoluteRead(1, 4, sectors.data(), false);
    Directory("", 0);
    pc::DirEntry entry;
    drive_.Stat("\\NOSUCH\\..\\X.COM", entry);
  }

 private:
  void Directory(const std::string& path, int depth) {
    std::vector<pc::DirEntry> entries;
    if (drive_.List(path.empty() ? "\\" : path, entries) != 0) return;
    for (const pc::DirEntry& e : entries) {
      if (++budget_ > 4000) return;
      if (e.name == "." || e.name == "..") continue;
      const std::string child = path + "\\" + e.name;
      pc::DirEntry stat;
      drive_.Stat(child, stat);
      bool directory = false;
      drive_.Exists(child, directory);
      drive_.LongName(child);
      drive_.HostPath(child);
      if (e.attr & pc::kAttrDirectory) {
        if (depth < 40) Directory(child, depth + 1);
      } else {
        File(child);
      }
    }
  }
  void File(const std::string& path) {
    std::unique_ptr<pc::DriveFile> file;
    if (drive_.Open(path, pc::OpenMode::Read, file) != 0 || !file) return;
    uint32_t size = 0;
    file->Size(size);
    static uint8_t buffer[3000];  // not a multiple of a cluster on purpose
    uint32_t total = 0;
    while (total < (1u << 20)) {
      uint32_t done = 0;
      if (file->Read(buffer, sizeof buffer, done) != 0 || done == 0) break;
      total += done;
    }
    file->Seek(size / 2);
    uint32_t done = 0;
    file->Read(buffer, sizeof buffer, done);
    file->Seek(size + 100);
    file->Read(buffer, sizeof buffer, done);
    file->Write(buffer, 1, done);
  }
  pc::DosDrive& drive_;
  int budget_ = 0;
};

}  // namespace fuzz
