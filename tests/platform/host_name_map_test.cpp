/*
 * Checks how host file names become DOS names and how DOS paths are taken apart. A name that
 * already fits 8.3 is kept in upper case; any other gets an alias computed from that name alone,
 * so neighbours in the directory cannot change it. MapDirectoryNames applies this to a whole
 * directory and sorts the results into names with one owner and names that several entries share,
 * which FindDosName then refuses to resolve. The remaining tests cover the notice about shared
 * names, the host names of new files and the path helpers.
 */
#include "platform/host/files/host_name_map.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using pc::DosNameOf;
using pc::MapDirectoryNames;

TEST(HostNameMapTest, ValidNamesKeepTheirNameInUpperCase) {
  for (const std::string host : {"readme.txt", "Setup.Exe", "A", "x_1-$~.{}", "NOEXT"}) {
    std::string upper = host;
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(DosNameOf(host), upper);
  }
}

TEST(HostNameMapTest, AliasesArePinned) {
  // Fingerprint files record aliases: they must be the same in every
  // version and on every machine.
  const std::map<std::string, std::string> cases = {
      {"long name one.exe", "LAV358BJ.EXE"},
      {"Long name 25299.exe", "LA6VN84J.EXE"},
      {"FOO BAR.TXT", "FM6JOB0D.TXT"},
      {"verylongname.txt", "VF7N7FNU.TXT"},
      {"page.html", "P5ET408J.HTM"},  // the last extension, cut to three
      {"a.b.c", "AR0VBJ51.C"},
      {".profile", "P0BCNI4N"},  // leading dots are no extension
      {"+++", "6NJ8Q2S9"},       // no character to keep: eight of the hash
      {"name.", "NL705CO8"},
      {"\xC3\xA9"
       "cole.txt",
       "CV7IT8ET.TXT"},                   // bytes of 80h and more are left out
      {"~tmp file.doc", "TT580D99.DOC"},  // so is '~'
      {"program files", "PLAH7L3P"},
      {"Program Files", "P38QOAUL"},  // the case of a host name counts
  };
  // None of these names is valid in DOS, so DosNameOf has to fall back to the alias and both
  // functions agree. An alias is the first character that can be kept, then seven of the hash:
  // "FOO BAR.TXT" gives F, M6JOB0D and the extension.
  for (const auto& [host, alias] : cases) {
    EXPECT_EQ(DosNameOf(host), alias) << host;
    EXPECT_EQ(pc::HostNameAlias(host), alias) << host;
  }
}

TEST(HostNameMapTest, AliasesAreEightByThreeDosNames) {
  const std::string forbidden = " \"*+,./:;<=>?[\\]|~";
  // Host names may hold blanks, escape sequences, control characters or nothing but dots; none of
  // that may reach the alias.
  for (const std::string host :
       {"a very long name with blanks.executable", "\x1b[2J\x07.exe", "x.\x7f\x01", "...", ""}) {
    const std::string alias = pc::HostNameAlias(host);
    const size_t dot = alias.find('.');
    // The part before the dot must be exactly eight characters; without a dot that is the whole
    // alias.
    EXPECT_EQ(dot == std::string::npos ? alias.size() : dot, 8u) << alias;
    if (dot != std::string::npos) {
      EXPECT_LE(alias.size() - dot - 1, 3u) << alias;
    }
    for (size_t i = 0; i < alias.size(); ++i) {
      if (i == dot) continue;
      const unsigned char c = static_cast<unsigned char>(alias[i]);
      EXPECT_TRUE(c > 0x20 && c < 0x7F && forbidden.find(alias[i]) == std::string::npos)
          << host << " -> " << alias;
    }
  }
}

// The DOS name of each host name that has one to itself, by host name.
std::map<std::string, std::string> UniqueNames(const std::vector<std::string>& host) {
  const pc::DirectoryNames names = MapDirectoryNames(host);
  std::map<std::string, std::string> out;
  // unique leads from a DOS name to an index into host. It is turned round here so that tests can
  // compare by host name.
  for (const auto& [dos, index] : names.unique) out[host[index]] = dos;
  return out;
}

