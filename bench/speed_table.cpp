// The speed table: every workload as a ratio against its peer, both timed in
// the same run, alternating, on warm caches.
//
//   bench_speed_table [--work DIR] [--runs N] [--bin DIR] [--before DIR] [ROW ...]
//
// ROW is one of scan-sparse, scan-random, scan-qcow2, big, small, verify,
// sampled, fat, fat32, fat-qcow2, memory, startup, des (default: all); the
// qcow2 rows need nbdcopy (Debian's libnbd-bin). --bin names the build
// directory whose zendrel and krovis are measured (default: this build);
// --before names a second one, measured in the same alternation, so that
// one run gives the ratio before and after a change. The work directory
// (default /tmp/speed-table) keeps the images and trees for later runs.
//
// Each ratio is the median over the runs of A/B taken pair by pair (A and
// B run back to back), so that a machine whose speed drifts still gives a
// fair figure; peak memory is each child's maxrss from wait4.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/bench_run.h"

namespace fs = std::filesystem;

namespace {

struct Settings {
  fs::path work = "/tmp/speed-table";
  int runs = 5;
  std::string bin = BENCH_BINARY_DIR;
  std::string before;
};
Settings settings;

using bench::Empty;
using bench::Median;
using bench::Run;
using bench::Shell;
using bench::Timed;

// One side of a row: a command per build (ours, and the one before when
// given). Commands are made by a function of the build directory.
using Maker = std::string (*)(const std::string& bin);

struct Pair {
  double ratio = 0, ratioBefore = 0;  // ours / peer, before / peer
  double seconds = 0, secondsPeer = 0, secondsBefore = 0;
  long rss = 0, rssBefore = 0;
};

// Times ours (and before) against the peer, alternating, after one untimed
// run of each. Command is a shell command line or a bench::Spawned program.
template <typename Command>
Pair Alternate(const Command& ours, const std::type_identity_t<Command>& before,
               const std::type_identity_t<Command>& peer) {
  Run(peer);
  Run(ours);
  if (!Empty(before)) Run(before);
  std::vector<double> a, b, c, ab, cb;
  Pair p;
  for (int i = 0; i < settings.runs; ++i) {
    const Timed x = Run(ours);
    const Timed y = Run(peer);
    a.push_back(x.seconds);
    b.push_back(y.seconds);
    ab.push_back(x.seconds / y.seconds);
    p.rss = std::max(p.rss, x.maxRssKb);
    if (!Empty(before)) {
      const Timed z = Run(before);
      const Timed w = Run(peer);
      c.push_back(z.seconds);
      cb.push_back(z.seconds / w.seconds);
      p.rssBefore = std::max(p.rssBefore, z.maxRssKb);
    }
  }
  p.ratio = Median(ab);
  p.ratioBefore = Median(cb);
  p.seconds = Median(a);
  p.secondsPeer = Median(b);
  p.secondsBefore = Median(c);
  return p;
}

void PrintRow(const char* what, const char* peer, const Pair& p, const char* goal) {
  std::printf("%-58s %6.2fx %-14s", what, p.ratio, peer);
  if (!settings.before.empty()) std::printf(" (before %.2fx)", p.ratioBefore);
  std::printf("  goal %s\n", goal);
  std::fflush(stdout);
}

// --- Zendrel's full scan -----------------------------------------------------

constexpr long kHeads = 255, kSectors = 63;
constexpr long kCylinderBytes = kHeads * kSectors * 512;

std::string Zendrel(const std::string& bin, const fs::path& image, long cylinders) {
  return bin + "/zendrel --disk " + image.string() + " --geometry " + std::to_string(cylinders) +
         "/" + std::to_string(kHeads) + "/" + std::to_string(kSectors) + " /NM /M < " +
         (settings.work / "no").string() + " > /dev/null 2>&1";
}

void ScanRow(bool random, bool timed = true) {
  const fs::path image = settings.work / (random ? "random1g.img" : "sparse8g-1g.img");
  const long cylinders = random ? (1L << 30) / kCylinderBytes : 1024;
  const fs::path ready = settings.work / (image.filename().string() + ".ready");
  if (!fs::exists(ready)) {
    std::ofstream(settings.work / "no") << "n";
    const long size = 261 * kHeads * kSectors - 63;
    Shell("rm -f " + image.string());
    if (random) {
      // Random data after a zeroed first track, where the table goes.
      Shell("head -c " + std::to_string(cylinders * kCylinderBytes) + " /dev/urandom > " +
            image.string() + " && dd if=/dev/zero of=" + image.string() +
            " bs=512 count=63 conv=notrunc");
    } else {
      Shell("truncate -s " + std::to_string(cylinders * kCylinderBytes) + " " + image.string());
    }
    std::ofstream(settings.work / "layout")
        << "label: dos\nunit: sectors\n\nstart=63, size="
        << (random ? cylinders * kHeads * kSectors - 63 : size) << ", type=6, bootable\n";
    Shell("sfdisk --no-reread --no-tell-kernel " + image.string() + " < " +
          (settings.work / "layout").string());
    if (!random) {
      Shell("mkfs.fat -F 16 -a -R 1 -s 64 --offset 63 -h 63 -g 255/63 " + image.string() + " " +
            std::to_string(size / 2));
      // 1 GiB of data past the volume; the rest of the disk stays holes.
      Shell("dd if=/dev/urandom of=" + image.string() +
            " bs=1M count=1024 seek=3000 conv=notrunc status=none");
    }
    std::ofstream(ready) << "ok\n";
  }
  if (!timed) return;
  const std::string cat = "cat " + image.string() + " > /dev/null";
  const Pair p =
      Alternate(Zendrel(settings.bin, image, cylinders),
                settings.before.empty() ? "" : Zendrel(settings.before, image, cylinders), cat);
  PrintRow(random ? "zendrel /M full scan, 1 GiB of random data"
                  : "zendrel /M full scan, 8 GiB image, 1 GiB data, rest holes",
           "cat", p, random ? "<= 1.1x" : "<= 0.2x");
}

// nbdcopy of an image to null: through qemu-nbd, as it serves our runs:
// the floor of reading a served image.
std::string NbdCopy(const fs::path& image) {
  return "nbdcopy -- [ qemu-nbd -f qcow2 " + image.string() + " ] null: > /dev/null 2>&1";
}

// A raw image of the work directory as qcow2 (its holes stay unallocated),
// made once.
fs::path Qcow2Of(const fs::path& raw) {
  const fs::path qcow2 = raw.parent_path() / (raw.stem().string() + ".qcow2");
  const fs::path ready = settings.work / (qcow2.filename().string() + ".ready");
  if (!fs::exists(ready)) {
    Shell("qemu-img convert -f raw -O qcow2 " + raw.string() + " " + qcow2.string());
    std::ofstream(ready) << "ok\n";
  }
  return qcow2;
}

// The sparse scan's image as qcow2, against nbdcopy of it.
void ScanQcow2Row() {
  ScanRow(false, false);  // the raw image, made if need be, not timed
  const fs::path image = Qcow2Of(settings.work / "sparse8g-1g.img");
  const Pair p = Alternate(Zendrel(settings.bin, image, 1024),
                           settings.before.empty() ? "" : Zendrel(settings.before, image, 1024),
                           NbdCopy(image));
  PrintRow("zendrel /M full scan, the same 8 GiB disk as qcow2", "nbdcopy", p, "<= 1.0x");
}

// --- Krovis trees ----------------------------------------------------------

struct Tree {
  fs::path root;
  fs::path hostList;  // host paths, NUL separated, for xargs -0
  fs::path dosList;   // the file list krovis reads
  uint64_t bytes = 0;
  size_t files = 0;
};

// count files in directories of 100, sizes from minSize to maxSize, random
// contents; made once and known again by its marker.
Tree MakeTree(const std::string& name, size_t count, size_t minSize, size_t maxSize) {
  Tree tree;
  tree.root = settings.work / name;
  tree.hostList = settings.work / (name + ".lst0");
  tree.dosList = settings.work / (name + ".krl");
  tree.files = count;
  std::mt19937_64 random(count * 7 + minSize);
  std::vector<size_t> sizes(count);
  for (size_t& s : sizes) s = minSize + random() % (maxSize - minSize + 1);
  for (size_t s : sizes) tree.bytes += s;
  const fs::path marker = settings.work / (name + ".ready");
  if (fs::exists(marker)) return tree;
  std::printf("making %s: %zu files, %.0f MB\n", tree.root.c_str(), count, tree.bytes / 1e6);
  std::fflush(stdout);
  fs::remove_all(tree.root);
  std::string hostList, dosList;
  std::vector<uint64_t> chunk;
  for (size_t i = 0; i < count; ++i) {
    char dir[16], file[24];
    std::snprintf(dir, sizeof dir, "D%03zu", i / 100);
    std::snprintf(file, sizeof file, "F%05zu.%s", i, i % 4 == 0 ? "COM" : "EXE");
    fs::create_directories(tree.root / dir);
    const fs::path path = tree.root / dir / file;
    chunk.resize(sizes[i] / 8 + 1);
    for (uint64_t& w : chunk) w = random();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(sizes[i]));
    hostList += path.string();
    hostList.push_back('\0');
    dosList += std::string("C:\\") + dir + "\\" + file + "\r\n";
  }
  std::ofstream(tree.hostList, std::ios::binary) << hostList;
  std::ofstream(tree.dosList, std::ios::binary) << dosList;
  std::ofstream(marker) << "ok\n";
  return tree;
}

