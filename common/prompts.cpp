// The yes/no reader and the line editor.
#include "common/prompts.h"

#include <algorithm>

#include "platform/dos/dos_names.h"

namespace common {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

bool ReadYesNo(pc::Keyboard& keyboard, const Console& console) {
  keyboard.DiscardWaiting();
  for (;;) {
    const uint8_t key = keyboard.ReadKey();
    if (key == pc::kKeyExtended) {
      // Its scan code follows and is no answer.
      keyboard.ReadKey();
      continue;
    }
    // Only the key is folded to upper case, so the console's letters must be upper case
    // themselves: "y" is compared as "Y".
    const char upper = pc::DosUpper(static_cast<char>(key));
    if (upper == console.yesLetter) return true;
    if (upper == console.noLetter || key == pc::kKeyEsc) return false;
  }
}

CharSet LetterSet() {
  CharSet set;
  for (int c = 'A'; c <= 'Z'; ++c) set.set(c);
  for (int c = 'a'; c <= 'z'; ++c) set.set(c);
  return set;
}

CharSet CodeRange(int first, int last) {
  CharSet set;
  // Clamping keeps set() from throwing on a code outside the bitset: -5 to 300 fills 0 to 255, and
  // first above last gives an empty set.
  for (int c = std::max(first, 0); c <= std::min(last, 255); ++c) set.set(c);
  return set;
}

LineInput EditLine(pc::Keyboard& keyboard, const LineRules& rules, const LineEcho& echo) {
  LineInput input;
  std::string& line = input.text;
  bool firstKey = true;
  for (;;) {
    // Tested before reading, because the end of input otherwise reads as Esc, which without
    // escAbandons would keep this loop running forever.
    if (keyboard.AtEnd()) {
      echo.write(kLineEnd);
      return LineInput{LineEnd::InputEnded, std::string()};
    }
    const uint8_t key = keyboard.ReadKey();
    // Whatever key comes first uses up the skip, even one that is ignored.
    const bool skipLineEnd = firstKey && rules.skipFirstLineEnd;
    firstKey = false;
    bool deletion = false;
    if (key == pc::kKeyEnter || key == pc::kKeyLineFeed) {
      if (skipLineEnd || line.size() < rules.minLength) continue;
      break;
    } else if (key == pc::kKeyEsc && rules.escAbandons) {
      echo.write(kLineEnd);
      return LineInput{LineEnd::Abandoned, std::string()};
    } else if (key == pc::kKeyExtended) {
      // ReadKey stands left of the && so that the scan code is consumed even when delDeletes is
      // off; otherwise it would be taken as the next character.
      deletion = keyboard.ReadKey() == pc::kScanDel && rules.delDeletes;
    } else if (key == pc::kKeyBackspace) {
      deletion = true;
    } else if (rules.allowed.test(key)) {
      if (line.size() < kMaxText) {
        line.push_back(static_cast<char>(key));
        echo.write(rules.mask ? std::string_view("*") : std::string_view(&line.back(), 1));
      }
      continue;
    }
    // On an empty line nothing is erased, which protects the prompt's own text.
    if (deletion && !line.empty()) {
      line.pop_back();
      echo.erase();
    }
  }
  echo.write(kLineEnd);
  return input;
}

}  // namespace common
