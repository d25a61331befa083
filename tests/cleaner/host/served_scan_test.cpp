// The disk scan over images that host backings serve: what it reads of a
// served image, and that it ends as over the same disk in memory. These
// tests link the host layer; the other cleaner tests do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "cleaner/sector_scan.h"
#include "platform/bios/bios_view.h"
#include "platform/host/images/nbd_image.h"
#include "platform/testing/memory_image.h"
#include "tests/cleaner/scan_outcome.h"
#include "tests/cleaner/zendrel_fixture.h"

namespace cleaner {
namespace {

using zendrel_fixture::CodeSector;
using zendrel_fixture::Filled;
using zendrel_fixture::Rig;

// A backing that adds up the bytes asked of the one it wraps.
class CountingBacking : public pc::ImageBacking {
 public:
  CountingBacking(std::unique_ptr<pc::ImageBacking> inner, uint64_t& bytesRead)
      : inner_(std::move(inner)), bytesRead_(bytesRead) {}
  uint64_t Size() const override { return inner_->Size(); }
  bool ReadOnly() const override { return inner_->ReadOnly(); }
  int64_t ReadAt(uint64_t offset, uint8_t* out, uint64_t count) override {
    bytesRead_ += count;
    return inner_->ReadAt(offset, out, count);
  }
  pc::ImageResult WriteDurably(uint64_t offset, const uint8_t* data, uint64_t count) override {
    return inner_->WriteDurably(offset, data, count);
  }
  uint64_t ReadAheadBytes() const override { return inner_->ReadAheadBytes(); }
  bool Hole(uint64_t offset, uint64_t& end) override { return inner_->Hole(offset, end); }
  std::string LastError() const override { return inner_->LastError(); }
  bool TimedOut() const override { return inner_->TimedOut(); }

 private:
  std::unique_ptr<pc::ImageBacking> inner_;
  uint64_t& bytesRead_;
};

// The full scan of a qcow2 served by qemu-nbd reads none of its holes (the
// server tells where they are), and its records, result and progress
// display are those of the same disk fully allocated and of the disk in
// memory.
TEST(ScanDisk, FullScanOfAServedImageReadsNoHole) {
  Rig rig(40, 16, 63);
  rig.SoundDisk();
  for (int32_t psn : {rig.Psn(12, 3, 7), rig.Psn(30, 0, 1), rig.Psn(39, 15, 63)})
    rig.Put(psn, CodeSector());
  for (int32_t psn = rig.Psn(21, 0, 1); psn < rig.Psn(21, 3, 1); ++psn)
    rig.Put(psn, Filled(static_cast<uint8_t>(psn), psn % 5 == 0));
  const std::vector<uint8_t> bytes = rig.Bytes();
  // The raw disk as a sparse file: only its clusters that hold data.
  const uint64_t kCluster = 64 * 1024;
  char dir[] = "/tmp/served_scan_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string raw = std::string(dir) + "/disk.img";
  std::vector<bool> allocated;
  {
    std::ofstream out(raw, std::ios::binary);
    for (uint64_t at = 0; at < bytes.size(); at += kCluster) {
      const auto first = bytes.begin() + static_cast<long>(at);
      const auto last = bytes.begin() + static_cast<long>(std::min(at + kCluster, bytes.size()));
      allocated.push_back(!std::all_of(first, last, [](uint8_t b) { return b == 0; }));
      if (!allocated.back()) continue;
      out.seekp(static_cast<long>(at));
      out.write(reinterpret_cast<const char*>(&*first), last - first);
    }
  }
  std::filesystem::resize_file(raw, bytes.size());
  // The scan views whole tracks: one that meets a cluster holding data is
  // read, from the page it begins in.
  const uint64_t kTrack = 63 * 512;
  uint64_t dataBytes = 0;
  for (uint64_t at = 0; at < bytes.size(); at += kTrack) {
    bool data = false;
    for (uint64_t c = at / kCluster; c * kCluster < at + kTrack && c < allocated.size(); ++c)
      data = data || allocated[c];
    if (data) dataBytes += kTrack + 4096;
  }
  ASSERT_LT(dataBytes, bytes.size() / 4);
  const std::string holey = std::string(dir) + "/holey.qcow2";
  const std::string full = std::string(dir) + "/full.qcow2";
  ASSERT_EQ(std::system(("qemu-img convert -f raw -O qcow2 " + raw + " " + holey +
                         " && qemu-img convert -S 0 -f raw -O qcow2 " + raw + " " + full)
                            .c_str()),
            0);

  const pc::DiskGeometry geometry{40, 16, 63};
  auto outcome = [&](std::shared_ptr<pc::DiskImage> image) {
    pc::ImageBiosDisk host;
    host.Attach(0x80, std::make_unique<pc::BiosDrive>(image, false, &geometry));
    auto disk = OpenBiosDisk(host, "128");
    rig.screenLog.log.clear();
    const std::string scan = disk ? ScanOutcome(*disk, rig.console) : "no disk";
    return scan + " screen:" + rig.screenLog.log;
  };
  const std::string expected = outcome(pc::MemoryDiskImage(bytes));
  for (const std::string& path : {holey, full}) {
    SCOPED_TRACE(path);
    std::string reason, error;
    auto served = pc::OpenQemuImage(path, "qcow2", true, reason, error);
    ASSERT_NE(served, nullptr) << error;
    uint64_t bytesRead = 0;
    auto image = std::make_shared<pc::DiskImage>(
        std::make_unique<CountingBacking>(std::move(served), bytesRead), path);
    EXPECT_EQ(outcome(image), expected);
    if (path == full) {
      EXPECT_GE(bytesRead, bytes.size());
    } else {
      EXPECT_LE(bytesRead, dataBytes) << "holes were read";
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace cleaner
