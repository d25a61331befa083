// Fingerprint speed: Krovis's generation over a warm tree of about 1 GB in a
// few thousand files, against reading the same files with cat (the I/O
// floor), sha256sum and cksum; and the Des method against OpenSSL's DES.
//
// Usage: bench_fingerprint_speed [tree directory] [megabytes]
// The tree (default /tmp/krovis_bench_tree, 1024 MB) is made once and reused.
// When the krovis program cannot run generation yet, the same files are
// fingerprinted in process through FingerprintFile instead, and the output
// says so.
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
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/host/files/host_directory_drive.h"
#include "platform/testing/memory_machine.h"
#include "verifier/fingerprint_methods.h"

namespace {

// With kFilesPerDirectory this fixes the plan at 30 * 100 = 3000 files; the size argument changes
// only how large they are, not how many.
constexpr int kDirectories = 30;
constexpr int kFilesPerDirectory = 100;
constexpr int kRepeats = 3;
// Passed as /X= to the program and to PrepareKeyword in process, so both ways of measuring work
// with the same keyword.
const char kKeyword[] = "BENCHKEYWORD";

// Both spellings are needed: cat, sha256sum and cksum open the host path, while krovis and
// FingerprintFile are given the DOS one.
struct TreeFile {
  std::string host;  // path on the host
  std::string dos;   // the same file as drive C: shows it
  uint64_t size;
};

// Steady clock seconds from an arbitrary origin: only the difference of two calls means something,
// and setting the system clock during a run does not disturb it.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A file that cannot be opened reads as empty text, so callers cannot tell it from an empty one.
// EnsureTree builds on this: a missing marker simply does not match.
std::string ReadWholeFile(const std::string& path) {
  std::string text;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return text;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  std::fclose(f);
  return text;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Closing comes first in the expression so that the file is closed even after a short write, and
  // its result counts because buffered bytes may fail to reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

// The tree's files and sizes follow from a fixed seed, so a tree left by an
// earlier run is known by its marker.
std::vector<TreeFile> PlanTree(const std::string& root, uint64_t totalBytes) {
  std::vector<TreeFile> files;
  std::mt19937_64 random(1);
  const int count = kDirectories * kFilesPerDirectory;
  // Sizes are drawn evenly from 1 to 2 * mean, so they average about mean. For 1024 MB: 1073741824
  // / 3000 = 357913, giving files of 1 to 715826 bytes and a total near, but not exactly, the one
  // asked for.
  const uint64_t mean = totalBytes / count;
  for (int d = 0; d < kDirectories; ++d) {
    for (int f = 0; f < kFilesPerDirectory; ++f) {
      char dir[8], name[16];
      std::snprintf(dir, sizeof dir, "D%02d", d);
      std::snprintf(name, sizeof name, "F%04d.%s", f, f % 4 == 0 ? "COM" : "EXE");
      // One draw per file in loop order. An added draw or a changed order gives other sizes, and a
      // tree already on disk would no longer match its marker.
      uint64_t size = 1 + random() % (2 * mean);
      files.push_back(
          {root + "/" + dir + "/" + name, std::string("C:\\") + dir + "\\" + name, size});
    }
  }
  return files;
}

bool EnsureTree(const std::string& root, const std::vector<TreeFile>& files) {
  uint64_t total = 0;
  // The total comes from the plan, not from the disk. A matching marker is taken as proof of the
  // whole tree; the files themselves are not looked at again.
  for (const TreeFile& f : files) total += f.size;
  const std::string marker = root + "/MARKER.TXT";
  const std::string expected =
      std::to_string(files.size()) + " files " + std::to_string(total) + " bytes\n";
  if (ReadWholeFile(marker) == expected) return true;
  std::printf("Making the tree %s (%.0f MB in %zu files)...\n", root.c_str(), total / 1e6,
              files.size());
  ::mkdir(root.c_str(), 0755);
  for (int d = 0; d < kDirectories; ++d) {
    char dir[8];
    std::snprintf(dir, sizeof dir, "D%02d", d);
    ::mkdir((root + "/" + dir).c_str(), 0755);
  }
  // The contents have a generator of their own, so writing them does not touch the sequence that
  // PlanTree draws sizes from. The chunk is 131072 words of 8 bytes, 1 MiB.
  std::mt19937_64 random(2);
  std::vector<uint64_t> chunk(1 << 17);
  for (const TreeFile& f : files) {
    FILE* out = std::fopen(f.host.c_str(), "wb");
    if (!out) {
      std::perror(f.host.c_str());
      return false;
    }
    uint64_t left = f.size;
    while (left > 0) {
      for (uint64_t& w : chunk) w = random();
      // The last piece is cut to what is left: a file of 1500000 bytes is written as 1048576 and
      // then 451424.
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size() * 8));
      if (std::fwrite(chunk.data(), 1, n, out) != n) {
        std::perror(f.host.c_str());
        std::fclose(out);
        return false;
      }
      left -= n;
    }
    std::fclose(out);
  }
  // Written after the last file, so a first build that stops halfway leaves no marker and the next
  // run makes the tree again.
  return WriteWholeFile(marker, expected);
}

