// The drives are told which files a run reads next, and that changes
// nothing of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/image/disk_image.h"
#include "platform/volume/fat_volume.h"
#include "tests/temp_folder.h"
#include "tests/verifier/krovis_run.h"
#include "verifier/krovis_account.h"

namespace {

using krovis_test::KrovisPc;

// The image's bytes as a served image gives them, each read logged: "read
// OFFSET END" for one waited for, "start OFFSET END" for one that is not
// (its bytes are there at once).
class LoggedBacking : public pc::ImageBacking {
 public:
  LoggedBacking(const std::vector<uint8_t>& bytes, std::vector<std::string>& log)
      : bytes_(bytes), log_(log) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool ReadOnly() const override { return true; }
  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    log_.push_back("read " + std::to_string(offset) + " " + std::to_string(offset + count));
    return Copy(offset, out, count);
  }
  int64_t StartRead(uint64_t offset, uint8_t* out, uint64_t count) override {
    log_.push_back("start " + std::to_string(offset) + " " + std::to_string(offset + count));
    tickets_.push_back(Copy(offset, out, count));
    return static_cast<int64_t>(tickets_.size() - 1);
  }
  int64_t FinishRead(int64_t ticket) override { return tickets_.at(static_cast<size_t>(ticket)); }
  pc::ImageResult WriteDurably(uint64_t, const uint8_t*, uint64_t) override {
    return pc::ImageResult::kWriteProtected;
  }
  uint64_t ReadAheadBytes() const override { return 4 << 20; }  // as a served image's

 private:
  int64_t Copy(uint64_t offset, uint8_t* out, uint64_t count) {
    if (offset >= bytes_.size()) return 0;
    const uint64_t n = std::min<uint64_t>(count, bytes_.size() - offset);
    std::memcpy(out, bytes_.data() + offset, n);
    return static_cast<int64_t>(n);
  }
  const std::vector<uint8_t>& bytes_;
  std::vector<std::string>& log_;
  std::vector<int64_t> tickets_;
};

// A drive that logs the opens and the hints it is given ("open PATH",
// "will PATH") and passes both on to the drive it wraps, the hints only
// when told to.
class WatchedDrive : public pc::DosDrive {
 public:
  WatchedDrive(std::unique_ptr<pc::DosDrive> inner, std::vector<std::string>& log, bool hints)
      : inner_(std::move(inner)), log_(log), hints_(hints) {}
  int List(const std::string& d, std::vector<pc::DirEntry>& e) override {
    return inner_->List(d, e);
  }
  int Stat(const std::string& p, pc::DirEntry& e) override { return inner_->Stat(p, e); }
  int Open(const std::string& p, pc::OpenMode m, std::unique_ptr<pc::DriveFile>& f) override {
    log_.push_back("open " + p);
    return inner_->Open(p, m, f);
  }
  void WillRead(const std::string& p) override {
    log_.push_back("will " + p);
    if (hints_) inner_->WillRead(p);
  }
  bool TakesReadHints() override { return true; }
  int Create(const std::string& p, std::unique_ptr<pc::DriveFile>& f) override {
    return inner_->Create(p, f);
  }
  int Remove(const std::string& p) override { return inner_->Remove(p); }
  int AbsoluteRead(uint32_t first, uint16_t count, uint8_t* buffer, bool large) override {
    return inner_->AbsoluteRead(first, count, buffer, large);
  }
  int GetDeviceParameters(pc::DeviceParameters& p) override {
    return inner_->GetDeviceParameters(p);
  }

 private:
  std::unique_ptr<pc::DosDrive> inner_;
  std::vector<std::string>& log_;
  bool hints_;
};

// A FAT16 volume as mkfs.fat and mcopy make it, its files stored one after
// the other in the order they were copied.
struct Fixture {
  test_support::TempFolder folder;
  std::vector<uint8_t> bytes;
  std::vector<std::string> stored;  // DOS paths in the order they lie on the disk
  std::vector<std::string> row;     // smaller files in \\ROW, in the same order
  // Where each file's last byte lies in the image (no track a directory's
  // read loads holds a whole file).
  std::map<std::string, uint64_t> last;

