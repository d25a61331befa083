// The switches, the run mode, the start-up checks and the keyboard services.
#include <gtest/gtest.h>

#include "common/diskfile.h"
#include "tests/verifier/krovis_run.h"

namespace {

using krovis_test::KrovisPc;
using krovis_test::KrovisUnit;
using verifier::FingerprintMethod;
using verifier::RunMode;

// With no mode word on the command line the files decide: a fingerprint file present means Verify,
// else a list file means Generate, else BuildList. The names looked for are those the switches
// set, so /SIGN=MY.SIG beside FINGERP.KRF still builds a list. A mode word overrides the files, in
// either case and with no slash needed for the older spellings. Verify wins over BuildList, and so
// does Generate. The last row would be Generate by its files, but FILELIST inside the name counts
// as the mode word.
TEST(KrovisOptions, ModeFollowsTheFilesPresent) {
  struct Case {
    const char* tail;
    // When a row gives both the long switch and its short form, the file is under the short form's
    // name, so these rows also fix that /FL wins over /LIST and /FS over /SIGN.
    std::vector<const char*> files;  // on A:
    RunMode mode;
  } cases[] = {
      {"", {}, RunMode::BuildList},
      {"", {"FILES.KRL"}, RunMode::Generate},
      {"", {"FINGERP.KRF"}, RunMode::Verify},
      {"", {"FILES.KRL", "FINGERP.KRF"}, RunMode::Verify},
      {"/LIST=MY.LST", {"FILES.KRL"}, RunMode::BuildList},
      {"/LIST=MY.LST", {"MY.LST"}, RunMode::Generate},
      {"/LIST=OTHER.LST /FL=MY.LST", {"MY.LST"}, RunMode::Generate},
      {"/SIGN=MY.SIG", {"FINGERP.KRF"}, RunMode::BuildList},
      {"/SIGN=OTHER.SIG /FS=MY.SIG", {"MY.SIG"}, RunMode::Verify},
      {"/WATSON", {"FILES.KRL", "FINGERP.KRF"}, RunMode::BuildList},
      {"filelist", {"FINGERP.KRF"}, RunMode::BuildList},
      {"/SHERLOCK", {}, RunMode::Generate},
      {"makesign", {}, RunMode::Generate},
      {"MAKEPRINT", {"FINGERP.KRF"}, RunMode::Generate},
      {"/HOLMES", {}, RunMode::Verify},
      {"CHECKSIGN", {}, RunMode::Verify},
      {"checkprint", {}, RunMode::Verify},
      {"/HOLMES /WATSON", {}, RunMode::Verify},
      {"/WATSON /SHERLOCK", {}, RunMode::Generate},
      // A list named after a mode word selects that mode too.
      {"/FL=FILELIST.TXT", {"FILELIST.TXT"}, RunMode::BuildList},
  };
  for (const Case& c : cases) {
    // A fresh machine for each row keeps the files and options of one row from deciding the mode
    // of the next.
    KrovisUnit u;
    for (const char* f : c.files) u.pc.driveA->AddFile(std::string("\\") + f, "x");
    // Parse gives -1 when the run went on. Any other value means the options ended it, and then
    // the mode would say nothing.
    ASSERT_EQ(u.Parse(c.tail), -1) << c.tail;
    EXPECT_EQ(u.state.options.mode, c.mode) << c.tail;
  }
}

// Each row pairs a command line with the state it must leave after ParseOptions. Several rows also
// check that a similar switch stayed off, because switches are searched for as text anywhere in
// the line.
TEST(KrovisOptions, SwitchTable) {
  struct Case {
    const char* tail;
    // A plain function pointer is enough because the lambdas capture nothing; all they look at
    // comes in through the unit.
    void (*check)(const KrovisUnit&);
  } cases[] = {
      {"",
       [](const KrovisUnit& u) {
         const auto& o = u.state.options;
         EXPECT_EQ(o.listFileName, "files.krl");
         EXPECT_EQ(o.fingerprintFileName, "fingerp.krf");
         EXPECT_EQ(o.drives, "");
         EXPECT_TRUE(o.exclusions.empty());
         EXPECT_FALSE(o.badListOn);
         EXPECT_EQ(o.keyword, "");
         // The step stays within 1 to 9. The rows below show that only the first character of the
         // value counts, so 37 gives 3. A zero, an empty value and * give 1, while A and - give 9.
         EXPECT_EQ(o.step, 1);
         EXPECT_FALSE(o.quiet || o.endsOnly || o.noBoot || o.noPart || o.holdKey || o.beep ||
                      o.bigBeep || o.debug || o.systemEntry || o.forceFloppy);
         // Where several method switches are given, their order does not decide: Sizes wins
         // although it comes first in its row, and Des wins over WholeSum although it comes last.
         EXPECT_EQ(o.method, FingerprintMethod::Rotating);
         EXPECT_FALSE(u.console.printerOn);
         EXPECT_FALSE(u.console.reportOn);
       }},
      {"/LIST=C:\\A.LST /SIGN=C:\\A.SIG",
       [](const KrovisUnit& u) {
         EXPECT_EQ(u.state.options.listFileName, "C:\\A.LST");
         EXPECT_EQ(u.state.options.fingerprintFileName, "C:\\A.SIG");
       }},
      {"/FL= /FS=",
       [](const KrovisUnit& u) {
         // An empty value counts as no value, so the default name stays instead of becoming an
         // empty file name.
         EXPECT_EQ(u.state.options.listFileName, "files.krl");
         EXPECT_EQ(u.state.options.fingerprintFileName, "fingerp.krf");
       }},
      {"/PRINTOUT", [](const KrovisUnit& u) { EXPECT_TRUE(u.console.printerOn); }},
      {"/P=Y",
       [](const KrovisUnit& u) {
         // /P= has two unrelated meanings: Y turns the printer on as /PRINTOUT does, and N leaves
         // out the partition record as /NOPART does. Each row checks that the other meaning was
         // not triggered.
         EXPECT_TRUE(u.console.printerOn);
         EXPECT_FALSE(u.state.options.noPart);
       }},
      {"/P=N",
       [](const KrovisUnit& u) {
         EXPECT_TRUE(u.state.options.noPart);
         EXPECT_FALSE(u.console.printerOn);
       }},
      {"/NOPART", [](const KrovisUnit& u) { EXPECT_TRUE(u.state.options.noPart); }},
      {"/NOBOOT", [](const KrovisUnit& u) { EXPECT_TRUE(u.state.options.noBoot); }},
      {"/B=N", [](const KrovisUnit& u) { EXPECT_TRUE(u.state.options.noBoot); }},
      // A value ends at a slash, and the switch behind it is found too.
      {"/D=dc/Q",
       [](const KrovisUnit& u) {
         // The letters are made upper case but keep the order typed, so dc becomes DC and not CD.
         EXPECT_EQ(u.state.options.drives, "DC");
         EXPECT_TRUE(u.state.options.quiet);
       }},
      {"/D=C,/T",
       [](const KrovisUnit& u) {
         // The comma lets the drive list go on, but the slash behind it still ends the value, so T
         // is read as a switch and not as a drive.
         EXPECT_EQ(u.state.options.drives, "C");
         EXPECT_TRUE(u.state.options.endsOnly);
       }},
      // Only letters name drives: a colon, digits and signs are skipped,
      // and commas join the letters of one list (other switches still end
      // at a comma).
      {"/D=C: /X=KEY,WORD",
       [](const KrovisUnit& u) {
         EXPECT_EQ(u.state.options.drives, "C");
         EXPECT_EQ(u.state.options.keyword, "KEY");
       }},
      {"/D=c:,d:", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.drives, "CD"); }},
      {"/D=C,D,E;F", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.drives, "CDE"); }},
      {"/D=1:2", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.drives, ""); }},
      {"/D=\"C: D:\"", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.drives, "CD"); }},
      {"/X=\"my  key word\"",
       [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.keyword, "MY KEY WORD"); }},
      {"/X='a/b;c' /Q",
       [](const KrovisUnit& u) {
         // Inside quotes of either kind a slash, a semicolon or a blank does not end the value;
         // without them secret;x stops at SECRET. The switch after the closing quote must still be
         // found. Runs of blanks shrink to one, as the double space in the row above shows.
         EXPECT_EQ(u.state.options.keyword, "A/B;C");
         EXPECT_TRUE(u.state.options.quiet);
       }},
      {"/X=secret;x", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.keyword, "SECRET"); }},
      {"/N=0", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.step, 1); }},
      {"/N=5", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.step, 5); }},
      {"/N=9", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.step, 9); }},
      {"/N=37", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.step, 3); }},
      {"/N=A", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.step, 9); }},
      {"/N=-", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.step, 9); }},
      {"/N=*", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.step, 1); }},
      {"/N=", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.step, 1); }},
      {"/N=/Q", [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.step, 1); }},
      {"/HOLDKEY /BEEP",
       [](const KrovisUnit& u) {
         EXPECT_TRUE(u.state.options.holdKey);
         EXPECT_TRUE(u.state.options.beep);
         EXPECT_FALSE(u.state.options.bigBeep);
       }},
      {"/BIGBEEP",
       [](const KrovisUnit& u) {
         EXPECT_TRUE(u.state.options.bigBeep);
         // /BIGBEEP ends in the letters BEEP, but the slash belongs to the switch being looked
         // for, so the plain beep must stay off.
         EXPECT_FALSE(u.state.options.beep);
       }},
      {"/WHOLESUM",
       [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.method, FingerprintMethod::WholeSum); }},
      {"/DES",
       [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.method, FingerprintMethod::Des); }},
      {"/SIZES /DES /WHOLESUM",
       [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.method, FingerprintMethod::Sizes); }},
      {"/WHOLESUM /DES",
       [](const KrovisUnit& u) { EXPECT_EQ(u.state.options.method, FingerprintMethod::Des); }},
      {"/DEBUG /SYSTEM /FORCEFLOPPY",
       [](const KrovisUnit& u) {
         EXPECT_TRUE(u.state.options.debug);
         EXPECT_TRUE(u.state.options.systemEntry);
         EXPECT_TRUE(u.state.options.forceFloppy);
       }},
      // Switches are found anywhere, also inside other text.
      {"xx/Qyy", [](const KrovisUnit& u) { EXPECT_TRUE(u.state.options.quiet); }},
      {"/YESBREAK", [](const KrovisUnit& u) { EXPECT_TRUE(u.pc.keyboard.breakCheck); }},
      {"/WATSON",
       [](const KrovisUnit& u) { EXPECT_EQ(u.console.screenMode, common::ScreenMode::Window); }},
  };
  for (const Case& c : cases) {
    KrovisUnit u;
    ASSERT_EQ(u.Parse(c.tail), -1) << c.tail;
    // The checks fail inside a lambda, where the message alone would not tell which command line
    // was being tried.
    SCOPED_TRACE(c.tail);
    c.check(u);
  }
}

