// The debug report's exact text.
#include "cleaner/debug_report.h"

#include <gtest/gtest.h>

#include "cleaner/analysis.h"
#include "tests/cleaner/zendrel_fixture.h"

namespace cleaner {
namespace {

using zendrel_fixture::CodeSector;
using zendrel_fixture::Fat;
using zendrel_fixture::FatBoot;
using zendrel_fixture::Rig;
using zendrel_fixture::Sector;
using zendrel_fixture::SetEntry;

// Scans a prepared disk, resolves the claims and returns the debug report as one string, which the
// tests compare with exact text. The order matters: ScanDisk fills the records, ResolveClaims
// links boot sectors to the partition entries that point at them, and WriteDebugReport prints
// both. The report goes to standard output, and the console must be back on its earlier target
// afterwards. Each test varies the sectors and the CMOS diagnostic byte to change which lines
// appear.
std::string Report(Rig& rig) {
  auto disk = rig.NewDisk();
  EXPECT_NE(disk, nullptr);
  // Window is set here so that the check after the report can tell a restored target from one left
  // on standard output.
  common::SetOutputTarget(rig.console, common::OutputTarget::Window);
  SectorList records;
  EXPECT_EQ(ScanDisk(*disk, false, records, rig.console), ScanResult::Found);
  ResolveClaims(records);
  // Output from the scan is dropped, so the returned text holds the report alone.
  rig.mm.standardOutput.text.clear();
  WriteDebugReport(*disk, records, rig.mm.cmos, rig.console);
  EXPECT_EQ(rig.console.outputTarget, common::OutputTarget::Window);
  return rig.mm.standardOutput.text;
}

// The head is the same for every test because each uses a 10:8:63 disk: 10 * 8 * 63 = 5040
// sectors, the last of which is 5039.
const char kHead[] =
    "\r\n"
    " Zendrel Debug Report \r\n"
    "\n"
    " ==> Source :\r\n"
    "\r\n"
    "      Device : 128\r\n"
    " Sector Size : 512\r\n"
    "     Max PSN : 5039\r\n"
    "       Drive : 128\r\n"
    "       C:H:S : 10:8:63\r\n"
    "\r\n";

TEST(DebugReport, SoundDiskWithCmos) {
  Rig rig(10, 8, 63);
  Sector mbr = CodeSector();
  // The entry starts at 0/1/1, which is sector 63, and runs for 4977 sectors: 63 + 4977 = 5040,
  // the end of the disk.
  SetEntry(mbr, 0, 0x80, {0, 1, 1}, 0x04, {9, 7, 63}, 63, 4977);
  rig.Put(0, mbr);
  rig.Put(63, FatBoot(Fat::Fat16, 4977, 63, 8, 63));
  rig.mm.cmos.bytes[0x10] = 0x40;
  // The low byte sits at 0x2E and the high byte at 0x2F, so 0x12 and 0x34 are shown as 3412.
  rig.mm.cmos.bytes[0x2E] = 0x12;
  rig.mm.cmos.bytes[0x2F] = 0x34;
  EXPECT_EQ(Report(rig), std::string(kHead) +
                             " ==> CMOS :\r\n"
                             " Diskettes : 40\r\n"
                             "  Reserved : 00\r\n"
                             "     Disks : 00\r\n"
                             "  Reserved : 00\r\n"
                             " Equipment : 00\r\n"
                             "  Base Mem : 00 00\r\n"
                             "   Exp Mem : 00 00\r\n"
                             "  Reserved : 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
                             "00 00 00\r\n"
                             "  Checksum : 3412\r\n"
                             "\r\n"
                             "    Status : 00\r\n"
                             "\r\n"
                             " ==> Findings :\n\r\r\n"
                             "\r\n"
                             " Valid Partition found at 0, type 0\r\n"
                             " -  Unclaimed.\r\n"
                             "\r\n"
                             " Boot found at 63, type 4, Max-LSN = 4977\r\n"
                             " - Claimed by 0.0 S:L-[63:4977]\r\n"
                             " - Owned by 0.\r\n"
                             "\r\n"
                             " Initial Boot at 63\r\n"
                             " Report Ends.\r\n");
}

TEST(DebugReport, BestClaimFaultsAndNoInitialBoot) {
  // Without a sound CMOS its section is left out. Sector 0 claims nothing;
  // the copy at PSN 6 is the best claim of the boot sector; a boot sector
  // of another geometry is an Undefined record with [FG].
  Rig rig(10, 8, 63);
  // 0x80 in the diagnostic byte is enough to drop the whole CMOS section from the report.
  rig.mm.cmos.bytes[0x0E] = 0x80;
  rig.Put(0, CodeSector());
  Sector mbr = CodeSector();
  SetEntry(mbr, 0, 0x80, {0, 1, 1}, 0x04, {9, 7, 63}, 63, 4977);
  // A claim is shown as sector.entry, here 6.0. As the claiming table is not in sector zero, the
  // report says "Best claim from 6" where the sound disk says "Owned by 0", yet the initial boot
  // is still found.
  rig.Put(6, mbr);
  rig.Put(63, FatBoot(Fat::Fat16, 4977, 63, 8, 63));
  // Cylinder 5, head 0, sector 1 is 5 * 8 * 63 = 2520. The sector gives 255 heads where the disk
  // has 8.
  rig.Put(rig.Psn(5, 0, 1), FatBoot(Fat::Fat16, 4977, 63, 255, 63));
  EXPECT_EQ(Report(rig), std::string(kHead) +
                             " ==> Findings :\n\r\r\n"
                             "\r\n"
                             " Undefined found at 0, type 255\r\n"
                             " -  Unclaimed.\r\n"
                             "\r\n"
                             " Valid Partition found at 6, type 0\r\n"
                             " -  Unclaimed.\r\n"
                             "\r\n"
                             " Boot found at 63, type 4, Max-LSN = 4977\r\n"
                             " - Claimed by 6.0 S:L-[63:4977]\r\n"
                             " - Best claim from 6.\r\n"
                             "\r\n"
                             " Undefined found at 2520, type 255, [FG]\r\n"
                             " -  Unclaimed.\r\n"
                             "\r\n"
                             " Initial Boot at 63\r\n"
                             " Report Ends.\r\n");
}

TEST(DebugReport, OnlyTheFallbackFindsTheInitialBoot) {
  Rig rig(10, 8, 63);
  rig.mm.cmos.bytes[0x0E] = 0x80;
  // Sector zero is signed but its table is empty, so nothing claims the boot sector at 63. It is
  // still listed with type and size, but it is not accepted as the initial boot.
  rig.Put(0, CodeSector());
  rig.Put(63, FatBoot(Fat::Fat16, 4977, 63, 8, 63));
  const std::string report = Report(rig);
  EXPECT_NE(report.find(" Boot found at 63, type 4, Max-LSN = 4977\r\n -  Unclaimed.\r\n"),
            std::string::npos);
  EXPECT_NE(report.find("\r\n Initial Boot not found ... \r\n Report Ends.\r\n"),
            std::string::npos);
}

TEST(DebugReport, ClaimsOfOnePartitionSectorOnTwoRecords) {
  Rig rig(10, 8, 63);
  rig.mm.cmos.bytes[0x0E] = 0x80;
  Sector mbr = CodeSector();
  // The two partitions meet without a gap: 63 + 2457 = 2520, where the second starts, and 2520 +
  // 2520 = 5040 ends the disk.
  SetEntry(mbr, 0, 0x80, {0, 1, 1}, 0x01, {4, 7, 63}, 63, 2457);
  SetEntry(mbr, 1, 0x00, {5, 0, 1}, 0x01, {9, 7, 63}, 2520, 2520);
  rig.Put(0, mbr);
  rig.Put(63, FatBoot(Fat::Fat12, 2457, 63, 8, 63));
  rig.Put(2520, FatBoot(Fat::Fat12, 2520, 2520, 8, 63));
  const std::string report = Report(rig);
  EXPECT_NE(report.find(" Boot found at 63, type 1, Max-LSN = 2457\r\n"
                        " - Claimed by 0.0 S:L-[63:2457]\r\n - Owned by 0.\r\n"),
            std::string::npos);
  // The digit behind the dot is the entry's index, so the second entry claims as 0.1.
  EXPECT_NE(report.find(" Boot found at 2520, type 1, Max-LSN = 2520\r\n"
                        " - Claimed by 0.1 S:L-[2520:2520]\r\n - Owned by 0.\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace cleaner
