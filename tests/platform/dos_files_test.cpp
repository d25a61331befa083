// The DOS file layer over in-memory drives: path expansion, directory
// searches with DOS wildcards and attribute masks, handles and the
// forwarding of absolute reads and device parameters.
#include "platform/dos/dos_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/memory_machine.h"

namespace {

using pc::DosFiles;
using pc::MemoryDrive;
using pc::OpenMode;
using pc::SearchRecord;

// Two in-memory drives behind one DosFiles. The file layer owns the drives, and the raw pointers a
// and c let a test fill and inspect them behind its back; they are good for as long as those
// drives stay mapped. Mapping the second one as lower case 'c' also checks that letters are taken
// in either case. The notice callback holds this, so a Fixture has to stay where it was built and
// not be copied or moved.
struct Fixture {
  DosFiles files;
  MemoryDrive* a;
  MemoryDrive* c;
  std::string notices;
  Fixture() {
    auto driveA = std::make_unique<MemoryDrive>();
    auto driveC = std::make_unique<MemoryDrive>();
    a = driveA.get();
    c = driveC.get();
    files.Map('A', std::move(driveA));
    files.Map('c', std::move(driveC));
    files.SetUnmappedNotice([this](char letter) { notices += letter; });
  }
};

// A path without a drive lands on A:, which is the current drive here, and in its root. Wildcards
// pass through expansion untouched, so a search can use the same routine as an open.
TEST(DosFilesTest, ExpandPathResolvesDriveCaseAndDots) {
  Fixture f;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"files.krl", "A:\\FILES.KRL"},
      {"A:BACKUP.DAT", "A:\\BACKUP.DAT"},
      {"a:\\backup.dat", "A:\\BACKUP.DAT"},
      {"C:\\DOS\\..\\X", "C:\\X"},
      {"c:/dos/format.com", "C:\\DOS\\FORMAT.COM"},
      {"C:\\DOS\\.\\X.SYS", "C:\\DOS\\X.SYS"},
      {"C:\\DOS\\", "C:\\DOS"},
      {"C:\\\\DOS", "C:\\DOS"},
      {"C:", "C:\\"},
      {"C:\\", "C:\\"},
      {"", "A:\\"},
      {"NAME.", "A:\\NAME"},
      {"LONGNA~1.TXT", "A:\\LONGNA~1.TXT"},
      {"C:\\*.*", "C:\\*.*"},
      // Longer names are cut to 8.3 as DOS cuts them, in every component.
      {"MYFILELIST.KRL", "A:\\MYFILELI.KRL"},
      {"C:\\X.ABCD", "C:\\X.ABC"},
      {"C:\\LONGDIRNAME\\LONGFILENAME.TEXT", "C:\\LONGDIRN\\LONGFILE.TEX"},
      {"C:\\LONGDIRNAME.EXTRA\\..\\NAME", "C:\\NAME"},
      {"LONGERNAME.", "A:\\LONGERNA"},
  };
  for (const auto& [path, expected] : cases) {
    std::string full;
    EXPECT_EQ(f.files.ExpandPath(path, full), 0) << path;
    EXPECT_EQ(full, expected) << path;
  }
}

// The code tells where the path went wrong. A bad last component gives 2 (file not found), a bad
// component before it gives 3 (path not found): A.B.C is refused with 2 at the end of a path and
// with 3 as a directory. Climbing above the root is 3 as well, and a drive that is not mapped or
// is no letter is 15.
TEST(DosFilesTest, ExpandPathRefusesInvalidDrivesAndNames) {
  Fixture f;
  const std::vector<std::pair<std::string, int>> cases = {
      {"Q:X", 15},
      {"1:X", 15},
      {"C:\\A.B.C", 2},
      {"C:\\A B", 2},
      {"C:\\A+B", 2},
      {"C:\\.TXT", 2},
      {"C:\\..\\X", 3},
      // No cut makes a name valid: several dots, blanks and forbidden
      // characters are refused wherever they stand, also past the 8.3 cut.
      {"C:\\LONGFILENAME.TXT.OLD", 2},
      {"C:\\LONGFILENAME+X", 2},
      {"C:\\X.ABC+", 2},
      {"C:\\A.B.C\\X", 3},
      {"C:\\LONG DIRNAME\\X", 3},
  };
  for (const auto& [path, expected] : cases) {
    // A preset text shows that a refused path leaves the caller's string alone, rather than
    // clearing it or leaving it half expanded.
    std::string full = "unchanged";
    EXPECT_EQ(f.files.ExpandPath(path, full), expected) << path;
    EXPECT_EQ(full, "unchanged") << path;
  }
}