// A krovis run in its own directory under the work directory: generation
// (the list given), verification, or list building.
std::string Krovis(const std::string& bin, const std::string& drive, const Tree& tree,
                   const std::string& mode, const std::string& extra, const std::string& run) {
  const fs::path dir = settings.work / ("run-" + run);
  fs::create_directories(dir);
  const fs::path list = dir / tree.dosList.filename();
  if (!fs::exists(list)) fs::copy_file(tree.dosList, list);
  // A switch is found wherever its text stands, so a list the caller names
  // replaces the tree's.
  const std::string listSwitch =
      extra.find("/LIST=") == std::string::npos ? " /LIST=" + list.filename().string() : "";
  return "cd " + dir.string() + " && " + bin + "/krovis --drive C=" + drive +
         " /X=BENCHKEYWORD /NOPART /NOBOOT" + listSwitch + " " + mode + " " + extra +
         " > /dev/null 2>&1";
}

std::string Generate(const std::string& bin, const Tree& tree, const std::string& extra,
                     const std::string& run) {
  return Krovis(bin, tree.root.string(), tree, "/SHERLOCK", extra, run);
}

std::string Xargs(const Tree& tree, const std::string& tool) {
  return "xargs -0 " + tool + " < " + tree.hostList.string() + " > /dev/null";
}

