#include "platform/image/disk_image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

// Largest run read ahead at once while the access is sequential.
constexpr uint64_t kMaxReadAheadBytes = 128 * 1024;
constexpr uint64_t kPageBytes = ReadWindow::kPageBytes;
// How far past the end of a run a caller announced its next read may begin
// and still count as going on: the largest FAT cluster, whose unused end a
// file leaves between itself and the next.
constexpr uint64_t kNearBytes = 64 * 1024;
// How much shorter than the longest run a load may be and still be one:
// the runs of an untold pass end at a track's end.
constexpr uint64_t kLongestRunSlack = 64 * 1024;
// How many runs a sequential pass keeps on their way ahead of the one it
// reads. More than one made the full scan of a served image slower: the
// runs read ahead leave the processor's caches before they are used.
constexpr int kPassRunsAhead = 1;

}  // namespace

DiskImage::DiskImage(std::unique_ptr<ImageBacking> backing, std::string name)
    : backing_(std::move(backing)), name_(std::move(name)), size_(backing_->Size()) {}

// The backing goes first: it drops the reads still on their way into the
// prefetched runs' buffers.
DiskImage::~DiskImage() { backing_.reset(); }

void DiskImage::Close() {
  backing_.reset();
  cache_.Clear();
  for (Prefetched& run : prefetched_) {
    run.ticket = -1;
    run.window.Release();
  }
}

void DiskImage::SetNotice(std::function<void(const std::string&)> notice) {
  if (backing_) backing_->SetNotice(std::move(notice));
}

void DiskImage::SetTrackBytes(uint64_t bytes) {
  if (bytes == 0 || bytes == trackBytes_) return;
  trackBytes_ = bytes;
  DropPrefetched(0, UINT64_MAX);
  for (Prefetched& run : prefetched_) run.window.Release();
  cache_.Release();  // its capacity follows the track length, and so do theirs
  zeros_.reset();
  toldEnd_ = 0;
  filesInOrder_ = 0;
  readAhead_.Restart(1);
  lastLoadEnd_ = UINT64_MAX;
  loadsInOrder_ = 0;
}

uint64_t DiskImage::LongestRun() const {
  return backing_->ReadAheadBytes() > 0 ? backing_->ReadAheadBytes() : kMaxReadAheadBytes;
}

bool DiskImage::EnsureCache(uint64_t limit, uint64_t maxTracks) {
  // Room for the longest run and a page at either end of it.
  return cache_.Reserve(std::max(maxTracks * trackBytes_, limit) + 2 * kPageBytes);
}

bool DiskImage::HoleAt(uint64_t offset, uint64_t& end) {
  if (hole_.Holds(offset)) {
    end = hole_.end;
    return true;
  }
  if (!data_.Holds(offset)) {
    uint64_t stretchEnd = size_;
    bool hole = backing_->Hole(offset, stretchEnd);
    (hole ? hole_ : data_) = Stretch{offset, std::min(std::max(stretchEnd, offset + 1), size_)};
    if (hole) {
      end = hole_.end;
      return true;
    }
  }
  end = data_.end;
  return false;
}

