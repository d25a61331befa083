#include "platform/host/files/host_directory_drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/host/files/host_name_map.h"
#include "tests/temp_folder.h"

namespace {

using pc::DirEntry;
using pc::DriveFile;
using pc::HostDirectoryDrive;

// A scratch directory removed after the test.
class TempTree {
 public:
  const std::string& root() const { return folder_.path(); }
  std::string Path(const std::string& relative) const { return folder_.Path(relative); }
  void File(const std::string& relative, const std::string& content) const {
    folder_.Write(relative, content);
  }
  void Dir(const std::string& relative) const {
    ASSERT_EQ(mkdir(Path(relative).c_str(), 0755), 0) << relative;
  }
  std::string Content(const std::string& relative) const {
    return access(Path(relative).c_str(), R_OK) == 0 ? test_support::Text(Path(relative))
                                                     : "<missing>";
  }

 private:
  test_support::TempFolder folder_;
};

std::vector<std::string> Names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> names;
  for (const DirEntry& entry : entries) names.push_back(entry.name);
  return names;
}

std::string DosLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string ReadAll(HostDirectoryDrive& drive, const std::string& path, int* result = nullptr) {
  std::unique_ptr<DriveFile> file;
  int opened = drive.Open(path, pc::OpenMode::Read, file);
  if (result != nullptr) *result = opened;
  // The DOS error numbers that appear in the tests are 2 for file not found, 3 for path not found
  // and 5 for access denied.
  if (opened != pc::kIoOk) return "<" + std::to_string(opened) + ">";
  std::string out;
  uint8_t buffer[64];
  uint32_t done = 0;
  // End of file is a successful read of 0 bytes, so both the status and the count have to be
  // tested.
  while (file->Read(buffer, sizeof buffer, done) == pc::kIoOk && done > 0)
    out.append(reinterpret_cast<char*>(buffer), done);
  return out;
}

TEST(HostDirectoryDriveTest, ListsSortedWithAliasesAndDots) {
  TempTree tree;
  tree.File("Readme.txt", "hello");
  tree.File("README.TXT", "upper");
  tree.File("my long name.document", "long");
  tree.Dir("Sub");
  tree.File("Sub/inner.bin", "12345678");
  HostDirectoryDrive drive(tree.root());

  std::vector<DirEntry> root;
  const std::string alias = pc::HostNameAlias("my long name.document");
  ASSERT_EQ(drive.List("\\", root), pc::kIoOk);
  // The case twins share one DOS name, which shows for neither.
  EXPECT_EQ(Names(root), (std::vector<std::string>{"SUB", alias}));
  EXPECT_EQ(root[0].attr, pc::kAttrDirectory);
  EXPECT_EQ(root[0].size, 0u);
  EXPECT_EQ(root[1].attr, pc::kAttrArchive);
  EXPECT_EQ(root[1].size, 4u);

  // Each name is reachable, case-insensitively; the name the twins share
  // reaches neither, nor makes a third.
  EXPECT_EQ(ReadAll(drive, "\\" + alias), "long");
  EXPECT_EQ(ReadAll(drive, "\\" + DosLower(alias)), "long");
  int result = 0;
  ReadAll(drive, "\\README.TXT", &result);
  EXPECT_EQ(result, pc::kErrAccessDenied);
  std::unique_ptr<DriveFile> created;
  EXPECT_EQ(drive.Create("\\readme.txt", created), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Create("\\README.TXT", created), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Remove("\\README.TXT"), pc::kErrAccessDenied);
  EXPECT_EQ(tree.Content("README.TXT"), "upper");
  EXPECT_EQ(tree.Content("Readme.txt"), "hello");
  EXPECT_EQ(tree.Content("readme.txt"), "<missing>");

  std::vector<DirEntry> sub;
  ASSERT_EQ(drive.List("\\SUB", sub), pc::kIoOk);
  EXPECT_EQ(Names(sub), (std::vector<std::string>{".", "..", "INNER.BIN"}));
  EXPECT_EQ(sub[0].attr, pc::kAttrDirectory);
  EXPECT_EQ(sub[1].attr, pc::kAttrDirectory);

  DirEntry entry;
  ASSERT_EQ(drive.Stat("\\sub\\inner.bin", entry), pc::kIoOk);
  EXPECT_EQ(entry.name, "INNER.BIN");
  EXPECT_EQ(entry.size, 8u);
  ASSERT_EQ(drive.Stat("\\SUB", entry), pc::kIoOk);
  EXPECT_EQ(entry.attr, pc::kAttrDirectory);

  // The same tree shows the same names again.
  std::vector<DirEntry> again;
  ASSERT_EQ(drive.List("\\", again), pc::kIoOk);
  EXPECT_EQ(Names(again), Names(root));
}

// DOS names that two host entries would share: neither is listed under it
// nor reached through it, in any of the drive's calls, and each clash is
// told once with the host names.
TEST(HostDirectoryDriveTest, SharedNamesReachNoEntry) {
  TempTree tree;
  const std::string alias = pc::HostNameAlias("long name one.exe");
  tree.File("clash 39056.exe", "one");
  tree.File("clash 214343.exe", "two");
  tree.File("long name one.exe", "long");
  tree.File(alias, "short");
  tree.File("io.sys", "io");
  tree.Dir("dos");
  tree.Dir("DOS");
  tree.File("dos/x.exe", "x");
  std::vector<std::string> told;
  HostDirectoryDrive drive(tree.root(), nullptr,
                           [&told](const std::string& line) { told.push_back(line); });
  std::vector<DirEntry> entries;
  ASSERT_EQ(drive.List("\\", entries), pc::kIoOk);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"IO.SYS"}));

  for (const std::string& name :
       std::vector<std::string>{"\\CJUL8R1K.EXE", "\\" + alias, "\\DOS\\X.EXE", "\\DOS"}) {
    SCOPED_TRACE(name);
    DirEntry entry;
    bool directory = false;
    std::unique_ptr<DriveFile> file;
    EXPECT_EQ(drive.Stat(name, entry), pc::kErrAccessDenied);
    EXPECT_EQ(drive.Exists(name, directory), pc::kErrAccessDenied);
    EXPECT_EQ(drive.Open(name, pc::OpenMode::Read, file), pc::kErrAccessDenied);
    EXPECT_EQ(drive.Create(name, file), pc::kErrAccessDenied);
    EXPECT_EQ(drive.Remove(name), pc::kErrAccessDenied);
    EXPECT_EQ(drive.List(name, entries), pc::kErrAccessDenied);
    EXPECT_EQ(drive.HostPath(name), "");
  }
  EXPECT_EQ(tree.Content("clash 39056.exe"), "one");
  EXPECT_EQ(tree.Content("clash 214343.exe"), "two");
  EXPECT_EQ(tree.Content(alias), "short");
  EXPECT_EQ(tree.Content("dos/x.exe"), "x");
  const std::string in = " in " + tree.root() + " both show as ";
  const std::string tail = ": DOS programs are denied that name";
  // In the order the listing met them.
  EXPECT_EQ(told,
            (std::vector<std::string>{
                "the host files \"DOS\" and \"dos\"" + in + "DOS" + tail,
                "the host files \"" + alias + "\" and \"long name one.exe\"" + in + alias + tail,
                "the host files \"clash 214343.exe\" and \"clash 39056.exe\"" + in +
                    "CJUL8R1K.EXE" + tail,
            }));
}

