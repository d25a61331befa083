// Where the text screen goes: standard error, drawn as on a terminal when
// it is one (and TERM is not "dumb"), as a plain log otherwise.
#pragma once

#include <memory>
#include <string>

#include "platform/text_screen.h"

namespace pc {

// Draws the text screen on standard error.
std::unique_ptr<ScreenRenderer> MakeHostScreenRenderer(const std::string& programName);
// The same on a given descriptor, as a terminal or as plain text (tests).
std::unique_ptr<ScreenRenderer> MakeScreenRenderer(int fd, bool terminal,
                                                   const std::string& programName = "");

}  // namespace pc