bool DiskImage::LoadTrack(uint64_t offset, uint64_t through, uint64_t readsOnTo) {
  const uint64_t limit = LongestRun();
  const uint64_t maxTracks = LongestRunTracks();
  uint64_t trackStart = offset / trackBytes_ * trackBytes_;
  // One track at a time until the reads have run on twice in a row; then
  // twice as many tracks with every further miss, up to the limit.
  readAhead_.Next(cache_.EndsAt(trackStart), maxTracks);
  if (!EnsureCache(limit, maxTracks)) return false;
  // A run starts at the page of its track's start and ends at a track's
  // end, so that the next run of a sequential pass begins where it ended.
  // A caller that tells how far it reads on gets that much at once, from
  // the page of the byte asked for (the bytes before it are not wanted) to
  // a page boundary of the image file: a file's runs are then whole pages,
  // none read twice, as a plain sequential reader's are.
  // A miss that begins just past the end a reader told is the next file of
  // a pass over files laid out one after the other. From the second such
  // file in a row on, it reads on as far as the longest run: files read in
  // another order than they are stored would leave that unused.
  const bool nextFile = toldEnd_ > 0 && offset >= toldEnd_ && offset - toldEnd_ < kNearBytes;
  filesInOrder_ = nextFile ? filesInOrder_ + 1 : 0;
  if (filesInOrder_ >= 2) readsOnTo = std::max(readsOnTo, std::min(size_, offset + limit));
  const bool told = readsOnTo > offset;
  toldEnd_ = told ? readsOnTo : 0;
  uint64_t start = (told ? offset : trackStart) / kPageBytes * kPageBytes;
  uint64_t end = std::max(
      told ? std::min(readsOnTo, start + limit) : trackStart + readAhead_.Length() * trackBytes_,
      (through + trackBytes_ - 1) / trackBytes_ * trackBytes_);
  if (told) end = (end + kPageBytes - 1) / kPageBytes * kPageBytes;
  end = std::min(
      {size_, end, told ? start + cache_.Capacity() : trackStart + maxTracks * trackBytes_});
  // A run stops where a hole begins (unless the bytes asked for reach into
  // it): the hole's bytes are served as zeros.
  uint64_t dataEnd = size_;
  if (!HoleAt(offset, dataEnd)) end = std::max(std::min(end, dataEnd), std::min(through, end));
  // Nor does it begin inside the hole before the data asked for.
  if (hole_.Holds(start) && hole_.end <= offset) start = hole_.end / kPageBytes * kPageBytes;
  cache_.Clear();
  bool pass = false;
  if (!LoadPrefetched(offset, through, pass)) {
    int64_t got = backing_->ReadAt(start, cache_.Buffer(), end - start);
    if (got < 0 && (readAhead_.Length() > 1 || told)) {  // a bad spot further on: the track alone
      readAhead_.Shorten();
      end = std::min(size_, trackStart + trackBytes_);
      got = backing_->ReadAt(start, cache_.Buffer(), end - start);
    }
    if (got <= 0 || start + static_cast<uint64_t>(got) <= offset) return false;
    cache_.Filled(start, static_cast<uint64_t>(got));
  }
  // Two long loads in a row, each begun where the one before ended (or
  // found read ahead by the pass), make a sequential pass: the next runs
  // are read while the caller works on this one. They start as the loads
  // of this pass would: at the page of the next track (a caller that told
  // how far it reads on: of the next byte), past a hole.
  const uint64_t loadStart = cache_.Start();
  const bool goesOn =
      pass || (loadStart <= lastLoadEnd_ && loadStart >= lastLoadEnd_ / kPageBytes * kPageBytes);
  loadsInOrder_ = goesOn ? std::min(loadsInOrder_ + 1, 2) : 0;
  lastLoadEnd_ = cache_.End();
  if (loadsInOrder_ >= 2 && prefetchable_ &&
      (pass || cache_.End() - loadStart + kLongestRunSlack >= limit)) {
    uint64_t next = cache_.End();
    for (int i = 0; i < kPassRunsAhead && next < size_; ++i) {
      if (const Prefetched* run = PrefetchedAt(next)) {
        next = run->end;
        continue;
      }
      uint64_t stretchEnd = size_;
      if (HoleAt(next, stretchEnd)) next = stretchEnd;
      const uint64_t from = told ? next : next / trackBytes_ * trackBytes_;
      const uint64_t to =
          told ? from / kPageBytes * kPageBytes + limit : from + limit / trackBytes_ * trackBytes_;
      const Prefetched* started = StartPrefetch(from, to, true);
      if (started == nullptr) break;
      next = started->end;
    }
  }
  return true;
}

DiskImage::Prefetched* DiskImage::PrefetchedAt(uint64_t offset) {
  // Of runs that overlap there, the one that begins last: the other one is
  // for the bytes before.
  Prefetched* found = nullptr;
  for (Prefetched& run : prefetched_) {
    if (run.ticket >= 0 && offset >= run.start && offset < run.end &&
        (found == nullptr || run.start > found->start))
      found = &run;
  }
  return found;
}

int64_t DiskImage::Finish(Prefetched& run) {
  const int64_t got = backing_ ? backing_->FinishRead(run.ticket) : -1;
  run.ticket = -1;
  return got;
}

bool DiskImage::LoadPrefetched(uint64_t offset, uint64_t through, bool& pass) {
  Prefetched* run = PrefetchedAt(offset);
  if (run == nullptr) return false;
  const uint64_t start = run->start;
  pass = run->pass;
  const int64_t got = Finish(*run);
  if (got <= 0 || start + static_cast<uint64_t>(got) < std::max(through, offset + 1)) return false;
  std::swap(cache_, run->window);
  run->window.Clear();
  cache_.Filled(start, static_cast<uint64_t>(got));
  return true;
}

void DiskImage::DropPrefetched(uint64_t offset, uint64_t end) {
  for (Prefetched& run : prefetched_) {
    if (run.ticket >= 0 && run.start < end && offset < run.end) Finish(run);
  }
}

const DiskImage::Prefetched* DiskImage::StartPrefetch(uint64_t offset, uint64_t end, bool pass) {
  end = std::min(end, size_);
  uint64_t stretchEnd = size_;
  if (offset < end && HoleAt(offset, stretchEnd)) offset = stretchEnd;
  if (offset >= end || HoleAt(offset, stretchEnd)) return nullptr;
  end = std::min(end, stretchEnd);
  if (!EnsureCache(LongestRun(), LongestRunTracks())) return nullptr;
  const uint64_t start = offset / kPageBytes * kPageBytes;
  // A run the caller asked for ends at a page boundary of the image file,
  // as its loads do; a pass's ends at a track's end, where its next begins.
  if (!pass) end = std::min(size_, (end + kPageBytes - 1) / kPageBytes * kPageBytes);
  end = std::min(end, start + cache_.Capacity());
  size_t slot = prefetched_.size();
  for (size_t i = 0; i < prefetched_.size(); ++i) {
    if (prefetched_[i].ticket < 0) {
      slot = i;
      break;
    }
    if (slot == prefetched_.size() || prefetched_[i].order < prefetched_[slot].order) slot = i;
  }
  Prefetched& run = prefetched_[slot];
  if (run.ticket >= 0) Finish(run);  // every slot taken: the oldest gives way
  if (!run.window.Reserve(cache_.Capacity())) return nullptr;
  const int64_t ticket = backing_->StartRead(start, run.window.Buffer(), end - start);
  if (ticket < 0) {
    prefetchable_ = false;  // the backing cannot read without waiting, or no longer
    return nullptr;
  }
  run.start = start;
  run.end = end;
  run.ticket = ticket;
  run.order = ++prefetchOrder_;
  run.pass = pass;
  return &run;
}