struct RunResult {
  double seconds = 0;
  int status = -1;  // exit code, or -1 when it did not exit normally
  long maxRssKb = 0;
};

// Runs one program to its end and times it from before the fork until it has been waited for, so
// process start and exec are part of the figure. args[0] must be a path, since execv does not
// search PATH.
RunResult Spawn(const std::vector<std::string>& args, const std::string& cwd,
                const std::string& stdoutPath) {
  RunResult result;
  double start = Now();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The directory is changed before the output is opened, so a relative stdoutPath would be
    // taken from cwd. 127 is the shell's code for a command that could not be run.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) ::dup2(out, 1);
    int err = ::open("/dev/null", O_WRONLY);
    if (err >= 0) ::dup2(err, 2);
    std::vector<char*> argv;
    // The pointers borrow the strings of args, which stay alive in the child until execv replaces
    // it.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and does not flush the stdio
    // buffers copied from the parent, which would print pending text twice.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  result.seconds = Now() - start;
  // An end by signal becomes -1, which no real exit code (0 to 255) can be mistaken for.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.maxRssKb = usage.ru_maxrss;
  return result;
}

RunResult Best(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& stdoutPath = "/dev/null") {
  RunResult best;
  // Larger than any real run, so the first repeat always takes its place.
  best.seconds = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    RunResult r = Spawn(args, cwd, stdoutPath);
    if (r.seconds < best.seconds) best = r;
    // A failing run is returned at once, even if an earlier one succeeded, so status 0 in the
    // result means that every repeat succeeded.
    if (r.status != 0) return r;
  }
  return best;
}

RunResult Shell(const std::string& command) { return Best({"/bin/sh", "-c", command}, ""); }

// The file list krovis reads: the DOS paths, one a line, CR LF.
void WriteLists(const std::string& work, const std::vector<TreeFile>& files, size_t count,
                const std::string& listName, const std::string& nulList) {
  // Builds two lists of the same first count files, so that krovis and the xargs commands read the
  // same data. listName is a name inside work, nulList a full path.
  std::string list, hostList;
  for (size_t i = 0; i < count; ++i) {
    list += files[i].dos + "\r\n";
    hostList += files[i].host;
    // NUL ends each path, as xargs -0 expects. It is pushed as a character because appending the
    // literal "\0" as a C string would add nothing.
    hostList.push_back('\0');
  }
  WriteWholeFile(work + "/" + listName, list);
  WriteWholeFile(nulList, hostList);
}

