/*
 * Cuts a command tail into its parameters in a single pass from left to right.
 */
#include "platform/dos/command_tail.h"

namespace pc {

namespace {

// The cast keeps characters from 80h up from comparing as negative and splitting a parameter.
bool IsSeparator(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::vector<std::string> SplitParameters(std::string_view tail) {
  std::vector<std::string> parameters;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && IsSeparator(tail[i])) ++i;
    const size_t start = i;
    while (i < tail.size() && !IsSeparator(tail[i])) ++i;
    if (i > start) parameters.emplace_back(tail.substr(start, i - start));
  }
  return parameters;
}

}  // namespace pc
