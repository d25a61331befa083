// A folder of a test's own under /tmp, removed with all it holds when the
// test ends, and the whole-file writes and reads the tests check files with.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace test_support {

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The file's bytes as text; empty when it cannot be read.
inline std::string Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes the file anew with exactly these bytes.
inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(out.good()) << "cannot write " << path;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

class TempFolder {
 public:
  // /tmp/NAME_XXXXXX, NAME the running test suite's (or "test" outside a test).
  TempFolder() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string pattern =
        "/tmp/" + std::string(test != nullptr ? test->test_suite_name() : "test") + "_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    } else {
      ADD_FAILURE() << "cannot make a folder " << pattern;
    }
  }
  // Removes the folder even where a test took the owner's rights away from
  // a file or folder inside it.
  ~TempFolder() {
    if (path_.empty()) return;
    MakeRemovable(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The path of a name inside the folder.
  std::string Path(const std::string& name) const { return path_ + "/" + name; }
  // Writes the file of that name anew with the bytes; its path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    WriteFile(Path(name), bytes);
    return Path(name);
  }
  std::string Write(const std::string& name, std::string_view text) const {
    WriteFile(Path(name), text);
    return Path(name);
  }

 private:
  static void MakeRemovable(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::is_directory(status)) return;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
      MakeRemovable(it->path());
  }

  std::string path_;
};

// A test fixture with a folder of its own: dir_ is its path.
class TempFolderTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return folder_.Write(name, bytes);
  }
  std::string Write(const std::string& name, std::string_view text) const {
    return folder_.Write(name, text);
  }
  static std::vector<uint8_t> Contents(const std::string& path) {
    return test_support::Contents(path);
  }
  static std::string Text(const std::string& path) { return test_support::Text(path); }

  TempFolder folder_;
  const std::string dir_ = folder_.path();
};

}  // namespace test_support
