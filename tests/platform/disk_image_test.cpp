#include "platform/image/disk_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/memory_image.h"
#include "platform/volume/fat_volume.h"
#include "tests/temp_folder.h"

namespace pc {
namespace {

std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

TEST(DiskImage, ViewsHandOutTheCachedBytesAndFollowWrites) {
  const std::vector<uint8_t> bytes = Counting(3 << 20);
  auto image = MemoryDiskImage(bytes);
  image->SetTrackBytes(17 * 512);
  // A view anywhere, also one across a track border, shows the image's bytes.
  for (uint64_t offset : {uint64_t{0}, uint64_t{17 * 512 - 100}, uint64_t{2 << 20}}) {
    const uint8_t* v = image->View(offset, 4096);
    ASSERT_NE(v, nullptr) << offset;
    EXPECT_TRUE(std::equal(v, v + 4096, bytes.begin() + static_cast<long>(offset))) << offset;
  }
  // A write shows in the next view of the same place.
  const std::vector<uint8_t> patch(512, 0xA5);
  ASSERT_EQ(image->Write(2 << 20, patch.data(), patch.size()), ImageResult::kOk);
  const uint8_t* v = image->View(2 << 20, 512);
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(std::equal(patch.begin(), patch.end(), v));
  // Nothing past the end; nothing larger than the cache at once (Read serves that).
  EXPECT_EQ(image->View(bytes.size() - 10, 11), nullptr);
  EXPECT_EQ(image->View(0, 2 << 20), nullptr);
  std::vector<uint8_t> all(bytes.size());
  ASSERT_EQ(image->Read(0, all.data(), all.size()), ImageResult::kOk);
  EXPECT_TRUE(std::equal(all.begin(), all.begin() + (2 << 20), bytes.begin()));
  EXPECT_EQ(image->Read(bytes.size() - 10, all.data(), 11), ImageResult::kOutOfRange);
}

// A backing over bytes in memory that records the runs read from it.
class RecordingBacking : public ImageBacking {
 public:
  RecordingBacking(const std::vector<uint8_t>& bytes,
                   std::vector<std::pair<uint64_t, uint64_t>>& runs)
      : bytes_(bytes), runs_(runs) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadOnly() const override { return true; }
  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    runs_.emplace_back(offset, count);
    if (offset >= bytes_.size()) return 0;
    const uint64_t n = std::min<uint64_t>(count, bytes_.size() - offset);
    std::memcpy(out, bytes_.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  ImageResult WriteDurably(uint64_t, const uint8_t*, uint64_t) override {
    return ImageResult::kWriteProtected;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  std::vector<std::pair<uint64_t, uint64_t>>& runs_;
};

// Reads of every size across run and track borders, told how far they read
// on or not, give the image's bytes; a sequential pass from an odd offset
// (a partition at sector 63) told how far it reads on reads each page of
// the image file once, in runs that start and end at page boundaries.
TEST(DiskImage, ReadsAcrossRunsAreExactAndReadPagesOnce) {
  const std::vector<uint8_t> bytes = Counting((4 << 20) + 4096 + 1536);
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  DiskImage image(std::make_unique<RecordingBacking>(bytes, runs), "recording");
  image.SetTrackBytes(63 * 512);

  std::mt19937 random(13);
  std::vector<uint8_t> out(300000);
  for (int i = 0; i < 2000; ++i) {
    const uint64_t count = 1 + random() % (i % 10 == 0 ? out.size() : 20000);
    const uint64_t offset = random() % (bytes.size() - count + 1);
    const uint64_t on = i % 3 == 0 ? 0 : offset + random() % (bytes.size() - offset + 1);
    ASSERT_EQ(image.Read(offset, out.data(), count, on), ImageResult::kOk) << offset;
    ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(count),
                           bytes.begin() + static_cast<long>(offset)))
        << offset << " " << count << " " << on;
  }