  Fixture() {
    const std::string image = folder.Path("fat16.img");
    std::mt19937 random(11);
    std::string root, inner;
    for (int i = 1; i <= 6; ++i) {
      std::vector<uint8_t> data(40000 + random() % 30000);
      for (uint8_t& b : data) b = static_cast<uint8_t>(random());
      const std::string name = "F" + std::to_string(i) + (i % 2 ? ".EXE" : ".COM");
      (i <= 3 ? root : inner) += " " + folder.Write(name, data);
      stored.push_back(i <= 3 ? "\\" + name : "\\DIR\\" + name);
      contents.push_back(std::move(data));
    }
    std::string rowFiles;
    for (int i = 10; i < 34; ++i) {
      const std::string name = "R" + std::to_string(i) + ".EXE";
      rowFiles += " " + folder.Write(name, std::vector<uint8_t>(10000 + random() % 10000,
                                                                static_cast<uint8_t>(i)));
      row.push_back("\\ROW\\" + name);
    }
    // FRAG.EXE fills the gap GAP1 left (one cluster) and runs on after GAP2.
    const std::string gap = folder.Write("GAP", std::vector<uint8_t>(2048, 1));
    fragment = std::vector<uint8_t>(5000, 7);
    const std::string frag = folder.Write("FRAG.EXE", fragment);
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 ";
    const std::string make =
        "mkfs.fat -C -F 16 -s 4 " + image + " 16384 >/dev/null && " + mtools + "mcopy -i " + image +
        root + " ::/ && " + mtools + "mmd -i " + image + " ::/DIR && " + mtools + "mcopy -i " +
        image + inner + " ::/DIR/ && " + mtools + "mcopy -i " + image + " " + gap + " ::/GAP1 && " +
        mtools + "mcopy -i " + image + " " + gap + " ::/GAP2 && " + mtools + "mdel -i " + image +
        " ::/GAP1 && " + mtools + "mcopy -i " + image + " " + frag + " ::/FRAG.EXE && " + mtools +
        "mmd -i " + image + " ::/ROW && " + mtools + "mcopy -i " + image + rowFiles + " ::/ROW/";
    EXPECT_EQ(std::system(make.c_str()), 0);
    bytes = test_support::Contents(image);
    for (size_t i = 0; i < stored.size(); ++i) {
      const auto found =
          std::search(bytes.begin(), bytes.end(), contents[i].begin(), contents[i].begin() + 4096);
      last[stored[i]] = static_cast<uint64_t>(found - bytes.begin()) + contents[i].size() - 1;
    }
  }
  std::vector<std::vector<uint8_t>> contents;
  std::vector<uint8_t> fragment;  // FRAG.EXE's bytes
};

// A file of a drive read through in 8 KB blocks; rc is the open's or the
// first failed read's result.
std::vector<uint8_t> ReadWhole(pc::DosDrive& drive, const std::string& path, int& rc) {
  std::vector<uint8_t> data;
  std::unique_ptr<pc::DriveFile> file;
  rc = drive.Open(path, pc::OpenMode::Read, file);
  uint8_t block[8192];
  for (uint32_t done = sizeof block; rc == 0 && done == sizeof block;) {
    rc = file->Read(block, sizeof block, done);
    data.insert(data.end(), block, block + done);
  }
  return data;
}

// Whether a read of the log ("read" or "start") covers the byte.
bool Covers(const std::string& line, const std::string& word, uint64_t byte) {
  if (line.rfind(word + " ", 0) != 0) return false;
  std::istringstream range(line.substr(word.size()));
  uint64_t from = 0, to = 0;
  return range >> from >> to && byte >= from && byte < to;
}

// What one krovis run did and showed.
struct RunSeen {
  std::vector<std::string> log;
  std::string out, fingerprints;
  int exitCode = -1;
  std::vector<verifier::KrovisEntryAccount> entries;
};

std::string Lines(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + "\r\n";
  return text;
}

// The paths in the log after the word ("open", "will"), in order.
std::vector<std::string> Logged(const std::vector<std::string>& log, const std::string& word) {
  std::vector<std::string> paths;
  for (const std::string& line : log)
    if (line.rfind(word + " ", 0) == 0) paths.push_back(line.substr(word.size() + 1));
  return paths;
}