TEST(KrovisOptions, ExclusionFile) {
  {
    KrovisUnit u;
    // Four lines in mixed case: entries come out in upper case, the blank line is kept as an empty
    // entry, and the last line counts though no line end follows it.
    u.pc.driveA->AddFile("\\EX.TXT", "\\temp\\\r\nc:\\Dos\\\r\n\r\nlast-line");
    ASSERT_EQ(u.Parse("/EXCLUDE=EX.TXT"), -1);
    EXPECT_EQ(u.state.options.exclusions,
              (std::vector<std::string>{"\\TEMP\\", "C:\\DOS\\", "", "LAST-LINE"}));
  }
  {
    // An empty file yields one empty entry.
    KrovisUnit u;
    u.pc.driveA->AddFile("\\EX.TXT", "");
    ASSERT_EQ(u.Parse("/EXCLUDE=EX.TXT"), -1);
    EXPECT_EQ(u.state.options.exclusions, std::vector<std::string>{""});
  }
  {
    KrovisUnit u;
    // A missing exclusion file is reported but does not end the run, and the switch behind it
    // still takes effect.
    ASSERT_EQ(u.Parse("/EXCLUDE=NONE.TXT /Q"), -1);
    EXPECT_TRUE(u.state.options.exclusions.empty());
    EXPECT_NE(u.Out().find("Error reading NONE.TXT\r\n"), std::string::npos);
    EXPECT_TRUE(u.state.options.quiet);
  }
  {
    // 50 lines are kept; the rest are ignored, and the user is told.
    KrovisUnit u;
    std::string text;
    for (int i = 1; i <= 60; ++i) text += "X" + std::to_string(i) + "\r\n";
    u.pc.driveA->AddFile("\\EX.TXT", text);
    ASSERT_EQ(u.Parse("/EXCLUDE=EX.TXT"), -1);
    // This has to stop the test on a wrong size, since back() on an empty vector is undefined.
    ASSERT_EQ(u.state.options.exclusions.size(), 50u);
    EXPECT_EQ(u.state.options.exclusions.back(), "X50");
    EXPECT_NE(u.Out().find("Only the first 50 lines of the exclusion file are used"),
              std::string::npos);
  }
}

