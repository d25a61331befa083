/*
 * Feeds scripted key bytes to the yes/no prompt and the line editor on an in-memory machine and
 * compares what they return, echo and leave unread. Both case tables build a new Rig for each
 * case, so no key, echo or count carries over. A Rig gathers the echoed text and the erasures in
 * one string, so the expected echo also fixes their order.
 */
#include "common/prompts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/memory_machine.h"

namespace {

struct Rig {
  // Members are built in this order: machine comes from pc and console takes machine, so neither
  // may move above what it is built from.
  pc::MemoryMachine pc;
  pc::Machine machine = pc.machine();
  common::Console console{machine};
  std::string echo;
  int erased = 0;

  Rig() { common::ConsoleInit(console); }
  common::LineInput Edit(const std::vector<uint8_t>& keys, const common::LineRules& rules) {
    pc.keyboard.keys.assign(keys.begin(), keys.end());
    const common::LineEcho sink{[this](std::string_view text) { echo.append(text); },
                                [this] {
                                  echo.push_back('<');
                                  ++erased;
                                }};
    return common::EditLine(pc.keyboard, rules, sink);
  }
};

TEST(ReadYesNo, KeyTable) {
  struct Case {
    std::vector<uint8_t> keys;
    bool yes;
    size_t left;  // keys not read
  } cases[] = {
      {{'y'}, true, 0},
      {{'Y', 'n'}, true, 1},
      {{'n'}, false, 0},
      {{'N'}, false, 0},
      {{0x1B, 'y'}, false, 1},              // Esc answers no
      {{'a', '1', 13, ' ', 'y'}, true, 0},  // other keys are swallowed
      {{0, 'Y', 'n'}, false, 0},            // an extended key's scan code is no answer
      {{}, false, 0},                       // the end of input reads as Esc
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.pc.keyboard.keys.assign(c.keys.begin(), c.keys.end());
    EXPECT_EQ(common::ReadYesNo(rig.pc.keyboard, rig.console), c.yes);
    EXPECT_EQ(rig.pc.keyboard.keys.size(), c.left);
    // Discarding is only counted here and leaves the scripted keys in place; otherwise the 'y' put
    // in before the call could not be the answer.
    EXPECT_EQ(rig.pc.keyboard.discards, 1);     // the keys waiting before were discarded
    EXPECT_EQ(rig.pc.standardOutput.text, "");  // no echo
  }
}

TEST(EditLine, Rules) {
  // With minLength 1 an Enter on an empty line is ignored: 13, 'c', '1', 'd', 10 drops the 13 and
  // the digit and gives "cd". In the Del case 0, 83 erases 'b', the first 8 erases 'a' and the
  // second finds nothing, hence two '<'.
  common::LineRules letters;
  letters.allowed = common::LetterSet();
  letters.minLength = 1;
  letters.delDeletes = true;
  common::LineRules answer;
  answer.allowed = common::CodeRange(0x20, 0xFF);
  answer.escAbandons = true;
  common::LineRules piped = answer;
  piped.skipFirstLineEnd = true;
  common::LineRules masked = answer;
  masked.mask = true;
  struct Case {
    std::vector<uint8_t> keys;
    const common::LineRules& rules;
    common::LineEnd end;
    const char* text;
    const char* echo;
  } cases[] = {
      {{13, 'c', '1', 'd', 10}, letters, common::LineEnd::Entered, "cd", "cd\r\n"},
      {{'a', 'b', 0, 83, 8, 8, 'z', 13}, letters, common::LineEnd::Entered, "z", "ab<<z\r\n"},
      {{'a', 0, 83, 13}, answer, common::LineEnd::Entered, "a", "a\r\n"},  // Del ignored
      {{13}, answer, common::LineEnd::Entered, "", "\r\n"},
      {{'a', 0x1B, 'b'}, answer, common::LineEnd::Abandoned, "", "a\r\n"},
      {{'a', 0x1B, 13}, letters, common::LineEnd::Entered, "a", "a\r\n"},  // Esc ignored
      {{10, 'x', 13}, piped, common::LineEnd::Entered, "x", "x\r\n"},
      {{'x', 13}, piped, common::LineEnd::Entered, "x", "x\r\n"},
      {{'a', 'b'}, answer, common::LineEnd::InputEnded, "", "ab\r\n"},
      {{'p', 'w', 13}, masked, common::LineEnd::Entered, "pw", "**\r\n"},
  };
  for (const Case& c : cases) {
    Rig rig;
    const common::LineInput input = rig.Edit(c.keys, c.rules);
    EXPECT_EQ(input.end, c.end) << c.echo;
    EXPECT_EQ(input.text, c.text) << c.echo;
    EXPECT_EQ(rig.echo, c.echo);
  }
}

TEST(EditLine, TakesAtMost255Characters) {
  Rig rig;
  common::LineRules rules;
  rules.allowed = common::LetterSet();
  // 300 keys against a limit of 255: the 45 beyond it are dropped.
  std::vector<uint8_t> keys(300, 'k');
  keys.push_back(13);
  EXPECT_EQ(rig.Edit(keys, rules).text, std::string(255, 'k'));
}

}  // namespace
