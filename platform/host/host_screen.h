// Where the text screen goes: standard error, drawn as on a terminal when
// it is one (and TERM is not "dumb"), as a plain log otherwise.
#pragma once

#include <memory>

#include "platform/text_screen.h"

namespace pc {

// Draws the text screen on standard error.
std::unique_ptr<ScreenRenderer> MakeHostScreenRenderer();
// The same on a given descriptor, as a terminal or as plain text (tests).
std::unique_ptr<ScreenRenderer> MakeScreenRenderer(int fd, bool terminal);

}  // namespace pc