TEST(KrovisOptions, BadListAndReportAreCreatedEmpty) {
  KrovisPc k;
  k.pc.driveA->AddFile("\\BAD.LST", "old contents\r\n");
  // An empty fingerprint file is enough to select Verify, and it leaves the run with no entry to
  // check, hence the exit code 1 below.
  k.pc.driveA->AddFile("\\FINGERP.KRF", "");
  EXPECT_EQ(k.Run("/BADLIST=BAD.LST /REPORT=REP.TXT /X=ABCDEFGH"), 1);  // nothing checked
  // The old contents are gone although no bad entry was written, so the file is emptied when it is
  // created and not at the first entry.
  EXPECT_EQ(k.FileA("BAD.LST"), "");
  const std::string report = k.FileA("REP.TXT");
  // The banner is not in the report; the operation's lines are.
  EXPECT_EQ(report.find("Krovis 1.00"), std::string::npos);
  EXPECT_EQ(report, "Verifying fingerprints:\r\nNo entries have been checked.\r\n");
}

// The exit code is the error of the failed creation itself: 5 for the path set to fail, 150 for
// the read-only drive and 15 for the unmapped one.
TEST(KrovisOptions, OwnFilesThatCannotBeCreatedStopTheRun) {
  {
    KrovisPc k;
    k.pc.driveA->FailPath("\\REP.TXT", 5);
    EXPECT_EQ(k.Run("/REPORT=REP.TXT"), 5);
    EXPECT_NE(k.Out().find("I/O error 5"), std::string::npos);
  }
  {
    KrovisPc k;
    k.pc.driveA->SetReadOnly(true);
    EXPECT_EQ(k.Run("/BADLIST=BAD.LST"), 150);
  }
  {
    // An unmapped drive is an invalid drive (DOS error 15).
    KrovisPc k;
    EXPECT_EQ(k.Run("/REPORT=Q:\\REP.TXT"), 15);
  }
}

