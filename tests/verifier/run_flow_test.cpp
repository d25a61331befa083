// Whole Krovis runs on the in-memory PC: list, generate and verify one
// after the other, as a user runs them, with the prompts and exit codes.
#include <gtest/gtest.h>

#include "tests/verifier/krovis_run.h"
#include "verifier/verification.h"

namespace {

using krovis_test::KrovisPc;

void MakeTree(KrovisPc& k) {
  k.c->AddFile("\\COMMAND.COM", "command interpreter");
  k.c->AddFile("\\AUTOEXEC.BAT", "@echo off");
  k.c->AddFile("\\DOS\\FORMAT.COM", "format");
  k.c->AddFile("\\DOS\\EDIT.EXE", "editor");
  k.c->AddFile("\\DOS\\HELP.TXT", "help");
}

TEST(KrovisRunFlow, ThreeRunsWithoutSwitches) {
  KrovisPc k;
  krovis_test::AttachFirstHardDisk(k.pc);
  MakeTree(k);
  // First run: no files, so the list is built; the drive is asked for.
  EXPECT_EQ(k.Run("", "c\r"), 0);
  EXPECT_EQ(k.FileA("FILES.KRL"),
            "PARTITION 1\r\nBOOT C\r\nC:\\COMMAND.COM\r\nC:\\DOS\\FORMAT.COM\r\n"
            "C:\\DOS\\EDIT.EXE\r\n");
  EXPECT_NE(k.Out().find("Which drive to examine? c\r\n"), std::string::npos) << k.Out();
  EXPECT_NE(k.Out().find("2 files were not executable.\r\n3 executable files were found.\r\n"
                         "File list has been created.\r\n"),
            std::string::npos);
  EXPECT_FALSE(k.HasA("FINGERP.KRF"));

  // Second run: the list exists, so fingerprints are generated; the
  // keyword is asked for and masked.
  EXPECT_EQ(k.Run("", "my keyword\r"), 0);
  EXPECT_NE(k.Out().find("Please enter your keyword (at least eight characters): **********\r\n"),
            std::string::npos)
      << k.Out();
  EXPECT_EQ(k.Out().find("my keyword"), std::string::npos);
  EXPECT_NE(k.Out().find("Fingerprints have been calculated.\r\n"), std::string::npos);
  const std::string fp = k.FileA("FINGERP.KRF");
  EXPECT_EQ(std::count(fp.begin(), fp.end(), '\n'), 5);

  // Third run: the fingerprint file exists, so the disk is verified.
  EXPECT_EQ(k.Run("", "MY KEYWORD\r"), 0);
  EXPECT_NE(k.Out().find("PARTITION 1 is ok.\r\nBOOT C is ok.\r\n"
                         "C:\\COMMAND.COM is ok.\r\nC:\\DOS\\FORMAT.COM is ok.\r\n"
                         "C:\\DOS\\EDIT.EXE is ok.\r\n" +
                         std::string(verifier::kUnchangedVerdict)),
            std::string::npos)
      << k.Out();
  EXPECT_EQ(fp, k.FileA("FINGERP.KRF"));  // verification writes nothing

  // A wrong keyword makes every file a changed one.
  EXPECT_EQ(k.Run("/BADLIST=BAD.LST", "other keyword\r"), 2);
  EXPECT_EQ(k.FileA("BAD.LST"),
            "PARTITION 1\r\nBOOT C\r\nC:\\COMMAND.COM\r\nC:\\DOS\\FORMAT.COM\r\n"
            "C:\\DOS\\EDIT.EXE\r\n");
}

TEST(KrovisRunFlow, ExitCodes) {
  KrovisPc k;
  MakeTree(k);
  EXPECT_EQ(k.Run("/D=C /NOPART /NOBOOT"), 0);
  EXPECT_EQ(k.Run("/X=KEYWORDS"), 0);
  EXPECT_EQ(k.Run("/X=KEYWORDS"), 0);
  // A file that was read before and cannot be read now: its message, and
  // it counts as changed.
  k.c->FailPath("\\DOS\\EDIT.EXE", 5);
  EXPECT_EQ(k.Run("/X=KEYWORDS"), 2);
  EXPECT_NE(k.Out().find("Cannot open C:\\DOS\\EDIT.EXE 5\r\n"), std::string::npos) << k.Out();
  KrovisPc k2;
  MakeTree(k2);
  k2.c->FailPath("\\DOS\\EDIT.EXE", 5);
  EXPECT_EQ(k2.Run("/D=C /NOPART /NOBOOT"), 0);
  // Unreadable at generation: its message, a failure, and no record, so
  // that no later content of it can pass for what was there. Even empty
  // (the fingerprint a record of nothing read would hold) it is never ok.
  EXPECT_EQ(k2.Run("/X=KEYWORDS"), 1);
  EXPECT_EQ(k2.FileA("FINGERP.KRF").find("EDIT.EXE"), std::string::npos);
  k2.c->FailPath("\\DOS\\EDIT.EXE", 0);
  k2.c->AddFile("\\DOS\\EDIT.EXE", "");
  EXPECT_EQ(k2.Run("/X=KEYWORDS"), 0);
  EXPECT_EQ(k2.Out().find("EDIT.EXE"), std::string::npos) << k2.Out();
  k2.requests.reportNew = true;
  EXPECT_EQ(k2.Run("/X=KEYWORDS"), 2);
  EXPECT_NE(k2.Out().find("C:\\DOS\\EDIT.EXE is new.\r\n"), std::string::npos) << k2.Out();
  k2.requests.reportNew = false;
  // A change: 2, also over an earlier 1.
  k2.c->FailPath("\\DOS\\FORMAT.COM", 5);
  k2.c->AddFile("\\COMMAND.COM", "infected");
  EXPECT_EQ(k2.Run("/X=KEYWORDS"), 2);
}

// The verdict a run builds up, finding after finding, and the exit code of
// each way a run ends.
TEST(KrovisRunFlow, VerdictRisesAndEachEndHasItsCode) {
  using verifier::EndReason;
  using verifier::kExitChanged;
  using verifier::kExitFailure;
  using verifier::kExitNormal;
  struct Raise {
    int verdict, code, expected;
  };
  const Raise raises[] = {
      {kExitNormal, kExitFailure, kExitFailure},  {kExitNormal, kExitChanged, kExitChanged},
      {kExitFailure, kExitChanged, kExitChanged}, {kExitChanged, kExitFailure, kExitChanged},
      {kExitChanged, kExitChanged, kExitChanged}, {kExitFailure, kExitFailure, kExitFailure},
      {kExitChanged, kExitNormal, kExitNormal},
  };
  for (const Raise& r : raises) {
    EXPECT_EQ(verifier::RaisedVerdict(r.verdict, r.code), r.expected) << r.verdict << " " << r.code;
  }
  // Through the run state, as the operations report their findings.
  krovis_test::KrovisUnit u;
  verifier::SetExitCode(u.state, kExitChanged);
  verifier::SetExitCode(u.state, kExitFailure);
  EXPECT_EQ(u.state.exitCode, kExitChanged);

  struct End {
    verifier::Flow end;
    int code;
  };
  const End ends[] = {
      {{EndReason::Finished, kExitNormal}, 0},
      {{EndReason::Finished, kExitChanged}, 2},
      {{EndReason::Abort, kExitChanged}, 0},
      {EndReason::Failure, 1},
      {{EndReason::FatalIo, 5}, 5},
      {{EndReason::FatalIo, 255}, 255},
      {{EndReason::FatalIo, 4096}, 255},
  };
  for (const End& e : ends) {
    EXPECT_TRUE(e.end.ended());
    EXPECT_EQ(verifier::ExitCodeOf(e.end), e.code) << static_cast<int>(e.end.reason());
  }
  EXPECT_FALSE(verifier::Flow::Go().ended());
}

TEST(KrovisRunFlow, EscThenXDuringVerificationWithHoldKey) {
  KrovisPc k;
  MakeTree(k);
  EXPECT_EQ(k.Run("/D=C /NOPART /NOBOOT"), 0);
  EXPECT_EQ(k.Run("/X=KEYWORDS"), 0);
  k.c->AddFile("\\COMMAND.COM", "infected");
  k.pc.keyboard.discardReal = true;
  // Esc, then X at the next file: the run ends with 0 although a change
  // was found, after the hold prompt.
  EXPECT_EQ(k.Run("/X=KEYWORDS /HOLDKEY /BADLIST=BAD.LST", "\x1bX"), 0);
  EXPECT_NE(k.Out().find("C:\\COMMAND.COM has been changed !!!\r\nPress any key to continue\r\n"),
            std::string::npos)
      << k.Out();
  EXPECT_EQ(k.Out().find("Executable code has been changed"), std::string::npos);
  EXPECT_EQ(k.FileA("BAD.LST"), "C:\\COMMAND.COM\r\n");  // closed, whole
}

TEST(KrovisRunFlow, SuccessMessagesAreShownOnce) {
  KrovisPc k;
  MakeTree(k);
  EXPECT_EQ(k.Run("/D=C /NOPART /NOBOOT /REPORT=R1.TXT"), 0);
  EXPECT_EQ(k.Run("/X=KEYWORDS /REPORT=R2.TXT /Q"), 0);
  for (const char* name : {"R1.TXT", "R2.TXT"}) {
    const std::string r = k.FileA(name);
    EXPECT_TRUE(r.size() > 2 && r.compare(r.size() - 2, 2, "\r\n") == 0) << name;
  }
  EXPECT_NE(
      k.FileA("R1.TXT").find("executable files were found.\r\nFile list has been created.\r\n"),
      std::string::npos);
  EXPECT_EQ(k.FileA("R2.TXT"),
            "Generating fingerprints:\r\nFingerprints have been calculated.\r\n");
}

TEST(KrovisRunFlow, WindowModeRunsInTheWindow) {
  KrovisPc k;
  MakeTree(k);
  EXPECT_EQ(k.Run("/WATSON /D=C"), 0);  // /WATSON also opens the window
  EXPECT_EQ(k.Out(), "");
  EXPECT_NE(k.pc.ScreenText().find("  Krovis 1.00"), std::string::npos) << k.pc.ScreenText();
  EXPECT_EQ(k.pc.screen.WindowLeft(), 3);
}

}  // namespace