void ExpectSameRun(const RunSeen& a, const RunSeen& b) {
  EXPECT_EQ(a.exitCode, b.exitCode);
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.fingerprints, b.fingerprints);
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (size_t i = 0; i < a.entries.size(); ++i) {
    EXPECT_EQ(a.entries[i].name, b.entries[i].name);
    EXPECT_EQ(a.entries[i].result, b.entries[i].result);
    EXPECT_EQ(a.entries[i].stored, b.entries[i].stored);
    EXPECT_EQ(a.entries[i].computed, b.entries[i].computed);
  }
}

class NextFiles : public ::testing::Test {
 protected:
  // Generation from the list, then verification of what it wrote, with
  // the drives given the hints or not.
  std::pair<RunSeen, RunSeen> Runs(const std::string& list, const std::string& switches,
                                   bool hints) {
    KrovisPc k;
    std::vector<std::string> log;
    auto volume = [&](const char* letter) {
      auto image = std::make_shared<pc::DiskImage>(
          std::make_unique<LoggedBacking>(fixture_.bytes, log), "fixture");
      std::string error;
      auto fat = pc::FatVolume::Open(image, 0, fixture_.bytes.size(), true, error);
      ASSERT_TRUE(fat) << error;
      k.pc.files.Map(letter[0], std::make_unique<WatchedDrive>(std::move(fat), log, hints));
    };
    volume("C");
    volume("B");
    k.pc.driveA->AddFile("\\FILES.KRL", list);
    std::pair<RunSeen, RunSeen> runs;
    for (RunSeen* run : {&runs.first, &runs.second}) {
      log.clear();
      const bool generate = run == &runs.first;
      run->exitCode = k.Run((generate ? "/SHERLOCK " : "/HOLMES ") + switches + " /X=ABCDEFGH");
      run->log = log;
      run->out = k.Out();
      run->fingerprints = k.FileA("FINGERP.KRF");
      run->entries = k.pc.account.KeptEntries<verifier::KrovisEntryAccount>();
    }
    return runs;
  }

  Fixture fixture_;
};

// Each file the run reads whole is named to its drive before it is opened
// (all but the first, which is opened at once), once; entries the run does
// not read (not selected, a drive outside the filter, missing files aside)
// and runs that read no whole files name none. With the hints passed on to
// the volume or not, the screen, the fingerprint file, the exit code and the
// account are the same byte for byte.
TEST_F(NextFiles, EachFileNamedBeforeItsOpenAndNothingChanges) {
  // Not in disk order, with a line of another drive and one of a drive
  // outside the filter between them.
  const std::vector<std::string> order = {"C:\\DIR\\F5.EXE", "C:\\F2.COM",     "B:\\F1.EXE",
                                          "C:\\F1.EXE",      "A:\\X.COM",      "C:\\DIR\\F4.COM",
                                          "C:\\F3.EXE",      "C:\\DIR\\F6.COM"};
  std::vector<std::string> read;  // the drive paths of the files read
  for (const std::string& entry : order)
    if (entry[0] == 'C') read.push_back(entry.substr(2));
  struct Case {
    const char* switches;
    bool whole;
  };
  for (const Case& c : {Case{"", true}, Case{"/DES", true}, Case{"/N=3", true}, Case{"/T", false},
                        Case{"/SIZES", false}}) {
    SCOPED_TRACE(c.switches);
    const auto [generation, verification] = Runs(Lines(order), c.switches, true);
    const auto [plainGeneration, plainVerification] = Runs(Lines(order), c.switches, false);
    ExpectSameRun(generation, plainGeneration);
    ExpectSameRun(verification, plainVerification);
    EXPECT_EQ(verification.exitCode, 0) << verification.out;
    // Without the hints, the volume waits for every file's bytes.
    for (const std::string& path : c.whole ? read : std::vector<std::string>()) {
      const uint64_t end = fixture_.last[path];
      EXPECT_TRUE(std::any_of(plainGeneration.log.begin(), plainGeneration.log.end(),
                              [&](const std::string& l) { return Covers(l, "read", end); }))
          << path;
    }
    for (const RunSeen* run : {&generation, &verification}) {
      const std::vector<std::string> told = Logged(run->log, "will");
      if (!c.whole) {
        EXPECT_TRUE(told.empty());
        continue;
      }
      // The first file is not told; every later one is, once, before its
      // open, and on C: alone.
      EXPECT_EQ(told, std::vector<std::string>(read.begin() + 1, read.end()));
      for (const std::string& path : told) {
        const auto will = std::find(run->log.begin(), run->log.end(), "will " + path);
        const auto open = std::find(run->log.begin(), run->log.end(), "open " + path);
        EXPECT_LT(will, open) << path;
        // The image began to read the file's bytes before the open, and
        // never waited for them.
        const uint64_t end = fixture_.last[path];
        const auto started = std::find_if(
            will, run->log.end(), [&](const std::string& l) { return Covers(l, "start", end); });
        EXPECT_LT(started, open) << path;
        EXPECT_EQ(std::count_if(will, run->log.end(),
                                [&](const std::string& l) { return Covers(l, "read", end); }),
                  0)
            << path;
      }
    }
  }
}