Tree BigTree() { return MakeTree("big", 2000, 512 * 1024, 512 * 1024); }
Tree SmallTree() { return MakeTree("small", 20000, 1024, 8192); }

// Generation of a tree with the given switches against a peer over the same
// files.
void GenerationRow(const char* what, const Tree& tree, const std::string& extra,
                   const std::string& peer, const char* goal) {
  const std::string before =
      settings.before.empty() ? "" : Generate(settings.before, tree, extra, "b");
  const std::string label = fs::path(peer).filename().string();
  PrintRow(what, label.c_str(),
           Alternate(Generate(settings.bin, tree, extra, "a"), before, Xargs(tree, peer)), goal);
}

// The bench's own floor programs, built beside this one.
std::string Floor(const char* program) {
  return std::string(BENCH_BINARY_DIR) + "/bench/" + program;
}

void BigRow() {
  GenerationRow("krovis generation, default method, 2000 files of 0.5 MB", BigTree(), "", "cat",
                "<= 0.8x");
  GenerationRow("  the same", BigTree(), "", "cksum", "");
  GenerationRow("  the same", BigTree(), "", Floor("bench_one_buffer_reader"), "<= 1.15x");
}

void SampledRow() {
  GenerationRow("krovis /N=3, the big tree", BigTree(), "/N=3", "cat", "<= 1.5x");
}