TEST(HostNameMapTest, AddingOrRemovingFilesNeverMovesAName) {
  const std::vector<std::string> tree = {"long name one.exe", "Long Name Two.exe", "program files",
                                         "setup.exe",         "My Documents",      "a.b.c"};
  const std::map<std::string, std::string> before = UniqueNames(tree);
  // Every name must start out unshared, or the comparisons below would silently pass over it.
  ASSERT_EQ(before.size(), tree.size());
  // Additions that would disturb a scheme of numbered or shortened aliases: similar long names,
  // and real names that look like such aliases.
  const std::vector<std::vector<std::string>> added = {
      {"long name a.exe"},
      {"long name three.exe", "longna.exe", "LONGNA~1.EXE"},
      {"long name 1.exe", "long name 2.exe", "long name 3.exe", "Long name 25299.exe"},
      {"LONGNAME.EXE", "LO.EXE", "AAAA"},
  };
  for (const std::vector<std::string>& more : added) {
    std::vector<std::string> grown = tree;
    grown.insert(grown.end(), more.begin(), more.end());
    const std::map<std::string, std::string> after = UniqueNames(grown);
    // at() throws when an old name has lost its DOS name to a clash, so that fails the test as
    // well as a changed name does.
    for (const auto& [host, dos] : before) EXPECT_EQ(after.at(host), dos) << host;
  }
  // The other direction: each entry is taken away in turn, and the DOS names of the rest must stay
  // as they were.
  for (size_t removed = 0; removed < tree.size(); ++removed) {
    std::vector<std::string> shrunk = tree;
    shrunk.erase(shrunk.begin() + static_cast<long>(removed));
    for (const auto& [host, dos] : UniqueNames(shrunk)) EXPECT_EQ(dos, before.at(host)) << host;
  }
}

TEST(HostNameMapTest, NamesSeveralEntriesShareBelongToNone) {
  struct Case {
    const char* what;
    std::vector<std::string> host;
    std::string clash;             // the DOS name they share
    std::vector<size_t> clashing;  // which of them
  };
  // Computed rather than written out, so the last two cases hold a real file name that equals the
  // alias of its neighbour.
  const std::string alias = pc::HostNameAlias("long name one.exe");
  const Case cases[] = {
      {"case twins", {"command.com", "COMMAND.COM", "io.sys"}, "COMMAND.COM", {0, 1}},
      {"three spellings",
       {"Command.com", "io.sys", "COMMAND.COM", "command.com"},
       "COMMAND.COM",
       {0, 2, 3}},
      {"two long names, one alias",
       {"clash 214343.exe", "setup.exe", "clash 39056.exe"},
       "CJUL8R1K.EXE",
       {0, 2}},
      {"a real name equal to an alias", {alias, "long name one.exe"}, alias, {0, 1}},
      {"the real name sorting first", {"long name one.exe", "a.exe", alias}, alias, {0, 2}},
  };
  for (const Case& c : cases) {
    const pc::DirectoryNames names = MapDirectoryNames(c.host);
    ASSERT_EQ(names.clashes.size(), 1u) << c.what;
    ASSERT_EQ(names.clashes.count(c.clash), 1u) << c.what;
    // The indices are expected in the order of the host list, as in {0, 2, 3} for the three
    // spellings.
    EXPECT_EQ(names.clashes.at(c.clash), c.clashing) << c.what;
    // No entry wins a shared name, not even one whose host name is spelled exactly like it.
    EXPECT_EQ(names.unique.count(c.clash), 0u) << c.what;
    // Every other name stays its own.
    EXPECT_EQ(names.unique.size(), c.host.size() - c.clashing.size()) << c.what;
    // The two views must agree: the name filed under an index in dosNames is the key that leads to
    // that index in unique.
    for (const auto& [dos, index] : names.unique) EXPECT_EQ(names.dosNames[index], dos);
    // A lookup finds each name's own entry, and the shared name none.
    size_t index = 99;
    EXPECT_EQ(pc::FindDosName(names, c.clash, index), pc::NameMatch::kSeveral) << c.what;
    EXPECT_EQ(pc::FindDosName(names, "NOSUCH.TXT", index), pc::NameMatch::kNone) << c.what;
    for (const auto& [dos, own] : names.unique) {
      // Stops here on a failure, since index would then not hold the entry that the next line
      // compares.
      ASSERT_EQ(pc::FindDosName(names, dos, index), pc::NameMatch::kOne) << dos;
      EXPECT_EQ(index, own) << dos;
    }
  }
}

