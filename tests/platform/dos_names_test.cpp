// The name rules every drive and the file layer share: which names DOS
// parses, which are 8.3 as they stand, and what the cut makes of the rest.
#include "platform/dos/dos_names.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(DosNames, ParsedNamesCutTo83) {
  struct Case {
    std::string name;
    bool parses;  // as a path component (wildcards allowed)
    bool is83;    // as it stands
    std::string cut;
  };
  const Case cases[] = {
      {"README.TXT", true, true, "README.TXT"},
      {"NOEXT", true, true, "NOEXT"},
      {"X_1-$~.{}", true, true, "X_1-$~.{}"},
      {"MYFILELIST.KRL", true, false, "MYFILELI.KRL"},
      {"X.ABCD", true, false, "X.ABC"},
      {"NAME.", true, false, "NAME"},
      {"*.*", true, false, "*.*"},
      {"\xE9T\xE9.TXT", true, true, "\xE9T\xE9.TXT"},  // code-page letters are DOS letters
      {".TXT", false, false, ".TXT"},
      {"A.B.C", false, false, "A.B.C"},  // no cut makes it a name
      {"A B", false, false, "A B"},
      {"A+B", false, false, "A+B"},
      {"A\tB", false, false, "A\tB"},
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParsesAsDosName(c.name, true), c.parses);
    EXPECT_EQ(Is83Name(c.name), c.is83);
    EXPECT_EQ(CutTo83(c.name), c.cut);
  }
  EXPECT_FALSE(ParsesAsDosName("*.*", false));
}

TEST(DosNames, PathsSplitIntoUpperCaseComponents) {
  EXPECT_EQ(SplitDosPath("\\dos//x.sys\\"), (std::vector<std::string>{"DOS", "X.SYS"}));
  EXPECT_EQ(SplitDosPath("a\\.\\..\\b"), (std::vector<std::string>{"A", ".", "..", "B"}));
  EXPECT_TRUE(SplitDosPath("\\").empty());
  EXPECT_EQ(LastComponent("A:files.krl"), "files.krl");
  EXPECT_EQ(LastComponent("C:\\DIR/name"), "name");
}

TEST(DosNames, PaddedFormsMatchAsDosSearches) {
  struct Case {
    std::string pattern, name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "COMMAND.COM", true},
      {"*.*", "NOEXT", true},
      {"*.COM", "COMMAND.EXE", false},
      {"C*.C?M", "COMMAND.COM", true},
      {"COMMAND", "COMMAND.COM", false},
      {"?????", "NOEXT", true},
      {"????", "NOEXT", false},
      {"..", "..", true},
      {"*", "..", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.name);
    EXPECT_EQ(PaddedNameMatches(PaddedName(c.pattern), PaddedName(c.name)), c.matches);
  }
}

}  // namespace
}  // namespace pc
