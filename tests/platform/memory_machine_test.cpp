// The in-memory PC the other tests stand on: BIOS disk addressing and
// scripted failures, CMOS, low memory, the in-memory drive, the keyboard
// script and the wiring of the machine.
#include "platform/testing/memory_machine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using pc::MemoryBiosDisk;
using pc::MemoryBiosDrive;
using pc::MemoryDrive;

// 4 cylinders, 2 heads, 3 sectors per track; byte 0 of each sector holds its
// PSN. A transfer may run on past the end of its track (0/0/3 x2 reads PSN 2
// and 3), as the programs' BIOS disk allows; not past the geometry or the
// bytes.
MemoryBiosDrive SmallImage(size_t sectors = 24) {
  MemoryBiosDrive image;
  // This geometry has 4 * 2 * 3 = 24 sectors, and PSN = (cylinder * 2 + head) * 3 + sector - 1, so
  // 1/0/2 is PSN 7. A smaller sector count makes an image whose geometry promises more than its
  // bytes hold.
  image.cylinders = 4;
  image.heads = 2;
  image.sectorsPerTrack = 3;
  image.bytes.assign(sectors * 512, 0);
  // The PSN must stay below 256 to fit the one byte that marks its sector.
  for (size_t psn = 0; psn < sectors; ++psn) image.bytes[psn * 512] = static_cast<uint8_t>(psn);
  return image;
}

TEST(MemoryBiosDiskTest, TransfersInsideTheGeometryOnly) {
  MemoryBiosDisk disk;
  disk.Attach(0x80, SmallImage());
  disk.Attach(0x81, SmallImage(20));  // shorter than its geometry
  struct Case {
    uint8_t drive;
    uint16_t cylinder;
    uint8_t head, sector, count;
    uint8_t status;
    int firstPsn;
  };
  // Refusals differ by cause: 0x04 for an address outside the geometry or the bytes, 0x01 for a
  // count of 0, 0x80 for a drive that is not attached. On the 20-sector drive 3/0/2 is PSN 19, the
  // last one held; 3/0/1 x3 would need PSN 18 to 20 and fails as a whole.
  const std::vector<Case> cases = {
      {0x80, 0, 0, 1, 1, 0x00, 0},  {0x80, 0, 1, 1, 1, 0x00, 3},  {0x80, 1, 0, 2, 1, 0x00, 7},
      {0x80, 3, 1, 3, 1, 0x00, 23}, {0x80, 0, 0, 2, 2, 0x00, 1},  {0x80, 2, 1, 1, 3, 0x00, 15},
      {0x80, 0, 0, 0, 1, 0x04, 0},  {0x80, 0, 0, 4, 1, 0x04, 0},  {0x80, 0, 2, 1, 1, 0x04, 0},
      {0x80, 4, 0, 1, 1, 0x04, 0},  {0x80, 0, 0, 3, 2, 0x00, 2},  {0x80, 0, 0, 1, 0, 0x01, 0},
      {0x82, 0, 0, 1, 1, 0x80, 0},  {0x81, 3, 0, 2, 1, 0x00, 19}, {0x81, 3, 0, 3, 1, 0x04, 0},
      {0x81, 3, 0, 1, 3, 0x04, 0},
  };
  for (const Case& c : cases) {
    // Filled with a value no sector holds, so bytes that were not copied can be told from the
    // zeros of the image.
    std::vector<uint8_t> buffer(3 * 512, 0xEE);
    const uint8_t status = disk.Read(c.drive, c.cylinder, c.head, c.sector, c.count, buffer.data());
    EXPECT_EQ(status, c.status) << int(c.cylinder) << "/" << int(c.head) << "/" << int(c.sector)
                                << " x" << int(c.count) << " on " << int(c.drive);
    if (status == 0) {
      for (int i = 0; i < c.count; ++i) EXPECT_EQ(buffer[i * 512], c.firstPsn + i);
      // The last byte of the transfer must be an image zero, which shows that the final sector was
      // copied to its end.
      EXPECT_EQ(buffer[c.count * 512 - 1], 0);
    } else {
      // A refused read leaves the buffer alone, even when its first sectors exist.
      EXPECT_EQ(buffer, std::vector<uint8_t>(3 * 512, 0xEE));
    }
  }
  // Refused calls are recorded too, so a call's index equals its case's index. Call 5 is the 2/1/1
  // x3 read and call 6 the first refusal; reordering the cases shifts these checks.
  EXPECT_EQ(disk.calls.size(), cases.size());
  EXPECT_EQ(disk.calls[5].op, 'R');
  EXPECT_EQ(disk.calls[5].cylinder, 2);
  EXPECT_EQ(disk.calls[5].count, 3);
  EXPECT_EQ(disk.calls[6].status, 0x04);
}

