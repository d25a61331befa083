// The machine's own files through DOS: every name a DOS program can give
// for one of them reads it, and no name writes, truncates or deletes it.
#include "platform/host/files/host_protected_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/host/files/host_directory_drive.h"
#include "tests/temp_folder.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

std::string Content(const fs::path& p) {
  return fs::exists(p) ? test_support::Text(p) : "<missing>";
}

void Put(const fs::path& p, const std::string& text) { test_support::WriteFile(p, text); }

class ProtectedFilesTest : public test_support::TempFolderTest {
 protected:
  void SetUp() override {
    // disk.img and "My Disk Image.img" (a name DOS shows under an alias)
    // are the machine's; hard.img is a second name of disk.img, link.img a
    // symbolic link to it; other.dat is an ordinary file.
    Put(root_ / "disk.img", kDisk);
    Put(root_ / "My Disk Image.img", kSecond);
    Put(root_ / "other.dat", "other");
    fs::create_directory(root_ / "sub");
    fs::create_hard_link(root_ / "disk.img", root_ / "hard.img");
    fs::create_symlink("disk.img", root_ / "link.img");
    own_ = std::make_shared<ProtectedFiles>();
    own_->Add((root_ / "disk.img").string(), "the --disk image");
    own_->Add((root_ / "My Disk Image.img").string(), "the --cmos image");
    own_->Add((root_ / "nothing.img").string(), "the --printer file");  // adds nothing
    own_->SetNotice([this](const std::string& path, const std::string& what) {
      notices_.push_back(path + " | " + what);
    });
    // A: and B: are the same directory.
    files_.Map('A', std::make_unique<HostDirectoryDrive>(root_.string(), own_));
    files_.Map('B', std::make_unique<HostDirectoryDrive>(root_.string(), own_));
  }

  // The alias DOS shows for "My Disk Image.img": the one .IMG name that is
  // none of the others.
  std::string Alias() {
    SearchRecord search;
    for (int r = files_.FindFirst("A:\\*.IMG", 0, search); r == kIoOk; r = files_.FindNext(search))
      if (search.found.name != "DISK.IMG" && search.found.name != "HARD.IMG" &&
          search.found.name != "LINK.IMG")
        return search.found.name;
    ADD_FAILURE() << "no alias listed";
    return "";
  }

  std::string ReadThrough(const std::string& path) {
    int handle = -1;
    int result = files_.Open(path, OpenMode::Read, handle);
    if (result != kIoOk) return "<" + std::to_string(result) + ">";
    std::string out(64, '\0');
    uint32_t done = 0;
    files_.Read(handle, reinterpret_cast<uint8_t*>(out.data()), 64, done);
    files_.Close(handle);
    out.resize(done);
    return out;
  }

  static constexpr char kDisk[] = "the disk image's bytes";
  static constexpr char kSecond[] = "the CMOS image's bytes";
  const fs::path root_ = dir_;
  std::shared_ptr<ProtectedFiles> own_;
  std::vector<std::string> notices_;
  DosFiles files_;
};

