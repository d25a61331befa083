// Zendrel's account of its run: what it found, decided and did, as the
// machine receives it when the run ends, however it ends.
#include "cleaner/run_account.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cleaner/zendrel.h"
#include "tests/cleaner/zendrel_fixture.h"

namespace cleaner {
namespace {

using zendrel_fixture::CodeSector;
using zendrel_fixture::Fat;
using zendrel_fixture::FatBoot;
using zendrel_fixture::Rig;
using zendrel_fixture::Sector;
using zendrel_fixture::SetEntry;

struct AccountRun {
  AccountRun() : rig(10, 8, 63) {}
  // Runs zendrel; the account it gave must carry the exit code it returned.
  const ZendrelAccount& Run(const std::string& tail, const std::string& keys = "") {
    rig.mm.dos.commandTail = tail;
    rig.mm.keyboard.Type(keys);
    code = RunZendrel(rig.machine);
    const ZendrelAccount* given = rig.mm.account.Kept<ZendrelAccount>();
    EXPECT_NE(given, nullptr);
    if (!given) return none;
    EXPECT_EQ(given->exitCode, code);
    return *given;
  }
  std::optional<Sector> At(int32_t psn) { return rig.Get(psn); }
  Rig rig;
  int code = -1;
  ZendrelAccount none;
};

bool Shown(const ZendrelAccount& a, const std::string& line) {
  return std::find(a.messages.begin(), a.messages.end(), line) != a.messages.end();
}

TEST(RunAccount, CleanOfASoundDiskKeepsSectorZerosTable) {
  AccountRun r;
  r.rig.SoundDisk();
  const std::optional<Sector> before = r.At(0);
  const ZendrelAccount& a = r.Run("/NM /D", "yBACK.DAT\r");
  EXPECT_EQ(a.operation, "clean");
  ASSERT_TRUE(a.diskOpened);
  EXPECT_EQ(a.device, 128);
  EXPECT_EQ(a.cylinders, 10);
  EXPECT_EQ(a.heads, 8);
  EXPECT_EQ(a.sectorsPerTrack, 63);
  EXPECT_EQ(a.sectors, 10 * 8 * 63);

  ASSERT_TRUE(a.scanned);
  EXPECT_FALSE(a.fullScan);
  ASSERT_EQ(a.foundSectors.size(), 2u);
  const ZendrelSectorAccount& mbr = a.foundSectors[0];
  EXPECT_EQ(mbr.psn, 0);
  EXPECT_EQ(mbr.kind, "Partition");
  EXPECT_EQ(mbr.type, 0);
  EXPECT_TRUE(mbr.valid);
  EXPECT_FALSE(mbr.maxLsn.has_value());
  EXPECT_TRUE(mbr.claims.empty());
  const ZendrelSectorAccount& boot = a.foundSectors[1];
  EXPECT_EQ(boot.psn, 63);
  EXPECT_EQ(boot.cylinder, 0);
  EXPECT_EQ(boot.head, 1);
  EXPECT_EQ(boot.sector, 1);
  EXPECT_EQ(boot.kind, "Boot");
  EXPECT_EQ(boot.maxLsn, 10 * 8 * 63 - 63);
  EXPECT_FALSE(boot.valid);
  ASSERT_EQ(boot.claims.size(), 1u);
  EXPECT_EQ(boot.claims[0].claimerPsn, 0);
  EXPECT_EQ(boot.claims[0].entry, 0);
  EXPECT_EQ(boot.claims[0].firstSector, 63);
  EXPECT_EQ(boot.ownerPsn, 0);
  EXPECT_FALSE(boot.bestClaimPsn.has_value());
  EXPECT_EQ(a.initialBootPsn, 63);

  EXPECT_EQ(a.decision, "keep");
  EXPECT_EQ(a.sourcePsn, 0);
  EXPECT_TRUE(a.backupAttempted);
  EXPECT_TRUE(a.backupComplete);
  EXPECT_EQ(a.backupFile, "A:\\BACK.DAT");
  ASSERT_TRUE(a.backupBytes.has_value());
  EXPECT_GT(*a.backupBytes, 2u * 512);
  EXPECT_EQ(a.sectorsWritten, std::vector<int32_t>{0});
  EXPECT_EQ(a.sector0Before, before);
  EXPECT_EQ(a.sector0After, r.At(0));
  EXPECT_NE(a.sector0After, a.sector0Before);
  EXPECT_TRUE(a.abort.empty());
  // The screen's lines as they read once drawn; the debug report on
  // standard output is no message.
  EXPECT_TRUE(Shown(a, "Analysing disk ... 100% Finished."));
  EXPECT_TRUE(Shown(a, "Do you wish to proceed ? (y/n) [Yes]"));
  EXPECT_TRUE(Shown(a, "Enter File Name ==> BACK.DAT"));
  EXPECT_TRUE(Shown(a, "Partition sector successfully cleaned."));
  EXPECT_FALSE(Shown(a, " Zendrel Debug Report "));
  EXPECT_TRUE(std::none_of(a.messages.begin(), a.messages.end(),
                           [](const std::string& m) { return m.empty(); }));
}

TEST(RunAccount, DecisionsAndAbortsOfTheAnalysis) {
  struct Case {
    const char* name;
    void (*prepare)(Rig&);
    const char* decision;
    int32_t source;  // -1: none
    const char* reason;
  };
  const Case cases[] = {
      {"copy of the table elsewhere",
       [](Rig& rig) {
         rig.SoundDisk();
         rig.Put(6, rig.Get(0));
         rig.Put(0, CodeSector(0x90));
       },
       "replace", 6, ""},
      {"boot sector nobody claims",
       [](Rig& rig) {
         rig.Put(0, CodeSector(0x90));
         rig.Put(63, FatBoot(Fat::Fat16, 4977, 63, 8, 63));
       },
       "abort", -1, "Alternative partition DATA not found, no changes made."},
      {"nothing valid", [](Rig& rig) { rig.Put(0, CodeSector(0x90)); }, "abort", -1,
       "Abort : No valid partition or boot sectors found, no changes made."},
      {"sector 0 unsigned", [](Rig&) {}, "abort", -1,
       "Abort : No boot signatures found on hard disk, no changes made."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AccountRun r;
    c.prepare(r.rig);
    const std::optional<Sector> before = r.At(0);
    const ZendrelAccount& a = r.Run("/NM /O", "n");
    EXPECT_EQ(a.decision, c.decision);
    EXPECT_EQ(a.sourcePsn.value_or(-1), c.source);
    EXPECT_EQ(a.reason, c.reason);
    EXPECT_EQ(a.abort, std::string(c.reason).rfind("Abort", 0) == 0 ? c.reason : "");
    EXPECT_TRUE(a.sectorsWritten.empty());
    EXPECT_EQ(a.sector0After, before);
    EXPECT_FALSE(a.backupAttempted);
  }
}

TEST(RunAccount, RunsThatNeverReachTheAnalysis) {
  AccountRun missing;
  const ZendrelAccount& a = missing.Run("/NM 129");
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(a.operation, "clean");
  EXPECT_FALSE(a.diskOpened);
  EXPECT_FALSE(a.scanned);
  EXPECT_TRUE(a.decision.empty());
  EXPECT_EQ(a.abort, "Abort : Cannot find disk \"129\".");
  EXPECT_FALSE(a.sector0Before.has_value());

  AccountRun usage;
  const ZendrelAccount& u = usage.Run("/NM /?");
  EXPECT_TRUE(u.operation.empty());
  EXPECT_FALSE(u.messages.empty());

  AccountRun declined;
  declined.rig.SoundDisk();
  const ZendrelAccount& d = declined.Run("/NM /B", "\x1b");
  EXPECT_EQ(declined.code, 0);
  EXPECT_EQ(d.operation, "backup");
  EXPECT_TRUE(d.backupAttempted);
  EXPECT_FALSE(d.backupComplete);
  EXPECT_FALSE(d.backupBytes.has_value());
}

TEST(RunAccount, RestoreWritesBothSectorsInOrder) {
  AccountRun backup;
  backup.rig.SoundDisk();
  backup.Run("/NM /B:A:\\SAVE.DAT");
  ASSERT_EQ(backup.code, 1);

  AccountRun r;
  r.rig.SoundDisk();
  // The restore runs on the same machine's drive A: with the saved file.
  const std::vector<uint8_t> saved = backup.rig.mm.driveA->Contents("\\SAVE.DAT");
  ASSERT_FALSE(saved.empty());
  r.rig.mm.driveA->AddFile("\\SAVE.DAT", saved);
  const Sector original = r.rig.Get(0);
  r.rig.Put(0, CodeSector(0x90));
  const ZendrelAccount& a = r.Run("/NM /R:A:\\SAVE.DAT", "y");
  EXPECT_EQ(a.operation, "restore");
  EXPECT_EQ(a.sectorsWritten, (std::vector<int32_t>{0, 63}));
  EXPECT_EQ(a.sector0After, std::optional<Sector>(original));
  EXPECT_NE(a.sector0Before, a.sector0After);
}

}  // namespace
}  // namespace cleaner