// Q: is used three times and R: twice, by path and by number, in mixed case, yet each letter must
// appear in the notices once and in the order of first use. The call on C: in between adds
// nothing.
TEST(DosFilesTest, UnmappedDriveIsNoticedOncePerLetter) {
  Fixture f;
  std::string full;
  int handle;
  uint8_t buffer[512];
  pc::DeviceParameters parameters;
  EXPECT_EQ(f.files.ExpandPath("Q:\\X", full), 15);
  EXPECT_EQ(f.files.Open("q:\\X", OpenMode::Read, handle), 15);
  // Absolute reads count drives from 0 for A:, so 16 is Q:. Device parameters count from 1, so 18
  // is R:, not S:.
  EXPECT_EQ(f.files.AbsoluteRead(16, 0, 1, buffer, false), 15);
  EXPECT_EQ(f.files.GetDeviceParameters(18, parameters), 15);  // R:
  EXPECT_EQ(f.files.Remove("R:X"), 15);
  EXPECT_EQ(f.files.ExpandPath("C:\\X", full), 0);
  EXPECT_EQ(f.notices, "QR");
  EXPECT_EQ(f.files.Drive('Q'), nullptr);
  EXPECT_EQ(f.files.Drive('c'), f.c);
}

// A hint reaches the drive with the path expanded as an open's is; a path
// no open could take, or on a drive no one mapped, reaches nothing and
// leaves that drive's notice to the run's first use of it.
TEST(DosFilesTest, ReadHintReachesTheDriveAsAnOpenWould) {
  // Overrides both sides of the hint interface: it says that it takes hints, and it keeps each
  // path it is given so that the order and the exact spelling can be compared.
  struct Hinted : MemoryDrive {
    std::vector<std::string> paths;
    void WillRead(const std::string& path) override { paths.push_back(path); }
    bool TakesReadHints() override { return true; }
  };
  Fixture f;
  auto drive = std::make_unique<Hinted>();
  Hinted* d = drive.get();
  f.files.Map('D', std::move(drive));
  // Of these seven just the first two can reach the drive. The others are a wildcard, a root, a
  // name with two dots and two unmapped letters. The drive sees the path without its letter, with
  // dots resolved and names cut to 8.3.
  for (const char* path : {"d:/dos/../edit.com", "D:\\LONGERNAME.EXTRA", "D:\\*.COM", "D:\\",
                           "D:\\A..B", "Q:\\X.COM", "R:X"})
    f.files.WillRead(path);
  EXPECT_EQ(d->paths, (std::vector<std::string>{"\\EDIT.COM", "\\LONGERNA.EXT"}));
  EXPECT_EQ(f.notices, "");
  int handle;
  // The notice comes once per letter, so a hint that used it up would silence this open. Seeing Q
  // here proves that the hint left it unspent.
  EXPECT_EQ(f.files.Open("Q:\\X.COM", OpenMode::Read, handle), 15);
  EXPECT_EQ(f.notices, "Q");
}

// Collects the names a search finds, in the order the drive gives them. The error of FindFirst
// goes out through first, and the list is then empty.
std::vector<std::string> FindAll(DosFiles& files, const std::string& pattern, uint8_t mask,
                                 int& first) {
  std::vector<std::string> names;
  SearchRecord search;
  first = files.FindFirst(pattern, mask, search);
  if (first != 0) return names;
  // FindFirst has already put the first match into the record, so the name is taken before
  // FindNext is asked for another.
  do names.push_back(search.found.name);
  while (files.FindNext(search) == 0);
  // The loop ended on some error; asking again must give 18 (no more files), so a finished search
  // stays finished.
  EXPECT_EQ(files.FindNext(search), 18);
  return names;
}