TEST(HostDirectoryDriveTest, MissingPathsAndNonFilesFail) {
  TempTree tree;
  tree.Dir("D");
  tree.File("D/F.TXT", "x");
  HostDirectoryDrive drive(tree.root());
  std::vector<DirEntry> entries;
  DirEntry entry;
  std::unique_ptr<DriveFile> file;
  // A missing last part is file not found, a missing or non-directory part before it is path not
  // found. List treats its whole path as a directory, so there a missing last part is path not
  // found too.
  EXPECT_EQ(drive.List("\\NONE", entries), pc::kErrPathNotFound);
  EXPECT_EQ(drive.List("\\D\\F.TXT", entries), pc::kErrPathNotFound);
  // The root has no directory entry of its own to report.
  EXPECT_EQ(drive.Stat("\\", entry), pc::kErrPathNotFound);
  EXPECT_EQ(drive.Stat("\\D\\NONE.TXT", entry), pc::kErrFileNotFound);
  EXPECT_EQ(drive.Stat("\\NONE\\F.TXT", entry), pc::kErrPathNotFound);
  EXPECT_EQ(drive.Open("\\D\\NONE.TXT", pc::OpenMode::Read, file), pc::kErrFileNotFound);
  EXPECT_EQ(drive.Open("\\D", pc::OpenMode::Read, file), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Create("\\D", file), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Remove("\\D"), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Remove("\\D\\NONE.TXT"), pc::kErrFileNotFound);
  EXPECT_EQ(drive.Create("\\D\\BAD NAME.TXT", file), pc::kErrPathNotFound);
  EXPECT_EQ(tree.Content("D/F.TXT"), "x");

  uint8_t sector[512];
  pc::DeviceParameters parameters;
  EXPECT_NE(drive.AbsoluteRead(0, 1, sector, false), pc::kIoOk);
  EXPECT_NE(drive.GetDeviceParameters(parameters), pc::kIoOk);

  // The constructor accepts a directory that does not exist; the error appears at the first use.
  HostDirectoryDrive missing(tree.Path("no-such-dir"));
  EXPECT_EQ(missing.List("\\", entries), pc::kErrPathNotFound);
  EXPECT_EQ(missing.Open("\\F.TXT", pc::OpenMode::Read, file), pc::kErrPathNotFound);
}

TEST(HostDirectoryDriveTest, DotDotNeverLeavesTheRoot) {
  TempTree tree;
  tree.Dir("inside");
  tree.File("inside/secret.txt", "in");
  HostDirectoryDrive drive(tree.Path("inside"));
  // Surplus .. parts stop at the drive's root, here the directory "inside", so the path resolves
  // to its secret.txt.
  EXPECT_EQ(ReadAll(drive, "\\..\\..\\..\\SECRET.TXT"), "in");
  std::vector<DirEntry> entries;
  ASSERT_EQ(drive.List("\\..", entries), pc::kIoOk);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"SECRET.TXT"}));
}

TEST(HostDirectoryDriveTest, CreateWriteCommitReadRemove) {
  TempTree tree;
  tree.File("old.dat", "old content that is long");
  HostDirectoryDrive drive(tree.root());
  std::unique_ptr<DriveFile> file;

  ASSERT_EQ(drive.Create("\\NEW.DAT", file), pc::kIoOk);
  uint32_t done = 0;
  const uint8_t data[] = {'a', 'b', 'c', 'd'};
  ASSERT_EQ(file->Write(data, 4, done), pc::kIoOk);
  EXPECT_EQ(done, 4u);
  uint8_t back[4];
  EXPECT_EQ(file->Read(back, 4, done), pc::kErrNotOpenForInput);
  EXPECT_EQ(file->Commit(), pc::kIoOk);
  // Resetting the pointer closes the file before its content is read from the host side.
  file.reset();
  EXPECT_EQ(tree.Content("NEW.DAT"), "abcd");

  // The new name shows at once; creating an existing name truncates it,
  // whatever case the host name has.
  DirEntry entry;
  ASSERT_EQ(drive.Stat("\\NEW.DAT", entry), pc::kIoOk);
  EXPECT_EQ(entry.size, 4u);
  ASSERT_EQ(drive.Create("\\OLD.DAT", file), pc::kIoOk);
  ASSERT_EQ(file->Write(data, 2, done), pc::kIoOk);
  file.reset();
  EXPECT_EQ(tree.Content("old.dat"), "ab");
  EXPECT_EQ(tree.Content("OLD.DAT"), "<missing>");

  ASSERT_EQ(drive.Open("\\OLD.DAT", pc::OpenMode::ReadWrite, file), pc::kIoOk);
  // The file holds "ab"; overwriting offset 1 with data[3] makes it "ad".
  ASSERT_EQ(file->Seek(1), pc::kIoOk);
  ASSERT_EQ(file->Write(data + 3, 1, done), pc::kIoOk);
  ASSERT_EQ(file->Seek(0), pc::kIoOk);
  ASSERT_EQ(file->Read(back, 4, done), pc::kIoOk);
  // Fewer bytes than asked for is a success with the real count.
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 2), "ad");
  uint32_t size = 0;
  ASSERT_EQ(file->Size(size), pc::kIoOk);
  EXPECT_EQ(size, 2u);
  file.reset();

  ASSERT_EQ(drive.Open("\\NEW.DAT", pc::OpenMode::Read, file), pc::kIoOk);
  EXPECT_EQ(file->Write(data, 1, done), pc::kErrNotOpenForOutput);
  file.reset();

  EXPECT_EQ(drive.Remove("\\NEW.DAT"), pc::kIoOk);
  EXPECT_EQ(tree.Content("NEW.DAT"), "<missing>");
  EXPECT_EQ(drive.Stat("\\NEW.DAT", entry), pc::kErrFileNotFound);
}