size_t CountLines(const std::string& path) {
  std::string text = ReadWholeFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// result is filled in even when ran is false; main prints its exit code to say why it falls back.
struct KrovisRun {
  bool ran = false;
  RunResult result;
};

KrovisRun RunKrovis(const std::string& krovis, const std::string& root, const std::string& work,
                    const std::string& list, const std::string& method, size_t expectedLines) {
  KrovisRun run;
  std::vector<std::string> args = {krovis,
                                   "--drive",
                                   "C=" + root,
                                   "/SHERLOCK",
                                   "/Q",
                                   std::string("/X=") + kKeyword,
                                   "/LIST=" + list,
                                   "/SIGN=BENCH.KRF"};
  // An empty method adds no argument and leaves krovis its default.
  if (!method.empty()) args.push_back(method);
  run.result = Best(args, work);
  // Exit code 0 is not enough: the signature file must also hold one line per listed file, 300 for
  // the tenth of the tree. The bare file names in the arguments work because the program runs in
  // work.
  run.ran = run.result.status == 0 && CountLines(work + "/BENCH.KRF") == expectedLines;
  return run;
}

// In process: FingerprintFile over the files through drive C: on the host.
struct InProcess {
  double seconds = 0;
  long maxRssKb = 0;
  size_t failures = 0;
};

// The peak of this process so far. It never goes down, so a later reading includes whatever was
// measured before it.
long SelfMaxRssKb() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

InProcess FingerprintInProcess(const std::string& root, const std::vector<TreeFile>& files,
                               size_t count, verifier::FingerprintMethod method) {
  InProcess best;
  best.seconds = 1e30;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    // Each repeat gets a new machine, console and context, so nothing carries over from the one
    // before. All of it is set up before the clock starts.
    pc::MemoryMachine mm;
    mm.files.Map('C', std::make_unique<pc::HostDirectoryDrive>(root));
    pc::Machine machine = mm.machine();
    common::Console console(machine);
    console.screenMode = common::ScreenMode::Standard;
    verifier::FingerprintContext ctx(machine, console);
    ctx.method = method;
    size_t failures = 0;
    // Counts the calls that set an exit code, not files: one file that sets it twice counts as
    // two.
    ctx.setExitCode = [&](int) { ++failures; };
    std::string keyword = kKeyword;
    verifier::PrepareKeyword(ctx, keyword);
    double start = Now();
    for (size_t i = 0; i < count; ++i) {
      // Done before each file, inside the timed part, so that a file does not continue the chain
      // of the one before it.
      if (method == verifier::FingerprintMethod::Des) {
        verifier::DesResetChain(ctx.desKeyText, ctx.state.chain);
      }
      verifier::FingerprintFile(ctx, files[i].dos);
    }
    double seconds = Now() - start;
    if (seconds < best.seconds) {
      best.seconds = seconds;
      // The count belongs to the fastest repeat, not to all of them together.
      best.failures = failures;
    }
  }
  best.maxRssKb = SelfMaxRssKb();
  return best;
}

// DES fold speed in process: 8192-byte buffers, chained, as files are read.
double DesFoldMegabytesPerSecond(double seconds) {
  // No drive is mapped: the same buffer, filled once, is folded over and over, so no file reading
  // enters the figure.
  pc::MemoryMachine mm;
  pc::Machine machine = mm.machine();
  common::Console console(machine);
  verifier::FingerprintContext ctx(machine, console);
  ctx.method = verifier::FingerprintMethod::Des;
  std::string keyword = kKeyword;
  verifier::PrepareKeyword(ctx, keyword);
  std::mt19937 random(3);
  for (uint8_t& b : ctx.buffer) b = static_cast<uint8_t>(random());
  size_t buffers = 0;
  double start = Now(), elapsed = 0;
  do {
    // The clock is read only once per 64 buffers, which keeps its cost out of the result. The loop
    // may run a little past the time asked for, so the rate is taken from elapsed and not from
    // seconds.
    for (int i = 0; i < 64; ++i) verifier::FingerprintBuffer(ctx, verifier::kReadBufferSize, 1);
    buffers += 64;
    elapsed = Now() - start;
  } while (elapsed < seconds);
  // Printing the value makes the result of the folding visible, so the compiler cannot drop the
  // work.
  std::printf("  (fold value %08X)\n", ctx.state.value);
  // 8192 stands for kReadBufferSize here and has to follow it if that changes. Megabytes are 1e6
  // bytes, as in the openssl figure.
  return buffers * 8192.0 / elapsed / 1e6;
}