void SmallRow() {
  GenerationRow("krovis generation, 20000 files of 1-8 KB", SmallTree(), "", "cksum", "<= 1.0x");
  GenerationRow("  the same", SmallTree(), "", Floor("bench_minimal_reader"), "<= 1.3x");
}

// Verification against generation of the same small files: each build
// verifies against the fingerprint file it made itself.
void VerifyRow() {
  const Tree tree = SmallTree();
  auto verify = [&](const std::string& bin, const std::string& run) {
    Run(Generate(bin, tree, "/SIGN=V.KRF", run));
    return Krovis(bin, tree.root.string(), tree, "/HOLMES", "/SIGN=V.KRF", run);
  };
  const std::string generate = Generate(settings.bin, tree, "/SIGN=G.KRF", "a");
  const std::string ours = verify(settings.bin, "a");
  Pair p = Alternate(ours, "", generate);
  if (!settings.before.empty()) {
    const Pair q = Alternate(verify(settings.before, "b"), "",
                             Generate(settings.before, tree, "/SIGN=G.KRF", "b"));
    p.ratioBefore = q.ratio;
  }
  PrintRow("krovis verification, the same small files", "generation", p, "<= 1.05x");
}

// The big tree on a FAT16 image (32 KB clusters) or a FAT32 one (4 KB
// clusters, partition type 0Ch, as the DOS of the 32-bit FAT formats a
// volume of this size) made by mkfs.fat and mcopy; made once.
fs::path BigFatImage(const Tree& tree, bool fat32) {
  const std::string name = fat32 ? "big-fat32" : "big-fat16";
  const fs::path image = settings.work / (name + ".img");
  const fs::path ready = settings.work / (name + ".ready");
  if (!fs::exists(ready)) {
    const uint64_t cylinders = (tree.bytes * 11 / 10) / (16 * 63 * 512) + 2;
    const uint64_t sectors = cylinders * 16 * 63;
    Shell("rm -f " + image.string() + " && truncate -s " + std::to_string(sectors * 512) + " " +
          image.string() + " && printf 'label: dos\\nstart=63, type=" + (fat32 ? "c" : "6") +
          "\\n' | sfdisk -q " + "--no-reread --no-tell-kernel " + image.string() +
          (fat32 ? " && mkfs.fat -F 32 -s 8 -h 63 " : " && mkfs.fat -F 16 -s 64 -h 63 ") +
          "-g 16/63 --offset=63 " + image.string() + " " + std::to_string((sectors - 63) / 2) +
          " && MTOOLS_SKIP_CHECK=1 mcopy -s -i " + image.string() + "@@" +
          std::to_string(63 * 512) + " " + tree.root.string() + "/* ::/");
    // mcopy leaves the image in the page cache in the small pieces it wrote
    // (the directory's files were written whole), and reading over those
    // costs about twice as much in the kernel's lookups: the image is put
    // back on disk and out of the cache, so that the first run reads it in
    // as any file is read in from disk.
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fdatasync(fd);
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      ::close(fd);
    }
    std::ofstream(ready) << "ok\n";
  }
  return image;
}

std::string GenerateOn(const std::string& bin, const std::string& drive, const Tree& tree,
                       const std::string& run) {
  return Krovis(bin, drive, tree, "/SHERLOCK", "", run);
}

