#include "platform/host_bios_disk.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

constexpr uint64_t kSectorBytes = 512;
// Largest run read ahead at once while the access is sequential.
constexpr uint64_t kMaxReadAheadBytes = 1 << 20;
constexpr uint64_t kPageBytes = 4096;

// Reads exactly count bytes unless the end of the file comes first; the
// number read, or -1 on an I/O error.
int64_t ReadFully(int fd, uint8_t* out, uint64_t count, uint64_t offset) {
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
  }
  return static_cast<int64_t>(done);
}

bool WriteFully(int fd, const uint8_t* data, uint64_t count, uint64_t offset) {
  uint64_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd, data + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

uint8_t WriteErrorStatus(int error) {
  return (error == EBADF || error == EROFS || error == EPERM || error == EACCES)
             ? kBiosWriteProtected
             : kBiosWriteFault;
}

struct FloppyFormat {
  uint64_t bytes;
  DiskGeometry geometry;
};

constexpr FloppyFormat kFloppyFormats[] = {
    {163840, {40, 1, 8}},   {184320, {40, 1, 9}},   {327680, {40, 2, 8}},
    {368640, {40, 2, 9}},   {737280, {80, 2, 9}},   {1228800, {80, 2, 15}},
    {1474560, {80, 2, 18}}, {1720320, {80, 2, 21}}, {2949120, {80, 2, 36}},
};

// Heads and sectors from a DOS boot sector's parameter block, when sane.
bool GeometryFromBootSector(const uint8_t* s, DiskGeometry& geometry) {
  if (s[510] != 0x55 || s[511] != 0xAA) return false;
  if (s[11] != 0x00 || s[12] != 0x02) return false;  // 512 bytes per sector
  int spt = s[24] | (s[25] << 8);
  int heads = s[26] | (s[27] << 8);
  if (spt < 1 || spt > 63 || heads < 1 || heads > 255) return false;
  geometry.heads = heads;
  geometry.sectorsPerTrack = spt;
  return true;
}

// Heads and sectors per track that turn every start and end address of the
// used entries into its sector number, when exactly one pair does. Tools of
// today end a partition wherever the disk ends, so its end sector need not be
// the last of a track; the start address (say head 1, sector 1 for sector 63)
// still fixes the track length. Addresses of cylinder 1023 stand for "beyond"
// and say nothing.
bool GeometryFromAddresses(const uint8_t* sector0, DiskGeometry& geometry) {
  struct Address {
    uint64_t cylinder, head, sector, lba;
  };
  Address addresses[8];
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = sector0 + 446 + 16 * i;
    if (e[4] == 0) continue;
    const uint64_t start = e[8] | (e[9] << 8) | (e[10] << 16) | (uint64_t{e[11]} << 24);
    const uint64_t count = e[12] | (e[13] << 8) | (e[14] << 16) | (uint64_t{e[15]} << 24);
    if (count == 0) return false;
    const uint8_t* chs[2] = {e + 1, e + 5};
    const uint64_t lba[2] = {start, start + count - 1};
    for (int k = 0; k < 2; ++k) {
      const uint64_t cylinder = ((chs[k][1] & 0xC0u) << 2) | chs[k][2];
      const uint64_t sector = chs[k][1] & 0x3Fu;
      if (sector == 0) return false;
      if (cylinder >= 1023) continue;
      addresses[n++] = {cylinder, chs[k][0], sector, lba[k]};
    }
  }
  int found = 0;
  for (uint64_t spt = 1; spt <= 63; ++spt) {
    for (uint64_t heads = 1; heads <= 255; ++heads) {
      bool fits = n > 0;
      for (int i = 0; i < n && fits; ++i) {
        const Address& a = addresses[i];
        fits = a.head < heads && a.sector <= spt &&
               (a.cylinder * heads + a.head) * spt + a.sector - 1 == a.lba;
      }
      if (!fits) continue;
      if (++found > 1) return false;
      geometry.heads = static_cast<int>(heads);
      geometry.sectorsPerTrack = static_cast<int>(spt);
    }
  }
  return found == 1;
}

}  // namespace

