// Work on crafted disks that must grow with their records and directories,
// not with the paths through them:
//   - zendrel /D on a disk of 16379 partition sectors chained by their
//     extended entries, each claiming one boot sector (the chain valid, then
//     looping back into its middle so that every claim is tried);
//   - krovis list building on a 1.44 MB diskette of 7 nested directories,
//     each reached from the one above through 10 cross-linked entries;
//   - krovis list, generate and verify on FAT16 volumes of 100 directories
//     whose chains merge into one of 600 clusters, of one directory of
//     20000 and of 60000 files (and the 20000 in 200 subdirectories), and of
//     a tree 8000 levels deep.
//
//   bench_crafted_disks [WORKDIR] [RUNS] [BEFORE_DIR]
//
// BEFORE_DIR is the build directory of an earlier commit (configured
// elsewhere, holding its zendrel and krovis): its programs run the same
// workloads once each in the same run, and each line gets the ratio
// before / after. The earlier krovis may take a minute and fill hundreds of
// MB of WORKDIR with its list.
#include "tests/e2e/crafted_disks.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_run.h"

namespace fs = std::filesystem;

namespace {

struct Workload {
  std::string name;
  std::string command;  // with %BIN% for the build directory, %DIR% for its work directory
  fs::path output;      // what the run leaves (report, list), removed before each run
};

std::string WithBin(std::string command, const std::string& bin, const std::string& dir) {
  for (size_t at; (at = command.find("%BIN%")) != std::string::npos;) command.replace(at, 5, bin);
  for (size_t at; (at = command.find("%DIR%")) != std::string::npos;) command.replace(at, 5, dir);
  return command;
}

struct Figures {
  double seconds = 0;
  long maxRssKb = 0;
  uintmax_t outputBytes = 0;
};

// Each build runs in a work directory of its own (after/ or before/), so
// that a list one makes is not the other's input.
Figures Measure(const Workload& w, const std::string& bin, const fs::path& dir, int runs) {
  std::vector<double> times;
  Figures f;
  const fs::path output = WithBin(w.output.string(), bin, dir.string());
  for (int i = 0; i < runs; ++i) {
    if (!output.empty()) fs::remove(output);
    const bench::Timed t = bench::Run(WithBin(w.command, bin, dir.string()));
    times.push_back(t.seconds);
    f.maxRssKb = std::max(f.maxRssKb, t.maxRssKb);
    f.outputBytes = !output.empty() && fs::exists(output) ? fs::file_size(output) : 0;
  }
  f.seconds = bench::Median(times);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "crafted-bench";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string before = argc > 3 ? fs::absolute(argv[3]).string() : "";
  fs::create_directories(work);
  std::ofstream(work / "no") << "n";

  std::vector<Workload> workloads;
  for (const bool loop : {false, true}) {
    const fs::path image = work / (loop ? "loop.img" : "chain.img");
    crafted::ChainDisk disk;
    if (!crafted::MakeChainDisk(image, 16379, loop, disk)) {
      std::fprintf(stderr, "building %s failed\n", image.c_str());
      return 1;
    }
    const fs::path report = work / (loop ? "loop.txt" : "chain.txt");
    workloads.push_back({loop ? "zendrel /D, 16379 sectors, looping chain"
                              : "zendrel /D, 16379 sectors, valid chain",
                         "%BIN%/zendrel --disk " + image.string() + " --geometry " +
                             disk.Geometry() + " /NM /D < " + (work / "no").string() + " > " +
                             report.string() + " 2>/dev/null",
                         report});
  }
  const fs::path diskette = work / "crosslinked.img";
  if (!crafted::MakeCrossLinkedDiskette(diskette, 7, 10)) {
    std::fprintf(stderr, "building %s failed\n", diskette.c_str());
    return 1;
  }
  workloads.push_back({"krovis list, 1.44 MB, 7 levels of 10 links",
                       "cd %DIR%/krovis && %BIN%/krovis --drive B=" + diskette.string() +
                           " /D=B /X=BENCHKEYWORD /NOPART </dev/null >/dev/null 2>&1",
                       "%DIR%/krovis/files.krl"});
  struct Shape {
    std::string name, file;
    std::function<bool(const fs::path&)> make;
  };
  const Shape shapes[] = {
      {"merging dirs 100x600", "merging.img",
       [](const fs::path& p) { return crafted::MakeMergingDirectories(p, 100, 600); }},
      {"one dir of 20000", "dir20k.img",
       [](const fs::path& p) { return crafted::MakeManyFiles(p, 20000, 0); }},
      {"20000 in 200 dirs", "sub20k.img",
       [](const fs::path& p) { return crafted::MakeManyFiles(p, 20000, 100); }},
      {"one dir of 60000", "dir60k.img",
       [](const fs::path& p) { return crafted::MakeManyFiles(p, 60000, 0); }},
      {"8000 levels deep", "deep8000.img",
       [](const fs::path& p) { return crafted::MakeDeepTree(p, 8000); }},
  };
  for (const Shape& shape : shapes) {
    const fs::path image = work / shape.file;
    if (!shape.make(image)) {
      std::fprintf(stderr, "building %s failed\n", image.c_str());
      return 1;
    }
    const std::string run = "cd %DIR%/" + shape.file +
                            " && %BIN%/krovis --drive C=" + image.string() +
                            " /D=C /X=BENCHKEYWORD /NOPART /NOBOOT ";
    const std::string quiet = " </dev/null >/dev/null 2>&1";
    const std::string size = " (" + std::to_string(fs::file_size(image) >> 20) + " MB)";
    workloads.push_back({"list, " + shape.name + size, run + "FILELIST" + quiet,
                         "%DIR%/" + shape.file + "/files.krl"});
    workloads.push_back({"generate, " + shape.name, run + "MAKESIGN" + quiet,
                         "%DIR%/" + shape.file + "/fingerp.krf"});
    workloads.push_back({"verify, " + shape.name, run + "CHECKSIGN" + quiet, ""});
  }
  for (const char* build : {"after", "before"}) {
    fs::create_directories(work / build / "krovis");
    for (const Shape& shape : shapes) fs::create_directories(work / build / shape.file);
  }

  std::printf("%d runs each (medians)%s\n", runs,
              before.empty() ? "" : "; the build before: one run each");
  for (const Workload& w : workloads) {
    const Figures after = Measure(w, BENCH_BINARY_DIR, work / "after", runs);
    std::printf("%-44s after  %8.3f s  %7ld KB peak  %10ju bytes out\n", w.name.c_str(),
                after.seconds, after.maxRssKb, after.outputBytes);
    if (before.empty()) continue;
    const Figures old = Measure(w, before, work / "before", 1);
    std::printf("%-44s before %8.3f s  %7ld KB peak  %10ju bytes out  ratio before/after %.1f\n",
                "", old.seconds, old.maxRssKb, old.outputBytes, old.seconds / after.seconds);
  }
  for (const char* build : {"after", "before"}) fs::remove_all(work / build);
  return 0;
}
