// Where Zendrel's messages go. Until the command line is read they go to the
// screen as the console start-up chose it; from then on to the console window
// through the screen driver; the debug report goes to the DOS standard
// output and then hands the output back to the window.
#pragma once

#include <string_view>

#include "common/console.h"

namespace cleaner {

enum class OutputTarget {
  Console,         // as the console start-up directed it (standard mode: standard output)
  Window,          // the console window of the screen driver
  StandardOutput,  // the DOS standard output (debug report)
};

class Output {
 public:
  explicit Output(common::Console& console) : console_(console) {}
  void SetTarget(OutputTarget target);
  OutputTarget Target() const { return target_; }
  // A text without line end.
  void Write(std::string_view text);
  // A text followed by a line end (CR LF).
  void Line(std::string_view text);
  // A line end alone.
  void EmptyLine() { Write("\r\n"); }
  void Flush();

 private:
  common::Console& console_;
  OutputTarget target_ = OutputTarget::Console;
};

}  // namespace cleaner
