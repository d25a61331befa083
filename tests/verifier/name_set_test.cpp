// The names the search for new executables looks up: every name inserted
// is found, whatever its bytes and length, and no other.
#include "verifier/name_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using verifier::NameSet;

TEST(NameSet, FindsExactlyTheNamesInserted) {
  const std::string zero("C:\\A\0B.EXE", 10);
  const std::vector<std::string> in = {
      "C:\\Z.EXE", "C:\\A.EXE",           "C:\\DOS\\EDIT.COM", "",
      zero,        std::string(255, 'x'), "C:\\A.EXE",         std::string(300, 'y')};
  const std::vector<std::string> out = {
      "C:\\A.EX",     "C:\\A.EXE ",          "c:\\a.exe",
      "C:\\A",        std::string(254, 'x'), std::string(256, 'x'),
      "C:\\A\\B.EXE", std::string(299, 'y')};
  NameSet set;
  for (const std::string& name : in) set.Insert(name);
  for (const std::string& name : in) EXPECT_TRUE(set.Contains(name)) << name.size();
  for (const std::string& name : out) EXPECT_FALSE(set.Contains(name)) << name;
  // An insert after a look is found too.
  set.Insert("C:\\A.EX");
  EXPECT_TRUE(set.Contains("C:\\A.EX"));
  EXPECT_TRUE(set.Contains("C:\\Z.EXE"));
}

TEST(NameSet, ManyNamesOverSeveralBlocks) {
  // About 2.6 MB of names: three blocks, names across their ends.
  NameSet set;
  auto name = [](int i) {
    return "C:\\D" + std::to_string(i % 97) + "\\" + std::string(200, 'F') + std::to_string(i);
  };
  for (int i = 0; i < 24000; i += 2) set.Insert(name(i));
  for (int i = 0; i < 24000; ++i) EXPECT_EQ(set.Contains(name(i)), i % 2 == 0) << i;
}

}  // namespace
