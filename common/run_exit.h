// Ending a run from anywhere in the logic. Terminate does not return: it
// unwinds to the program's Run function, which closes the files and hands
// the exit code back to main (or to a test).
#pragma once

namespace common {

struct RunExit {
  int code;
};

[[noreturn]] inline void Terminate(int code) { throw RunExit{code}; }

}  // namespace common