// openssl speed for one cipher, single process, 8192-byte blocks: bytes
// per second from its machine-readable "+F:" line, or 0.
double OpenSslMegabytesPerSecond(const std::string& cipher) {
  const std::string out = "/tmp/krovis_bench_openssl.txt";
  // Goes through the shell for the PATH search and the stderr redirection. OpenSSL 3 keeps single
  // DES in its legacy provider, and naming one provider stops the default from loading by itself,
  // hence both.
  Spawn({"/bin/sh", "-c",
         "openssl speed -evp " + cipher +
             " -provider legacy -provider default -seconds 3 -bytes 8192 -mr 2>/dev/null"},
        "", out);
  std::string text = ReadWholeFile(out);
  size_t at = text.find("+F:");
  // Without a result line, for example when openssl is not installed, the rate is 0, and main then
  // prints a ratio of 0 instead of dividing by it.
  if (at == std::string::npos) return 0;
  size_t end = text.find('\n', at);
  std::string line = text.substr(at, end - at);
  // With a single block size the rate is the last field: "+F:22:des-ecb:95000000.00" gives 95.0.
  size_t colon = line.rfind(':');
  return std::atof(line.c_str() + colon + 1) / 1e6;
}

// The factor is time over time, so 2.00x means twice as slow as the floor.
void Ratio(const char* what, double seconds, double floorSeconds, const char* floorName) {
  std::printf("  %-34s %7.3f s   %5.2fx %s\n", what, seconds, seconds / floorSeconds, floorName);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = argc > 1 ? argv[1] : "/tmp/krovis_bench_tree";
  const uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const std::string krovis = std::string(BENCH_BINARY_DIR) + "/krovis";
  const std::string work = "/tmp/krovis_bench_work";
  ::mkdir(work.c_str(), 0755);

  // The shift makes binary megabytes, while the figures printed are in units of 1e6 bytes: 1024
  // asks for about 1073.7 MB.
  std::vector<TreeFile> files = PlanTree(root, megabytes << 20);
  if (!EnsureTree(root, files)) return 1;
  uint64_t total = 0;
  for (const TreeFile& f : files) total += f.size;
  // The first 300 of the 3000 files, which are directories D00 to D02.
  const size_t tenth = files.size() / 10;
  uint64_t tenthBytes = 0;
  for (size_t i = 0; i < tenth; ++i) tenthBytes += files[i].size;

  const std::string allNul = work + "/all.lst0", tenthNul = work + "/tenth.lst0";
  WriteLists(work, files, tenth, "TENTH.KRL", tenthNul);
  WriteLists(work, files, files.size(), "ALL.KRL", allNul);

  std::printf("Tree: %s, %zu files, %.1f MB\n", root.c_str(), files.size(), total / 1e6);
  Shell("xargs -0 cat < " + allNul + " > /dev/null");  // warm the page cache
  // The same command again, now with the files in the page cache. Its time is the divisor of the
  // ratios to cat below.
  RunResult cat = Shell("xargs -0 cat < " + allNul + " > /dev/null");
  RunResult sha = Shell("xargs -0 sha256sum < " + allNul + " > /dev/null");
  RunResult crc = Shell("xargs -0 cksum < " + allNul + " > /dev/null");

  std::printf("\nWhole tree (best of %d, warm cache):\n", kRepeats);
  Ratio("cat (I/O floor)", cat.seconds, cat.seconds, "cat");
  Ratio("sha256sum", sha.seconds, cat.seconds, "cat");
  Ratio("cksum", crc.seconds, cat.seconds, "cat");

  // This first run decides for the rest of main, the Des part included, whether the krovis program
  // or FingerprintInProcess is measured.
  KrovisRun rotating = RunKrovis(krovis, root, work, "ALL.KRL", "", files.size());
  if (rotating.ran) {
    KrovisRun wholeSum = RunKrovis(krovis, root, work, "ALL.KRL", "/WHOLESUM", files.size());
    // Run for its peak memory only: set beside the whole tree's, it shows whether memory grows
    // with the number of files.
    KrovisRun small = RunKrovis(krovis, root, work, "TENTH.KRL", "", tenth);
    Ratio("krovis generation, default method", rotating.result.seconds, cat.seconds, "cat");
    std::printf("  %-34s            %5.2fx sha256sum, %.2fx cksum\n", "",
                rotating.result.seconds / sha.seconds, rotating.result.seconds / crc.seconds);
    if (wholeSum.ran)
      Ratio("krovis generation, /WHOLESUM", wholeSum.result.seconds, cat.seconds, "cat");
    std::printf("  krovis peak memory: %ld KB for the whole tree, %ld KB for a tenth of it\n",
                rotating.result.maxRssKb, small.result.maxRssKb);
  } else {
    std::printf(
        "  krovis generation could not run here (exit %d); fingerprinting in process"
        " with FingerprintFile instead:\n",
        rotating.result.status);
    // The tenth must come before the whole tree: the peak of this process only rises, so in the
    // other order both figures would show the larger run.
    InProcess small =
        FingerprintInProcess(root, files, tenth, verifier::FingerprintMethod::Rotating);
    InProcess all =
        FingerprintInProcess(root, files, files.size(), verifier::FingerprintMethod::Rotating);
    Ratio("FingerprintFile, default method", all.seconds, cat.seconds, "cat");
    std::printf("  %-34s            %5.2fx sha256sum, %.2fx cksum\n", "", all.seconds / sha.seconds,
                all.seconds / crc.seconds);
    InProcess sum =
        FingerprintInProcess(root, files, files.size(), verifier::FingerprintMethod::WholeSum);
    Ratio("FingerprintFile, WholeSum", sum.seconds, cat.seconds, "cat");
    std::printf(
        "  peak memory of this process: %ld KB after a tenth of the tree, %ld KB after"
        " all of it; failures %zu\n",
        small.maxRssKb, all.maxRssKb, all.failures + small.failures + sum.failures);
  }

  std::printf("\nDes method against OpenSSL's DES (one thread, 8192-byte pieces):\n");
  double ecb = OpenSslMegabytesPerSecond("des-ecb");
  double cbc = OpenSslMegabytesPerSecond("des-cbc");
  // Three seconds, the same as openssl speed is given for each cipher.
  double fold = DesFoldMegabytesPerSecond(3.0);
  std::printf("  openssl speed des-ecb             %8.1f MB/s\n", ecb);
  std::printf("  openssl speed des-cbc             %8.1f MB/s\n", cbc);
  std::printf("  Des fold (chained, in process)    %8.1f MB/s   %.2fx des-ecb, %.2fx des-cbc\n",
              fold, ecb > 0 ? fold / ecb : 0, cbc > 0 ? fold / cbc : 0);
  if (rotating.ran) {
    KrovisRun des = RunKrovis(krovis, root, work, "TENTH.KRL", "/DES", tenth);
    if (des.ran) {
      // Unlike the fold above, this rate includes starting the program and reading the files.
      double rate = tenthBytes / des.result.seconds / 1e6;
      std::printf(
          "  krovis /DES generation, %4.0f MB   %8.1f MB/s   %.2fx des-ecb, %.2fx des-cbc\n",
          tenthBytes / 1e6, rate, ecb > 0 ? rate / ecb : 0, cbc > 0 ? rate / cbc : 0);
    }
  } else {
    // Only a tenth of the tree here too, so the rate is taken from tenthBytes. The files are read
    // through the drive, but no process start is counted.
    InProcess des = FingerprintInProcess(root, files, tenth, verifier::FingerprintMethod::Des);
    double rate = tenthBytes / des.seconds / 1e6;
    std::printf("  FingerprintFile Des, %4.0f MB      %8.1f MB/s   %.2fx des-ecb, %.2fx des-cbc\n",
                tenthBytes / 1e6, rate, ecb > 0 ? rate / ecb : 0, cbc > 0 ? rate / cbc : 0);
  }
  return 0;
}