  // Untold, the runs are whole tracks: only the told pass is checked for pages.
  for (bool told : {false, true}) {
    image.SetTrackBytes(17 * 512);  // a cache that starts empty
    image.SetTrackBytes(63 * 512);
    runs.clear();
    const uint64_t first = 63 * 512;
    for (uint64_t at = first; at < bytes.size(); at += 8192) {
      const uint64_t count = std::min<uint64_t>(8192, bytes.size() - at);
      ASSERT_EQ(image.Read(at, out.data(), count, told ? bytes.size() : 0), ImageResult::kOk);
      ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(count),
                             bytes.begin() + static_cast<long>(at)))
          << at;
    }
    if (!told) continue;
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().first, first / 4096 * 4096);
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].first % 4096, 0u) << i;
      EXPECT_LE(runs[i].second, 128u * 1024 + 4096) << i;
      if (i + 1 < runs.size()) {
        EXPECT_EQ(runs[i].second % 4096, 0u) << i;
        EXPECT_EQ(runs[i].first + runs[i].second, runs[i + 1].first) << i;
      }
    }
    EXPECT_GE(runs.back().first + runs.back().second, bytes.size());
  }
}

// A recording backing whose bytes [holeStart, holeEnd) are a hole, as a
// sparse file's unwritten stretch.
class HoleyBacking : public RecordingBacking {
 public:
  HoleyBacking(const std::vector<uint8_t>& bytes, std::vector<std::pair<uint64_t, uint64_t>>& runs,
               uint64_t holeStart, uint64_t holeEnd, int& holeQuestions)
      : RecordingBacking(bytes, runs),
        holeStart_(holeStart),
        holeEnd_(holeEnd),
        questions_(holeQuestions) {}
  bool Hole(uint64_t offset, uint64_t& end) override {
    ++questions_;
    if (offset < holeStart_) {
      end = holeStart_;
      return false;
    }
    end = offset < holeEnd_ ? holeEnd_ : Size();
    return offset < holeEnd_;
  }

 private:
  uint64_t holeStart_, holeEnd_;
  int& questions_;
};

