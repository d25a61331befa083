// The answers both programs read from the keyboard: the one yes/no reader
// and the one line editor.
#pragma once

#include <bitset>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/console.h"
#include "platform/keyboard.h"

namespace common {

// After discarding the keys already waiting, reads keys until the console's
// yes or no letter (either case) or Esc; every other key, an extended key
// with its scan code, is swallowed without echo. True for the yes letter;
// Esc, and so the end of input, answers no.
bool ReadYesNo(pc::Keyboard& keyboard, const Console& console);

// Characters a line prompt accepts, by code.
using CharSet = std::bitset<256>;
CharSet LetterSet();  // A to Z and a to z
CharSet CodeRange(int first, int last);

// What a line prompt accepts.
struct LineRules {
  CharSet allowed;           // characters taken into the line and echoed
  size_t minLength = 0;      // Enter on a shorter line is ignored
  bool mask = false;         // each character echoes as "*"
  bool escAbandons = false;  // Esc ends the prompt with an empty line
  bool delDeletes = false;   // the Del key deletes as Backspace does
  // A line end as the very first key is skipped: it belongs to the answer
  // before (piped answers come as lines).
  bool skipFirstLineEnd = false;
};

// Where the editor echoes: `write` takes the characters and the line end
// that closes the prompt, `erase` takes the last echoed character back.
struct LineEcho {
  std::function<void(std::string_view)> write;
  std::function<void()> erase;
};

enum class LineEnd {
  Entered,     // Enter (or Ctrl-J) on a line long enough
  Abandoned,   // Esc, under escAbandons
  InputEnded,  // the keyboard input ended first: no key will ever come
};

struct LineInput {
  LineEnd end = LineEnd::Entered;
  std::string text;  // the line when entered, else empty
};

// The message of a prompt whose input ended; the caller prints it where
// its other messages go.
constexpr char kInputEnded[] = "The keyboard input has ended before the answer was complete.";

// Reads a line: allowed characters are appended (up to 255) and echoed,
// Backspace takes the last one back, extended keys are read with their scan
// code and ignored; every other key is ignored. However the prompt ends,
// its line is closed with a line end through the echo.
LineInput EditLine(pc::Keyboard& keyboard, const LineRules& rules, const LineEcho& echo);

}  // namespace common