TEST(HostDirectoryDriveTest, NewFilesKeepTheirLetterCase) {
  TempTree tree;
  HostDirectoryDrive drive(tree.root());
  std::unique_ptr<DriveFile> file;
  ASSERT_EQ(drive.Create("\\files.krl", file), pc::kIoOk);
  file.reset();
  // The host file is spelled as in the call, while the drive shows the name in capitals.
  EXPECT_EQ(tree.Content("files.krl"), "");
  DirEntry entry;
  ASSERT_EQ(drive.Stat("\\FILES.KRL", entry), pc::kIoOk);
  EXPECT_EQ(entry.name, "FILES.KRL");
  // The same name in another case is the same file, never a second one.
  ASSERT_EQ(drive.Create("\\FILES.KRL", file), pc::kIoOk);
  const uint8_t x = 'x';
  uint32_t done = 0;
  ASSERT_EQ(file->Write(&x, 1, done), pc::kIoOk);
  file.reset();
  EXPECT_EQ(tree.Content("files.krl"), "x");
  EXPECT_EQ(tree.Content("FILES.KRL"), "<missing>");
}

// A rename never replaces a host entry, shown or not (a FIFO is not
// shown), and moves only regular files.
TEST(HostDirectoryDriveTest, RenameNeverReplacesAnything) {
  TempTree tree;
  tree.File("a.dat", "a");
  tree.File("b.dat", "b");
  tree.Dir("sub");
  ASSERT_EQ(mkfifo(tree.Path("c.dat").c_str(), 0644), 0);
  HostDirectoryDrive drive(tree.root());
  EXPECT_EQ(drive.Rename("\\A.DAT", "\\B.DAT"), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Rename("\\A.DAT", "\\C.DAT"), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Rename("\\SUB", "\\D.DAT"), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Rename("\\C.DAT", "\\D.DAT"), pc::kErrAccessDenied);  // no regular file
  EXPECT_EQ(drive.Rename("\\E.DAT", "\\D.DAT"), pc::kErrFileNotFound);
  EXPECT_EQ(drive.Rename("\\A.DAT", "\\NODIR\\D.DAT"), pc::kErrPathNotFound);
  EXPECT_EQ(tree.Content("a.dat"), "a");
  EXPECT_EQ(tree.Content("b.dat"), "b");
  ASSERT_EQ(drive.Rename("\\A.DAT", "\\SUB\\d.dat"), pc::kIoOk);
  EXPECT_EQ(tree.Content("sub/d.dat"), "a");
  EXPECT_EQ(tree.Content("a.dat"), "<missing>");
  EXPECT_EQ(ReadAll(drive, "\\SUB\\D.DAT"), "a");
  DirEntry entry;
  EXPECT_EQ(drive.Stat("\\A.DAT", entry), pc::kErrFileNotFound);
}

TEST(HostDirectoryDriveTest, TimeStampsArePackedAndClamped) {
  TempTree tree;
  tree.File("NOW.TXT", "");
  tree.File("OLD.TXT", "");
  tree.File("FUTURE.TXT", "");
  struct tm when {};
  when.tm_year = 2001 - 1900;
  when.tm_mon = 6;
  when.tm_mday = 15;
  when.tm_hour = 13;
  when.tm_min = 45;
  when.tm_sec = 31;
  // A negative value lets mktime work out daylight saving, so the stamp is 13:45:31 in local time.
  when.tm_isdst = -1;
  struct timespec times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tree.Path("NOW.TXT").c_str(), times, 0), 0);
  times[0].tv_sec = times[1].tv_sec = 86400 * 365;  // 1971
  ASSERT_EQ(utimensat(AT_FDCWD, tree.Path("OLD.TXT").c_str(), times, 0), 0);
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(4200000000LL) * 2;  // about 2236
  ASSERT_EQ(utimensat(AT_FDCWD, tree.Path("FUTURE.TXT").c_str(), times, 0), 0);

  HostDirectoryDrive drive(tree.root());
  DirEntry entry;
  ASSERT_EQ(drive.Stat("\\NOW.TXT", entry), pc::kIoOk);
  // The date is in the upper word as years since 1980, month and day, the time in the lower word
  // as hours, minutes and units of two seconds. 2001 is 21, tm_mon 6 is month 7, and 31 seconds
  // become 15, so the odd second is lost.
  EXPECT_EQ(entry.time, ((21u << 9 | 7u << 5 | 15u) << 16) | (13u << 11 | 45u << 5 | 15u));
  ASSERT_EQ(drive.Stat("\\OLD.TXT", entry), pc::kIoOk);
  // The 1971 stamp becomes the first one DOS can hold, 1 January 1980 at midnight.
  EXPECT_EQ(entry.time, (0u << 9 | 1u << 5 | 1u) << 16);
  ASSERT_EQ(drive.Stat("\\FUTURE.TXT", entry), pc::kIoOk);
  // The year has seven bits, so 2107 (1980 + 127) is the last; the later date becomes 31 December
  // of it.
  EXPECT_EQ(entry.time >> 16, 127u << 9 | 12u << 5 | 31u);
}