TEST(KrovisStartUp, OldDosBannerAndIntegrity) {
  {
    KrovisPc k;
    k.pc.dos.major = 2;
    EXPECT_EQ(k.Run("/D=C"), 1);
    // The message must be the very first text on the screen, so the version is checked before the
    // banner is shown. The missing FILES.KRL shows that list building never began.
    EXPECT_EQ(k.pc.ScreenText().find("This Program requires DOS 3.1 or later"), 0u);
    EXPECT_FALSE(k.HasA("FILES.KRL"));
  }
  {
    KrovisPc k;
    k.pc.dos.intact = false;
    EXPECT_EQ(k.Run("/D=C"), 1);
    // The whole output is compared, so nothing may follow the abort line. Unlike the DOS version
    // check, this one comes after the banner.
    EXPECT_EQ(k.Out(),
              "Krovis 1.00 - fingerprints of executable code\r\n"
              "Abort : Program file has been altered, it may be infected.\r\n");
    EXPECT_FALSE(k.HasA("FILES.KRL"));
  }
  {
    KrovisPc k;
    k.pc.dos.major = 3;
    k.pc.dos.minor = 0;
    EXPECT_EQ(k.Run("/D=C /NOPART /NOBOOT"), 0);
    EXPECT_EQ(k.Out().rfind("Krovis 1.00 - fingerprints of executable code\r\n", 0), 0u);
    EXPECT_TRUE(k.pc.keyboard.breakCheck);  // on again at the end
  }
}

