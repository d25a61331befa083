// Zendrel's output channels.
#include "cleaner/output.h"

#include <string>

namespace cleaner {

// Sends each message to the one target in force, with Line built on Write so that the choice is
// made in one place. SetTarget flushes the standard output before leaving it, which keeps its text
// ahead of what the next target shows.
void Output::SetTarget(OutputTarget target) {
  if (target_ == OutputTarget::StandardOutput) console_.machine.standardOutput.Flush();
  target_ = target;
}

void Output::Write(std::string_view text) {
  if (text.empty()) return;
  switch (target_) {
    case OutputTarget::Console:
      common::ScreenWrite(console_, std::string(text));
      break;
    case OutputTarget::Window:
      console_.machine.screen.Write(text);
      console_.machine.screen.Flush();
      break;
    case OutputTarget::StandardOutput:
      // Not flushed here, unlike the window: the text waits for Flush or a change of target.
      console_.machine.standardOutput.Write(text);
      break;
  }
}

void Output::Line(std::string_view text) {
  Write(text);
  Write("\r\n");
}

void Output::Flush() {
  console_.machine.screen.Flush();
  console_.machine.standardOutput.Flush();
}

}  // namespace cleaner