TEST(MemoryBiosDiskTest, WritesHitOnlyTheTargetUnlessProtected) {
  MemoryBiosDisk disk;
  disk.Attach(0x80, SmallImage());
  const std::vector<uint8_t> before = disk.Image(0x80)->bytes;
  std::vector<uint8_t> data(2 * 512, 0x5A);
  // 3/1/3 is PSN 23, the last one, so the second sector would be PSN 24. The image must stay
  // unchanged, PSN 23 included.
  EXPECT_EQ(disk.Write(0x80, 3, 1, 3, 2, data.data()), 0x04);  // runs past the geometry
  EXPECT_EQ(disk.Image(0x80)->bytes, before);
  ASSERT_EQ(disk.Write(0x80, 1, 1, 2, 2, data.data()), 0x00);  // PSN 10 and 11
  ASSERT_EQ(disk.Write(0x80, 1, 1, 3, 2, data.data()), 0x00);  // PSN 11 and 12, across the track
  std::vector<uint8_t> expected = before;
  // The two writes overlap in PSN 11 and together cover PSN 10 to 12; the end of the range, 13, is
  // exclusive.
  std::fill(expected.begin() + 10 * 512, expected.begin() + 13 * 512, 0x5A);
  EXPECT_EQ(disk.Image(0x80)->bytes, expected);

  // Image gives access to the attached drive itself, so the flag takes effect at the next call.
  disk.Image(0x80)->readOnly = true;
  EXPECT_EQ(disk.Write(0x80, 0, 0, 1, 1, data.data()), 0x03);
  EXPECT_EQ(disk.Image(0x80)->bytes, expected);
  // The drive is still read-only, but the address is judged first: cylinder 9 gives 0x04, not
  // 0x03.
  EXPECT_EQ(disk.Write(0x80, 9, 0, 1, 1, data.data()), 0x04);
}

TEST(MemoryBiosDiskTest, ScriptedFailuresCountPerSector) {
  MemoryBiosDisk disk;
  disk.Attach(0x80, SmallImage());
  // Two reads that touch PSN 5 will fail, with status 0x10 as no other is given; the write failure
  // below names its own status, 0x80.
  disk.FailReads(0x80, 5, 2);  // PSN 5 = 0/1/3
  disk.FailWrites(0x80, 0, 1, 0x80);
  uint8_t buffer[3 * 512] = {};
  EXPECT_EQ(disk.Read(0x80, 0, 0, 1, 1, buffer), 0);     // another sector: unaffected
  // A read of PSN 3 to 5 uses up one failure, however many sectors it spans. The next read uses
  // the second, and the one after that succeeds.
  EXPECT_EQ(disk.Read(0x80, 0, 1, 1, 3, buffer), 0x10);  // touches PSN 5
  EXPECT_EQ(disk.Read(0x80, 0, 1, 3, 1, buffer), 0x10);
  EXPECT_EQ(disk.Read(0x80, 0, 1, 3, 1, buffer), 0x00);
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(disk.Read(0x81, 0, 1, 3, 1, buffer), 0x80);  // no such drive
  // The buffer begins with 5 from the last good read, so the byte still being 0 shows that the
  // failed write stored nothing. The repeated write then stores the 5.
  EXPECT_EQ(disk.Write(0x80, 0, 0, 1, 1, buffer), 0x80);
  EXPECT_EQ(disk.Image(0x80)->bytes[0], 0);
  EXPECT_EQ(disk.Write(0x80, 0, 0, 1, 1, buffer), 0x00);
  EXPECT_EQ(disk.Image(0x80)->bytes[0], 5);
}