// An entry's hidden, system and directory bits must all be in the mask for it to be found: mask
// 02h finds SECRET.DAT but not IO.SYS, which is system too and needs 06h. Read-only does not
// count, so A.TXT shows up with mask 0. The label bit alone, 08h, finds the label and nothing
// else, while FFh finds everything. Names come in the order they were added, and SUB exists
// through the file put in it.
TEST(DosFilesTest, FindFollowsDosWildcardsAndAttributeMask) {
  Fixture f;
  f.c->AddFile("\\MYDISK", "", pc::kAttrVolume);
  f.c->AddFile("\\README", "r");
  f.c->AddFile("\\FORMAT.COM", "c");
  f.c->AddFile("\\FORMAT.EXE", "e");
  f.c->AddFile("\\A.TXT", "t", pc::kAttrReadOnly);
  f.c->AddFile("\\IO.SYS", "s", pc::kAttrHidden | pc::kAttrSystem);
  f.c->AddFile("\\SECRET.DAT", "h", pc::kAttrHidden);
  f.c->AddFile("\\SUB\\INNER.COM", "i");
  using Names = std::vector<std::string>;
  struct Case {
    std::string pattern;
    uint8_t mask;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"C:\\*.*", 0, {"README", "FORMAT.COM", "FORMAT.EXE", "A.TXT"}},
      {"C:\\*", 0, {"README"}},
      {"C:\\*.", 0, {"README"}},
      {"C:\\*.*", 0x02, {"README", "FORMAT.COM", "FORMAT.EXE", "A.TXT", "SECRET.DAT"}},
      {"C:\\*.*", 0x06, {"README", "FORMAT.COM", "FORMAT.EXE", "A.TXT", "IO.SYS", "SECRET.DAT"}},
      {"C:\\*.*", 0x10, {"README", "FORMAT.COM", "FORMAT.EXE", "A.TXT", "SUB"}},
      {"C:\\*.*", 0x08, {"MYDISK"}},
      {"C:\\*.*",
       0xFF,
       {"MYDISK", "README", "FORMAT.COM", "FORMAT.EXE", "A.TXT", "IO.SYS", "SECRET.DAT", "SUB"}},
      {"C:\\FORMAT.?O?", 0, {"FORMAT.COM"}},
      {"c:\\f*.exe", 0, {"FORMAT.EXE"}},
      {"C:\\F*X.*", 0, {"FORMAT.COM", "FORMAT.EXE"}},  // text after * is ignored
      {"C:\\?.TXT", 0, {"A.TXT"}},
      {"C:\\????????.???", 0, {"README", "FORMAT.COM", "FORMAT.EXE", "A.TXT"}},
      {"C:\\SUB\\*.*", 0x10, {".", "..", "INNER.COM"}},
      {"C:\\SUB\\*.*", 0, {"INNER.COM"}},
      {"C:\\SUB", 0x10, {"SUB"}},
      {"C:\\SUB\\..\\README", 0, {"README"}},
      // One name without wildcards follows the same mask rules.
      {"C:\\IO.SYS", 0, {}},
      {"C:\\IO.SYS", 0x06, {"IO.SYS"}},
      {"c:\\a.txt", 0, {"A.TXT"}},
      {"C:\\MYDISK", 0x37, {}},
      {"C:\\MYDISK", 0x08, {"MYDISK"}},
  };
  for (const Case& c : cases) {
    int first;
    // The cast makes a failure print the mask as a number; a uint8_t would be streamed as a
    // character.
    EXPECT_EQ(FindAll(f.files, c.pattern, c.mask, first), c.expected)
        << c.pattern << " mask " << int(c.mask);
  }
}

