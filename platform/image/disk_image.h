// The image layer: one object per disk image, under everything that reads a
// disk. The BIOS disk service is a cylinder/head/sector view over it and
// each FAT volume of the disk reads its partition through it, so an image
// is opened once and has one cache.
//
// An image has a backing that moves its bytes (a raw file or block device,
// or a block server for the formats of emulators), its real size, and
// durable writes: a successful write is on stable storage when the call
// returns. Reads go through one cache of whole tracks, read ahead in larger
// runs while the access is sequential (or as far as the caller tells it
// reads on) and kept equal to the image across writes. The holes a backing
// reports (a sparse file's, a served image's unallocated blocks) read as
// zeros without a read.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/format/disk_geometry.h"
#include "platform/image/read_ahead.h"

namespace pc {

// The outcome of a transfer on an image.
enum class ImageResult : uint8_t {
  kOk,
  kOutOfRange,      // a byte of it lies past the end of the image
  kReadError,       // the backing refused the read
  kWriteProtected,  // the image is read-only
  kWriteFault,      // the backing refused the write
  kNotDurable,      // the bytes reached the backing, which failed to make them durable
  kTimeout,         // the backing's server gave no answer within its time limit
};

// What moves an image's bytes.
class ImageBacking {
 public:
  virtual ~ImageBacking() = default;
  virtual uint64_t Size() const = 0;
  virtual bool ReadOnly() const = 0;
  // Reads count bytes at offset unless the end of the image comes first;
  // the number read, or -1 on an I/O error.
  virtual int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) = 0;
  // Writes count bytes at offset and puts them on stable storage.
  virtual ImageResult WriteDurably(uint64_t offset, const uint8_t* data, uint64_t count) = 0;
  // The largest run worth reading ahead at once; 0 for the image layer's
  // own choice. A backing whose every read is a round trip to a server
  // wants larger runs than a file in the page cache.
  virtual uint64_t ReadAheadBytes() const { return 0; }
  // A read that does not wait, where the backing can make one: StartRead
  // begins reading count bytes at offset into out, which stays untouched by
  // the caller until the read is finished, and gives its ticket; -1 when
  // the backing cannot (nothing was begun). FinishRead waits for the read
  // of a ticket and gives the number of bytes read, or -1 when it failed or
  // the server gave no answer within its time limit (TimedOut then says
  // so, as after ReadAt). Each ticket is finished once; a backing destroyed
  // first drops the reads still on their way and writes nothing into their
  // buffers after.
  virtual int64_t StartRead(uint64_t /*offset*/, uint8_t* /*out*/, uint64_t /*count*/) {
    return -1;
  }
  virtual int64_t FinishRead(int64_t /*ticket*/) { return -1; }
  // Whether the bytes at offset lie in a hole (they read as zeros and
  // nothing stores them), and where that stretch of hole or data ends (at
  // most the size). The default: the whole image is data.
  virtual bool Hole(uint64_t /*offset*/, uint64_t& end) {
    end = Size();
    return false;
  }
  // Why the last transfer failed, in the words of the system or the server
  // behind the backing; empty when it has none to give.
  virtual std::string LastError() const { return std::string(); }
  // True once the server behind the backing gave no answer within its time
  // limit: every transfer since has failed.
  virtual bool TimedOut() const { return false; }
  // Where a backing tells, once, that its server stopped answering.
  virtual void SetNotice(std::function<void(const std::string&)> notice) { (void)notice; }
};

// A write to an image that failed: where it began, why, and the backing's
// own words for it.
struct ImageWriteFailure {
  uint64_t offset = 0;
  ImageResult result = ImageResult::kWriteFault;
  std::string reason;
};

class DiskImage {
 public:
  // name is what messages call the image (its path or address).
  DiskImage(std::unique_ptr<ImageBacking> backing, std::string name);
  ~DiskImage();
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;

  // Ends the image: its backing is closed (a server child ends), and every
  // later transfer fails. For the end of the run.
  void Close();

  const std::string& Name() const { return name_; }
  uint64_t Size() const { return size_; }
  bool ReadOnly() const { return !backing_ || backing_->ReadOnly(); }
  // The disk's geometry as the image format records it (a VHD footer);
  // cylinders 0 when the format records none.
  const DiskGeometry& FormatGeometry() const { return formatGeometry_; }
  void SetFormatGeometry(const DiskGeometry& geometry) { formatGeometry_ = geometry; }
  // QEMU's name of the emulator format the image is in ("qcow2", "vpc",
  // ...); empty when its backing holds the disk's bytes as they are (a raw
  // file or device, a disk an NBD server serves).
  const std::string& Format() const { return format_; }
  void SetFormat(std::string format) { format_ = std::move(format); }
  // The host files the image is made of: the image file first, then the
  // files it reads through (a backing chain). Empty for a served disk.
  const std::vector<std::string>& HostFiles() const { return hostFiles_; }
  void SetHostFiles(std::vector<std::string> files) { hostFiles_ = std::move(files); }

  // Why an image that could have been written opened read-only (in use by
  // another program, say); empty otherwise.
  const std::string& ReadOnlyReason() const { return readOnlyReason_; }
  void SetReadOnlyReason(std::string reason) { readOnlyReason_ = std::move(reason); }
  // The last write that failed; none while every write succeeded.
  const std::optional<ImageWriteFailure>& LastWriteFailure() const { return lastWriteFailure_; }
  // Where the backing tells that its server stopped answering.
  void SetNotice(std::function<void(const std::string&)> notice);