// The disk is the programs' BIOS disk over the bytes: it offers their view
// of the cache, a change a test makes to the bytes shows at the next call
// (read or view), and a sector with a scripted failure is never viewed, so
// the caller reads it and sees the failure.
TEST(MemoryBiosDiskTest, ViewsFollowTheBytesSkipFailures) {
  MemoryBiosDisk disk;
  disk.Attach(0x80, SmallImage());
  uint8_t buffer[512] = {};
  const uint8_t* view = disk.View(0x80, 0, 1, 1, 3);  // PSN 3 to 5
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[512], 4);
  // Reading PSN 4 before its byte is changed gives a cache the chance to hold the old value, which
  // the view below must not show.
  ASSERT_EQ(disk.Read(0x80, 0, 1, 2, 1, buffer), 0);
  disk.Image(0x80)->bytes[4 * 512] = 0x44;
  view = disk.View(0x80, 0, 1, 1, 3);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view[512], 0x44);
  disk.Image(0x80)->bytes[4 * 512] = 0x45;
  ASSERT_EQ(disk.Read(0x80, 0, 1, 2, 1, buffer), 0);
  EXPECT_EQ(buffer[0], 0x45);

  disk.FailReads(0x80, 5, 1);
  // One failing sector hides the whole run of PSN 3 to 5, while PSN 3 and 4 alone can still be
  // viewed. Asking for a view does not use up the failure: the read below still meets it, and only
  // then does the view return.
  EXPECT_EQ(disk.View(0x80, 0, 1, 1, 3), nullptr);
  EXPECT_NE(disk.View(0x80, 0, 1, 1, 2), nullptr);
  EXPECT_EQ(disk.Read(0x80, 0, 1, 3, 1, buffer), 0x10);
  EXPECT_NE(disk.View(0x80, 0, 1, 1, 3), nullptr);
  disk.views = false;
  EXPECT_EQ(disk.View(0x80, 0, 1, 1, 3), nullptr);
  EXPECT_EQ(disk.View(0x81, 0, 0, 1, 1), nullptr);
}

TEST(MemoryBiosDiskTest, ParametersResetsAndTheCallRecord) {
  MemoryBiosDisk disk;
  disk.Attach(0x80, SmallImage());
  MemoryBiosDrive big;
  big.cylinders = 2000;
  big.heads = 255;
  big.sectorsPerTrack = 63;
  disk.Attach(0x81, big);
  disk.Attach(0x00, SmallImage());
  disk.FailParameters(0x00);
  int32_t c = -1, h = -1, s = -1;
  // The values are the highest numbers, not counts: 4 cylinders give 3 and 2 heads give 1. Sectors
  // are numbered from 1, so 3 stays 3.
  ASSERT_TRUE(disk.GetParameters(0x80, c, h, s));
  EXPECT_EQ(c, 3);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(s, 3);
  ASSERT_TRUE(disk.GetParameters(0x81, c, h, s));
  EXPECT_EQ(c, 1023);  // the BIOS reports 10 bits of cylinder
  EXPECT_EQ(h, 254);
  // Asked twice because this failure has no count and does not wear off.
  EXPECT_FALSE(disk.GetParameters(0x00, c, h, s));
  EXPECT_FALSE(disk.GetParameters(0x00, c, h, s));
  EXPECT_FALSE(disk.GetParameters(0x82, c, h, s));
  EXPECT_TRUE(disk.Reset(0x80));
  EXPECT_FALSE(disk.Reset(0x82));
  std::string ops;
  for (const auto& call : disk.calls) ops += call.op;
  // Five parameter queries and two resets are recorded in order, failed ones included. Call 2 is
  // the first query of drive 0x00, and call 5 the first reset.
  EXPECT_EQ(ops, "PPPPPZZ");
  EXPECT_EQ(disk.calls[2].status, 0x01);
  EXPECT_EQ(disk.calls[5].drive, 0x80);
  EXPECT_EQ(disk.calls[5].status, 0x00);
}