// A search that finds nothing at the start gives 2, while 18 is kept for FindNext. A directory
// that does not exist, is really a file or holds a wildcard gives 3. An error from the drive
// itself must come through unchanged, so that a failing disk is not taken for a missing file.
TEST(DosFilesTest, FindReportsMissingPathsAndDriveFailures) {
  Fixture f;
  f.c->AddFile("\\SUB\\INNER.COM", "i");
  f.c->AddDirectory("\\BAD");
  f.c->FailPath("\\BAD", pc::kCritDriveNotReady);
  // Listed, but the drive cannot tell of it: never "not found".
  f.c->AddFile("\\SUB\\LOCKED.COM", "l");
  f.c->FailPath("\\SUB\\LOCKED.COM", pc::kErrAccessDenied);
  SearchRecord search;
  EXPECT_EQ(f.files.FindFirst("C:\\SUB\\LOCKED.COM", 0, search), pc::kErrAccessDenied);
  EXPECT_EQ(f.files.FindFirst("C:\\*.EXE", 0xFF, search), 2);
  EXPECT_EQ(f.files.FindFirst("C:\\SUB", 0, search), 2);  // a directory needs 10h
  EXPECT_EQ(f.files.FindFirst("C:\\NONE\\*.*", 0xFF, search), 3);
  EXPECT_EQ(f.files.FindFirst("C:\\NONE\\X.COM", 0, search), 3);
  EXPECT_EQ(f.files.FindFirst("C:\\SUB\\NONE.COM", 0, search), 2);
  EXPECT_EQ(f.files.FindFirst("C:\\SUB\\INNER.COM\\*.*", 0xFF, search), 3);
  EXPECT_EQ(f.files.FindFirst("C:\\*\\*.*", 0xFF, search), 3);
  EXPECT_EQ(f.files.FindFirst("C:\\BAD\\*.*", 0xFF, search), pc::kCritDriveNotReady);
  EXPECT_EQ(f.files.FindFirst("Z:\\*.*", 0xFF, search), 15);
  ASSERT_EQ(f.files.FindFirst("C:\\SUB\\INNER.COM", 0, search), 0);
  EXPECT_EQ(search.found.name, "INNER.COM");
  EXPECT_EQ(search.found.size, 1u);
  // A name without wildcards can match once, so the search is over after its first find, and stays
  // over when asked again.
  EXPECT_EQ(f.files.FindNext(search), 18);
  EXPECT_EQ(f.files.FindNext(search), 18);
}

// Exists answers what a search with every attribute but the label's finds:
// by the one name, through wildcards, and where the drive fails.
TEST(DosFilesTest, ExistsAnswersAsTheSearchForEveryEntry) {
  Fixture f;
  f.c->AddFile("\\MYDISK", "", pc::kAttrVolume);
  f.c->AddFile("\\IO.SYS", "s", pc::kAttrHidden | pc::kAttrSystem);
  f.c->AddFile("\\A.TXT", "t", pc::kAttrReadOnly);
  f.c->AddFile("\\SUB\\INNER.COM", "i");
  f.c->AddDirectory("\\BAD");
  f.c->FailPath("\\BAD", pc::kCritDriveNotReady);
  f.c->AddFile("\\SUB\\LOCKED.COM", "l");
  f.c->FailPath("\\SUB\\LOCKED.COM", pc::kErrAccessDenied);
  const char* paths[] = {
      "C:\\SUB\\LOCKED.COM", "C:\\IO.SYS",    "c:\\a.txt",           "C:\\SUB",
      "C:\\SUB\\INNER.COM",  "C:\\SUB\\I*.*", "C:\\*.SYS",           "C:\\MYDISK",
      "C:\\NONE.EXE",        "C:\\NONE\\X",   "C:\\A.TXT\\X",        "C:\\BAD\\X.EXE",
      "Z:\\X.EXE",           "C:\\",          "C:\\SUB\\..\\IO.SYS", "C:\\SUB\\*.EXE"};
  // The expected code is taken from the search itself, not from a table, so a change to one of the
  // two that the other does not follow shows up here. Several of the codes are pinned by the
  // search tests above.
  for (const char* path : paths) {
    SearchRecord search;
    const int searched = f.files.FindFirst(path, pc::kAttrAnyButLabel, search);
    bool isFile = false;
    EXPECT_EQ(f.files.Exists(path, isFile), searched) << path;
    if (searched == 0) {
      // The kind of entry is compared only after a hit, since a failed search leaves no entry to
      // compare with.
      EXPECT_EQ(isFile, !(search.found.attr & pc::kAttrDirectory)) << path;
    }
  }
}