TEST(HostNameMapTest, ClashNoticeNamesEveryHostFile) {
  const std::vector<std::string> host = {"Command.com", "io.sys", "COMMAND.COM", "command.com"};
  // Only the entries whose indices are passed are named, so io.sys at index 1 is left out. Two
  // files are joined by "and" with "both"; three take a comma and "all".
  EXPECT_EQ(pc::ClashText(host, {0, 2}, "/tree/dos", "COMMAND.COM"),
            "the host files \"Command.com\" and \"COMMAND.COM\" in /tree/dos both show as "
            "COMMAND.COM: DOS programs are denied that name");
  EXPECT_EQ(pc::ClashText(host, {0, 2, 3}, "/t", "COMMAND.COM"),
            "the host files \"Command.com\", \"COMMAND.COM\" and \"command.com\" in /t all show "
            "as COMMAND.COM: DOS programs are denied that name");
}

TEST(HostNameMapTest, NewFilesTakeTheNameAsTheProgramSpelledIt) {
  struct Case {
    std::string dosName, given, host;  // host: empty when refused
  };
  // The program's spelling is used when it differs from the DOS name in letter case only;
  // otherwise the DOS name itself is taken. A name that breaks the 8.3 form is refused with an
  // empty result.
  const Case cases[] = {
      {"REPORT.TXT", "report.txt", "report.txt"},
      {"REPORT.TXT", "Report.Txt", "Report.Txt"},
      {"REPORT.TXT", "REPORT.TXT", "REPORT.TXT"},
      {"REPORT.TXT", "other.txt", "REPORT.TXT"},  // a last component that is not the name
      {"NOEXT", "noext", "noext"},
      {"LONGERNAME.TXT", "longername.txt", ""},  // no 8.3 name
      {"TWO.DOTS.TXT", "two.dots.txt", ""},
      {"A B.TXT", "a b.txt", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::NewHostName(c.dosName, c.given), c.host) << c.given;
}

TEST(HostNameMapTest, PathsComeApartAsTheDriveResolvesThem) {
  struct Case {
    std::string path;
    std::vector<std::string> parts;
  };
  // Both slashes separate, letters are raised to upper case, "." is dropped and ".." removes the
  // component before it. In \A\B\..\C the B is removed again, which leaves A and C.
  const Case cases[] = {
      {"\\", {}},
      {"\\DIR\\FILE.TXT", {"DIR", "FILE.TXT"}},
      {"\\dir/File.txt", {"DIR", "FILE.TXT"}},
      {"\\.\\DIR\\.\\FILE", {"DIR", "FILE"}},
      {"\\A\\B\\..\\C", {"A", "C"}},
      {"\\..\\..\\A", {"A"}},  // never above the root
      {"\\A\\..\\..", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::PathComponents(c.path), c.parts) << c.path;

  const std::vector<std::string> parts = {"A", "B", "C"};
  // The second argument is the number of leading components to join; 0 gives the root, which is
  // the only key ending in a backslash.
  EXPECT_EQ(pc::DirectoryKey(parts, 0), "\\");
  EXPECT_EQ(pc::DirectoryKey(parts, 1), "\\A");
  EXPECT_EQ(pc::DirectoryKey(parts, 3), "\\A\\B\\C");

  struct Above {
    std::string above, key;
    bool on;
  };
  // A directory is above a key only at a component boundary, so \A is not above \AB\C although the
  // text begins alike. A key is not above itself, except that the root counts as above the root.
  const Above above[] = {
      {"\\", "\\", true},
      {"\\", "\\A\\B", true},
      {"\\A", "\\A\\B", true},
      {"\\A\\B", "\\A\\B", false},
      {"\\AB", "\\A\\B", false},
      {"\\A", "\\AB\\C", false},
      {"\\A\\B\\C", "\\A\\B", false},
  };
  for (const Above& a : above)
    EXPECT_EQ(pc::DirectoryAbove(a.above, a.key), a.on) << a.above << " over " << a.key;
}

TEST(HostNameMapTest, SimilarLongNamesRarelyShareAnAlias) {
  // 35 bits of hash per alias: among 100,000 names that differ only in a
  // number, a pair with one alias is expected 0.15 times. A hash that used
  // fewer bits, or let similar names share them, would give many.
  std::set<std::string> seen;
  // Counts names whose alias was already in the set; insert reports that by returning false in
  // second.
  size_t shared = 0;
  for (int i = 0; i < 100000; ++i)
    if (!seen.insert(pc::HostNameAlias("program_long_name_" + std::to_string(i) + ".exe")).second)
      ++shared;
  // The names and the hash are fixed, so the count is the same in every run; the limit leaves a
  // little room above the expected 0.15.
  EXPECT_LE(shared, 2u);
}

}  // namespace