TEST(MemoryMachineTest, CmosLowMemoryKeyboardAndChildProgram) {
  pc::MemoryCmos cmos;
  cmos.Write(0x10, 0x44);
  EXPECT_EQ(cmos.Read(0x10), 0x44);
  // While absent, the CMOS reads 0xFF and drops writes, so 0x11 still holds 0 once it is present
  // again.
  cmos.present = false;
  cmos.Write(0x11, 0x55);
  EXPECT_EQ(cmos.Read(0x10), 0xFF);
  cmos.present = true;
  EXPECT_EQ(cmos.Read(0x11), 0x00);

  pc::MemoryLowMemory memory;
  EXPECT_EQ(memory.bytes.size(), 1u << 20);
  // The word at 0x413 is where a PC BIOS keeps the size of base memory in KB.
  EXPECT_EQ(memory.Word(0x413), 640);
  EXPECT_EQ(memory.Byte(0x90000), 0);
  memory.bytes[0xFFFFF] = 0x12;
  EXPECT_EQ(memory.Word(0xFFFFF), 0x12);  // beyond 1 MB reads 0

  pc::MemoryKeyboard keyboard;
  keyboard.Type("y");
  keyboard.keys.push_back(0);
  EXPECT_TRUE(keyboard.KeyWaiting());
  keyboard.DiscardWaiting();  // piped input is not thrown away
  EXPECT_EQ(keyboard.ReadKey(), 'y');
  EXPECT_EQ(keyboard.ReadKey(), 0);
  EXPECT_TRUE(keyboard.AtEnd());
  // Only reads past the end are counted; asking AtEnd is not one of them. This lets a test notice
  // a program that keeps asking for keys after its script has run out.
  EXPECT_EQ(keyboard.readsAtEnd, 0);
  EXPECT_EQ(keyboard.ReadKey(), 27);
  EXPECT_EQ(keyboard.ReadKey(), 27);
  EXPECT_EQ(keyboard.readsAtEnd, 2);
  keyboard.Type("ab");
  keyboard.discardReal = true;
  keyboard.DiscardWaiting();
  EXPECT_TRUE(keyboard.AtEnd());
  // Both calls are counted, also the earlier one that threw nothing away.
  EXPECT_EQ(keyboard.discards, 2);

  pc::MemoryChildProgram child;
  child.files = {"C:\\TOOLS\\TORVEX.COM"};
  child.exitStatus = 2;
  // File names match without regard to case.
  EXPECT_TRUE(child.Exists("c:\\tools\\torvex.com"));
  EXPECT_FALSE(child.Exists("C:\\TOOLS\\TORVEX.DRV"));
  EXPECT_EQ(child.Run("C:\\TOOLS\\TORVEX.COM", " /SILENT"), 2);
  ASSERT_EQ(child.runs.size(), 1u);
  EXPECT_EQ(child.runs[0].parameters, " /SILENT");
}