// One file goes through its whole life: written, closed, read back, extended past its end. The
// handle errors are 5 for an access the open mode does not allow and 6 for a handle that is not
// open.
TEST(DosFilesTest, HandlesWriteReadSeekAndClose) {
  Fixture f;
  int out;
  ASSERT_EQ(f.files.Create("C:\\DATA.BIN", out), 0);
  const std::string text = "hello, world";
  uint32_t done = 0;
  ASSERT_EQ(f.files.Write(out, reinterpret_cast<const uint8_t*>(text.data()), 12, done), 0);
  EXPECT_EQ(done, 12u);
  uint8_t buffer[32] = {};
  EXPECT_EQ(f.files.Read(out, buffer, 4, done), 5);  // created for writing only
  // The count still held 12 from the write, so this shows that a refused read resets it.
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(f.files.Commit(out), 0);
  EXPECT_EQ(f.files.Close(out), 0);
  EXPECT_EQ(f.files.Close(out), 6);
  EXPECT_EQ(f.c->Text("\\DATA.BIN"), text);

  int in;
  ASSERT_EQ(f.files.Open("c:\\data.bin", OpenMode::Read, in), 0);
  uint32_t size = 0, position = 99;
  EXPECT_EQ(f.files.Size(in, size), 0);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(f.files.Seek(in, 7), 0);
  EXPECT_EQ(f.files.Read(in, buffer, 32, done), 0);
  // Offset 7 of the 12 bytes is the start of "world", so a request for 32 gives 5 and leaves the
  // position at 12, the end.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "world");
  EXPECT_EQ(f.files.Position(in, position), 0);
  EXPECT_EQ(position, 12u);
  EXPECT_EQ(f.files.Read(in, buffer, 32, done), 0);  // at the end: nothing, no error
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(f.files.Write(in, buffer, 1, done), 5);  // opened for reading only

  int both;
  ASSERT_EQ(f.files.Open("C:\\DATA.BIN", OpenMode::ReadWrite, both), 0);
  EXPECT_NE(both, in);
  EXPECT_EQ(f.files.Seek(both, 14), 0);  // past the end: the gap reads as zeros
  EXPECT_EQ(f.files.Write(both, reinterpret_cast<const uint8_t*>("!"), 1, done), 0);
  // One byte written at offset 14 makes the file 15 long, with bytes 12 and 13 as the gap. The
  // drive shows this while the handle is still open.
  EXPECT_EQ(f.c->Contents("\\DATA.BIN").size(), 15u);
  EXPECT_EQ(f.c->Contents("\\DATA.BIN")[12], 0);

  f.files.CloseAll();
  // The old numbers must be refused by every kind of call tried here, not just by reads.
  for (int h : {in, both}) {
    EXPECT_EQ(f.files.Read(h, buffer, 1, done), 6);
    EXPECT_EQ(f.files.Seek(h, 0), 6);
    EXPECT_EQ(f.files.Size(h, size), 6);
    EXPECT_EQ(f.files.Position(h, position), 6);
    EXPECT_EQ(f.files.Commit(h), 6);
  }
}