TEST(HostDirectoryDriveTest, LinksToDirectoriesNotFollowed) {
  TempTree tree;
  tree.Dir("a");
  tree.File("a/file.txt", "in a");
  tree.File("target.txt", "target");
  ASSERT_EQ(symlink("..", tree.Path("a/up").c_str()), 0);
  ASSERT_EQ(symlink(tree.root().c_str(), tree.Path("a/root").c_str()), 0);
  ASSERT_EQ(symlink("loop1", tree.Path("a/loop2").c_str()), 0);
  ASSERT_EQ(symlink("loop2", tree.Path("a/loop1").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", tree.Path("a/dangling").c_str()), 0);
  ASSERT_EQ(symlink("../target.txt", tree.Path("a/link.txt").c_str()), 0);
  HostDirectoryDrive drive(tree.root());

  // A walk of the whole tree ends and sees each real directory once.
  std::vector<std::string> seen;
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    std::vector<DirEntry> entries;
    ASSERT_EQ(drive.List(dir, entries), pc::kIoOk) << dir;
    ASSERT_LT(seen.size(), 100u);
    for (const DirEntry& entry : entries) {
      if (entry.name == "." || entry.name == "..") continue;
      std::string path = (dir == "\\" ? "\\" : dir + "\\") + entry.name;
      seen.push_back(path);
      if (entry.attr & pc::kAttrDirectory) walk(path);
    }
  };
  walk("\\");
  EXPECT_EQ(seen,
            (std::vector<std::string>{"\\A", "\\A\\FILE.TXT", "\\A\\LINK.TXT", "\\TARGET.TXT"}));

  std::vector<DirEntry> entries;
  // The links are there, but DOS never goes through one.
  EXPECT_EQ(drive.List("\\A\\UP", entries), pc::kErrAccessDenied);
  EXPECT_EQ(ReadAll(drive, "\\A\\UP\\TARGET.TXT"), "<5>");
  EXPECT_EQ(ReadAll(drive, "\\A\\DANGLING"), "<5>");
  EXPECT_EQ(ReadAll(drive, "\\A\\LOOP1"), "<5>");

  // A link to a regular file reads as that file but is never written through.
  EXPECT_EQ(ReadAll(drive, "\\A\\LINK.TXT"), "target");
  std::unique_ptr<DriveFile> file;
  EXPECT_EQ(drive.Create("\\A\\LINK.TXT", file), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Open("\\A\\LINK.TXT", pc::OpenMode::ReadWrite, file), pc::kErrAccessDenied);
  EXPECT_EQ(tree.Content("target.txt"), "target");
}

TEST(HostDirectoryDriveTest, FifosAreNeitherListedNorOpened) {
  TempTree tree;
  ASSERT_EQ(mkfifo(tree.Path("PIPE").c_str(), 0666), 0);
  ASSERT_EQ(mkfifo(tree.Path("other fifo").c_str(), 0666), 0);
  tree.File("REAL.TXT", "r");
  alarm(20);  // a blocking open would hang here; end the test instead
  HostDirectoryDrive drive(tree.root());
  std::vector<DirEntry> entries;
  ASSERT_EQ(drive.List("\\", entries), pc::kIoOk);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"REAL.TXT"}));
  std::unique_ptr<DriveFile> file;
  EXPECT_EQ(drive.Open("\\PIPE", pc::OpenMode::Read, file), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Open("\\PIPE", pc::OpenMode::Write, file), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Create("\\PIPE", file), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Remove("\\PIPE"), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Open("\\" + pc::HostNameAlias("other fifo"), pc::OpenMode::Read, file),
            pc::kErrAccessDenied);
  alarm(0);
  struct stat st {};
  ASSERT_EQ(stat(tree.Path("PIPE").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// What an unprivileged user sees of a locked directory and a read-only file,
// as one line of results. Run as root, the checks run in a child that gives
// up root first, since permissions do not bind root.
std::string LockedTreeResults(const TempTree& tree) {
  HostDirectoryDrive drive(tree.root());
  std::vector<DirEntry> entries;
  std::string out = std::to_string(drive.List("\\LOCKED", entries));
  out += " " + ReadAll(drive, "\\LOCKED\\X.TXT");
  int listed = drive.List("\\", entries);
  out += " " + std::to_string(listed);
  for (const DirEntry& entry : entries) out += " " + entry.name + "/" + std::to_string(entry.attr);
  std::unique_ptr<DriveFile> file;
  out += " " + std::to_string(drive.Open("\\RO.TXT", pc::OpenMode::Write, file));
  return out;
}

TEST(HostDirectoryDriveTest, UnreadableDirAndReadOnlyFile) {
  TempTree tree;
  tree.Dir("locked");
  tree.File("locked/x.txt", "x");
  tree.File("ro.txt", "r");
  // mkdtemp leaves the root to its owner alone; the child that gives up root has to pass through
  // it.
  ASSERT_EQ(chmod(tree.root().c_str(), 0755), 0);
  ASSERT_EQ(chmod(tree.Path("locked").c_str(), 0), 0);
  ASSERT_EQ(chmod(tree.Path("ro.txt").c_str(), 0444), 0);
  // In order: listing the locked directory fails with 5, opening a file in it fails with 5, the
  // root lists with 0, LOCKED has attribute 16 (directory), RO.TXT has 33 (archive 32 + read-only
  // 1), and opening it for writing fails with 5.
  const std::string expected = "5 <5> 0 LOCKED/16 RO.TXT/33 5";
  if (geteuid() != 0) {
    EXPECT_EQ(LockedTreeResults(tree), expected);
    return;
  }
  // The child sends its results through a pipe, as an assertion failing in it would not reach the
  // parent's test result.
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    std::string out =
        (setgid(65534) == 0 && setuid(65534) == 0) ? LockedTreeResults(tree) : "cannot drop root";
    if (write(channel[1], out.data(), out.size()) < 0) _exit(2);
    // _exit skips the destructors; returning would let the child's copy of tree delete the
    // directory the parent still uses.
    _exit(0);
  }
  // The parent's copy of the write end must be closed, or the read below would wait for an end of
  // file that does not come.
  close(channel[1]);
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = read(channel[0], buffer, sizeof buffer)) > 0) got.append(buffer, n);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(got, expected);
}

TEST(HostDirectoryDriveTest, DeepTreesBeyondTheHostPathLimit) {
  TempTree tree;
  int dir = open(tree.root().c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const std::string longName(200, 'd');
  std::string dosPath;
  for (int depth = 0; depth < 40; ++depth) {  // about 8000 bytes of host path
    ASSERT_EQ(mkdirat(dir, longName.c_str(), 0755), 0);
    int next = openat(dir, longName.c_str(), O_PATH | O_DIRECTORY);
    close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    dosPath += "\\" + pc::HostNameAlias(longName);
  }
  int fd = openat(dir, "deep.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "deep", 4), 4);
  close(fd);
  close(dir);
  HostDirectoryDrive drive(tree.root());
  EXPECT_EQ(ReadAll(drive, dosPath + "\\DEEP.TXT"), "deep");
  std::vector<DirEntry> entries;
  ASSERT_EQ(drive.List(dosPath, entries), pc::kIoOk);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{".", "..", "DEEP.TXT"}));
}