// Reads and views of a hole give zeros and read nothing from the backing;
// the data around it reads as before, and a pass asks about each stretch
// once, not once a read.
TEST(DiskImage, HolesReadAsZerosWithoutAReadOfTheBacking) {
  std::vector<uint8_t> bytes = Counting(4 << 20);
  const uint64_t holeStart = (1 << 20) + 4096, holeEnd = 3 << 20;
  std::fill(bytes.begin() + holeStart, bytes.begin() + holeEnd, 0);
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  int questions = 0;
  DiskImage image(std::make_unique<HoleyBacking>(bytes, runs, holeStart, holeEnd, questions),
                  "holey");
  image.SetTrackBytes(63 * 512);
  std::vector<uint8_t> out(bytes.size());
  for (uint64_t at = 0; at < bytes.size(); at += 512) {
    ASSERT_EQ(image.Read(at, out.data() + at, 512), ImageResult::kOk) << at;
  }
  EXPECT_EQ(out, bytes);
  for (const auto& [offset, count] : runs) {
    EXPECT_TRUE(offset + count <= holeStart || offset >= holeEnd) << offset << " " << count;
  }
  EXPECT_LE(questions, 4);
  // A view inside the hole is zeros without a read; one that starts in the
  // data and reaches into the hole shows the image's bytes.
  runs.clear();
  const uint8_t* zeros = image.View(2 << 20, 63 * 512);
  ASSERT_NE(zeros, nullptr);
  EXPECT_TRUE(std::all_of(zeros, zeros + 63 * 512, [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(runs.empty());
  const uint8_t* across = image.View(holeStart - 1024, 4096);
  ASSERT_NE(across, nullptr);
  EXPECT_TRUE(std::equal(across, across + 4096, bytes.begin() + holeStart - 1024));
  // Known zeros, without a read: all the bytes asked of in the hole, and
  // none past the image.
  runs.clear();
  struct Zeros {
    uint64_t offset, count;
    bool zeros;
  };
  for (const Zeros& z : {Zeros{2 << 20, 63 * 512, true}, Zeros{holeStart, 512, true},
                         Zeros{holeEnd - 512, 512, true}, Zeros{holeEnd - 512, 1024, false},
                         Zeros{holeStart - 512, 1024, false}, Zeros{holeEnd, 512, false},
                         Zeros{2 << 20, 0, false}, Zeros{bytes.size(), 512, false}}) {
    EXPECT_EQ(image.Zeros(z.offset, z.count), z.zeros) << z.offset << " " << z.count;
  }
  EXPECT_TRUE(runs.empty());
}

// A recording backing that reads ahead as far at once as a served image's.
class ServedBacking : public RecordingBacking {
 public:
  using RecordingBacking::RecordingBacking;
  uint64_t ReadAheadBytes() const override { return 4 << 20; }
};

// Three files stored one after the other on a FAT16 volume (as mcopy
// copies them): read whole in 8 KB blocks, in the order they are stored or
// another, the image reads at most once a file, and out of order no more
// than the files' own pages; read at their ends only (the first and the
// last 4 KB of each), each read is of at most one track (from the page it
// begins in).
TEST(DiskImage, FatFilesReadWholeInARunEachAndTheirEndsAlone) {
  const test_support::TempFolder folder;
  const std::string path = folder.Path("fat16.img");
  std::mt19937 random(5);
  std::vector<std::vector<uint8_t>> files;
  std::string names;
  for (size_t size : {100000u, 70000u, 150000u}) {
    files.emplace_back(size);
    for (uint8_t& b : files.back()) b = static_cast<uint8_t>(random());
    names += " " + folder.Write("F" + std::to_string(files.size()) + ".EXE", files.back());
  }
  ASSERT_EQ(std::system(("mkfs.fat -C -F 16 -s 4 " + path + " 16384 >/dev/null && " +
                         "MTOOLS_SKIP_CHECK=1 mcopy -i " + path + names + " ::/")
                            .c_str()),
            0);
  const std::vector<uint8_t> bytes = test_support::Contents(path);

  const uint64_t kTrack = 63 * 512;
  struct Case {
    const char* what;
    bool whole;
    std::vector<size_t> order;
  };
  for (const Case& c : {Case{"whole files, as stored", true, {0, 1, 2}},
                        Case{"whole files, another order", true, {2, 0, 1}},
                        Case{"their ends", false, {0, 1, 2}}}) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    auto image =
        std::make_shared<DiskImage>(std::make_unique<ServedBacking>(bytes, runs), "served");
    std::string error;
    auto volume = FatVolume::Open(image, 0, bytes.size(), true, error);
    ASSERT_TRUE(volume) << error;
    std::vector<DirEntry> entries;
    ASSERT_EQ(volume->List("\\", entries), 0);
    runs.clear();
    uint64_t pages = 0;  // the files' own pages, one more at either end
    for (size_t i : c.order) {
      std::unique_ptr<DriveFile> file;
      ASSERT_EQ(volume->Open("\\F" + std::to_string(i + 1) + ".EXE", OpenMode::Read, file), 0);
      const std::vector<uint8_t>& want = files[i];
      pages += (want.size() + 4095) / 4096 + 2;
      std::vector<uint8_t> got;
      uint8_t block[8192];
      uint32_t done = 0;
      if (c.whole) {
        do {
          ASSERT_EQ(file->Read(block, sizeof block, done), 0);
          got.insert(got.end(), block, block + done);
        } while (done == sizeof block);
        EXPECT_EQ(got, want) << i;
      } else {
        ASSERT_EQ(file->Read(block, 4096, done), 0);
        ASSERT_EQ(file->Seek(static_cast<uint32_t>(want.size() - 4096)), 0);
        ASSERT_EQ(file->Read(block + 4096, 4096, done), 0);
        EXPECT_TRUE(std::equal(block, block + 4096, want.begin())) << i;
        EXPECT_TRUE(std::equal(block + 4096, block + 8192, want.end() - 4096)) << i;
      }
    }
    uint64_t read = 0;
    for (const auto& [offset, count] : runs) read += count;
    if (c.whole) {
      EXPECT_LE(runs.size(), files.size());
      if (c.order != std::vector<size_t>{0, 1, 2}) {
        EXPECT_LE(read, pages * 4096);
      }
    } else {
      EXPECT_LE(runs.size(), 2 * files.size());
      for (const auto& [offset, count] : runs) EXPECT_LE(count, kTrack + 4096) << offset;
    }
  }
}

// A served image's backing over bytes in memory whose reads can also be
// started without waiting. It records what moves: "read O+N" for a read
// waited for, "start O+N" and "finish O" for a read that does not wait
// (whose bytes land only when it is finished), "write O+N". Reads that
// touch a failing stretch fail (one started then, when it is finished). Holes are as HoleyBacking's
// (none unless given).
class AsyncBacking : public ImageBacking {
 public:
  AsyncBacking(std::vector<uint8_t>& bytes, std::vector<std::string>& log)
      : bytes_(bytes), log_(log) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadOnly() const override { return false; }
  uint64_t ReadAheadBytes() const override { return 4 << 20; }
  void Fail(uint64_t start, uint64_t end) { failing_ = {start, end}; }
  void SetHole(uint64_t start, uint64_t end) { hole_ = {start, end}; }
  size_t MostInFlight() const { return mostInFlight_; }
  size_t InFlight() const {
    return static_cast<size_t>(
        std::count_if(started_.begin(), started_.end(), [](const Started& s) { return !s.done; }));
  }

  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    log_.push_back("read " + std::to_string(offset) + "+" + std::to_string(count));
    return Copy(offset, out, count);
  }
  int64_t StartRead(uint64_t offset, uint8_t* out, uint64_t count) override {
    log_.push_back("start " + std::to_string(offset) + "+" + std::to_string(count));
    started_.push_back({offset, out, count, false, Fails(offset, count)});
    mostInFlight_ = std::max(mostInFlight_, InFlight());
    return static_cast<int64_t>(started_.size() - 1);
  }
  int64_t FinishRead(int64_t ticket) override {
    Started& s = started_.at(static_cast<size_t>(ticket));
    EXPECT_FALSE(s.done) << "finished twice: " << s.offset;
    s.done = true;
    log_.push_back("finish " + std::to_string(s.offset));
    return s.fails ? -1 : Copy(s.offset, s.out, s.count);
  }
  bool Hole(uint64_t offset, uint64_t& end) override {
    if (offset < hole_.first) {
      end = hole_.first;
      return false;
    }
    end = offset < hole_.second ? hole_.second : Size();
    return offset < hole_.second;
  }
  ImageResult WriteDurably(uint64_t offset, const uint8_t* data, uint64_t count) override {
    log_.push_back("write " + std::to_string(offset) + "+" + std::to_string(count));
    std::memcpy(bytes_.data() + offset, data, count);
    return ImageResult::kOk;
  }

 private:
  struct Started {
    uint64_t offset;
    uint8_t* out;
    uint64_t count;
    bool done;
    bool fails;
  };
  bool Fails(uint64_t offset, uint64_t count) const {
    return offset < failing_.second && offset + count > failing_.first;
  }
  int64_t Copy(uint64_t offset, uint8_t* out, uint64_t count) {
    if (Fails(offset, count)) return -1;
    if (offset >= bytes_.size()) return 0;
    const uint64_t n = std::min<uint64_t>(count, bytes_.size() - offset);
    std::memcpy(out, bytes_.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  std::vector<uint8_t>& bytes_;
  std::vector<std::string>& log_;
  std::vector<Started> started_;
  size_t mostInFlight_ = 0;
  std::pair<uint64_t, uint64_t> failing_{0, 0}, hole_{0, 0};
};

size_t Logged(const std::vector<std::string>& log, const std::string& kind) {
  return static_cast<size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
    return line.rfind(kind + " ", 0) == 0;
  }));
}