  // The cache's unit: one track of the disk's geometry (63 sectors until a
  // BIOS view sets it).
  void SetTrackBytes(uint64_t bytes);

  // readsOnTo, when past offset, tells that the caller goes on reading in
  // order up to that byte (the rest of a file's contiguous clusters): a
  // miss then reads ahead to it at once, up to the longest run, without
  // waiting for the access to prove sequential. Misses that begin just past
  // the byte last told, twice in a row (the files of a pass over files
  // stored one after the other), read ahead the longest run too; an untold
  // read elsewhere reads its track.
  ImageResult Read(uint64_t offset, uint8_t* out, uint64_t count, uint64_t readsOnTo = 0);
  // True when all count bytes at offset were read.
  bool ReadAt(uint64_t offset, uint8_t* out, uint64_t count, uint64_t readsOnTo = 0) {
    return Read(offset, out, count, readsOnTo) == ImageResult::kOk;
  }
  // The count bytes at offset as the cache holds them, loaded if need be;
  // valid until the next call on the image. Null when they do not fit the
  // cache at once or cannot be read (Read then tells why).
  const uint8_t* View(uint64_t offset, uint64_t count);
  // Starts reading count bytes at offset into the cache without waiting for
  // them, where the backing can; a later Read or View of them takes them
  // from there. Does nothing for bytes the cache holds, or a read under way
  // holds, all of, nor while the reads go on in order (a sequential pass
  // reads ahead then).
  void Prefetch(uint64_t offset, uint64_t count);
  // True when the count bytes at offset (at least one) lie in a hole the
  // backing reported: they read as zeros, without a read.
  bool Zeros(uint64_t offset, uint64_t count);
  ImageResult Write(uint64_t offset, const uint8_t* data, uint64_t count);

 private:
  bool InRange(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  // Reads the track that holds the byte at offset (and, while the access
  // runs on, the tracks after it; at least those up to the byte before
  // through, as far as the cache holds; up to readsOnTo when that is past
  // offset) into the cache with one backing read.
  bool LoadTrack(uint64_t offset, uint64_t through, uint64_t readsOnTo);
  // Allocates the cache (and sets its capacity) on first use.
  bool EnsureCache(uint64_t limit, uint64_t maxTracks);
  // True when offset lies in a hole; end is where the hole or the data
  // there ends. What the backing said last is kept, so a pass over one
  // stretch asks once.
  bool HoleAt(uint64_t offset, uint64_t& end);
  // The longest run read at once, and that many bytes in whole tracks.
  uint64_t LongestRun() const;
  uint64_t LongestRunTracks() const { return std::max<uint64_t>(1, LongestRun() / trackBytes_); }

  // The runs read without waiting: each into a buffer of its own, as large
  // as the cache's, which becomes the cache's when a load finds its bytes
  // there (the cache's buffer then takes its place).
  struct Prefetched {
    ReadWindow window;
    uint64_t start = 0, end = 0;  // the bytes asked for
    int64_t ticket = -1;          // the backing's; -1: the slot is free
    uint64_t order = 0;           // when it was started: the oldest gives way
    bool pass = false;            // started by a sequential pass for its next run
  };
  // Begins reading [offset, end) without waiting: from the page of the
  // first byte of data (the holes before it are not read), up to a hole,
  // as much as the cache holds at once; the oldest run gives way when every
  // slot is taken. The run begun, or null when nothing was.
  const Prefetched* StartPrefetch(uint64_t offset, uint64_t end, bool pass);
  // The run read without waiting that holds the byte at offset, or null.
  Prefetched* PrefetchedAt(uint64_t offset);
  // Waits for a prefetched run and frees its slot: its bytes, or -1.
  int64_t Finish(Prefetched& run);
  // Loads the cache from the prefetched run that holds [offset, through)
  // once it has come: false (its slot freed) when none does or it failed,
  // and the load then reads as without it. pass tells whether the run came
  // as a sequential pass's next.
  bool LoadPrefetched(uint64_t offset, uint64_t through, bool& pass);
  // Every prefetched run that holds a byte of [offset, end), dropped.
  void DropPrefetched(uint64_t offset, uint64_t end);

  std::unique_ptr<ImageBacking> backing_;
  std::string name_;
  uint64_t size_ = 0;
  DiskGeometry formatGeometry_;
  std::string format_;
  std::vector<std::string> hostFiles_;
  std::string readOnlyReason_;
  std::optional<ImageWriteFailure> lastWriteFailure_;
  uint64_t trackBytes_ = 63 * 512;
  // The cache: the bytes of the track or the run of tracks read last.
  ReadWindow cache_;
  ReadAheadLength readAhead_{1, 2};  // tracks
  uint64_t toldEnd_ = 0;             // where the last load's caller said it reads on to; 0: untold
  int filesInOrder_ = 0;             // misses in a row that began just past the end told before
  uint64_t lastLoadEnd_ = UINT64_MAX;  // where the cache's last load ended
  int loadsInOrder_ = 0;               // loads in a row that began where the one before ended
  static constexpr size_t kPrefetchedRuns = 4;
  std::array<Prefetched, kPrefetchedRuns> prefetched_;
  uint64_t prefetchOrder_ = 0;
  bool prefetchable_ = true;  // until the backing could not start a read that does not wait
  // The last hole and the last stretch of data the backing described, as
  // [start, end); and what views of a hole point to.
  struct Stretch {
    uint64_t start = 0;
    uint64_t end = 0;
    bool Holds(uint64_t offset) const { return offset >= start && offset < end; }
  };
  Stretch hole_;
  Stretch data_;
  HeapBytes zeros_;
};

}  // namespace pc