TEST(HostDirectoryDriveTest, FilesOver4GiBShow4GiBLess1) {
  TempTree tree;
  int fd = open(tree.Path("HUGE.IMG").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The 5 GiB are a hole and take almost no disk space; a file system that cannot do this skips
  // the test.
  if (ftruncate(fd, 5LL << 30) != 0) {
    close(fd);
    GTEST_SKIP() << "no sparse files here";
  }
  close(fd);
  HostDirectoryDrive drive(tree.root());
  DirEntry entry;
  ASSERT_EQ(drive.Stat("\\HUGE.IMG", entry), pc::kIoOk);
  // DOS sizes have 32 bits, so the size is clamped; keeping only its low bits would show 1 GiB.
  EXPECT_EQ(entry.size, 0xFFFFFFFFu);
  std::unique_ptr<DriveFile> file;
  ASSERT_EQ(drive.Open("\\HUGE.IMG", pc::OpenMode::ReadWrite, file), pc::kIoOk);
  uint32_t size = 0, done = 0;
  ASSERT_EQ(file->Size(size), pc::kIoOk);
  EXPECT_EQ(size, 0xFFFFFFFFu);
  uint8_t buffer[64];
  ASSERT_EQ(file->Seek(0xFFFFFFF0u), pc::kIoOk);
  ASSERT_EQ(file->Read(buffer, sizeof buffer, done), pc::kIoOk);
  // The shown size is also where reading ends: 0xFFFFFFFF - 0xFFFFFFF0 = 15 bytes, though the host
  // file goes on.
  EXPECT_EQ(done, 15u);
  ASSERT_EQ(file->Seek(0xFFFFFFFEu), pc::kIoOk);
  // From 0xFFFFFFFE one byte fits below the limit and is counted as done, while the call reports
  // an error for the other three.
  EXPECT_EQ(file->Write(buffer, 4, done), pc::kErrDiskWrite);
  EXPECT_EQ(done, 1u);
  // Open for reading only, through the read-ahead.
  ASSERT_EQ(drive.Open("\\HUGE.IMG", pc::OpenMode::Read, file), pc::kIoOk);
  ASSERT_EQ(file->Size(size), pc::kIoOk);
  EXPECT_EQ(size, 0xFFFFFFFFu);
  ASSERT_EQ(file->Seek(0xFFFFFF00u), pc::kIoOk);
  ASSERT_EQ(file->Read(buffer, sizeof buffer, done), pc::kIoOk);
  EXPECT_EQ(done, 64u);
  ASSERT_EQ(file->Seek(0xFFFFFFF0u), pc::kIoOk);
  ASSERT_EQ(file->Read(buffer, sizeof buffer, done), pc::kIoOk);
  EXPECT_EQ(done, 15u);
  ASSERT_EQ(file->Read(buffer, sizeof buffer, done), pc::kIoOk);
  EXPECT_EQ(done, 0u);
}

// A file's bytes, each from its offset, so that a byte read from the wrong
// place shows.
std::string Pattern(size_t size) {
  std::string out(size, '\0');
  // The term i / 251 keeps the pattern from repeating every 256 bytes: offset 0 gives 0 and offset
  // 256 gives 33536 + 1, whose low byte is 1.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return out;
}

// Reads of a file open for reading only come from blocks read ahead; every
// size around the page, DOS read and block boundaries reads back exactly,
// in DOS-sized and odd pieces, and after seeks back, into the middle and to
// 4096 bytes before the end (as the ends-only fingerprint does).
TEST(HostDirectoryDriveTest, ReadAheadGivesEveryByte) {
  TempTree tree;
  // Around 8192, 16384 and 131072 the sizes go one below, exact and one above; 0 and 1 cover the
  // smallest files.
  const size_t sizes[] = {0,      1,      4095,       4096,         8191,      8192,
                          8193,   16383,  16384,      16385,        49152 + 1, 131071,
                          131072, 131073, 262144 + 7, 917504 + 4097};
  // 1000 divides none of those boundaries, so its pieces straddle them.
  const uint32_t pieces[] = {8192, 4096, 1000, 65536};
  HostDirectoryDrive drive(tree.root());
  for (size_t size : sizes) {
    const std::string name = "F" + std::to_string(size) + ".BIN";
    const std::string content = Pattern(size);
    tree.File(name, content);
    for (uint32_t piece : pieces) {
      SCOPED_TRACE(name + " in pieces of " + std::to_string(piece));
      std::unique_ptr<DriveFile> file;
      ASSERT_EQ(drive.Open("\\" + name, pc::OpenMode::Read, file), pc::kIoOk);
      uint32_t shown = 0;
      ASSERT_EQ(file->Size(shown), pc::kIoOk);
      EXPECT_EQ(shown, size);
      std::vector<uint8_t> buffer(piece);
      std::string got;
      uint32_t done = 0;
      // A short read marks the end. When the size is a multiple of the piece, as 8192 in pieces of
      // 4096, the last round reads 0 bytes.
      do {
        ASSERT_EQ(file->Read(buffer.data(), piece, done), pc::kIoOk);
        got.append(reinterpret_cast<char*>(buffer.data()), done);
      } while (done == piece);
      EXPECT_EQ(got, content);
      ASSERT_EQ(file->Read(buffer.data(), piece, done), pc::kIoOk);
      EXPECT_EQ(done, 0u);
      // The places are the start, the middle, 4096 before the end (or the start of a small file)
      // and about a third. For size 1 the last is offset 1, the end itself, where an empty piece
      // is expected.
      for (size_t at : {size_t{0}, size / 2, size > 4096 ? size - 4096 : 0, (size + 2) / 3}) {
        ASSERT_EQ(file->Seek(static_cast<uint32_t>(at)), pc::kIoOk);
        ASSERT_EQ(file->Read(buffer.data(), piece, done), pc::kIoOk);
        const std::string expected = content.substr(at, piece);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), done), expected)
            << "after a seek to " << at;
      }
      // A seek past the end succeeds, and only the read after it finds nothing.
      ASSERT_EQ(file->Seek(static_cast<uint32_t>(size + 10)), pc::kIoOk);
      ASSERT_EQ(file->Read(buffer.data(), piece, done), pc::kIoOk);
      EXPECT_EQ(done, 0u);
    }
  }
}

