// A command tail's parameters, as both programs read their switches and as a
// child program is given its arguments.
#include "platform/dos/command_tail.h"

#include <gtest/gtest.h>

namespace pc {
namespace {

TEST(CommandTail, SplitsAtControlCharactersAndBlanks) {
  struct Case {
    std::string tail;
    std::vector<std::string> parameters;
  };
  const Case cases[] = {
      {" /SILENT", {"/SILENT"}},
      {"  a\tb  /x\r\n", {"a", "b", "/x"}},
      {"  a \t b  c", {"a", "b", "c"}},
      {"/B:C:\\SAVE\x01/Q", {"/B:C:\\SAVE", "/Q"}},
      {"\xE9t\xE9 x", {"\xE9t\xE9", "x"}},  // code-page letters are no separators
      {"   ", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitParameters(c.tail), c.parameters) << ::testing::PrintToString(c.tail);
  }
}

}  // namespace
}  // namespace pc
