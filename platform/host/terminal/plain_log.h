// The text screen on a file or pipe: a plain log without escape codes, one
// line per screen line written, in order. A line written over in its middle
// (a deleted character) is logged once more in its final state when the
// drawing leaves it, and a line whose characters are replaced by others (a
// counter) once more for each state replaced.
#pragma once

#include <memory>

#include "platform/text_screen.h"

namespace pc {

// Writes the log on fd, which is not closed.
std::unique_ptr<ScreenRenderer> MakePlainLog(int fd);

}  // namespace pc
