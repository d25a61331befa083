/*
 * Checks how a command line is divided between the host and the DOS program. ParseHostOptions
 * takes out the options it knows, stores them in HostOptions and passes the rest on in order; on a
 * mistake it returns false with a text that names the problem. Order matters: --geometry and
 * --format apply to the image named before them, and the short -h and -V count only ahead of the
 * program's first parameter. ParseGeometry and HostOptionsHelp are also tested directly.
 */
#include "platform/host/host_options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace pc {
namespace {

using Args = std::vector<std::string>;

TEST(HostOptionsTest, ValuesAsNextParameterOrAfterEquals) {
  HostOptions o;
  std::string error;
  // Mixes both ways of giving a value, with program parameters in between, to show that neither
  // disturbs the other.
  ASSERT_TRUE(ParseHostOptions(
      {"/D", "--disk", "a.img", "--geometry=615/4/17", "--disk=b.img", "/Q", "--floppy", "f.img",
       "--geometry", "80/2/18", "--cmos=c.bin", "--memory", "m.bin", "--drive", "c=/srv/dos",
       "--drive=D=e f", "--printer=lpt.txt", "x"},
      o, error))
      << error;
  // ASSERT rather than EXPECT, because the lines below index into the list and must not run when
  // it is too short.
  ASSERT_EQ(o.disks.size(), 2u);
  EXPECT_EQ(o.disks[0].path, "a.img");
  EXPECT_TRUE(o.disks[0].hasGeometry);
  EXPECT_EQ(o.disks[0].geometry.cylinders, 615);
  EXPECT_EQ(o.disks[0].geometry.heads, 4);
  EXPECT_EQ(o.disks[0].geometry.sectorsPerTrack, 17);
  EXPECT_EQ(o.disks[1].path, "b.img");
  // The first --geometry stood before --disk=b.img, so it belongs to a.img alone.
  EXPECT_FALSE(o.disks[1].hasGeometry);
  ASSERT_EQ(o.floppies.size(), 1u);
  EXPECT_EQ(o.floppies[0].path, "f.img");
  EXPECT_EQ(o.floppies[0].geometry.sectorsPerTrack, 18);
  EXPECT_EQ(o.cmosPath, "c.bin");
  EXPECT_EQ(o.memoryPath, "m.bin");
  EXPECT_EQ(o.printerPath, "lpt.txt");
  ASSERT_EQ(o.drives.size(), 2u);
  // The letter was given as a small c; letters are stored in upper case, so c= and C= mean the
  // same drive.
  EXPECT_EQ(o.drives[0].letter, 'C');
  EXPECT_EQ(o.drives[0].target, "/srv/dos");
  EXPECT_EQ(o.drives[1].letter, 'D');
  // Everything after the second equals sign is the target, blanks included.
  EXPECT_EQ(o.drives[1].target, "e f");
  EXPECT_EQ(o.programArguments, (Args{"/D", "/Q", "x"}));
  EXPECT_FALSE(o.help);
  EXPECT_FALSE(o.version);
}

TEST(HostOptionsTest, FlagsAndEndOfOptions) {
  HostOptions o;
  std::string error;
  // "--" ends the host's options and is itself dropped, so the --disk after it is a plain program
  // parameter and needs no value. An unknown short option such as -x is passed on and does not
  // hide the --version behind it.
  ASSERT_TRUE(ParseHostOptions({"--help", "-x", "--version", "--", "--disk", "/Y"}, o, error));
  EXPECT_TRUE(o.help);
  EXPECT_TRUE(o.version);
  EXPECT_EQ(o.programArguments, (Args{"-x", "--disk", "/Y"}));
  // The same object is used again on purpose: parsing must clear what the call before left in it.
  ASSERT_TRUE(ParseHostOptions({}, o, error));
  EXPECT_TRUE(o.programArguments.empty());
  EXPECT_TRUE(o.disks.empty());
  EXPECT_FALSE(o.readOnly);
  ASSERT_TRUE(ParseHostOptions({"--disk", "a.img", "--read-only"}, o, error));
  EXPECT_TRUE(o.readOnly);
  EXPECT_FALSE(ParseHostOptions({"--read-only=yes"}, o, error));
}

TEST(HostOptionsTest, NbdTimeoutInSeconds) {
  // Seconds with up to three decimals become whole milliseconds: "2.25" gives 2250. The last two
  // cases are the smallest and the largest time accepted; 0 and 86400.001 are refused in the error
  // test below.
  const std::pair<const char*, int> cases[] = {
      {"30", 30000}, {"0.5", 500}, {"2.25", 2250}, {"0.001", 1}, {"86400", 86400000}};
  for (const auto& [text, milliseconds] : cases) {
    HostOptions o;
    std::string error;
    ASSERT_TRUE(ParseHostOptions({std::string("--nbd-timeout=") + text}, o, error)) << error;
    EXPECT_EQ(o.nbdTimeoutMs, milliseconds) << text;
  }
  HostOptions o;
  std::string error;
  // Without the option the limit is 30 seconds.
  ASSERT_TRUE(ParseHostOptions({}, o, error));
  EXPECT_EQ(o.nbdTimeoutMs, 30000);
}

TEST(HostOptionsTest, ShortHelpAndVersionGoFirst) {
  struct Case {
    Args args;
    bool help, version;
    Args program;
  };
  // In the third case a.img is the value of --disk and not a program parameter, so the -h after it
  // is still the host's.
  const Case cases[] = {
      {{"-h"}, true, false, {}},
      {{"-V"}, false, true, {}},
      {{"--disk", "a.img", "-h"}, true, false, {}},
      {{"-V", "/D"}, false, true, {"/D"}},
      // After a program parameter, or after "--", they are the program's.
      {{"/B", "-h"}, false, false, {"/B", "-h"}},
      {{"128", "-V"}, false, false, {"128", "-V"}},
      {{"--", "-h"}, false, false, {"-h"}},
      // Only the whole parameter, in that letter case (other spellings of
      // help and version get a hint, as the errors below show).
      {{"-hV"}, false, false, {"-hV"}},
      {{"/B", "-v"}, false, false, {"/B", "-v"}},
      {{"128", "-help"}, false, false, {"128", "-help"}},
  };
  for (const Case& c : cases) {
    HostOptions o;
    std::string error;
    ASSERT_TRUE(ParseHostOptions(c.args, o, error)) << error;
    EXPECT_EQ(o.help, c.help) << c.args[0];
    EXPECT_EQ(o.version, c.version) << c.args[0];
    EXPECT_EQ(o.programArguments, c.program) << c.args[0];
  }
}

TEST(HostOptionsTest, ErrorsNameTheProblem) {
  struct Case {
    Args args;
    std::string message;
  };
  // Covers unknown options, missing or unwanted values, options out of place, repeated options and
  // values just outside their range. For geometry the limits are 1024 cylinders, 255 heads and 63
  // sectors, so 1025, 256 and 64 are each one too many. A word that begins with two dashes is not
  // taken as a value, hence the error for --disk followed by --geometry.
  const Case cases[] = {
      {{"--dsk", "a.img"}, "unknown option --dsk"},
      {{"--disk=a.img", "--frobnicate=3"}, "unknown option --frobnicate"},
      // Help and version as Linux users spell them, before the program's
      // parameters; a shortened host option that only one option begins with.
      {{"-v"}, "unknown option -v, did you mean -V / --version?"},
      {{"-H"}, "unknown option -H, did you mean -h / --help?"},
      {{"--disk", "a.img", "-help"}, "unknown option -help, did you mean -h / --help?"},
      {{"-Version"}, "unknown option -Version, did you mean -V / --version?"},
      {{"--vers"}, "unknown option --vers, did you mean --version?"},
      {{"--flop", "a.img"}, "unknown option --flop, did you mean --floppy?"},
      {{"--disk"}, "--disk needs a value"},
      {{"--disk="}, "--disk needs a value"},
      {{"--disk", "--geometry", "1/2/3"}, "--disk needs a value"},
      {{"--cmos"}, "--cmos needs a value"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--geometry", "10/2/3"}, "--geometry must follow the --disk or --floppy"},
      {{"--disk", "a", "--geometry", "10/2"}, "bad geometry \"10/2\""},
      {{"--disk", "a", "--geometry", "0/2/3"}, "bad geometry"},
      {{"--disk", "a", "--geometry", "1025/2/3"}, "bad geometry"},
      {{"--disk", "a", "--geometry", "10/256/3"}, "bad geometry"},
      {{"--disk", "a", "--geometry", "10/2/64"}, "bad geometry"},
      {{"--disk", "a", "--geometry", "10/2/0"}, "bad geometry"},
      {{"--disk", "a", "--geometry", "10/-2/3"}, "bad geometry"},
      {{"--disk", "a", "--geometry", "10/2/3/4"}, "bad geometry"},
      {{"--disk", "a", "--geometry", "1/1/1", "--geometry", "2/2/2"}, "--geometry given twice"},
      {{"--drive", "C:/x"}, "bad drive mapping \"C:/x\""},
      {{"--drive", "C="}, "bad drive mapping"},
      {{"--drive", "1=/x"}, "bad drive mapping"},
      {{"--drive", "c=/x", "--drive", "C=/y"}, "drive C: mapped twice"},
      {{"--cmos", "a", "--cmos", "b"}, "--cmos given twice"},
      {{"--floppy", "a", "--floppy", "b", "--floppy", "c"}, "too many --floppy"},
      {{"--nbd-timeout", "0"}, "bad time \"0\" for --nbd-timeout"},
      {{"--nbd-timeout", "86400.001"}, "bad time"},
      {{"--nbd-timeout", "1.2345"}, "bad time"},
      {{"--nbd-timeout", ".5"}, "bad time"},
      {{"--nbd-timeout", "5s"}, "bad time"},
      {{"--nbd-timeout", "-1"}, "bad time"},
      {{"--nbd-timeout", "1", "--nbd-timeout", "2"}, "--nbd-timeout given twice"},
      {{"--format", "raw", "--disk", "a"}, "--format must follow the --disk, --floppy or --drive"},
      {{"--disk", "a", "--format", "qcow2", "--format=raw"}, "--format given twice for a"},
      {{"--disk", "a", "--format", "nbd"}, "unknown format \"nbd\" for --format"},
      {{"--disk", "a", "--format", "json"}, "unknown format"},
      {{"--disk", "a", "--format", "QCOW2"}, "unknown format"},
  };
  for (const Case& c : cases) {
    HostOptions o;
    std::string error;
    EXPECT_FALSE(ParseHostOptions(c.args, o, error)) << c.message;
    // The text may stand anywhere in the error, so a case can give just the part that matters.
    EXPECT_NE(error.find(c.message), std::string::npos)
        << "expected \"" << c.message << "\", got \"" << error << "\"";
  }
  // Two options begin so: no guess.
  HostOptions o;
  std::string error;
  EXPECT_FALSE(ParseHostOptions({"--d"}, o, error));
  // Compared as a whole, because a hint added at the end would slip through a search. Both --disk
  // and --drive begin with --d.
  EXPECT_EQ(error, "unknown option --d");
}

TEST(HostOptionsTest, GeometryRanges) {
  DiskGeometry g;
  // The largest values allowed, and further down the smallest: no part may be 0.
  EXPECT_TRUE(ParseGeometry("1024/255/63", g));
  EXPECT_EQ(g.cylinders, 1024);
  EXPECT_EQ(g.heads, 255);
  EXPECT_EQ(g.sectorsPerTrack, 63);
  EXPECT_TRUE(ParseGeometry("1/1/1", g));
  // The text must be exactly three plain numbers with two slashes; blanks, fractions, missing
  // parts and numbers far out of range are all refused.
  for (const char* bad : {"", "//", "1/1/", "a/1/1", "1 /1/1", "1/1/1 ", "999999/1/1", "1.5/1/1"}) {
    EXPECT_FALSE(ParseGeometry(bad, g)) << bad;
  }
}

// --format belongs to the image option just before it.
TEST(HostOptionsTest, FormatFollowsItsImage) {
  HostOptions o;
  std::string error;
  // The first disk takes --format and --geometry one after the other, so a second setting still
  // finds the same image. A --drive may be followed by --format too.
  ASSERT_TRUE(ParseHostOptions({"--disk", "a.qcow2", "--format=qcow2", "--geometry", "5/255/63",
                                "--disk", "b.img", "--floppy", "f.vhd", "--format", "vpc",
                                "--drive", "C=c.vmdk", "--format", "vmdk", "--drive", "D=d"},
                               o, error))
      << error;
  EXPECT_EQ(o.disks[0].format, "qcow2");
  EXPECT_TRUE(o.disks[0].hasGeometry);
  // An empty format means that none was given; b.img must not inherit the qcow2 of the disk before
  // it.
  EXPECT_EQ(o.disks[1].format, "");
  EXPECT_EQ(o.floppies[0].format, "vpc");
  EXPECT_EQ(o.drives[0].format, "vmdk");
  EXPECT_EQ(o.drives[1].format, "");
}

TEST(HostOptionsTest, HelpListsEveryOption) {
  std::string help = HostOptionsHelp("zendrel");
  for (const char* name :
       {"--disk", "--geometry", "--format", "--floppy", "--drive", "--cmos", "--memory",
        "--printer", "--read-only", "--help", "-h", "--version", "-V"}) {
    EXPECT_NE(help.find(name), std::string::npos) << name;
  }
  // Position 0 makes this a test for how the help begins, and the name passed in must appear
  // there.
  EXPECT_EQ(help.rfind("Usage: zendrel", 0), 0u);
}

}  // namespace
}  // namespace pc
