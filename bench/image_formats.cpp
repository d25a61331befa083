// A qcow2 image against the raw image it was made from, in the same run:
// zendrel's full disk scan (/M) and krovis's fingerprint generation of the
// disk's FAT16 partition.
//
//   bench_image_formats [WORKDIR] [RUNS]
//
// Builds (once, in WORKDIR) a 1 GB disk of 130 cylinders of 255 heads and
// 63 sectors with sfdisk and mkfs.fat, one FAT16 partition holding 300 MB of
// executables copied in by mtools, and its qcow2 made by qemu-img convert.
// Times are medians of alternating runs.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// 130 * 255 * 63 = 2088450 sectors, or 1069286400 bytes. The same numbers go to zendrel as
// --geometry, so they must fit the image kept in the work directory.
constexpr long kCylinders = 130, kHeads = 255, kSectors = 63;
constexpr int kFiles = 150;
constexpr long kFileBytes = 2 << 20;

// The time includes starting the shell. With mustSucceed false the exit status is ignored
// altogether, and the time is returned even when the command failed.
double Run(const std::string& command, bool mustSucceed = true) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  if (mustSucceed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    std::fprintf(stderr, "command failed: %s\n", command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's order stays. v must not be empty; for an even count the upper of
// the two middle values is returned, the third smallest of four.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void MakeImages(const fs::path& work) {
  if (fs::exists(work / "ready")) return;
  fs::create_directories(work / "files");
  const std::string raw = (work / "disk.img").string();
  const long sectors = kCylinders * kHeads * kSectors;
  // Removing the old file first makes truncate create one that reads as zeros throughout.
  Run("rm -f " + raw + " && truncate -s " + std::to_string(sectors * 512) + " " + raw);
  // The temporary stream is closed at the end of this statement, so the layout is complete on disk
  // before sfdisk reads it. The partition takes all after the first track: 2088450 - 63 = 2088387
  // sectors.
  std::ofstream(work / "layout") << "label: dos\nunit: sectors\n\nstart=63, size=" << sectors - 63
                                 << ", type=6, bootable\n";
  Run("sfdisk -q --no-reread --no-tell-kernel " + raw + " < " + (work / "layout").string());
  // mkfs.fat counts in blocks of 1024 bytes, two sectors each, hence 2088387 / 2 = 1044193. The
  // offset and the hidden sectors are both 63, to match the partition's start.
  Run("mkfs.fat -F 16 -h 63 -g 255/63 --offset=63 " + raw + " " +
      std::to_string((sectors - 63) / 2) + " >/dev/null");
  for (int i = 0; i < kFiles; ++i) {
    Run("head -c " + std::to_string(kFileBytes) + " /dev/urandom > " +
        (work / "files" / ("P" + std::to_string(i) + ".EXE")).string());
  }
  // mtools takes the partition's place in bytes: 63 * 512 = 32256.
  Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + raw + "@@" + std::to_string(63 * 512) + " " +
      (work / "files").string() + "/* ::/");
  fs::remove_all(work / "files");
  // Converted only after the files are copied in, so both images hold the same disk.
  Run("qemu-img convert -f raw -O qcow2 " + raw + " " + (work / "disk.qcow2").string());
  std::ofstream(work / "no") << "n";
  // Last of all: a build that ends early leaves no "ready", and the next run makes the images
  // again.
  std::ofstream(work / "ready") << "";
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "image-formats-bench";
  // At least one run, which Median needs.
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  MakeImages(work);
  const std::string bin = BENCH_BINARY_DIR;
  struct Image {
    std::string name, path, scan, fingerprint;
    std::vector<double> scanTimes, fingerprintTimes;
  };
  std::vector<Image> images;
  // The order matters: images[0] is the raw image and images[1] the qcow2 in the cat command and
  // the ratios below.
  for (const char* name : {"disk.img", "disk.qcow2"}) {
    Image image;
    image.name = name;
    image.path = (work / name).string();
    // A directory for each image, so that the list and fingerprints of one are not taken for those
    // of the other.
    const fs::path dir = work / (std::string(name) + ".krovis");
    fs::create_directories(dir);
    image.scan = bin + "/zendrel --disk " + image.path + " --geometry " +
                 std::to_string(kCylinders) + "/" + std::to_string(kHeads) + "/" +
                 std::to_string(kSectors) + " /NM /M < " + (work / "no").string() +
                 " > /dev/null 2>&1";
    const std::string krovis = "cd " + dir.string() + " && " + bin + "/krovis --disk " +
                               image.path + " /D=C /X=BENCHKEYWORD < /dev/null > /dev/null 2>&1";
    Run("rm -f " + (dir / "files.krl").string() + " " + (dir / "fingerp.krf").string() + " && " +
        krovis);  // the file list, untimed
    // The same krovis command as above, but files.krl stays: with the list present and no
    // fingerprint file, the run makes the fingerprints. The rm is part of every timed run.
    image.fingerprint = "rm -f " + (dir / "fingerp.krf").string() + " && " + krovis;
    images.push_back(image);
  }
  const std::string cat = "cat " + images[0].path + " > /dev/null";
  // One untimed pass of each, so all start from the same page cache.
  for (Image& image : images) {
    // The scan's exit code is not checked, here or in the timed runs.
    Run(image.scan, false);
    Run(image.fingerprint);
  }
  std::vector<double> catTimes;
  // Each round times cat, then both images in turn, so that a drift in the machine's speed touches
  // all of them.
  for (int i = 0; i < runs; ++i) {
    catTimes.push_back(Run(cat));
    for (Image& image : images) {
      image.scanTimes.push_back(Run(image.scan, false));
      image.fingerprintTimes.push_back(Run(image.fingerprint));
    }
  }
  const double bytes = kCylinders * kHeads * kSectors * 512.0;
  std::printf("disk: %.2f GB, %d files of %ld MB in its FAT16 partition, %d runs\n", bytes / 1e9,
              kFiles, kFileBytes >> 20, runs);
  std::printf("cat of the raw image   : %7.3f s\n", Median(catTimes));
  for (const Image& image : images) {
    // MB/s counts the size of the disk for both images, not the length of the qcow2 file: 1069.3
    // MB scanned in 2 s is 535 MB/s.
    std::printf("%-11s full scan  : %7.3f s (%5.0f MB/s)   fingerprints: %7.3f s\n",
                image.name.c_str(), Median(image.scanTimes), bytes / 1e6 / Median(image.scanTimes),
                Median(image.fingerprintTimes));
  }
  // A ratio of two medians, not a median of ratios; above 1 the qcow2 is slower.
  std::printf("ratio qcow2 / raw, full scan (zendrel /M)      : %5.2f\n",
              Median(images[1].scanTimes) / Median(images[0].scanTimes));
  std::printf("ratio qcow2 / raw, fingerprints (krovis /D=C)  : %5.2f\n",
              Median(images[1].fingerprintTimes) / Median(images[0].fingerprintTimes));
  std::printf("ratio raw full scan / cat                      : %5.2f\n",
              Median(images[0].scanTimes) / Median(catTimes));
  return 0;
}