void DiskImage::Prefetch(uint64_t offset, uint64_t count) {
  if (!backing_ || !prefetchable_ || offset >= size_ || count == 0) return;
  const uint64_t end = offset + std::min(count, size_ - offset);
  // Files read in the order they are stored, or loads that go on one from
  // the other, are or become a sequential pass, which reads ahead of its
  // reader in longer runs; what the cache or a run on its way holds all of
  // is not asked for again. Holding some of it is no reason to ask for
  // less: the cache moves on with the next load and a run goes when its own
  // bytes are read, so that the rest would then be read again, waiting (the
  // first page of a file is often the last of the file stored before it).
  if (filesInOrder_ > 0 || loadsInOrder_ > 0 || cache_.HoldsAll(offset, end - offset)) return;
  for (const Prefetched& run : prefetched_) {
    if (run.ticket >= 0 && (run.pass || (offset >= run.start && end <= run.end))) return;
  }
  StartPrefetch(offset, end, false);
}

ImageResult DiskImage::Read(uint64_t offset, uint8_t* out, uint64_t count, uint64_t readsOnTo) {
  if (!InRange(offset, count)) return ImageResult::kOutOfRange;
  if (!backing_) return ImageResult::kReadError;
  while (count > 0) {
    if (!cache_.Holds(offset)) {
      uint64_t stretchEnd = 0;
      if (HoleAt(offset, stretchEnd)) {
        uint64_t take = std::min(count, stretchEnd - offset);
        std::memset(out, 0, take);
        out += take;
        offset += take;
        count -= take;
        continue;
      }
      if (!LoadTrack(offset, offset + 1, readsOnTo)) {
        // The track as a whole is unreadable (a bad spot on a device): the
        // bytes asked for, on their own.
        int64_t got = backing_->ReadAt(offset, out, count);
        if (got == static_cast<int64_t>(count)) return ImageResult::kOk;
        if (got >= 0) return ImageResult::kOutOfRange;
        return backing_->TimedOut() ? ImageResult::kTimeout : ImageResult::kReadError;
      }
    }
    const uint64_t take = cache_.CopyOut(offset, out, count);
    out += take;
    offset += take;
    count -= take;
  }
  return ImageResult::kOk;
}

const uint8_t* DiskImage::View(uint64_t offset, uint64_t count) {
  if (!InRange(offset, count) || !backing_) return nullptr;
  if (cache_.HoldsAll(offset, count)) return cache_.At(offset);
  if (Zeros(offset, count)) {
    if (!EnsureCache(LongestRun(), LongestRunTracks()) || count > cache_.Capacity()) return nullptr;
    if (!zeros_) zeros_.reset(static_cast<uint8_t*>(std::calloc(1, cache_.Capacity())));
    return zeros_.get();
  }
  if (!LoadTrack(offset, offset + count, 0) || offset + count > cache_.End()) return nullptr;
  return cache_.At(offset);
}

bool DiskImage::Zeros(uint64_t offset, uint64_t count) {
  if (count == 0 || !InRange(offset, count) || !backing_) return false;
  uint64_t stretchEnd = 0;
  return HoleAt(offset, stretchEnd) && offset + count <= stretchEnd;
}

ImageResult DiskImage::Write(uint64_t offset, const uint8_t* data, uint64_t count) {
  if (!InRange(offset, count)) return ImageResult::kOutOfRange;
  if (ReadOnly()) {
    lastWriteFailure_ = ImageWriteFailure{offset, ImageResult::kWriteProtected, std::string()};
    return ImageResult::kWriteProtected;
  }
  // A run on its way may hold the bytes as they were: it is waited for
  // and dropped before the write goes out.
  DropPrefetched(offset, offset + count);
  ImageResult result = backing_->WriteDurably(offset, data, count);
  hole_ = data_ = Stretch{};  // a write may fill a hole
  if (result != ImageResult::kOk) {
    cache_.Clear();  // what the image now holds there is not known
    lastWriteFailure_ = ImageWriteFailure{offset, result, backing_->LastError()};
    return result;
  }
  cache_.CopyIn(offset, data, count);  // the cached copy stays equal to the image
  return ImageResult::kOk;
}

}  // namespace pc
