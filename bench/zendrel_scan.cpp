// Zendrel's full disk scan (/M) of an 8 GB image against reading the same
// image with cat, in the same run, plus the default partial scan.
//
//   bench_zendrel_scan [WORKDIR] [RUNS]
//
// Builds a sparse image of 1024 cylinders of 255 heads and 63 sectors
// (8.4 GB) with sfdisk and mkfs.fat: one 2 GB FAT16 primary partition. The
// full scan answers No at the clean prompt through standard input, so the
// run reads every sector, analyses the disk and ends without writing.
// Times are medians of alternating runs; the peak memory of each child is
// taken from wait4.
#include <sys/resource.h>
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

#include "bench/bench_run.h"

namespace fs = std::filesystem;

namespace {

constexpr long kCylinders = 1024, kHeads = 255, kSectors = 63;

using bench::Median;
using bench::Shell;
using bench::Timed;

Timed Run(const std::string& command) { return bench::Run(command, true); }

fs::path MakeImage(const fs::path& work) {
  const fs::path image = work / "disk8g.img";
  if (fs::exists(work / "ready")) return image;
  fs::create_directories(work);
  const long cylinder = kHeads * kSectors;
  const long size = 261 * cylinder - 63;  // cylinders 0 to 260: 2 GB
  Shell("rm -f " + image.string() + " && truncate -s " +
        std::to_string(kCylinders * cylinder * 512) + " " + image.string());
  std::ofstream(work / "layout") << "label: dos\nunit: sectors\n\nstart=63, size=" << size
                                 << ", type=6, bootable\n";
  Shell("sfdisk --no-reread --no-tell-kernel " + image.string() + " < " +
        (work / "layout").string());
  Shell("mkfs.fat -F 16 -a -R 1 -s 64 --offset 63 -h 63 -g 255/63 " + image.string() + " " +
        std::to_string(size / 2));
  std::ofstream(work / "no") << "n";
  std::ofstream(work / "ready") << "ok\n";
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "zendrel-bench";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path image = MakeImage(work);
  const std::string zendrel = std::string(BENCH_BINARY_DIR) + "/zendrel --disk " + image.string() +
                              " --geometry " + std::to_string(kCylinders) + "/" +
                              std::to_string(kHeads) + "/" + std::to_string(kSectors) + " /NM";
  const std::string input = " < " + (work / "no").string() + " > /dev/null 2>&1";
  const std::string full = zendrel + " /M" + input;
  const std::string partial = zendrel + input;
  const std::string cat = "cat " + image.string() + " > /dev/null";

  // One untimed pass of each, so both start from the same page cache.
  Run(cat);
  Run(full);
  std::vector<double> fullTimes, catTimes, partialTimes;
  long fullRss = 0, partialRss = 0;
  for (int i = 0; i < runs; ++i) {
    const Timed f = Run(full);
    fullTimes.push_back(f.seconds);
    fullRss = std::max(fullRss, f.maxRssKb);
    catTimes.push_back(Run(cat).seconds);
    const Timed p = Run(partial);
    partialTimes.push_back(p.seconds);
    partialRss = std::max(partialRss, p.maxRssKb);
  }
  const double fullMedian = Median(fullTimes), catMedian = Median(catTimes);
  std::printf("image: %s, %.1f GB, %ld sectors, %d runs\n", image.c_str(),
              kCylinders * kHeads * kSectors * 512.0 / 1e9, kCylinders * kHeads * kSectors, runs);
  std::printf("zendrel /M full scan : %8.3f s  (%.0f MB/s)  peak memory %ld KB\n", fullMedian,
              kCylinders * kHeads * kSectors * 512.0 / 1e6 / fullMedian, fullRss);
  std::printf("cat image > /dev/null: %8.3f s  (%.0f MB/s)\n", catMedian,
              kCylinders * kHeads * kSectors * 512.0 / 1e6 / catMedian);
  std::printf("ratio full scan / cat: %8.2f  (goal <= 1.10)\n", fullMedian / catMedian);
  std::printf("zendrel partial scan : %8.3f s  peak memory %ld KB\n", Median(partialTimes),
              partialRss);
  return 0;
}
