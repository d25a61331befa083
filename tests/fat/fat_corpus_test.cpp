// The hostile FAT images of tests/fat/corpus (written by make_corpus.py):
// each opens, or is refused, and every drive it gives is walked whole, every
// file read to its end, without a crash, a hang or a sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/memory_image.h"
#include "platform/volume/image_drives.h"

namespace fs = std::filesystem;

namespace {

// What one walk met, so that a walk that saw nothing shows.
struct Walked {
  size_t directories = 0, files = 0, bytes = 0;
};

void Walk(pc::DosDrive& drive, const std::string& directory, int depth, Walked& walked) {
  // The reader stops at 32 levels; a walk past 40 would mean it did not.
  ASSERT_LE(depth, 40) << directory;
  std::vector<pc::DirEntry> entries;
  if (drive.List(directory, entries) != pc::kIoOk) return;
  ++walked.directories;
  const std::string prefix = directory == "\\" ? "\\" : directory + "\\";
  for (const pc::DirEntry& e : entries) {
    if (e.name == "." || e.name == ".." || (e.attr & pc::kAttrVolume)) continue;
    const std::string path = prefix + e.name;
    pc::DirEntry stat;
    if (drive.Stat(path, stat) != pc::kIoOk) continue;
    if (e.attr & pc::kAttrDirectory) {
      Walk(drive, path, depth + 1, walked);
      continue;
    }
    std::unique_ptr<pc::DriveFile> file;
    if (drive.Open(path, pc::OpenMode::Read, file) != pc::kIoOk) continue;
    ++walked.files;
    std::vector<uint8_t> buffer(8192);
    for (uint32_t done = 0; file->Read(buffer.data(), 8192, done) == pc::kIoOk && done > 0;)
      walked.bytes += done;
  }
}

void Exercise(pc::DosDrive& drive, Walked& walked) {
  Walk(drive, "\\", 0, walked);
  std::vector<uint8_t> sector(4096 * 4);
  for (bool large : {false, true}) drive.AbsoluteRead(0, 2, sector.data(), large);
  drive.AbsoluteRead(0xFFFFFFF0u, 4, sector.data(), true);
  pc::DeviceParameters parameters;
  drive.GetDeviceParameters(parameters);
}

}  // namespace

TEST(FatCorpus, EveryImageOpensOrIsRefusedAndWalksWhole) {
  const fs::path corpus = fs::path(TEST_SOURCE_DIR) / "tests" / "fat" / "corpus";
  std::vector<fs::path> images;
  for (const auto& e : fs::directory_iterator(corpus))
    if (e.path().extension() == ".img") images.push_back(e.path());
  std::sort(images.begin(), images.end());
  ASSERT_GE(images.size(), 40u);
  size_t opened = 0, walkedFiles = 0;
  for (const fs::path& path : images) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    std::shared_ptr<pc::DiskImage> image = pc::MemoryDiskImage(bytes);
    Walked walked;
    std::string error;
    pc::ImageDriveOptions options;
    options.laterDos = true;
    if (auto drive = pc::OpenImageDrive(image, error, options)) {
      ++opened;
      Exercise(*drive, walked);
    } else {
      EXPECT_FALSE(error.empty());
    }
    pc::DiskVolumes volumes = pc::OpenDiskVolumes(image, true);
    std::vector<pc::DosDrive*> drives;
    if (volumes.primary) drives.push_back(volumes.primary.get());
    for (auto& d : volumes.logicals) drives.push_back(d.get());
    for (auto& d : volumes.otherPrimaries) drives.push_back(d.get());
    for (pc::DosDrive* d : drives) Exercise(*d, walked);
    walkedFiles += walked.files;
  }
  // Most damage leaves a volume that still opens and holds files.
  EXPECT_GE(opened, images.size() / 2);
  EXPECT_GT(walkedFiles, images.size());
}