// The FAT image drive against the same files in the directory.
void FatRow(bool fat32) {
  const Tree tree = BigTree();
  const fs::path image = BigFatImage(tree, fat32);
  auto side = [&](const std::string& bin, const std::string& drive, const std::string& run) {
    return GenerateOn(bin, drive, tree, run);
  };
  Pair p = Alternate(side(settings.bin, image.string(), "fa"), "",
                     side(settings.bin, tree.root.string(), "fd"));
  if (!settings.before.empty()) {
    p.ratioBefore = Alternate(side(settings.before, image.string(), "fb"), "",
                              side(settings.before, tree.root.string(), "fe"))
                        .ratio;
  }
  PrintRow(fat32 ? "krovis generation, FAT32 image drive, the big tree"
                 : "krovis generation, FAT16 image drive, the big tree",
           "directory", p, "<= 1.0x");
}

// The list krovis makes of a drive itself: the order of its directories,
// which on an image mcopy filled is the order its files lie on the disk.
// The tree's own list is in name order, which mcopy did not follow; made
// once.
Tree OwnListOf(const Tree& tree, const fs::path& image) {
  Tree own = tree;
  own.dosList = settings.work / "own16.krl";
  if (!fs::exists(own.dosList)) {
    const fs::path dir = settings.work / "run-own";
    fs::remove_all(dir);
    fs::create_directories(dir);
    Shell("cd " + dir.string() + " && printf 'C\\r\\n' | " + settings.bin +
          "/krovis --drive C=" + image.string() + " /X=BENCHKEYWORD /NOPART /NOBOOT /WATSON");
    fs::copy_file(dir / "files.krl", own.dosList);
  }
  return own;
}

// The same FAT16 disk as qcow2, against nbdcopy of it: with the tree's list
// (files out of disk order, so each one is a request of its own) and with
// the list krovis made of the disk.
void FatQcow2Row() {
  const Tree tree = BigTree();
  const fs::path raw = BigFatImage(tree, false);
  const fs::path image = Qcow2Of(raw);
  const Pair p = Alternate(
      GenerateOn(settings.bin, image.string(), tree, "qa"),
      settings.before.empty() ? "" : GenerateOn(settings.before, image.string(), tree, "qb"),
      NbdCopy(image));
  PrintRow("krovis generation, the FAT16 disk as qcow2", "nbdcopy", p, "<= 1.2x");
  const Tree own = OwnListOf(tree, raw);
  const Pair q = Alternate(
      GenerateOn(settings.bin, image.string(), own, "qo"),
      settings.before.empty() ? "" : GenerateOn(settings.before, image.string(), own, "qp"),
      NbdCopy(image));
  PrintRow("  the same, the list krovis made of the disk", "nbdcopy", q, "<= 1.2x");
}