TEST(MemoryDriveTest, TreeInInsertionOrderWithDotEntries) {
  MemoryDrive drive;
  drive.AddFile("\\zeta.txt", "z", pc::kAttrArchive, 0x12345678);
  drive.AddFile("\\DOS\\FORMAT.COM", std::vector<uint8_t>(1000, 1));
  drive.AddFile("\\ALPHA.EXE", "a", pc::kAttrHidden);
  drive.AddDirectory("\\DOS\\EMPTY", pc::kAttrDirectory | pc::kAttrHidden);
  // Slash, case and the missing leading backslash make no difference to which file is meant. It
  // keeps its place before EMPTY, and its size becomes 8, the length of the new text.
  drive.AddFile("dos/format.com", "replaced");  // same file: replaced in place
  std::vector<pc::DirEntry> entries;
  ASSERT_EQ(drive.List("\\", entries), 0);
  // The root lists no dot entries, and DOS is there although only a file below it was added. A
  // subdirectory starts with "." and "..", hence four entries further down.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "ZETA.TXT");
  EXPECT_EQ(entries[0].time, 0x12345678u);
  EXPECT_EQ(entries[1].name, "DOS");
  EXPECT_EQ(entries[1].attr, pc::kAttrDirectory);
  EXPECT_EQ(entries[1].size, 0u);
  EXPECT_EQ(entries[2].attr, pc::kAttrHidden);
  ASSERT_EQ(drive.List("\\DOS", entries), 0);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, ".");
  EXPECT_EQ(entries[1].name, "..");
  EXPECT_EQ(entries[2].name, "FORMAT.COM");
  EXPECT_EQ(entries[2].size, 8u);
  EXPECT_EQ(entries[3].attr, pc::kAttrDirectory | pc::kAttrHidden);
  EXPECT_EQ(drive.List("\\NONE", entries), 3);
  // Listing a file gives 3, path not found, the same as a missing directory.
  EXPECT_EQ(drive.List("\\ZETA.TXT", entries), 3);

  pc::DirEntry entry;
  // The root has no entry of its own to report. Below it, 2 means that only the last name is
  // missing and 3 that a directory on the way is.
  EXPECT_EQ(drive.Stat("\\", entry), 3);
  EXPECT_EQ(drive.Stat("\\NONE", entry), 2);
  EXPECT_EQ(drive.Stat("\\NONE\\X", entry), 3);
  ASSERT_EQ(drive.Stat("\\DOS\\FORMAT.COM", entry), 0);
  EXPECT_EQ(entry.name, "FORMAT.COM");
  EXPECT_TRUE(drive.Exists("\\Dos\\Format.Com"));
  EXPECT_EQ(drive.Text("\\DOS\\FORMAT.COM"), "replaced");
  EXPECT_TRUE(drive.Contents("\\DOS").empty());
  EXPECT_TRUE(drive.Contents("\\NONE").empty());
}

TEST(MemoryDriveTest, ScriptedFailuresHitEveryOperation) {
  MemoryDrive drive;
  drive.AddFile("\\A.TXT", "abc");
  std::unique_ptr<pc::DriveFile> file;
  ASSERT_EQ(drive.Open("\\A.TXT", pc::OpenMode::ReadWrite, file), 0);
  drive.FailPath("\\a.txt", pc::kCritDriveNotReady);
  uint8_t buffer[4];
  // Starts at a value other than 0 to show that a failed read resets the count.
  uint32_t done = 9;
  EXPECT_EQ(file->Read(buffer, 3, done), 152);  // also on a file opened before
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(file->Write(buffer, 3, done), 152);
  EXPECT_EQ(file->Commit(), 152);
  std::unique_ptr<pc::DriveFile> other;
  pc::DirEntry entry;
  EXPECT_EQ(drive.Open("\\A.TXT", pc::OpenMode::Read, other), 152);
  EXPECT_EQ(drive.Create("\\A.TXT", other), 152);
  EXPECT_EQ(drive.Remove("\\A.TXT"), 152);
  EXPECT_EQ(drive.Stat("\\A.TXT", entry), 152);
  EXPECT_EQ(drive.Rename("\\A.TXT", "\\B.TXT"), 152);
  // Text still gives the contents despite the scripted failure, and shows that the failed write,
  // create, remove and rename changed nothing.
  EXPECT_EQ(drive.Text("\\A.TXT"), "abc");
  // A failure set on the root hits listing it, not the files inside: it is still in force when
  // A.TXT is renamed below.
  drive.FailPath("\\", pc::kCritGeneralFailure);
  std::vector<pc::DirEntry> entries;
  EXPECT_EQ(drive.List("\\", entries), 162);
  // A result of 0 ends the failure: the file renames, never over another.
  drive.FailPath("\\a.txt", 0);
  drive.AddFile("\\C.TXT", "c");
  EXPECT_EQ(drive.Rename("\\A.TXT", "\\C.TXT"), pc::kErrAccessDenied);
  EXPECT_EQ(drive.Rename("\\A.TXT", "\\B.TXT"), 0);
  EXPECT_EQ(drive.Text("\\B.TXT"), "abc");
  EXPECT_FALSE(drive.Exists("\\A.TXT"));
}