// A file open for reading ends where it ended when it was opened, as a DOS
// handle does; one cut short meanwhile reads what is left, no more.
TEST(HostDirectoryDriveTest, OpenFileEndsAtItsOpenSize) {
  TempTree tree;
  const std::string content = Pattern(300000);
  tree.File("GROW.BIN", content);
  tree.File("CUT.BIN", content);
  HostDirectoryDrive drive(tree.root());
  std::unique_ptr<DriveFile> grow, cut;
  ASSERT_EQ(drive.Open("\\GROW.BIN", pc::OpenMode::Read, grow), pc::kIoOk);
  ASSERT_EQ(drive.Open("\\CUT.BIN", pc::OpenMode::Read, cut), pc::kIoOk);
  // The open handle now stands on a file of 600000 bytes and has to stop at 300000 by itself.
  // Neither handle has been read yet, so all reads come after the change.
  tree.File("GROW.BIN", content + content);  // the same file, rewritten longer
  ASSERT_EQ(truncate(tree.Path("CUT.BIN").c_str(), 20000), 0);
  std::vector<uint8_t> buffer(8192);
  for (auto* file : {&grow, &cut}) {
    std::string got;
    uint32_t done = 0;
    do {
      ASSERT_EQ((*file)->Read(buffer.data(), 8192, done), pc::kIoOk);
      got.append(reinterpret_cast<char*>(buffer.data()), done);
    } while (done == 8192);
    EXPECT_EQ(got, content.substr(0, file == &grow ? content.size() : 20000));
  }
}

// A walk of more directories than the drive keeps name tables for: every
// directory lists and every file reads as before, the deep ones too, in
// any order.
TEST(HostDirectoryDriveTest, ManyDirectoriesStillResolve) {
  TempTree tree;
  for (int d = 0; d < 80; ++d) {
    const std::string dir = "d" + std::to_string(d);
    tree.Dir(dir);
    tree.Dir(dir + "/inner");
    tree.File(dir + "/f.exe", "top " + std::to_string(d));
    tree.File(dir + "/inner/g.exe", "inner " + std::to_string(d));
  }
  // One drive object serves both rounds, so tables dropped in the first have to be built again in
  // the second. With the inner ones there are 160 directories below the root.
  HostDirectoryDrive drive(tree.root());
  for (int round = 0; round < 2; ++round) {
    for (int d = 0; d < 80; ++d) {
      // 37 and 80 have no common factor, so the second round visits every directory once, but
      // jumping: 0, 37, 74, 31.
      const int at = round == 0 ? d : (d * 37) % 80;
      const std::string dir = "\\D" + std::to_string(at);
      std::vector<DirEntry> entries;
      ASSERT_EQ(drive.List(dir, entries), pc::kIoOk);
      EXPECT_EQ(Names(entries), (std::vector<std::string>{".", "..", "F.EXE", "INNER"}));
      EXPECT_EQ(ReadAll(drive, dir + "\\INNER\\G.EXE"), "inner " + std::to_string(at));
      EXPECT_EQ(ReadAll(drive, dir + "\\F.EXE"), "top " + std::to_string(at));
    }
  }
}

// The drive keeps the directories of the last path open for the files that
// follow; a directory renamed, replaced or removed in between, or a file
// replaced by something else, is seen at the next use.
TEST(HostDirectoryDriveTest, ChangedDirectoriesResolveAnew) {
  TempTree tree;
  tree.Dir("a");
  tree.Dir("a/sub");
  tree.File("a/sub/x.exe", "first");
  tree.File("a/sub/y.exe", "why");
  HostDirectoryDrive drive(tree.root());
  // These first reads make the drive keep the directories of \A\SUB, which the changes below then
  // make out of date.
  EXPECT_EQ(ReadAll(drive, "\\A\\SUB\\X.EXE"), "first");
  EXPECT_EQ(ReadAll(drive, "\\A\\SUB\\Y.EXE"), "why");

  // The top directory renamed and a new one made under its name.
  ASSERT_EQ(rename(tree.Path("a").c_str(), tree.Path("b").c_str()), 0);
  tree.Dir("a");
  tree.Dir("a/sub");
  tree.File("a/sub/x.exe", "second");
  EXPECT_EQ(ReadAll(drive, "\\A\\SUB\\X.EXE"), "second");
  // The new a/sub has no y.exe; "why" here would mean the renamed directory was still in use under
  // the old name.
  EXPECT_EQ(ReadAll(drive, "\\A\\SUB\\Y.EXE"), "<2>");
  EXPECT_EQ(ReadAll(drive, "\\B\\SUB\\Y.EXE"), "why");

  // The inner directory replaced while the outer one stays.
  ASSERT_EQ(rename(tree.Path("a/sub").c_str(), tree.Path("a/old").c_str()), 0);
  tree.Dir("a/sub");
  tree.File("a/sub/x.exe", "third");
  EXPECT_EQ(ReadAll(drive, "\\A\\SUB\\X.EXE"), "third");
  EXPECT_EQ(ReadAll(drive, "\\A\\OLD\\X.EXE"), "second");

  // A file replaced by a FIFO under its name is neither opened nor waited on.
  ASSERT_EQ(unlink(tree.Path("a/sub/x.exe").c_str()), 0);
  ASSERT_EQ(mkfifo(tree.Path("a/sub/x.exe").c_str(), 0666), 0);
  alarm(20);
  // The host still has the name x.exe, but as a FIFO: the drive answers access denied, and the
  // alarm ends the test if an open should block.
  EXPECT_EQ(ReadAll(drive, "\\A\\SUB\\X.EXE"), "<5>");
  alarm(0);

  // Removed altogether.
  ASSERT_EQ(std::system(("rm -rf '" + tree.Path("a") + "'").c_str()), 0);
  // With a gone, the path itself is missing (3), while b, renamed earlier, still reads.
  EXPECT_EQ(ReadAll(drive, "\\A\\SUB\\X.EXE"), "<3>");
  EXPECT_EQ(ReadAll(drive, "\\B\\SUB\\X.EXE"), "first");
}

}  // namespace