// Files read in the order they are stored are left to the image's own
// sequential reading: the hints add no request of the image, and change
// nothing of the run.
TEST_F(NextFiles, FilesInDiskOrderAskNoMoreOfTheImage) {
  std::vector<std::string> order;
  for (const std::string& path : fixture_.row) order.push_back("C:" + path);
  const auto [generation, verification] = Runs(Lines(order), "", true);
  const auto [plainGeneration, plainVerification] = Runs(Lines(order), "", false);
  ExpectSameRun(generation, plainGeneration);
  ExpectSameRun(verification, plainVerification);
  auto requests = [](const RunSeen& run) {
    return std::count_if(run.log.begin(), run.log.end(), [](const std::string& l) {
      return l.rfind("read ", 0) == 0 || l.rfind("start ", 0) == 0;
    });
  };
  // At most the first files' hints, before the order shows.
  EXPECT_LE(requests(generation), requests(plainGeneration) + 3);
  EXPECT_LE(requests(verification), requests(plainVerification) + 3);
}

// A volume finds a file told of through the directories it has read alone
// (nothing is read for it) and asks the image for the file's first run of
// clusters, once; what names no file with data asks for nothing.
TEST_F(NextFiles, VolumeStartsTheFirstRunOfAFileItKnows) {
  std::vector<std::string> log;
  auto image = std::make_shared<pc::DiskImage>(std::make_unique<LoggedBacking>(fixture_.bytes, log),
                                               "fixture");
  std::string error;
  auto volume = pc::FatVolume::Open(image, 0, fixture_.bytes.size(), true, error);
  ASSERT_TRUE(volume) << error;
  ASSERT_TRUE(volume->TakesReadHints());
  log.clear();
  volume->WillRead("\\F2.COM");  // no directory read yet
  EXPECT_TRUE(log.empty());
  std::vector<pc::DirEntry> entries;
  ASSERT_EQ(volume->List("\\", entries), 0);
  log.clear();
  for (const char* path :
       {"\\F2.COM", "\\F2.COM", "\\DIR", "\\NOSUCH.EXE", "\\DIR\\NOSUCH.COM", "\\DIR\\F5.EXE"})
    volume->WillRead(path);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(Covers(log[0], "start", fixture_.last["\\F2.COM"])) << log[0];
  EXPECT_TRUE(Covers(log[1], "start", fixture_.last["\\DIR\\F5.EXE"])) << log[1];
  // F5 read from its run, whose load takes the cache away from the
  // directories' track (which holds FRAG.EXE's first cluster).
  int rc = -1;
  EXPECT_EQ(ReadWhole(*volume, "\\DIR\\F5.EXE", rc), fixture_.contents[4]);
  EXPECT_EQ(rc, 0);
  // A fragmented file: its first cluster, and not past the page it ends in.
  const auto at = std::search(fixture_.bytes.begin(), fixture_.bytes.end(),
                              fixture_.fragment.begin(), fixture_.fragment.begin() + 2048);
  const uint64_t fragStart = static_cast<uint64_t>(at - fixture_.bytes.begin());
  log.clear();
  volume->WillRead("\\FRAG.EXE");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(Covers(log[0], "start", fragStart + 2047)) << log[0];
  EXPECT_FALSE(Covers(log[0], "start", (fragStart + 2048 + 4095) / 4096 * 4096)) << log[0];
  EXPECT_EQ(ReadWhole(*volume, "\\FRAG.EXE", rc), fixture_.fragment);
  EXPECT_EQ(rc, 0);
}

}  // namespace