// The codes are 2 for a name that is not there or cannot be a file's (a wildcard, the root), 3 for
// a missing directory and 5 for a directory or read-only file in the way. A wildcard in Remove is
// refused and deletes nothing.
TEST(DosFilesTest, OpenCreateRemoveReportDosErrors) {
  Fixture f;
  f.c->AddFile("\\DOS\\FORMAT.COM", "x");
  f.c->AddFile("\\LOCKED.TXT", "x", pc::kAttrReadOnly);
  f.c->AddFile("\\FAIL.TXT", "x");
  f.c->FailPath("\\FAIL.TXT", pc::kCritReadFault);
  int h;
  EXPECT_EQ(f.files.Open("C:\\NONE.TXT", OpenMode::Read, h), 2);
  EXPECT_EQ(f.files.Open("C:\\NODIR\\X.TXT", OpenMode::Read, h), 3);
  EXPECT_EQ(f.files.Open("C:\\DOS\\*.COM", OpenMode::Read, h), 2);
  EXPECT_EQ(f.files.Open("C:\\DOS", OpenMode::Read, h), 5);
  EXPECT_EQ(f.files.Open("C:\\", OpenMode::Read, h), 2);
  EXPECT_EQ(f.files.Open("C:\\LOCKED.TXT", OpenMode::Write, h), 5);
  EXPECT_EQ(f.files.Open("C:\\FAIL.TXT", OpenMode::Read, h), pc::kCritReadFault);
  EXPECT_EQ(f.files.Create("C:\\NODIR\\X.TXT", h), 3);
  EXPECT_EQ(f.files.Create("C:\\DOS", h), 5);
  EXPECT_EQ(f.files.Create("C:\\LOCKED.TXT", h), 5);
  // Create empties an existing file, so the refusal has to come before the contents are touched.
  EXPECT_EQ(f.c->Text("\\LOCKED.TXT"), "x");
  EXPECT_EQ(f.files.Remove("C:\\NONE.TXT"), 2);
  EXPECT_EQ(f.files.Remove("C:\\DOS\\*.*"), 2);
  EXPECT_EQ(f.files.Remove("C:\\DOS"), 5);
  EXPECT_EQ(f.files.Remove("C:\\LOCKED.TXT"), 5);
  EXPECT_EQ(f.files.Remove("C:\\DOS\\FORMAT.COM"), 0);
  EXPECT_FALSE(f.c->Exists("\\DOS\\FORMAT.COM"));
  // Removing the last file of a directory leaves the directory in place.
  EXPECT_TRUE(f.c->Exists("\\DOS"));
}

TEST(DosFilesTest, WriteProtectedDriveGivesCriticalError) {
  Fixture f;
  f.a->AddFile("\\OLD.TXT", "old");
  int h;
  ASSERT_EQ(f.files.Open("OLD.TXT", OpenMode::ReadWrite, h), 0);
  // The drive is protected after the open, so the handle was granted write access and the refusal
  // must come from the write itself: 150, the critical error, and not 5, access denied.
  f.a->SetReadOnly(true);
  uint32_t done = 7;
  EXPECT_EQ(f.files.Write(h, reinterpret_cast<const uint8_t*>("new"), 3, done), 150);
  EXPECT_EQ(done, 0u);
  int other;
  EXPECT_EQ(f.files.Create("NEW.TXT", other), 150);
  EXPECT_EQ(f.files.Remove("OLD.TXT"), 150);
  EXPECT_EQ(f.a->Text("\\OLD.TXT"), "old");
  EXPECT_FALSE(f.a->Exists("\\NEW.TXT"));
  uint8_t buffer[8];
  // Reading goes on working on a protected drive. Getting all 3 bytes also shows that the failed
  // write did not move the position.
  EXPECT_EQ(f.files.Read(h, buffer, 8, done), 0);
  EXPECT_EQ(done, 3u);
}

// The handle keeps the contents alive: the entry is removed between the open and the read, and the
// read still gets the whole text.
TEST(DosFilesTest, OpenFileSurvivesRemovalOfItsEntry) {
  Fixture f;
  f.a->AddFile("\\GONE.TXT", "still here");
  int h;
  ASSERT_EQ(f.files.Open("GONE.TXT", OpenMode::Read, h), 0);
  ASSERT_EQ(f.files.Remove("GONE.TXT"), 0);
  uint8_t buffer[16];
  uint32_t done = 0;
  EXPECT_EQ(f.files.Read(h, buffer, 16, done), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), done), "still here");
}