// Peak memory of list building, generation, verification and verification
// with --report-new, each with and without a run account, over 200000 small
// files against 5000: a line for each, then the worst ratio of the six that
// keep nothing per file (--report-new keeps every recorded name, by what it
// is asked).
void MemoryRow() {
  const Tree few = MakeTree("few", 5000, 64, 2048);
  const Tree many = MakeTree("many", 200000, 64, 2048);
  struct Mode {
    const char* name;
    std::string mode, extra;
    bool flat;  // keeps nothing per file
  };
  const Mode modes[] = {
      {"list", "/WATSON /D=C", "/LIST=L.KRL", true},
      {"generation", "/SHERLOCK", "/SIGN=M.KRF", true},
      {"verification", "/HOLMES", "/SIGN=M.KRF", true},
      {"verification --report-new", "/HOLMES", "/SIGN=M.KRF --report-new", false}};
  struct Peaks {
    long many = 0, few = 0;
    double ratio() const { return few > 0 ? 1.0 * many / few : 0; }
  };
  // The peaks of every mode on both trees, in the order of modes, without
  // and then with --json.
  auto peaks = [&](const std::string& bin, const std::string& tag) {
    std::vector<Peaks> out;
    for (const std::string json : {"", " --json RUN.JSON"}) {
      for (const Mode& m : modes) {
        Peaks p;
        for (const Tree* tree : {&many, &few}) {
          const std::string run = tag + (tree == &many ? "m" : "f");
          const long kb =
              Run(Krovis(bin, tree->root.string(), *tree, m.mode, m.extra + json, run)).maxRssKb;
          (tree == &many ? p.many : p.few) = kb;
        }
        out.push_back(p);
      }
    }
    return out;
  };
  const std::vector<Peaks> ours = peaks(settings.bin, "a");
  const std::vector<Peaks> before =
      settings.before.empty() ? std::vector<Peaks>() : peaks(settings.before, "b");
  Peaks worst, worstBefore;
  for (size_t i = 0; i < ours.size(); ++i) {
    const Mode& m = modes[i % std::size(modes)];
    const std::string what = std::string("  ") + m.name + (i < std::size(modes) ? "" : ", --json");
    std::printf("%-58s %6.2fx %ld KB against %ld KB", what.c_str(), ours[i].ratio(), ours[i].many,
                ours[i].few);
    if (!before.empty()) {
      std::printf(" (before %.2fx: %ld KB against %ld KB)", before[i].ratio(), before[i].many,
                  before[i].few);
      if (m.flat && before[i].ratio() > worstBefore.ratio()) worstBefore = before[i];
    }
    std::printf("\n");
    if (!m.flat) continue;
    if (ours[i].ratio() > worst.ratio()) worst = ours[i];
  }
  std::printf("%-58s %6.2fx %-14s", "krovis peak memory, 200000 files, worst but --report-new",
              worst.ratio(), "5000 files");
  if (!before.empty())
    std::printf(" (before %.2fx: %ld KB against %ld KB)", worstBefore.ratio(), worstBefore.many,
                worstBefore.few);
  std::printf("  goal <= 1.1x; %ld KB against %ld KB\n", worst.many, worst.few);
  std::fflush(stdout);
}

// Start-up: zendrel's whole run on a small sound disk of 5 cylinders (the
// analysis with its report) against cat of the image. Both sides are
// spawned without a shell, so that the figures are the programs' own.
void StartupRow() {
  const fs::path image = settings.work / "five-cylinders.img";
  const fs::path ready = settings.work / "five-cylinders.ready";
  if (!fs::exists(ready)) {
    const long sectors = 5 * kHeads * kSectors;
    std::ofstream(settings.work / "no") << "n";
    Shell("rm -f " + image.string() + " && truncate -s " + std::to_string(sectors * 512) + " " +
          image.string() + " && printf 'label: dos\\nunit: sectors\\n\\nstart=63, size=" +
          std::to_string(sectors - 63) + ", type=6, bootable\\n' | sfdisk -q --no-reread " +
          "--no-tell-kernel " + image.string() + " && mkfs.fat -F 16 -a -R 1 --offset 63 " +
          "-h 63 -g 255/63 " + image.string() + " " + std::to_string((sectors - 63) / 2));
    std::ofstream(ready) << "ok\n";
  }
  using bench::Spawned;
  auto zendrel = [&](const std::string& bin) {
    Spawned z;
    if (bin.empty()) return z;
    z.argv = {bin + "/zendrel", "--disk", image.string(), "/NM", "/D"};
    z.in = (settings.work / "no").string();
    return z;
  };
  Spawned cat;
  cat.argv = {"cat", image.string()};
  const Pair p = Alternate(zendrel(settings.bin), zendrel(settings.before), cat);
  PrintRow("zendrel start-up and analysis, 5-cylinder disk", "cat", p, "<= 4 ms");
  std::printf("%-58s %6.1f ms (cat %.1f ms)\n", "  the same, absolute", p.seconds * 1000,
              p.secondsPeer * 1000);
  std::fflush(stdout);
  // The partial scan against testdisk's analysis of the same disk (a copy,
  // which it only reads), when testdisk is installed.
  if (std::system("command -v testdisk > /dev/null 2>&1") != 0) {
    std::printf("%-58s skipped: no testdisk\n", "  the same");
    return;
  }
  const fs::path copy = settings.work / "five-cylinders-testdisk.img";
  if (!fs::exists(copy)) fs::copy_file(image, copy);
  Spawned testdisk;
  testdisk.argv = {"testdisk", "/cmd", copy.string(), "analyze"};
  testdisk.dir = settings.work.string();
  const Pair q = Alternate(zendrel(settings.bin), zendrel(settings.before), testdisk);
  PrintRow("  the same", "testdisk", q, "<= 1.0x");
}

