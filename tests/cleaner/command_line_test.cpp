// Zendrel's switches: the table of letters, paths, passwords, the Windows
// check, the banner, the usage and the two combination checks.
#include "cleaner/command_line.h"

#include <gtest/gtest.h>

#include "cleaner/run_state.h"
#include "tests/cleaner/zendrel_fixture.h"

namespace cleaner {
namespace {

using zendrel_fixture::Rig;

// Feeds a command tail and an environment to ParseCommandLine and checks the options, the way the
// parse ended and the text it showed. The constructor does the whole run: it fills the in-memory
// DOS, sets up the console and only then parses, since the parser may print at once. Each object
// has its own machine, so the temporaries in the checks cannot influence one another.
struct Parsed {
  explicit Parsed(const std::string& tail, std::vector<std::string> env = {}) : run(rig.machine) {
    rig.mm.dos.commandTail = tail;
    rig.mm.dos.environment = std::move(env);
    common::ConsoleInit(run.console);
    end = ParseCommandLine(run);
  }
  std::string Screen() const { return rig.screenLog.log; }
  // Must stay ahead of run, which is constructed from this rig's machine; members are initialised
  // in the order of declaration.
  Rig rig;
  Zendrel run;
  RunEnd end;
};

TEST(CommandLine, DefaultsWithoutParameters) {
  Parsed p("");
  EXPECT_EQ(p.end, RunEnd::Go());
  const CleanerOptions& o = p.run.options;
  EXPECT_EQ(o.device, "128");
  // The default also stands for "no path given": the /R check further down refuses it.
  EXPECT_EQ(o.pathName, "A:");
  EXPECT_EQ(o.passwordCode, PasswordSeed);
  EXPECT_FALSE(o.fix || o.debug || o.backupOnly || o.restore || o.restoreCmos || o.useCmos ||
               o.showCmos || o.quiet || o.fullScan);
  EXPECT_TRUE(o.virusCheck);
}

TEST(CommandLine, SwitchLettersCountByTheirFirstLetterOnly) {
  // Letters work in either case, and what follows the first one is ignored. /NM, /W, /x and a lone
  // slash are passed over without an error, and of several device numbers the last one stays.
  Parsed p("/AT /Fix /d /s /M /q /o /NM /W /x / 129 /F 130");
  EXPECT_EQ(p.end, RunEnd::Go());
  const CleanerOptions& o = p.run.options;
  EXPECT_TRUE(o.useCmos);
  EXPECT_TRUE(o.fix);
  EXPECT_TRUE(o.debug);
  EXPECT_TRUE(o.showCmos);
  EXPECT_TRUE(o.fullScan);
  EXPECT_TRUE(o.quiet);
  EXPECT_FALSE(o.virusCheck);
  EXPECT_FALSE(o.backupOnly || o.restore || o.restoreCmos);
  EXPECT_EQ(o.device, "130");
  EXPECT_EQ(o.pathName, "A:");
}

// The separator is looked for by kind, not by position. In "/B:C:\\MY-DIR\\X" there is no equals
// sign, so the dash wins over the earlier colon and the path is "DIR\\X"; in "/Backup=c:\\a-b" the
// equals sign wins and the dash stays in the path. With no separator, as in "/B/R", the default
// remains and the R is no switch.
TEST(CommandLine, PathsFollowTheFirstEqualsElseDashElseColon) {
  const std::pair<const char*, const char*> cases[] = {
      {"/B:C:\\SAVE\\PART.DAT", "C:\\SAVE\\PART.DAT"},
      {"/B=A:\\X", "A:\\X"},
      {"/B", "A:"},
      {"/B:C:\\MY-DIR\\X", "DIR\\X"},
      {"/BA:", ""},
      {"/Backup=c:\\a-b", "c:\\a-b"},
      {"/B/R", "A:"},
  };
  for (const auto& [parameter, path] : cases) {
    Parsed p(parameter);
    EXPECT_TRUE(p.run.options.backupOnly) << parameter;
    EXPECT_FALSE(p.run.options.restore) << parameter;
    EXPECT_EQ(p.run.options.pathName, path) << parameter;
  }
  Parsed f("/F:C:\\X");
  EXPECT_TRUE(f.run.options.fix);
  EXPECT_EQ(f.run.options.pathName, "A:");
  Parsed r("/Restore:C:\\SAVE.DAT");
  EXPECT_TRUE(r.run.options.restore);
  EXPECT_EQ(r.run.options.pathName, "C:\\SAVE.DAT");
}

TEST(CommandLine, PasswordCodeDependsOnTheTextBehindTheSwitch) {
  // Each spelling below must reach this code. "/PSecret" has no separator, so the text starts
  // right after the letter; in "/P:x=Secret" the equals sign outranks the colon and the x is
  // dropped.
  const int32_t code = LowerPasswordCode(PasswordSeed, "Secret");
  for (const char* parameter :
       {"/P=Secret", "/P-Secret", "/P:Secret", "/PSecret", "/p=Secret", "/P:x=Secret"}) {
    Parsed p(parameter);
    EXPECT_EQ(p.run.options.passwordCode, code) << parameter;
  }
  // "S" is 83 and "s" is 115, so the two codes lie 32 apart.
  EXPECT_NE(Parsed("/P=secret").run.options.passwordCode, code);  // taken as typed
  EXPECT_EQ(Parsed("/P").run.options.passwordCode, PasswordSeed);
  // Two /P switches act as one text; only the sum of the codes counts.
  EXPECT_EQ(Parsed("/P=Sec /P=ret").run.options.passwordCode, code);
  // The same letters backwards: each character code is subtracted from the seed, so their order
  // has no effect.
  EXPECT_EQ(Parsed("/P=terceS").run.options.passwordCode, code);
  EXPECT_EQ(LowerPasswordCode(0, "AB"), -(65 + 66));
}

TEST(CommandLine, WindowsCheckIsCaseSensitiveAndComesFirst) {
  Parsed win("/?", {"PATH=C:\\DOS", "windir=C:\\WINDOWS"});
  // The /? would have ended with NothingChanged; Aborted shows that the environment was looked at
  // first.
  EXPECT_EQ(win.end, Outcome::Aborted);
  EXPECT_EQ(win.rig.mm.standardOutput.text,
            "Abort : Zendrel should not be run from within Windows.\r\n");
  EXPECT_EQ(win.run.console.outputTarget, common::OutputTarget::Console);
  EXPECT_EQ(Parsed("", {"WINDIR=C:\\WIN"}).end, RunEnd::Go());
  // The name must match from the first character of the variable, so a leading blank or another
  // letter prevents it.
  EXPECT_EQ(Parsed("", {"XWINDIR=C:\\WIN", " windir=x"}).end, RunEnd::Go());
}

TEST(CommandLine, BannerUnlessQuiet) {
  Parsed p("");
  EXPECT_EQ(p.run.console.outputTarget, common::OutputTarget::Window);
  EXPECT_EQ(p.rig.mm.ScreenText().substr(0, 2 + std::string(kBanner).size()),
            std::string("\n") + kBanner + "\n");
  EXPECT_EQ(std::string(kBanner).rfind("ZENDREL 2.0 ", 0), 0u);
  // "ZENDREL 2.0 " takes up indexes 0 to 11, so index 12 is the first character behind the blank.
  EXPECT_NE(kBanner[12], ' ');  // one blank between the version and the notice
  Parsed q("/Q");
  EXPECT_EQ(q.Screen(), "");
}

TEST(CommandLine, UsageStopsReadingParameters) {
  Parsed p("/F /? /D");
  EXPECT_EQ(p.end, Outcome::NothingChanged);
  // Switches ahead of /? have already taken effect, while the /D behind it is never looked at.
  EXPECT_TRUE(p.run.options.fix);
  EXPECT_FALSE(p.run.options.debug);
  EXPECT_EQ(UsageLines(),
            std::string("\r\n") + kBanner +
                "\r\n"
                "\r\n"
                "ZENDREL <Device> [/AT] [/F(ix)] [/B(ackup)] [/R(estore):PathName [/C]]\r\n"
                "\r\n"
                "Where Bios_Device can be 128 onwards, default is 128.\r\n"
                "\r\n"
                " /F  -  Write changes to disk without prompting.\r\n"
                " /A  -  Use CMOS data for extra security (ATs only).\r\n"
                " /B  -  Backup primary partition/boot sectors to file (with CMOS if /AT used).\r\n"
                " /R  -  Restore partition and boot from file (Pathname must be present).\r\n"
                " /C  -  Restore CMOS data from file (used with /R).\r\n"
                " /P  -  Password protect backup files, (usage /P=xxxxxx).\r\n"
                "\r\n"
                "Note - Pathnames may also be specified with /F and /B switches.\r\n"
                "\r\n");
  EXPECT_NE(p.Screen().find("ZENDREL <Device> [/AT]"), std::string::npos);
}

// The checks look at the finished options, so /C may stand before its /R. "/R:A:" equals the
// default path and counts as missing, but the comparison is exact and "/R:a:" passes.
TEST(CommandLine, SwitchCombinationChecks) {
  struct Case {
    const char* tail;
    RunEnd end;
    const char* line;
  };
  const Case cases[] = {
      {"/C", Outcome::Aborted, "Must use /R(estore):Pathname with /C switch."},
      {"/Q /C", Outcome::Aborted, "Must use /R(estore):Pathname with /C switch."},
      {"/R", Outcome::Aborted, "Must specify full path and filename with /R(estore) switch."},
      {"/R:A:", Outcome::Aborted, "Must specify full path and filename with /R(estore) switch."},
      {"/R:a:", RunEnd::Go(), nullptr},
      {"/C /R:C:\\X", RunEnd::Go(), nullptr},
  };
  for (const Case& c : cases) {
    Parsed p(c.tail);
    EXPECT_EQ(p.end, c.end) << c.tail;
    if (c.line != nullptr) {
      EXPECT_NE(p.Screen().find(c.line), std::string::npos) << c.tail;
    }
  }
  // Quiet: the error line without banner.
  Parsed q("/Q /C");
  // Compares the whole screen, so a banner or a trailing line break would fail here.
  EXPECT_EQ(q.Screen(), "Must use /R(estore):Pathname with /C switch.");
}

}  // namespace
}  // namespace cleaner