TEST(DosFilesTest, HandlesRunOutAndComeBackWhenClosed) {
  Fixture f;
  f.a->AddFile("\\A.TXT", "a");
  std::vector<int> handles;
  int h;
  // Opens the same file until the table is full. The limit inside the loop ends the test if the
  // opens never fail.
  while (f.files.Open("A.TXT", OpenMode::Read, h) == 0) {
    handles.push_back(h);
    ASSERT_LT(handles.size(), 1000u);
  }
  // With the table full the next open gives 4 (too many open files). Closing one handle from the
  // middle makes room for one more, and the new handle gets the number just freed.
  EXPECT_EQ(f.files.Open("A.TXT", OpenMode::Read, h), 4);
  EXPECT_EQ(handles.front(), 5);  // 0 to 4 belong to the standard devices
  EXPECT_EQ(handles.size(), 250u);
  ASSERT_EQ(f.files.Close(handles[7]), 0);
  ASSERT_EQ(f.files.Open("A.TXT", OpenMode::Read, h), 0);
  EXPECT_EQ(h, handles[7]);
}

TEST(DosFilesTest, ReplacingADriveClosesTheHandlesOnIt) {
  Fixture f;
  f.a->AddFile("\\A.TXT", "a");
  f.c->AddFile("\\C.TXT", "c");
  int onA, onC;
  ASSERT_EQ(f.files.Open("A.TXT", OpenMode::Read, onA), 0);
  ASSERT_EQ(f.files.Open("C:\\C.TXT", OpenMode::Read, onC), 0);
  // From here on f.c points to the drive that was replaced, so the test does not touch it again.
  // The handle on it must act as a closed one (6), while the one on A: is unaffected.
  f.files.Map('C', std::make_unique<MemoryDrive>());  // the old C: is gone
  uint8_t buffer[4];
  uint32_t done = 0;
  EXPECT_EQ(f.files.Read(onC, buffer, 4, done), 6);
  EXPECT_EQ(f.files.Read(onA, buffer, 4, done), 0);
  EXPECT_EQ(done, 1u);
}

TEST(DosFilesTest, AbsoluteReadAndParametersReachTheDrive) {
  Fixture f;
  f.c->hasVolume = true;
  f.c->volumeSectors.assign(3 * 512, 0);
  // The first byte of sector 1 is marked, so reading one sector from sector 1 finds it at the
  // start of the buffer; a read from sector 0 would give 0.
  f.c->volumeSectors[512] = 0xAB;
  f.c->hasParameters = true;
  f.c->parameters.deviceType = 5;
  f.c->parameters.bytesPerSector = 4096;
  uint8_t buffer[512] = {};
  EXPECT_EQ(f.files.AbsoluteRead(2, 1, 1, buffer, false), 0);
  EXPECT_EQ(buffer[0], 0xAB);
  pc::DeviceParameters parameters;
  // C: is 3 here and was 2 in the absolute read, as the two calls count from 1 and from 0.
  ASSERT_EQ(f.files.GetDeviceParameters(3, parameters), 0);
  EXPECT_EQ(parameters.deviceType, 5);
  EXPECT_EQ(parameters.bytesPerSector, 4096);
  // A: has neither a volume nor parameters.
  EXPECT_EQ(f.files.AbsoluteRead(0, 0, 1, buffer, false), 1);
  EXPECT_EQ(f.files.GetDeviceParameters(1, parameters), 1);
  // Numbers just outside A: to Z: count as invalid drives (15): -1 and 26 when counting from 0, 27
  // when counting from 1. A mapped drive that lacks the service gives 1 instead.
  EXPECT_EQ(f.files.AbsoluteRead(-1, 0, 1, buffer, false), 15);
  EXPECT_EQ(f.files.AbsoluteRead(26, 0, 1, buffer, false), 15);
  EXPECT_EQ(f.files.GetDeviceParameters(27, parameters), 15);
}

}  // namespace
