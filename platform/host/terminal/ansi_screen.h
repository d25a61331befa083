// The text screen drawn on a terminal: ANSI cursor positioning and colours,
// drawn in the normal screen (no alternate screen), so what was drawn stays
// visible. Before the first drawing the terminal's visible lines are
// scrolled into its history; at exit the colours are reset and the cursor
// goes to the line after the last row that holds text.
#pragma once

#include <memory>
#include <string>

#include "platform/text_screen.h"

namespace pc {

// Draws on fd, which is not closed.
// `programName` begins the notice of a terminal too small for the screen.
std::unique_ptr<ScreenRenderer> MakeAnsiScreen(int fd, const std::string& programName = "");

}  // namespace pc