namespace {

// A drive whose files take only so many bytes in all, as a full disk does.
class FullDisk : public pc::MemoryDrive {
 public:
  explicit FullDisk(uint32_t room) : room_(room) {}
  int Create(const std::string& path, std::unique_ptr<pc::DriveFile>& file) override {
    int result = pc::MemoryDrive::Create(path, file);
    if (result == 0) file = std::make_unique<Limited>(std::move(file), room_);
    return result;
  }

 private:
  struct Limited : pc::DriveFile {
    Limited(std::unique_ptr<pc::DriveFile> f, uint32_t& r) : inner(std::move(f)), room(r) {}
    int Read(uint8_t* b, uint32_t n, uint32_t& done) override { return inner->Read(b, n, done); }
    int Write(const uint8_t* b, uint32_t n, uint32_t& done) override {
      uint32_t take = std::min(n, room);
      room -= take;
      return inner->Write(b, take, done);
    }
    int Seek(uint32_t p) override { return inner->Seek(p); }
    int Size(uint32_t& s) override { return inner->Size(s); }
    int Commit() override { return inner->Commit(); }
    std::unique_ptr<pc::DriveFile> inner;
    uint32_t& room;
  };
  uint32_t room_;
};

TEST(KrovisRunFlow, FullDiskStopsTheRunWithTheErrorNumber) {
  KrovisPc k;
  MakeTree(k);
  auto full = std::make_unique<FullDisk>(40);
  FullDisk* drive = full.get();
  k.pc.files.Map('D', std::move(full));
  // The list does not fit: DOS's write error. The part written goes, and
  // the list that was there stays.
  drive->AddFile("\\FILES.KRL", "C:\\OLD.COM\r\n");
  EXPECT_EQ(k.Run("/D=C /NOPART /NOBOOT /LIST=D:\\FILES.KRL FILELIST"), 101);
  EXPECT_NE(k.Out().find("I/O error 101 writing the file list D:\\FILES.KRL, the run stops.\r\n"
                         "The unfinished file has been removed; D:\\FILES.KRL is as it was before "
                         "this run.\r\n"),
            std::string::npos)
      << k.Out();
  EXPECT_EQ(drive->Text("\\FILES.KRL"), "C:\\OLD.COM\r\n");
  EXPECT_FALSE(drive->Exists("\\FILES.$$$"));

  // The fingerprint file does not fit either: the part written is removed,
  // so that a later run neither verifies against it nor says all is well.
  KrovisPc g;
  MakeTree(g);
  auto full2 = std::make_unique<FullDisk>(60);
  FullDisk* drive2 = full2.get();
  g.pc.files.Map('D', std::move(full2));
  EXPECT_EQ(g.Run("/D=C /NOPART /NOBOOT"), 0);
  EXPECT_EQ(g.Run("/X=KEYWORDS /FS=D:\\FP.KRF"), 101);
  EXPECT_FALSE(drive2->Exists("\\FP.KRF"));
  EXPECT_NE(g.Out().find("I/O error 101 writing the fingerprint file D:\\FP.KRF, the run stops.\r\n"
                         "The unfinished file has been removed; D:\\FP.KRF is as it was "
                         "before this run.\r\n"),
            std::string::npos)
      << g.Out();
  EXPECT_EQ(g.Run("/X=KEYWORDS /FS=D:\\FP.KRF /HOLMES"), 1);
  EXPECT_NE(g.Out().find("The fingerprints file could not be found.\r\n"), std::string::npos);
}

}  // namespace