TEST(KrovisStartUp, UsageNamesTheSwitches) {
  const std::string usage = verifier::UsageText();
  // The slash is part of each text looked for, so /BADLIST= in the usage cannot stand in for a
  // missing /LIST=.
  for (const char* s : {"/LIST=", "/SIGN=", "/D=", "/X=", "/N=", "/EXCLUDE=", "/BADLIST=",
                        "/REPORT=", "/HOLMES", "/WATSON", "/SHERLOCK", "/DES", "/SIZES"}) {
    EXPECT_NE(usage.find(s), std::string::npos) << s;
  }
}

// Both 13 and 10 end the line, but only once it has the minimum length: "secre 1" has seven
// characters, so the first Enter is ignored, and the ! makes it eight. A key that arrives as 0 and
// a second byte is one key: 0, 83 deletes the b as 8 would, 0, 72 does nothing, and neither second
// byte enters the line as a letter. Deleting on an empty line is harmless.
TEST(KrovisKeyboard, InputLineEditsAndEchoes) {
  struct Case {
    std::vector<uint8_t> keys;
    size_t minimum;
    bool mask;
    const char* line;
    const char* echo;  // on the screen line
  } cases[] = {
      {{'c', 13}, 1, false, "c", " c"},
      // Enter on a short line is ignored; disallowed keys are not taken.
      {{13, '1', '-', 'd', 10}, 1, false, "d", " d"},
      {{'a', 'b', 8, 'c', 13}, 1, false, "ac", " ac"},
      {{'a', 'b', 0, 83, 0, 72, 13}, 1, false, "a", " a"},
      {{8, 'x', 13}, 1, false, "x", " x"},
      {{'s', 'e', 'c', 'r', 'e', ' ', '1', 13, '!', 13}, 8, true, "secre 1!", " ********"},
  };
  for (const Case& c : cases) {
    KrovisUnit u;
    u.Init("/NW");
    u.pc.keyboard.keys.assign(c.keys.begin(), c.keys.end());
    // The masked case takes any code from 32 up, blanks and digits included. The others take
    // letters only, which is why 1 and - are dropped.
    common::CharSet allowed = c.mask ? common::CodeRange(32, 255) : common::LetterSet();
    std::optional<std::string> line;
    // Call throws away what the function returns and looks only at the run state, so the line has
    // to be carried out through the capture.
    ASSERT_EQ(u.Call([&] { line = verifier::InputLine(u.state, allowed, c.minimum, c.mask); }), -1);
    EXPECT_EQ(line, c.line);
    std::string row = u.pc.screen.RowText(1);
    // Cuts the blanks that fill the row. On a blank row the search gives npos, which plus one is
    // 0, so the whole row is erased.
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, c.echo);
    EXPECT_EQ(u.pc.screen.WhereY(), 2);  // the line was ended
  }
}

TEST(KrovisKeyboard, InputLineAtTheEndOfInputEndsTheRun) {
  KrovisUnit u;
  u.Init("");
  // Three characters and no Enter, with a minimum of eight: the line can never be completed, so
  // the run must end with a message instead of waiting for more keys.
  u.pc.keyboard.Type("abc");
  std::optional<std::string> line;
  int code =
      u.Call([&] { line = verifier::InputLine(u.state, common::CodeRange(32, 255), 8, true); });
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(line);
  EXPECT_NE(u.Out().find("The keyboard input has ended"), std::string::npos);
}

// Esc arms the abort and a later X carries it out. Neither the q nor the poll with no key waiting
// disarms it, and the X may be lower case.
TEST(KrovisKeyboard, EscThenXEndsTheRun) {
  KrovisUnit u;
  u.Init("");
  u.pc.keyboard.Type("X");
  EXPECT_EQ(u.Call([&] { return verifier::AbortPoll(u.state); }), -1);  // X alone does nothing
  EXPECT_FALSE(u.state.abortArmed);
  u.pc.keyboard.Type("\x1b");
  EXPECT_EQ(u.Call([&] { return verifier::AbortPoll(u.state); }), -1);
  EXPECT_TRUE(u.state.abortArmed);
  u.pc.keyboard.Type("q");
  EXPECT_EQ(u.Call([&] { return verifier::AbortPoll(u.state); }), -1);
  EXPECT_EQ(u.Call([&] { return verifier::AbortPoll(u.state); }), -1);  // no key waiting
  u.pc.keyboard.Type("x");
  // Set to something other than the expected 0, to show that a run ended by the user does not
  // return the exit code held in the state.
  u.state.exitCode = 1;
  EXPECT_EQ(u.Call([&] { return verifier::AbortPoll(u.state); }), 0);
}

