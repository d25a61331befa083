// The BIOS disk device: opening, addressing, retries, status texts, Show.
#include "cleaner/bios_disk.h"

#include <gtest/gtest.h>

#include "tests/cleaner/zendrel_fixture.h"

namespace cleaner {
namespace {

using zendrel_fixture::Rig;
using zendrel_fixture::Sector;

// Counts the logged calls that carry one operation letter, such as 'R' for reads and 'Z' for
// resets. Opening a disk logs calls too, so tests that count clear the log after the open.
int CountCalls(const pc::MemoryBiosDisk& disk, char op) {
  int n = 0;
  for (const auto& call : disk.calls) n += call.op == op;
  return n;
}

TEST(PackedChs, PacksTenBitCylindersAndRoundTrips) {
  const PackedChs chs = PackChs(0x3FF, 254, 63);
  EXPECT_EQ(chs[0], 254);
  // Byte 1 holds the sector in its low six bits and cylinder bits 8 and 9 above them. Cylinder
  // 3FFh therefore adds C0h here and leaves FFh for byte 2.
  EXPECT_EQ(chs[1], 63 | 0xC0);
  EXPECT_EQ(chs[2], 0xFF);
  int32_t c = 0, h = 0, s = 0;
  UnpackChs(chs, c, h, s);
  EXPECT_EQ(c, 1023);
  EXPECT_EQ(h, 254);
  EXPECT_EQ(s, 63);
  EXPECT_EQ(ChsSector(chs), 63);
  EXPECT_EQ(ChsHead(chs), 254);
  // Higher bits are dropped.
  EXPECT_EQ(PackChs(1024 + 5, 256 + 1, 2), PackChs(5, 1, 2));
  EXPECT_TRUE(ChsEqual(PackChs(7, 3, 9), PackChs(7, 3, 9)));
  EXPECT_FALSE(ChsEqual(PackChs(7, 3, 9), PackChs(7, 3, 8)));
}

TEST(PackedChs, PsnAndRange) {
  // In a geometry the cylinder and head fields are counts, so the last valid address is 614, 3,
  // 17. Sectors are numbered from 1.
  const PackedChs geometry = PackChs(615, 4, 17);
  EXPECT_EQ(ChsToPsn(geometry, PackChs(0, 0, 1)), 0);
  EXPECT_EQ(ChsToPsn(geometry, PackChs(0, 1, 1)), 17);
  // (614 * 4 + 3) * 17 + 17 - 1 = 41819, the last of 41820 sectors.
  EXPECT_EQ(ChsToPsn(geometry, PackChs(614, 3, 17)), 615 * 4 * 17 - 1);
  EXPECT_TRUE(ChsInRange(geometry, PackChs(614, 3, 17)));
  EXPECT_FALSE(ChsInRange(geometry, PackChs(615, 0, 1)));
  EXPECT_FALSE(ChsInRange(geometry, PackChs(0, 4, 1)));
  EXPECT_FALSE(ChsInRange(geometry, PackChs(0, 0, 0)));
  EXPECT_FALSE(ChsInRange(geometry, PackChs(0, 0, 18)));
  // 1024 cylinders pack to 0: nothing is in range, ChsToPsn is unaffected.
  const PackedChs big = PackChs(1024, 16, 63);
  EXPECT_EQ(big[2], 0);
  EXPECT_FALSE(ChsInRange(big, PackChs(0, 0, 1)));
  // Only the heads and sectors of the geometry enter the conversion: (1 * 16 + 0) * 63 + 1 - 1 =
  // 1008.
  EXPECT_EQ(ChsToPsn(big, PackChs(1, 0, 1)), 16 * 63);
}

TEST(BiosDisk, OpenAcceptsOnlyDecimalDevicesFrom128To255) {
  Rig rig;
  // Without a drive at FFh, "255" would fail for want of a drive and the upper limit would go
  // untested.
  rig.mm.disk.Attach(0xFF, *rig.mm.disk.Image(0x80));
  for (const char* text : {"127", "256", "0x80", "abc", "", "-128", "128 "}) {
    EXPECT_EQ(OpenBiosDisk(rig.mm.disk, text), nullptr) << text;
  }
  // Has to come before the successful opens, which log calls. A bad text is refused before the
  // BIOS is asked anything.
  EXPECT_TRUE(rig.mm.disk.calls.empty());
  EXPECT_NE(OpenBiosDisk(rig.mm.disk, "128"), nullptr);
  EXPECT_NE(OpenBiosDisk(rig.mm.disk, "255"), nullptr);
  EXPECT_NE(OpenBiosDisk(rig.mm.disk, "0128"), nullptr);
  EXPECT_EQ(OpenBiosDisk(rig.mm.disk, "129"), nullptr);  // no such drive
}

TEST(BiosDisk, OpenReadsGeometryAndSectorZero) {
  Rig rig(615, 4, 17);
  Sector zero = zendrel_fixture::CodeSector(0x11);
  // The sector must be in place before the open, because that is when it is read.
  rig.Put(0, zero);
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->maxCylinder(), 614);
  EXPECT_EQ(disk->maxHead(), 3);
  EXPECT_EQ(disk->sectorsPerTrack(), 17);
  EXPECT_EQ(disk->maxPsn(), 615 * 4 * 17 - 1);
  EXPECT_EQ(disk->geometry(), PackChs(615, 4, 17));
  EXPECT_EQ(disk->sectorZero(), zero);
}

TEST(BiosDisk, OpenFailsWhenParametersOrSectorZeroFail) {
  Rig rig;
  rig.mm.disk.FailParameters(0x80);
  EXPECT_EQ(rig.NewDisk(), nullptr);
  Rig rig2;
  // Three failures use up the attempts at sector 0, while two leave one that works. Each case has
  // its own rig, so no failure setting carries over.
  rig2.mm.disk.FailReads(0x80, 0, 3);
  EXPECT_EQ(rig2.NewDisk(), nullptr);
  Rig rig3;
  rig3.mm.disk.FailReads(0x80, 0, 2);  // the third attempt succeeds
  EXPECT_NE(rig3.NewDisk(), nullptr);
}

TEST(BiosDisk, ThreeAttemptsWithAResetAfterEachFailure) {
  Rig rig;
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  rig.mm.disk.calls.clear();
  rig.mm.disk.FailReads(0x80, 100, 3, 0x11);
  Sector buffer{};
  EXPECT_FALSE(disk->ReadSector(100, buffer));
  EXPECT_EQ(CountCalls(rig.mm.disk, 'R'), 3);
  // A reset follows the last failed attempt as well, so resets match failures, not retries.
  EXPECT_EQ(CountCalls(rig.mm.disk, 'Z'), 3);
  EXPECT_EQ(disk->lastStatus(), 0x11);
  // One text after three failures: the retries of ReadSector do not pile up texts as repeated
  // TransferChs calls do.
  EXPECT_EQ(disk->lastError(), " Data Error recovered by ECC algorithm");
  // A failed read overwrites the whole buffer with asterisks, so old contents cannot pass for
  // sector data.
  for (uint8_t b : buffer) ASSERT_EQ(b, '*');

  // Two failures, then success: two resets, status and text cleared.
  rig.mm.disk.calls.clear();
  rig.mm.disk.FailReads(0x80, 100, 2, 0x10);
  EXPECT_TRUE(disk->ReadSector(100, buffer));
  EXPECT_EQ(CountCalls(rig.mm.disk, 'R'), 3);
  EXPECT_EQ(CountCalls(rig.mm.disk, 'Z'), 2);
  EXPECT_EQ(disk->lastStatus(), 0);
  EXPECT_EQ(disk->lastError(), "");
}

TEST(BiosDisk, AddressesPsnsAsCylinderHeadSector) {
  Rig rig(1024, 2, 4);
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  rig.mm.disk.calls.clear();
  // This is 8006. Going back, 8006 / 4 gives track 2001 and remainder 2, hence sector 3; 2001 / 2
  // gives cylinder 1000, head 1.
  const int32_t psn = (1000 * 2 + 1) * 4 + 2;  // C1000 H1 S3
  Sector buffer{};
  ASSERT_TRUE(disk->ReadSector(psn, buffer));
  ASSERT_EQ(rig.mm.disk.calls.size(), 1u);
  EXPECT_EQ(rig.mm.disk.calls[0].cylinder, 1000);
  EXPECT_EQ(rig.mm.disk.calls[0].head, 1);
  EXPECT_EQ(rig.mm.disk.calls[0].sector, 3);
  ASSERT_TRUE(disk->ReadSector(disk->maxPsn(), buffer));
  // With 1024 cylinders the packed count would be 0, so reaching cylinder 1023 shows that the
  // limit does not come from it.
  EXPECT_EQ(rig.mm.disk.calls[1].cylinder, 1023);
  EXPECT_EQ(rig.mm.disk.calls[1].head, 1);
  EXPECT_EQ(rig.mm.disk.calls[1].sector, 4);
}

TEST(BiosDisk, RefusesPsnsOutsideTheDiskWithoutABiosCall) {
  Rig rig;
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  rig.mm.disk.calls.clear();
  const Sector keep = zendrel_fixture::CodeSector(0x37);
  Sector buffer = keep;
  EXPECT_FALSE(disk->ReadSector(-1, buffer));
  EXPECT_EQ(disk->lastStatus(), 255);
  EXPECT_EQ(disk->lastError(), "Internal : Cannot seek below zero with BIOS device");
  // A refused read leaves the buffer alone, unlike a read that fails in the BIOS.
  EXPECT_EQ(buffer, keep);
  EXPECT_FALSE(disk->ReadSector(disk->maxPsn() + 1, buffer));
  EXPECT_EQ(disk->lastStatus(), 255);
  EXPECT_FALSE(disk->WriteSector(-1, buffer));
  EXPECT_FALSE(disk->WriteSector(disk->maxPsn() + 1, buffer));
  EXPECT_EQ(buffer, keep);
  EXPECT_TRUE(rig.mm.disk.calls.empty());
}

TEST(BiosDisk, WriteSectorWritesAndReportsFailures) {
  Rig rig;
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  const Sector data = zendrel_fixture::CodeSector(0x42);
  ASSERT_TRUE(disk->WriteSector(5, data));
  EXPECT_EQ(rig.Get(5), data);
  // 03h has no text of its own, so the fallback text is expected below.
  rig.mm.disk.FailWrites(0x80, 6, 3, 0x03);
  EXPECT_FALSE(disk->WriteSector(6, data));
  EXPECT_EQ(disk->lastStatus(), 3);
  EXPECT_EQ(disk->lastError(), " Unknown error response");
  EXPECT_EQ(rig.Get(6), Sector{});
}

TEST(BiosDisk, DirectTransfersRunFailureTextsTogether) {
  Rig rig;
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  // Head 16 does not exist: 04h each time.
  Sector buffer{};
  EXPECT_FALSE(disk->TransferChs(2, 0, 16, 1, buffer));
  EXPECT_FALSE(disk->TransferChs(2, 0, 16, 1, buffer));
  // Each failure appends its text, and the leading space of the text is the only separator. The
  // next success clears the whole string.
  EXPECT_EQ(disk->lastError(), " Requested sector not found Requested sector not found");
  EXPECT_TRUE(disk->TransferChs(2, 0, 0, 1, buffer));
  EXPECT_EQ(disk->lastError(), "");
}

TEST(BiosDisk, StatusTexts) {
  // Texts must match letter for letter, including spelling and the leading space. The last two
  // rows take the fallback for codes without an entry.
  const std::pair<uint8_t, const char*> table[] = {
      {0x01, " Bad command passed to disk I/O"},
      {0x02, " Address mark not found"},
      {0x04, " Requested sector not found"},
      {0x05, " Reset failed"},
      {0x07, " Drive parameter activity failed"},
      {0x09, " Attempted to DMA accross 64K boundary"},
      {0x0B, " Bad track flag detected"},
      {0x10, " Bad ECC on disk read"},
      {0x11, " Data Error recovered by ECC algorithm"},
      {0x20, " Disc controller has failed"},
      {0x40, " Track seek operation failed, track not found"},
      {0x80, " Time out, attachment failed to respond"},
      {0xBB, " Undefined error occured"},
      {0xFF, " Sense operation failed"},
      {0x03, " Unknown error response"},
      {0xAA, " Unknown error response"},
  };
  for (const auto& [status, text] : table) EXPECT_STREQ(BiosStatusText(status), text);
}

TEST(BiosDisk, ShowListsTheDevice) {
  Rig rig(615, 4, 17);
  auto disk = rig.NewDisk();
  ASSERT_NE(disk, nullptr);
  // The target has to be set before Show, or the listing would not be sure to land in the captured
  // standard output.
  common::SetOutputTarget(rig.console, common::OutputTarget::StandardOutput);
  disk->Show(rig.console);
  // Max PSN is the last address, 615 * 4 * 17 - 1, while the C:H:S line gives counts.
  EXPECT_EQ(rig.mm.standardOutput.text,
            "\r\n"
            "      Device : 128\r\n"
            " Sector Size : 512\r\n"
            "     Max PSN : 41819\r\n"
            "       Drive : 128\r\n"
            "       C:H:S : 615:4:17\r\n"
            "\r\n");
}

}  // namespace
}  // namespace cleaner