// openssl speed des-cbc, one thread, 8192-byte blocks, in bytes a second.
double OpenSslRate() {
  const fs::path out = settings.work / "openssl.txt";
  Run("openssl speed -evp des-cbc -provider legacy -provider default -seconds 2 -bytes 8192 -mr "
      "> " +
      out.string() + " 2>/dev/null");
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 3, "+F:") == 0) return std::atof(line.c_str() + line.rfind(':') + 1);
  }
  return 0;
}

void DesRow() {
  const Tree tree = BigTree();
  std::vector<double> ours, before;
  for (int i = 0; i < settings.runs; ++i) {
    const double peer = OpenSslRate();
    if (peer <= 0) {
      std::printf("openssl speed des-cbc gave no figure\n");
      return;
    }
    ours.push_back(tree.bytes / Run(Generate(settings.bin, tree, "/DES", "a")).seconds / peer);
    if (!settings.before.empty())
      before.push_back(tree.bytes / Run(Generate(settings.before, tree, "/DES", "b")).seconds /
                       OpenSslRate());
  }
  std::printf("%-58s %6.2fx %-14s", "krovis /DES generation throughput, the big tree", Median(ours),
              "des-cbc");
  if (!settings.before.empty()) std::printf(" (before %.2fx)", Median(before));
  std::printf("  goal >= 1.0x\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> rows;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--work" && i + 1 < argc) {
      settings.work = argv[++i];
    } else if (a == "--runs" && i + 1 < argc) {
      settings.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--bin" && i + 1 < argc) {
      settings.bin = argv[++i];
    } else if (a == "--before" && i + 1 < argc) {
      settings.before = argv[++i];
    } else {
      rows.push_back(a);
    }
  }
  struct Row {
    const char* name;
    void (*measure)();
  };
  static const Row kRows[] = {
      {"scan-sparse", [] { ScanRow(false); }},
      {"scan-random", [] { ScanRow(true); }},
      {"scan-qcow2", ScanQcow2Row},
      {"big", BigRow},
      {"small", SmallRow},
      {"verify", VerifyRow},
      {"sampled", SampledRow},
      {"fat", [] { FatRow(false); }},
      {"fat32", [] { FatRow(true); }},
      {"fat-qcow2", FatQcow2Row},
      {"memory", MemoryRow},
      {"startup", StartupRow},
      {"des", DesRow},
  };
  if (rows.empty())
    for (const Row& row : kRows) rows.push_back(row.name);
  fs::create_directories(settings.work);
  std::printf("%d runs a row, alternating; ratios are medians of pairs\n", settings.runs);
  for (const std::string& name : rows) {
    const Row* row = std::find_if(std::begin(kRows), std::end(kRows),
                                  [&](const Row& r) { return name == r.name; });
    if (row == std::end(kRows)) {
      std::fprintf(stderr, "unknown row %s\n", name.c_str());
      return 2;
    }
    row->measure();
  }
  return 0;
}