// Runs asked for ahead are read without waiting and serve the reads and
// views that come to them; what the cache holds or a run on its way reads
// already is not asked for again; a few runs at most are on their way at
// once; a run that failed is as if never asked for (the read reads again
// and fails as it would have); a write waits for a run it falls in and
// shows in what is read after.
TEST(DiskImage, PrefetchedRunsServeReadsAndFailuresReadAgain) {
  std::vector<uint8_t> bytes = Counting(16 << 20);
  const std::vector<uint8_t> original = bytes;
  std::vector<std::string> log;
  auto owned = std::make_unique<AsyncBacking>(bytes, log);
  AsyncBacking& backing = *owned;
  DiskImage image(std::move(owned), "async");
  image.SetTrackBytes(63 * 512);
  std::vector<uint8_t> out(1 << 20);
  auto readsBack = [&](uint64_t offset, uint64_t count, uint64_t on) {
    return image.Read(offset, out.data(), count, on) == ImageResult::kOk &&
           std::equal(out.begin(), out.begin() + static_cast<long>(count),
                      bytes.begin() + static_cast<long>(offset));
  };

  // A file's run at an odd offset: read from its page, taken by its reads.
  const uint64_t file = (1 << 20) + 1000;
  image.Prefetch(file, 300000);
  image.Prefetch(file + 4096, 1000);  // on its way already
  EXPECT_EQ(log, std::vector<std::string>{"start 1048576+303104"});
  EXPECT_TRUE(readsBack(file, 8192, file + 300000));
  EXPECT_TRUE(readsBack(file + 8192, 200000, file + 300000));
  const uint8_t* view = image.View(file + 290000, 4096);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(std::equal(view, view + 4096, bytes.begin() + file + 290000));
  image.Prefetch(file + 100, 5000);  // in the cache
  EXPECT_EQ(log, (std::vector<std::string>{"start 1048576+303104", "finish 1048576"}));

  // Ten runs asked for: no more than four on their way at once, and every
  // one reads back right, from its run or read again.
  log.clear();
  for (uint64_t i = 0; i < 10; ++i) image.Prefetch((4 << 20) + i * (1 << 20), 65536);
  EXPECT_LE(backing.MostInFlight(), 4u);
  EXPECT_EQ(Logged(log, "start"), 10u);
  for (uint64_t i = 0; i < 10; ++i) {
    const uint64_t run = (4 << 20) + i * (1 << 20);
    EXPECT_TRUE(readsBack(run, 65536, run + 65536)) << i;
  }
  EXPECT_EQ(backing.InFlight(), 0u);
  EXPECT_EQ(Logged(log, "read"), 6u);  // those that gave way

  // A run that fails is read again when it is wanted, and then fails as a
  // read that was never asked ahead for.
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "the read again succeeds" : "the read again fails too");
    log.clear();
    const uint64_t at = 12 << 20;
    backing.Fail(at, at + 4096);
    image.Prefetch(at, 65536);
    if (readable) backing.Fail(0, 0);
    EXPECT_EQ(image.Read(at, out.data(), 4096, at + 65536),
              readable ? ImageResult::kOk : ImageResult::kReadError);
    if (readable) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4096, bytes.begin() + at));
    }
    EXPECT_EQ(Logged(log, "finish"), 1u);
    EXPECT_GE(Logged(log, "read"), 1u);
    backing.Fail(0, 0);
    image.SetTrackBytes(17 * 512);  // a cache that starts empty
    image.SetTrackBytes(63 * 512);
  }

  // A write into a run on its way: the run is waited for first and the
  // written bytes are what is read after.
  log.clear();
  const uint64_t at = 14 << 20;
  image.Prefetch(at, 65536);
  const std::vector<uint8_t> patch(512, 0x5A);
  ASSERT_EQ(image.Write(at + 1024, patch.data(), patch.size()), ImageResult::kOk);
  EXPECT_EQ(log, (std::vector<std::string>{"start " + std::to_string(at) + "+65536",
                                           "finish " + std::to_string(at),
                                           "write " + std::to_string(at + 1024) + "+512"}));
  EXPECT_TRUE(readsBack(at, 4096, at + 65536));
  EXPECT_TRUE(std::equal(patch.begin(), patch.end(), out.begin() + 1024));
  EXPECT_NE(bytes, original);
}