TEST_F(ProtectedFilesTest, EveryNameReadsAndNoNameChanges) {
  struct Case {
    std::string path;
    const char* content;
  };
  const std::string alias = Alias();
  const std::vector<Case> cases = {
      {"A:\\DISK.IMG", kDisk},
      {"a:\\disk.img", kDisk},           // another letter case
      {"A:DISK.IMG", kDisk},             // the current directory
      {"A:\\SUB\\..\\DISK.IMG", kDisk},  // up from a subdirectory
      {"A:\\HARD.IMG", kDisk},           // a hard link
      {"A:\\LINK.IMG", kDisk},           // a symbolic link
      {"B:\\DISK.IMG", kDisk},           // another drive letter
      {"A:\\" + alias, kSecond},         // an 8.3 alias
      {"B:\\" + alias, kSecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ReadThrough(c.path), c.content);
    int handle = -1;
    EXPECT_EQ(files_.Open(c.path, OpenMode::Write, handle), kErrAccessDenied);
    EXPECT_EQ(files_.Open(c.path, OpenMode::ReadWrite, handle), kErrAccessDenied);
    EXPECT_EQ(files_.Create(c.path, handle), kErrAccessDenied);
    EXPECT_EQ(files_.Remove(c.path), kErrAccessDenied);
    const std::string drive = c.path.substr(0, 2);
    EXPECT_EQ(files_.Rename(c.path, drive + "\\ELSE.IMG"), kErrAccessDenied);
    EXPECT_EQ(files_.Rename(drive + "\\OTHER.DAT", c.path), kErrAccessDenied);
    EXPECT_EQ(Content(root_ / "disk.img"), kDisk);
    EXPECT_EQ(Content(root_ / "My Disk Image.img"), kSecond);
  }
  EXPECT_TRUE(fs::is_symlink(root_ / "link.img"));
  EXPECT_EQ(Content(root_ / "hard.img"), kDisk);
  // Each file is named to the user once, however often it was refused.
  EXPECT_EQ(notices_, (std::vector<std::string>{
                          (root_ / "disk.img").string() + " | the --disk image",
                          (root_ / "My Disk Image.img").string() + " | the --cmos image",
                      }));
}

TEST_F(ProtectedFilesTest, OrdinaryFilesBesideThemAreWritten) {
  int handle = -1;
  ASSERT_EQ(files_.Create("A:\\OTHER.DAT", handle), kIoOk);
  uint32_t done = 0;
  ASSERT_EQ(files_.Write(handle, reinterpret_cast<const uint8_t*>("new"), 3, done), kIoOk);
  ASSERT_EQ(files_.Close(handle), kIoOk);
  EXPECT_EQ(Content(root_ / "other.dat"), "new");
  ASSERT_EQ(files_.Create("B:\\FRESH.DAT", handle), kIoOk);
  ASSERT_EQ(files_.Close(handle), kIoOk);
  // Renamed within a drive only, never over another file; a new name keeps
  // its letter case.
  EXPECT_EQ(files_.Rename("A:\\FRESH.DAT", "B:\\FRESH2.DAT"), kErrNotSameDevice);
  EXPECT_EQ(files_.Rename("A:\\FRESH.DAT", "A:\\OTHER.DAT"), kErrAccessDenied);
  EXPECT_EQ(files_.Rename("A:\\FRESH.DAT", "A:\\sub\\fresh.dat"), kIoOk);
  EXPECT_TRUE(fs::exists(root_ / "sub" / "fresh.dat"));
  EXPECT_EQ(files_.Rename("A:\\FRESH.DAT", "A:\\X.DAT"), kErrFileNotFound);
  EXPECT_EQ(files_.Remove("A:\\SUB\\FRESH.DAT"), kIoOk);
  EXPECT_EQ(files_.Remove("A:\\OTHER.DAT"), kIoOk);
  EXPECT_FALSE(fs::exists(root_ / "other.dat"));
  EXPECT_TRUE(notices_.empty());
}

TEST_F(ProtectedFilesTest, RenamedFileIsStillRefused) {
  // The identity is the file, not its name: moved on the host after the
  // start, it is still refused under its new name.
  fs::rename(root_ / "disk.img", root_ / "moved.img");
  int handle = -1;
  EXPECT_EQ(files_.Create("A:\\MOVED.IMG", handle), kErrAccessDenied);
  EXPECT_EQ(files_.Remove("A:\\MOVED.IMG"), kErrAccessDenied);
  EXPECT_EQ(files_.Rename("A:\\MOVED.IMG", "A:\\DISK.IMG"), kErrAccessDenied);
  EXPECT_EQ(Content(root_ / "moved.img"), kDisk);
}

}  // namespace
}  // namespace pc
