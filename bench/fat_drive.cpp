// Listing and fingerprinting the files of a FAT16 image of about 500 MB,
// against the same files in a host directory, in the same run.
//
//   bench_fat_drive [WORKDIR] [RUNS]
//
// Builds the image with sfdisk, mkfs.fat and mcopy (kept in WORKDIR for
// later runs), then times krovis list building and generation on both
// drives, alternating, and prints the medians and the ratio image/dir.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double RunTimed(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(command.c_str());
  auto end = std::chrono::steady_clock::now();
  if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
    std::fprintf(stderr, "command failed (%d): %s\n", rc, command.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(end - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void MakeTree(const fs::path& work) {
  fs::path tree = work / "tree";
  fs::path image = work / "fat16.img";
  if (fs::exists(work / "ready")) return;
  fs::remove_all(work);
  fs::create_directories(tree);
  std::mt19937 rng(42);
  const char* exts[] = {"EXE", "COM", "DLL", "OVL", "SYS", "TXT"};
  uint64_t total = 0;
  int n = 0;
  std::vector<char> buf;
  // About 500 MB in a few hundred files of 32 KB to 3 MB, in 20 directories.
  while (total < 480ull * 1024 * 1024) {
    fs::path dir = tree / ("DIR" + std::to_string(n % 20));
    fs::create_directories(dir);
    size_t size = 32 * 1024 + rng() % (3 * 1024 * 1024);
    buf.resize(size);
    for (auto& c : buf) c = static_cast<char>(rng());
    std::ofstream(dir / ("F" + std::to_string(n) + "." + exts[n % 6]), std::ios::binary)
        .write(buf.data(), static_cast<std::streamsize>(size));
    total += size;
    ++n;
  }
  // 1040 cylinders of 16 heads and 63 sectors (about 512 MB), one FAT16
  // partition (type 06h) from sector 63.
  const uint64_t sectors = 1040ull * 16 * 63;
  std::string img = image.string();
  std::string cmd = "truncate -s " + std::to_string(sectors * 512) + " " + img +
                    " && printf 'label: dos\\nstart=63, type=6\\n' | sfdisk -q --no-reread "
                    "--no-tell-kernel " +
                    img + " >/dev/null && mkfs.fat -F 16 -h 63 -g 16/63 --offset=63 " + img + " " +
                    std::to_string((sectors - 63) / 2) +
                    " >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + img + "@@" +
                    std::to_string(63 * 512) + " " + tree.string() + "/* ::/";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "building the image failed\n");
    std::exit(1);
  }
  std::ofstream(work / "ready") << n << " files, " << total << " bytes\n";
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? argv[1] : "/tmp/bench-fat-drive";
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string krovis = std::string(BENCH_BINARY_DIR) + "/krovis";
  MakeTree(work);
  std::string facts;
  std::getline(std::ifstream(work / "ready"), facts);

  auto side = [&](const std::string& name, const std::string& drive) {
    fs::path dir = work / ("run-" + name);
    fs::create_directories(dir);
    std::string base = "cd " + dir.string() + " && " + krovis + " --drive C=" + drive +
                       " /D=C /X=BENCHKEYWORD /NOPART /NOBOOT /Q";
    return std::make_pair(base + " /WATSON >/dev/null 2>&1", base + " /SHERLOCK >/dev/null 2>&1");
  };
  auto image = side("image", (work / "fat16.img").string());
  auto host = side("dir", (work / "tree").string());
  // Warm both once.
  RunTimed(image.first);
  RunTimed(host.first);
  RunTimed(image.second);
  RunTimed(host.second);
  std::vector<double> li, lh, gi, gh, ratioList, ratioGen;
  for (int i = 0; i < runs; ++i) {
    double a = RunTimed(image.first), b = RunTimed(host.first);
    double c = RunTimed(image.second), d = RunTimed(host.second);
    li.push_back(a);
    lh.push_back(b);
    gi.push_back(c);
    gh.push_back(d);
    ratioList.push_back(a / b);
    ratioGen.push_back(c / d);
  }
  std::printf("tree: %s, %d runs each, alternating\n", facts.c_str(), runs);
  std::printf("list building   FAT16 image %.3f s   host directory %.3f s   ratio %.2f\n",
              Median(li), Median(lh), Median(ratioList));
  std::printf("fingerprinting  FAT16 image %.3f s   host directory %.3f s   ratio %.2f\n",
              Median(gi), Median(gh), Median(ratioGen));
  struct rusage ru {};
  getrusage(RUSAGE_CHILDREN, &ru);
  std::printf("peak memory of the largest child: %ld KB\n", ru.ru_maxrss);
  return 0;
}