// A pass sector by sector over a served disk with a hole (as the full scan
// makes one) keeps its next runs on their way: after the first few loads
// it never waits for a read it did not start ahead, it reads nothing of
// the hole, and it sees every byte as the disk holds it.
TEST(DiskImage, SequentialPassKeepsItsNextRunsOnTheirWay) {
  std::vector<uint8_t> bytes = Counting(40 << 20);
  const uint64_t holeStart = 9 << 20, holeEnd = 25 << 20;
  std::fill(bytes.begin() + holeStart, bytes.begin() + holeEnd, 0);
  std::vector<std::string> log;
  auto owned = std::make_unique<AsyncBacking>(bytes, log);
  owned->SetHole(holeStart, holeEnd);
  AsyncBacking& backing = *owned;
  DiskImage image(std::move(owned), "async");
  image.SetTrackBytes(63 * 512);
  const uint64_t kTrack = 63 * 512;
  for (uint64_t at = 0; at < bytes.size(); at += 512) {
    const uint8_t* sector = image.View(at, 512);
    ASSERT_NE(sector, nullptr) << at;
    ASSERT_TRUE(std::equal(sector, sector + 512, bytes.begin() + static_cast<long>(at))) << at;
  }
  // Tracks doubling up to the longest run, then only runs read ahead.
  EXPECT_LE(Logged(log, "read"), 9u);
  const auto firstStart = std::find_if(
      log.begin(), log.end(), [](const std::string& line) { return line.rfind("start ", 0) == 0; });
  ASSERT_NE(firstStart, log.end());
  EXPECT_EQ(std::count_if(firstStart, log.end(),
                          [](const std::string& line) { return line.rfind("read ", 0) == 0; }),
            0);
  EXPECT_LE(backing.MostInFlight(), 4u);
  uint64_t started = 0;
  for (const std::string& line : log) {
    const size_t space = line.find(' '), plus = line.find('+');
    if (plus == std::string::npos) continue;
    const uint64_t offset = std::stoull(line.substr(space + 1, plus - space - 1));
    const uint64_t count = std::stoull(line.substr(plus + 1));
    EXPECT_TRUE(offset + count <= holeStart || offset >= holeEnd) << line;
    if (line.rfind("start", 0) == 0) {
      started += count;
      EXPECT_LE(count, (4u << 20) + 2 * 4096) << line;
    }
  }
  // Runs end at a track's end and the next begins at its page: little is
  // read twice.
  EXPECT_LE(started, bytes.size() - (holeEnd - holeStart) + Logged(log, "start") * kTrack);
}

TEST(DiskImage, ReadOnlyImageRefusesWritesAndKeepsItsBytes) {
  const std::vector<uint8_t> bytes = Counting(64 * 512);
  auto image = MemoryDiskImage(bytes, true);
  const std::vector<uint8_t> patch(512, 0);
  EXPECT_EQ(image->Write(512, patch.data(), patch.size()), ImageResult::kWriteProtected);
  EXPECT_EQ(image->Write(64 * 512, patch.data(), patch.size()), ImageResult::kOutOfRange);
  std::vector<uint8_t> back(512);
  ASSERT_EQ(image->Read(512, back.data(), back.size()), ImageResult::kOk);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), bytes.begin() + 512));
}

}  // namespace
}  // namespace pc
