// Helpers of the FAT reader's tests: temporary directories, the tools that
// make images, and reading drives back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos_drive.h"

namespace fattest {

namespace fs = std::filesystem;

// Owns a fresh directory under /tmp and deletes it with all it holds on destruction, so paths
// taken from it are good only while the object lives.
class TempDir {
 public:
  TempDir() {
    // A writable array, because mkdtemp puts the unique name over the X's in place.
    char tmpl[] = "/tmp/fattest-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// mtools writes no long names unless longNames is set.
inline void Shell(const std::string& command, bool longNames = false) {
  std::string full = std::string("MTOOLS_SKIP_CHECK=1 ") + (longNames ? "" : "MTOOLS_NO_VFAT=1 ") +
                     command + " >/dev/null 2>&1";
  // A fatal assertion returns from this function only; the calling test runs on, marked as failed.
  ASSERT_EQ(std::system(full.c_str()), 0) << command;
}

// The same size and seed give the same bytes, so a test can rebuild the expected contents.
inline std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

inline void WriteFile(const fs::path& p, const std::vector<uint8_t>& data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::vector<uint8_t> ReadHostFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Zero in rc means the end was reached; otherwise it holds the error of Open or of the last Read.
inline std::vector<uint8_t> ReadAll(pc::DosDrive& drive, const std::string& path, int& rc) {
  std::unique_ptr<pc::DriveFile> file;
  rc = drive.Open(path, pc::OpenMode::Read, file);
  std::vector<uint8_t> data;
  if (rc != 0) return data;
  uint8_t buf[3000];  // not a multiple of the cluster size on purpose
  while (true) {
    uint32_t done = 0;
    rc = file->Read(buf, sizeof buf, done);
    // Appended before rc is checked: a 3000-byte read that fails after 2048 bytes still adds those
    // 2048.
    data.insert(data.end(), buf, buf + done);
    if (rc != 0 || done == 0) break;
  }
  return data;
}

inline std::map<std::string, pc::DirEntry> ListByName(pc::DosDrive& drive, const std::string& dir) {
  std::vector<pc::DirEntry> entries;
  EXPECT_EQ(drive.List(dir, entries), 0) << dir;
  std::map<std::string, pc::DirEntry> out;
  // Sorted by name, the last of equal names winning, so disk order and duplicates are lost.
  for (auto& e : entries) out[e.name] = e;
  return out;
}

}  // namespace fattest