TEST(MemoryDriveTest, AbsoluteReadFormsAndBounds) {
  MemoryDrive drive;
  uint8_t buffer[1024] = {};
  pc::DeviceParameters parameters;
  EXPECT_EQ(drive.AbsoluteRead(0, 1, buffer, false), 1);  // no volume
  EXPECT_EQ(drive.GetDeviceParameters(parameters), 1);
  drive.hasVolume = true;
  drive.volumeSectors.assign(4 * 512, 0);
  drive.volumeSectors[3 * 512] = 0x33;
  EXPECT_EQ(drive.AbsoluteRead(2, 2, buffer, false), 0);
  EXPECT_EQ(buffer[512], 0x33);
  EXPECT_NE(drive.AbsoluteRead(3, 2, buffer, false), 0);  // past the end
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which a bounds check on the sum would let through.
  EXPECT_NE(drive.AbsoluteRead(0xFFFFFFFF, 2, buffer, true), 0);
  drive.classicFormAllowed = false;
  EXPECT_NE(drive.AbsoluteRead(0, 1, buffer, false), 0);
  // With the classic form (false) refused, the other form (true) still works. The first byte was 0
  // from sector 2 before, so 0x33 proves a new copy.
  EXPECT_EQ(drive.AbsoluteRead(3, 1, buffer, true), 0);
  EXPECT_EQ(buffer[0], 0x33);
}

// Counts drawing calls of whatever kind, enough to tell whether the screen passes output on.
class RecordingRenderer : public pc::ScreenRenderer {
 public:
  int calls = 0;
  void Text(int, int, std::string_view, uint8_t) override { ++calls; }
  void Clear(int, int, int, int, uint8_t) override { ++calls; }
  void ScrollUp(int, int, int, int, uint8_t) override { ++calls; }
  void Cursor(int, int) override { ++calls; }
  void Flush() override { ++calls; }
};

TEST(MemoryMachineTest, WiresEveryServiceAndDriveA) {
  pc::MemoryMachine m;
  // The machine refers to the services inside m and does not copy them, as the equal addresses
  // show, so m must outlive it.
  pc::Machine machine = m.machine();
  EXPECT_EQ(&machine.disk, &m.disk);
  EXPECT_EQ(&machine.files, &m.files);
  EXPECT_EQ(&machine.screen, &m.screen);
  EXPECT_EQ(&machine.keyboard, &m.keyboard);
  EXPECT_EQ(&machine.restart, &m.restart);
  EXPECT_EQ(m.files.Drive('A'), m.driveA);

  int handle;
  // A name without drive or directory lands in the root of drive A, in capitals.
  ASSERT_EQ(machine.files.Create("files.krl", handle), 0);
  uint32_t done;
  ASSERT_EQ(machine.files.Write(handle, reinterpret_cast<const uint8_t*>("C:\r\n"), 4, done), 0);
  machine.files.Close(handle);
  EXPECT_EQ(m.driveA->Text("\\FILES.KRL"), "C:\r\n");

  pc::MemoryDrive* c = m.AddDrive('C');
  c->AddFile("\\X.COM", "x");
  pc::SearchRecord search;
  EXPECT_EQ(m.files.FindFirst("C:\\*.COM", 0, search), 0);
  EXPECT_EQ(m.files.Drive('C'), c);

  m.screen.Write("  hello  \r\n\r\nbye");
  const std::string text = m.ScreenText();
  // Spaces before the text stay, those after it are cut, and an empty row still gives its line
  // end. The 10 characters are 2 spaces, "hello" and "bye"; 24 separators divide 25 rows.
  EXPECT_EQ(text.substr(0, 13), "  hello\n\nbye\n");
  EXPECT_EQ(text.size(), 10u + 24u);  // ten characters, 24 row separators

  RecordingRenderer renderer;
  m.screen.SetRenderer(&renderer);
  machine.screen.Write("x");
  EXPECT_GT(renderer.calls, 0);
  // The renderer is destroyed before m, so it is detached first and the screen keeps no pointer to
  // a dead object.
  m.screen.SetRenderer(nullptr);
}

}  // namespace
