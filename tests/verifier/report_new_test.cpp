// --report-new: after the records, the drives they name are walked with the
// file list's rules, and each executable without a record is new.
#include <gtest/gtest.h>

#include <functional>

#include "tests/verifier/krovis_run.h"

namespace {

using krovis_test::KrovisPc;

// Lists drive C:, generates, then runs the change and verifies; returns
// the verification's exit code.
int ListGenerateVerify(KrovisPc& k, const std::function<void()>& change, const std::string& verify,
                       const std::string& listing = "") {
  EXPECT_EQ(k.Run("/WATSON /D=C /NOPART /NOBOOT /X=ABCDEFGH " + listing), 0) << k.Out();
  EXPECT_EQ(k.Run("/SHERLOCK /D=C /X=ABCDEFGH"), 0) << k.Out();
  change();
  return k.Run("/HOLMES /D=C /X=ABCDEFGH " + verify);
}

TEST(ReportNew, TheListsRulesDecideWhatIsNew) {
  KrovisPc k;
  k.requests.reportNew = true;
  k.c->AddFile("\\DOS\\EDIT.EXE", "edit");
  k.c->AddFile("\\GAME.EXE", "game");
  k.pc.driveA->AddFile("\\EXCL.TXT", "\\TEMP\\\r\n");
  const int code = ListGenerateVerify(
      k,
      [&] {
        k.c->AddFile("\\DOS\\SUB\\NEW.EXE", "new");  // in a new subdirectory
        k.c->AddFile("\\GAME.COM", "beside");        // beside a recorded EXE
        k.c->AddFile("\\TEMP\\HIDDEN.EXE", "x");     // below an excluded directory
        k.c->AddFile("\\CONFIG.SYS", "x");           // a SYS name that is configuration
        k.c->AddFile("\\DRIVER.SYS", "x");
        k.c->AddFile("\\README.TXT", "x");
        k.c->AddFile("\\OVERLAY.OV1", "x");
        k.c->AddDirectory("\\.HIDE");
        k.c->AddFile("\\.HIDE\\DOT.EXE", "x");  // a directory that begins with a dot
      },
      "/EXCLUDE=EXCL.TXT /BADLIST=BAD.LST /Q", "/EXCLUDE=EXCL.TXT");
  EXPECT_EQ(code, 2);
  EXPECT_NE(k.Out().find("Companion virus? There is a COM file in addition to the old EXE file!!!"),
            std::string::npos);
  // Quiet or not, each new file's line stays, in walk order: the files of
  // a directory before those of its subdirectories.
  EXPECT_NE(k.Out().find("C:\\GAME.COM is new.\r\n"
                         "C:\\DRIVER.SYS is new.\r\n"
                         "C:\\OVERLAY.OV1 is new.\r\n"
                         "C:\\DOS\\SUB\\NEW.EXE is new.\r\n"
                         "Executable code has been changed on this disk.\r\n"),
            std::string::npos)
      << k.Out();
  EXPECT_EQ(k.Out().find("HIDDEN"), std::string::npos);
  EXPECT_EQ(k.Out().find("CONFIG"), std::string::npos);
  EXPECT_EQ(k.Out().find("DOT.EXE"), std::string::npos);
  EXPECT_EQ(k.FileA("BAD.LST"),
            "C:\\GAME.COMis new.\r\nC:\\DRIVER.SYSis new.\r\nC:\\OVERLAY.OV1is new.\r\n"
            "C:\\DOS\\SUB\\NEW.EXEis new.\r\n");
  // The account: the companion sign, the two records and the four new files.
  const verifier::KrovisAccount* account = k.pc.account.Kept<verifier::KrovisAccount>();
  ASSERT_NE(account, nullptr);
  const auto entries = k.pc.account.KeptEntries<verifier::KrovisEntryAccount>();
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0].result, "companion");
  EXPECT_EQ(account->results.at("new"), 4u);
}

TEST(ReportNew, OnlyRecordedDrivesNothingWithoutTheOption) {
  KrovisPc k;
  pc::MemoryDrive* d = k.pc.AddDrive('D');
  k.c->AddFile("\\A.EXE", "a");
  const auto change = [&] {
    k.c->AddFile("\\B.EXE", "b");
    d->AddFile("\\ON_D.EXE", "d");  // no record names drive D:
  };
  EXPECT_EQ(ListGenerateVerify(k, change, ""), 0);
  const std::string without = k.Out();
  EXPECT_EQ(without.find("is new."), std::string::npos) << without;

  k.requests.reportNew = true;
  EXPECT_EQ(k.Run("/HOLMES /D=CD /X=ABCDEFGH"), 2);
  EXPECT_NE(k.Out().find("C:\\B.EXE is new.\r\n"), std::string::npos) << k.Out();
  EXPECT_EQ(k.Out().find("ON_D"), std::string::npos) << k.Out();

  // D: is in the filter but no record names it. Nothing new: the all-clear
  // as without the option.
  k.c->Remove("\\B.EXE");
  EXPECT_EQ(k.Run("/HOLMES /D=CD /X=ABCDEFGH"), 0);
  EXPECT_EQ(k.Out(), without);
}

}  // namespace

namespace {

// An executable below a path too long for a record has none, so it is new
// (told by its whole path), and a directory that cannot be searched fails
// the run: neither is passed over in silence.
TEST(ReportNew, NothingTheWalkPassesIsSkipped) {
  KrovisPc k;
  k.requests.reportNew = true;
  k.c->AddFile("\\A.EXE", "a");
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "\\DIRNAME" + std::to_string(i % 10);
  const auto change = [&] {
    k.c->AddFile(deep + "\\DEEP.COM", "deep");
    k.c->AddFile("\\LOCKED\\X.EXE", "x");
    k.c->FailPath("\\LOCKED", 5);
  };
  EXPECT_EQ(ListGenerateVerify(k, change, ""), 2);
  EXPECT_NE(k.Out().find("C:\\A.EXE is ok.\r\n"), std::string::npos) << k.Out();
  EXPECT_NE(k.Out().find("Cannot search C:\\LOCKED (DOS error 5)\r\n"), std::string::npos)
      << k.Out();
  EXPECT_NE(k.Out().find("C:" + deep + "\\DEEP.COM is new.\r\n"), std::string::npos) << k.Out();
  EXPECT_NE(k.Out().find("Executable code has been changed on this disk.\r\n"), std::string::npos);
  EXPECT_EQ(k.Out().find("Path too long"), std::string::npos) << k.Out();
  // The failure alone also keeps the all-clear's exit code away.
  k.c->Remove(deep + "\\DEEP.COM");
  EXPECT_EQ(k.Run("/HOLMES /D=C /X=ABCDEFGH"), 1);
  EXPECT_NE(k.Out().find("Cannot search C:\\LOCKED (DOS error 5)\r\n"), std::string::npos);
}

}  // namespace