TEST(KrovisKeyboard, HoldKeyDiscardsWaitingKeysAndWaitsForOne) {
  KrovisUnit u;
  // /PRINTOUT is there so that the end of the run has a printer to close.
  ASSERT_EQ(u.Parse("/HOLDKEY /PRINTOUT"), -1);
  u.pc.keyboard.discardReal = true;
  u.pc.keyboard.Type("abc");
  EXPECT_EQ(u.Call([&] {
    return verifier::EndRun(u.state, {verifier::EndReason::Finished, 2});
  }),
            2);
  EXPECT_EQ(u.pc.keyboard.discards, 1);
  // The three letters typed beforehand must not count as the key press, or the message would be
  // gone before it could be read.
  EXPECT_EQ(u.pc.keyboard.readsAtEnd, 1);  // one fresh key press was waited for
  EXPECT_NE(u.Out().find("Press any key to continue\r\n"), std::string::npos);
  EXPECT_TRUE(u.pc.printer.closed);
  EXPECT_TRUE(u.pc.keyboard.breakCheck);
}

}  // namespace

namespace {

// A name clash is refused however the path is spelled: a:\files.krl is the default list on the
// current drive. Sharing one file between list and fingerprints is refused for generation, which
// writes the second from the first, but accepted for verification.
TEST(KrovisOptions, OwnFilesAreNeverOverwrittenByAnother) {
  struct Case {
    const char* tail;
    bool refused;
  } cases[] = {
      {"/BADLIST=FINGERP.KRF", true},
      {"/REPORT=a:\\files.krl", true},
      {"/REPORT=R.TXT /BADLIST=R.TXT", true},
      {"/BADLIST=EX.TXT /EXCLUDE=EX.TXT", true},
      {"/SHERLOCK /LIST=ONE.TXT /SIGN=ONE.TXT", true},
      {"/HOLMES /LIST=ONE.TXT /SIGN=ONE.TXT", false},
      {"/REPORT=R.TXT /BADLIST=B.TXT", false},
  };
  for (const Case& c : cases) {
    KrovisPc k;
    // Every file a row could damage is written anew with known contents, so the refused rows can
    // compare them afterwards.
    k.pc.driveA->AddFile("\\FILES.KRL", "C:\\A.COM\r\n");
    k.pc.driveA->AddFile("\\FINGERP.KRF", "C:\\A.COM 000000\r\n");
    k.pc.driveA->AddFile("\\EX.TXT", "\\TEMP\\\r\n");
    k.pc.driveA->AddFile("\\ONE.TXT", "C:\\A.COM\r\n");
    int code = k.Run(std::string(c.tail) + " /X=ABCDEFGH");
    if (c.refused) {
      EXPECT_EQ(code, 1) << c.tail;
      EXPECT_NE(k.Out().find("nothing is done."), std::string::npos) << c.tail;
      // The bad list and the report are emptied on creation, so the clash has to be found before
      // any of them is created; a later check would find these contents already lost.
      EXPECT_EQ(k.FileA("FILES.KRL"), "C:\\A.COM\r\n") << c.tail;
      EXPECT_EQ(k.FileA("FINGERP.KRF"), "C:\\A.COM 000000\r\n") << c.tail;
      EXPECT_EQ(k.FileA("EX.TXT"), "\\TEMP\\\r\n") << c.tail;
      EXPECT_EQ(k.FileA("ONE.TXT"), "C:\\A.COM\r\n") << c.tail;
    } else {
      // Only the refusal's code is ruled out here, because the listed C:\A.COM does not exist on
      // the empty drive and the run need not end with 0.
      EXPECT_NE(code, 1) << c.tail << k.Out();
    }
  }
}

}  // namespace