bool GeometryFromPartitionTable(const uint8_t* sector0, DiskGeometry& geometry) {
  if (sector0[510] != 0x55 || sector0[511] != 0xAA) return false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t flag = sector0[446 + 16 * i];
    if (flag != 0x00 && flag != 0x80) return false;  // no table: boot code or data
  }
  if (GeometryFromAddresses(sector0, geometry)) return true;
  int endSector = -1;
  int maxEndHead = -1;
  // Heads solved from an entry's end address and its end as a sector
  // number: right also for a partition that does not end on a cylinder
  // boundary. 0 while no entry allowed it, -1 when entries disagree.
  int solvedHeads = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = sector0 + 446 + 16 * i;
    if (e[0] != 0x00 && e[0] != 0x80) return false;  // no table: boot code or data
    if (e[4] == 0) continue;                         // unused entry
    int sector = e[6] & 0x3F;
    if (sector == 0) return false;
    if (endSector >= 0 && sector != endSector) return false;
    endSector = sector;
    maxEndHead = std::max(maxEndHead, int{e[5]});
    const uint64_t cylinder = ((e[6] & 0xC0u) << 2) | e[7];
    const uint64_t start = e[8] | (e[9] << 8) | (e[10] << 16) | (uint64_t{e[11]} << 24);
    const uint64_t count = e[12] | (e[13] << 8) | (e[14] << 16) | (uint64_t{e[15]} << 24);
    if (cylinder == 0 || count == 0 || solvedHeads < 0) continue;
    const uint64_t endLba = start + count - 1;
    const uint64_t track = (endLba - (sector - 1)) / sector;
    if ((endLba - (sector - 1)) % sector != 0 || track < e[5] || (track - e[5]) % cylinder != 0) {
      solvedHeads = -1;
      continue;
    }
    const uint64_t heads = (track - e[5]) / cylinder;
    if (heads <= e[5] || heads > 255 || (solvedHeads > 0 && int(heads) != solvedHeads))
      solvedHeads = -1;
    else
      solvedHeads = int(heads);
  }
  if (endSector < 0 || maxEndHead + 1 > 255) return false;
  geometry.heads = solvedHeads > 0 ? solvedHeads : maxEndHead + 1;
  geometry.sectorsPerTrack = endSector;
  return true;
}

std::unique_ptr<HostDiskImage> HostDiskImage::Open(const std::string& path, bool floppy,
                                                   const DiskGeometry* given, std::string& error) {
  std::unique_ptr<HostDiskImage> image(new HostDiskImage());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {  // nothing that could block on open
    error = path + " is not an image file or a block device";
    return nullptr;
  }
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    image->readOnly_ = true;
  }
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  image->fd_ = fd;
  if (::fstat(fd, &st) != 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (S_ISREG(st.st_mode)) {
    image->size_ = static_cast<uint64_t>(st.st_size);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  } else if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
      off_t end = ::lseek(fd, 0, SEEK_END);
      bytes = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    image->size_ = bytes;
  } else {
    error = path + " is not an image file or a block device";
    return nullptr;
  }
  // An image too short for one sector still opens: every read of it fails
  // with 04h, so the program reports the disk as it would a dead one.

  DiskGeometry& g = image->geometry_;
  uint8_t sector0[kSectorBytes];
  bool haveSector0 = ReadFully(fd, sector0, kSectorBytes, 0) == int64_t{kSectorBytes};
  if (given != nullptr) {
    g = *given;
  } else {
    bool found = false;
    if (floppy) {
      for (const FloppyFormat& f : kFloppyFormats) {
        if (f.bytes == image->size_) {
          g = f.geometry;
          found = true;
        }
      }
      if (!found && haveSector0) found = GeometryFromBootSector(sector0, g);
    } else if (haveSector0) {
      found = GeometryFromPartitionTable(sector0, g);
    }
    if (!found) {
      g.heads = 16;
      g.sectorsPerTrack = 63;
    }
    if (g.cylinders == 0) {
      uint64_t cylinderBytes = uint64_t(g.heads) * uint64_t(g.sectorsPerTrack) * kSectorBytes;
      uint64_t cylinders = std::min<uint64_t>(image->size_ / cylinderBytes, 1024);
      g.cylinders = static_cast<int>(std::max<uint64_t>(cylinders, 1));
    }
  }
  image->trackBytes_ = uint64_t(g.sectorsPerTrack) * kSectorBytes;
  return image;
}

HostDiskImage::~HostDiskImage() {
  if (fd_ >= 0) ::close(fd_);
}

bool HostDiskImage::Locate(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                           uint64_t& first) const {
  if (cylinder >= geometry_.cylinders || head >= geometry_.heads || sector < 1 ||
      sector > geometry_.sectorsPerTrack) {
    return false;
  }
  first = (uint64_t(cylinder) * geometry_.heads + head) * geometry_.sectorsPerTrack + sector - 1;
  uint64_t end = first + count;  // one past the last sector
  uint64_t geometrySectors =
      uint64_t(geometry_.cylinders) * geometry_.heads * geometry_.sectorsPerTrack;
  return end <= geometrySectors && end * kSectorBytes <= size_;
}

void HostDiskImage::FreeAligned::operator()(uint8_t* p) const { std::free(p); }

