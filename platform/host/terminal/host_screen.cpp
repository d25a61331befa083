// Where the text screen goes.

#include "platform/host/terminal/host_screen.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/host/terminal/ansi_screen.h"
#include "platform/host/terminal/plain_log.h"

namespace pc {

// Picks the ANSI screen or the plain log from the caller's flag alone, without testing fd; the
// host variant works out that flag for standard error and passes it on here.
std::unique_ptr<ScreenRenderer> MakeScreenRenderer(int fd, bool terminal,
                                                   const std::string& programName) {
  return terminal ? MakeAnsiScreen(fd, programName) : MakePlainLog(fd);
}

std::unique_ptr<ScreenRenderer> MakeHostScreenRenderer(const std::string& programName) {
  const char* term = std::getenv("TERM");
  // The null test must come before strcmp, which may not be given null; with TERM unset, isatty
  // alone decides.
  bool terminal = isatty(STDERR_FILENO) && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  return MakeScreenRenderer(STDERR_FILENO, terminal, programName);
}

}  // namespace pc