namespace {

// What Stat says of a path, in Exists' terms.
int ExistsByStat(HostDirectoryDrive& drive, const std::string& path, bool& directory) {
  DirEntry entry;
  const int result = drive.Stat(path, entry);
  // The flag is written only on success, as a failed Stat gives no entry to judge by.
  if (result == pc::kIoOk) directory = (entry.attr & pc::kAttrDirectory) != 0;
  return result;
}

TEST(HostDirectoryDriveTest, ExistsAnswersAsStatDoes) {
  TempTree tree;
  tree.Dir("dir");
  tree.File("dir/prog.exe", "x");
  tree.File("plain.com", "y");
  ASSERT_EQ(symlink("../plain.com", tree.Path("dir/link.com").c_str()), 0);
  ASSERT_EQ(symlink("..", tree.Path("dir/up").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", tree.Path("dir/gone.exe").c_str()), 0);
  ASSERT_EQ(mkfifo(tree.Path("dir/pipe.exe").c_str(), 0666), 0);
  HostDirectoryDrive drive(tree.root());
  struct Case {
    const char* path;
    int result;
    bool directory;
  };
  const Case cases[] = {
      {"\\DIR", pc::kIoOk, true},
      {"\\DIR\\PROG.EXE", pc::kIoOk, false},
      {"\\dir\\prog.exe", pc::kIoOk, false},
      {"\\PLAIN.COM", pc::kIoOk, false},
      {"\\DIR\\LINK.COM", pc::kIoOk, false},  // a link to a file is that file
      // There, but no file or directory DOS may use: never "not found".
      {"\\DIR\\UP", pc::kErrAccessDenied, false},
      {"\\DIR\\GONE.EXE", pc::kErrAccessDenied, false},
      {"\\DIR\\PIPE.EXE", pc::kErrAccessDenied, false},
      {"\\DIR\\UP\\PLAIN.COM", pc::kErrAccessDenied, false},
      {"\\DIR\\NONE.EXE", pc::kErrFileNotFound, false},
      {"\\NODIR\\PROG.EXE", pc::kErrPathNotFound, false},
      {"\\PLAIN.COM\\X.EXE", pc::kErrPathNotFound, false},
      {"\\", pc::kErrPathNotFound, false},
  };
  for (const Case& c : cases) {
    bool directory = !c.directory, byStat = !c.directory;
    EXPECT_EQ(drive.Exists(c.path, directory), c.result) << c.path;
    EXPECT_EQ(ExistsByStat(drive, c.path, byStat), c.result) << c.path;
    if (c.result == pc::kIoOk) {
      EXPECT_EQ(directory, c.directory) << c.path;
      EXPECT_EQ(byStat, c.directory) << c.path;
    }
  }
}

// A name looked for beside an entry just reached is answered from the look
// that began the visit of its directory; a plain question looks again, and
// without a hold both look.
TEST(HostDirectoryDriveTest, ListedAnswersComeFromTheVisit) {
  TempTree tree;
  tree.Dir("dir");
  tree.File("dir/a.exe", "a");
  HostDirectoryDrive drive(tree.root());
  bool directory = false;
  drive.HoldDirectories(true);
  EXPECT_EQ(ReadAll(drive, "\\DIR\\A.EXE"), "a");
  drive.HoldDirectories(false);
  tree.File("dir/a.com", "made since");
  drive.HoldDirectories(true);
  EXPECT_EQ(drive.ExistsAsListed("\\DIR\\A.COM", directory), pc::kErrFileNotFound);
  EXPECT_EQ(drive.ExistsAsListed("\\DIR\\A.EXE", directory), pc::kIoOk);
  EXPECT_EQ(drive.Exists("\\DIR\\A.COM", directory), pc::kIoOk);
  drive.HoldDirectories(false);
  tree.File("dir/b.com", "made since");
  EXPECT_EQ(drive.ExistsAsListed("\\DIR\\B.COM", directory), pc::kIoOk);
  EXPECT_EQ(drive.ExistsAsListed("\\DIR\\NONE.COM", directory), pc::kErrFileNotFound);
}

TEST(HostDirectoryDriveTest, HeldDirectoriesShowTheirFirstLook) {
  TempTree tree;
  tree.Dir("dir");
  tree.File("dir/old.exe", "old");
  HostDirectoryDrive drive(tree.root());
  bool directory = false;

  drive.HoldDirectories(true);
  EXPECT_EQ(drive.Exists("\\DIR\\OLD.EXE", directory), pc::kIoOk);
  // Changes of others wait for the hold's end ...
  tree.File("dir/new.exe", "new");
  ASSERT_EQ(unlink(tree.Path("dir/old.exe").c_str()), 0);
  EXPECT_EQ(drive.Exists("\\DIR\\NEW.EXE", directory), pc::kErrFileNotFound);
  // Exists answers from the held view while opening a file goes to the host, so the two differ for
  // a file deleted during the hold.
  EXPECT_EQ(drive.Exists("\\DIR\\OLD.EXE", directory), pc::kIoOk);
  // ... but what is gone is never read.
  EXPECT_EQ(ReadAll(drive, "\\DIR\\OLD.EXE"), "<2>");
  // The drive's own changes show at once.
  std::unique_ptr<DriveFile> file;
  ASSERT_EQ(drive.Create("\\DIR\\MINE.EXE", file), pc::kIoOk);
  file.reset();
  EXPECT_EQ(drive.Exists("\\DIR\\MINE.EXE", directory), pc::kIoOk);
  // Creating a file makes the drive read the directory again, so NEW.EXE, hidden until now, shows
  // along with its own file.
  EXPECT_EQ(drive.Exists("\\DIR\\NEW.EXE", directory), pc::kIoOk);
  drive.HoldDirectories(false);

  // Without the hold every use looks again; a new hold too.
  ASSERT_EQ(unlink(tree.Path("dir/new.exe").c_str()), 0);
  EXPECT_EQ(drive.Exists("\\DIR\\NEW.EXE", directory), pc::kErrFileNotFound);
  tree.File("dir/later.exe", "later");
  // later.exe appeared after the last look, so finding it shows that a hold starts with a fresh
  // reading and not with an older table.
  drive.HoldDirectories(true);
  EXPECT_EQ(drive.Exists("\\DIR\\LATER.EXE", directory), pc::kIoOk);
  EXPECT_EQ(ReadAll(drive, "\\DIR\\LATER.EXE"), "later");
  drive.HoldDirectories(false);
}

}  // namespace

namespace {

// A file list's reads in one directory trust its table between them, but
// never give an answer the tree does not hold now: a file made since is
// found, one gone is gone, and a directory renamed or replaced on the way
// is left.
TEST(HostDirectoryDriveTest, ListReadsSeeTheTreeAsItIsNow) {
  TempTree tree;
  tree.Dir("d");
  tree.File("d/a.exe", "a");
  HostDirectoryDrive drive(tree.root());
  bool directory = false;
  EXPECT_EQ(ReadAll(drive, "\\D\\A.EXE"), "a");

  tree.File("d/b.exe", "b");  // made after the directory was read
  EXPECT_EQ(ReadAll(drive, "\\D\\B.EXE"), "b");
  ASSERT_EQ(rename(tree.Path("d/a.exe").c_str(), tree.Path("d/A.exe").c_str()), 0);
  EXPECT_EQ(ReadAll(drive, "\\D\\A.EXE"), "a");  // the same DOS name, another host name
  ASSERT_EQ(unlink(tree.Path("d/b.exe").c_str()), 0);
  EXPECT_EQ(ReadAll(drive, "\\D\\B.EXE"), "<2>");

  // The directory moved away and another made in its place, between the
  // reads of one hold after another (as a verification asks).
  ASSERT_EQ(rename(tree.Path("d").c_str(), tree.Path("old").c_str()), 0);
  tree.Dir("d");
  tree.File("d/c.exe", "new c");
  tree.File("d/A.exe", "new a");
  drive.HoldDirectories(true);
  EXPECT_EQ(drive.Exists("\\D\\C.EXE", directory), pc::kIoOk);
  EXPECT_EQ(ReadAll(drive, "\\D\\C.EXE"), "new c");
  drive.HoldDirectories(false);
  drive.HoldDirectories(true);
  EXPECT_EQ(ReadAll(drive, "\\D\\A.EXE"), "new a");
  drive.HoldDirectories(false);

  // A directory on the way replaced by a link to another one is not
  // gone through.
  ASSERT_EQ(std::system(("rm -rf '" + tree.Path("d") + "'").c_str()), 0);
  ASSERT_EQ(symlink(tree.Path("old").c_str(), tree.Path("d").c_str()), 0);
  EXPECT_EQ(ReadAll(drive, "\\D\\A.EXE"), "<5>");
  EXPECT_EQ(drive.Exists("\\D\\A.EXE", directory), pc::kErrAccessDenied);
}

}  // namespace

namespace {

// The bytes this process has asked the host to read so far.
uint64_t BytesRead() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return 0;
  unsigned long long bytes = 0;
  char name[32];
  while (std::fscanf(io, "%31s %llu", name, &bytes) == 2 && std::string(name) != "rchar:") {
  }
  std::fclose(io);
  return bytes;
}

// Reads a file through the drive in pieces; the bytes, and how many of them
// the host was asked for.
std::string ReadCounting(HostDirectoryDrive& drive, const std::string& path, uint32_t piece,
                         uint64_t& asked) {
  std::unique_ptr<DriveFile> file;
  EXPECT_EQ(drive.Open(path, pc::OpenMode::Read, file), pc::kIoOk) << path;
  if (!file) return {};
  std::vector<uint8_t> buffer(piece);
  std::string got;
  uint32_t done = 0;
  const uint64_t before = BytesRead();
  do {
    EXPECT_EQ(file->Read(buffer.data(), piece, done), pc::kIoOk);
    got.append(reinterpret_cast<char*>(buffer.data()), done);
  } while (done == piece);
  asked = BytesRead() - before;
  return got;
}

// A big file's holes read as zeros without being read: the file with holes
// (at its start, between its pieces of data and at its end) reads as its
// dense copy does, byte for byte, in large and small pieces, while the host
// reads little more than its data.
TEST(HostDirectoryDriveTest, HolesOfABigFileAreNotRead) {
  TempTree tree;
  constexpr size_t kSize = 16u << 20;
  std::string dense(kSize, '\0');
  const struct {
    size_t at, length;
  } pieces[] = {{4u << 20, 4096}, {5u << 20, 300000}, {9u << 20, 1 << 20}, {kSize - 8192, 8192}};
  size_t data = 0;
  for (const auto& p : pieces) {
    dense.replace(p.at, p.length, Pattern(p.length));
    data += p.length;
  }
  tree.File("DENSE.EXE", dense);
  for (const char* name : {"SPARSE.EXE", "TAIL.EXE"}) {
    const int fd = open(tree.Path(name).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    for (const auto& p : pieces) {
      if (std::string(name) == "TAIL.EXE" && p.at == kSize - 8192) continue;
      ASSERT_EQ(pwrite(fd, dense.data() + p.at, p.length, static_cast<off_t>(p.at)),
                static_cast<ssize_t>(p.length));
    }
    ASSERT_EQ(ftruncate(fd, kSize), 0);
    close(fd);
  }
  struct stat st {};
  ASSERT_EQ(stat(tree.Path("SPARSE.EXE").c_str(), &st), 0);
  if (static_cast<uint64_t>(st.st_blocks) * 512 > kSize / 2) GTEST_SKIP() << "no holes here";
  if (BytesRead() == 0) GTEST_SKIP() << "no read counts here";
  std::string tail = dense;
  tail.replace(kSize - 8192, 8192, 8192, '\0');

  HostDirectoryDrive drive(tree.root());
  for (uint32_t piece : {131072u, 8192u, 1000u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    uint64_t asked = 0;
    EXPECT_TRUE(ReadCounting(drive, "\\DENSE.EXE", piece, asked) == dense);
    EXPECT_GE(asked, kSize);
    EXPECT_TRUE(ReadCounting(drive, "\\SPARSE.EXE", piece, asked) == dense);
    EXPECT_LT(asked, data + (2u << 20));
    EXPECT_TRUE(ReadCounting(drive, "\\TAIL.EXE", piece, asked) == tail);
    EXPECT_LT(asked, data + (2u << 20));
  }
}

}  // namespace