bool HostDiskImage::LoadTrack(uint64_t offset) {
  uint64_t maxTracks = std::max<uint64_t>(1, kMaxReadAheadBytes / trackBytes_);
  uint64_t trackStart = offset / trackBytes_ * trackBytes_;
  // One track at a time until the reads have run on twice in a row; then
  // twice as many tracks with every further miss, up to the limit.
  if (cacheEnd_ > cacheStart_ && trackStart == cacheEnd_) {
    ++sequentialMisses_;
    if (sequentialMisses_ >= 2) readAhead_ = std::min(readAhead_ * 2, maxTracks);
  } else {
    sequentialMisses_ = 0;
    readAhead_ = 1;
  }
  if (!cache_) {
    cacheCapacity_ = maxTracks * trackBytes_ + kPageBytes;
    uint64_t rounded = (cacheCapacity_ + kPageBytes - 1) / kPageBytes * kPageBytes;
    cache_.reset(static_cast<uint8_t*>(std::aligned_alloc(kPageBytes, rounded)));
    if (!cache_) return false;
  }
  uint64_t start = trackStart / kPageBytes * kPageBytes;
  uint64_t end = std::min(size_, trackStart + readAhead_ * trackBytes_);
  cacheStart_ = cacheEnd_ = 0;
  int64_t got = ReadFully(fd_, cache_.get(), end - start, start);
  if (got < 0 && readAhead_ > 1) {  // a bad spot further on: the one track alone
    readAhead_ = 1;
    end = std::min(size_, trackStart + trackBytes_);
    got = ReadFully(fd_, cache_.get(), end - start, start);
  }
  if (got <= 0 || start + static_cast<uint64_t>(got) <= offset) return false;
  cacheStart_ = start;
  cacheEnd_ = start + static_cast<uint64_t>(got);
  return true;
}

uint8_t HostDiskImage::Read(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                            uint8_t* buffer) {
  if (count == 0) return kBiosBadCommand;
  uint64_t first = 0;
  if (!Locate(cylinder, head, sector, count, first)) return kBiosSectorNotFound;
  uint64_t offset = first * kSectorBytes;
  uint64_t remaining = uint64_t{count} * kSectorBytes;
  while (remaining > 0) {
    if (offset < cacheStart_ || offset >= cacheEnd_) {
      if (!LoadTrack(offset)) {
        // The track as a whole is unreadable (a bad spot on a device): the
        // sectors asked for, on their own.
        int64_t got = ReadFully(fd_, buffer, remaining, offset);
        if (got == static_cast<int64_t>(remaining)) return kBiosOk;
        return got < 0 ? kBiosReadError : kBiosSectorNotFound;
      }
    }
    uint64_t take = std::min(remaining, cacheEnd_ - offset);
    std::memcpy(buffer, cache_.get() + (offset - cacheStart_), take);
    buffer += take;
    offset += take;
    remaining -= take;
  }
  return kBiosOk;
}

uint8_t HostDiskImage::Write(uint16_t cylinder, uint8_t head, uint8_t sector, uint8_t count,
                             const uint8_t* buffer) {
  if (count == 0) return kBiosBadCommand;
  uint64_t first = 0;
  if (!Locate(cylinder, head, sector, count, first)) return kBiosSectorNotFound;
  if (readOnly_) return kBiosWriteProtected;
  uint64_t offset = first * kSectorBytes;
  uint64_t bytes = uint64_t{count} * kSectorBytes;
  if (!WriteFully(fd_, buffer, bytes, offset) || ::fdatasync(fd_) != 0) {
    uint8_t status = WriteErrorStatus(errno);
    cacheStart_ = cacheEnd_ = 0;  // what the image now holds there is not known
    return status;
  }
  // Keep the cached copy equal to the image.
  if (offset < cacheEnd_ && offset + bytes > cacheStart_) {
    uint64_t from = std::max(offset, cacheStart_);
    uint64_t to = std::min(offset + bytes, cacheEnd_);
    std::memcpy(cache_.get() + (from - cacheStart_), buffer + (from - offset), to - from);
  }
  return kBiosOk;
}

void HostBiosDisk::Attach(uint8_t drive, std::unique_ptr<HostDiskImage> image) {
  images_[drive] = std::move(image);
}

HostDiskImage* HostBiosDisk::Image(uint8_t drive) {
  auto it = images_.find(drive);
  return it == images_.end() ? nullptr : it->second.get();
}

bool HostBiosDisk::Reset(uint8_t drive) { return Image(drive) != nullptr; }

uint8_t HostBiosDisk::Read(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                           uint8_t count, uint8_t* buffer) {
  HostDiskImage* image = Image(drive);
  if (image == nullptr) return kBiosTimeout;
  return image->Read(cylinder, head, sector, count, buffer);
}

uint8_t HostBiosDisk::Write(uint8_t drive, uint16_t cylinder, uint8_t head, uint8_t sector,
                            uint8_t count, const uint8_t* buffer) {
  HostDiskImage* image = Image(drive);
  if (image == nullptr) return kBiosTimeout;
  return image->Write(cylinder, head, sector, count, buffer);
}

bool HostBiosDisk::GetParameters(uint8_t drive, int32_t& maxCylinder, int32_t& maxHead,
                                 int32_t& sectorsPerTrack) {
  HostDiskImage* image = Image(drive);
  if (image == nullptr) return false;
  const DiskGeometry& g = image->Geometry();
  maxCylinder = g.cylinders - 1;
  maxHead = g.heads - 1;
  sectorsPerTrack = g.sectorsPerTrack;
  return true;
}

}  // namespace pc
