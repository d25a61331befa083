// The command tail DOS hands a program (the text after its name on the
// command line) and the parameters it holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc {

// The parameters of a command tail: split at every character of code 20h or
// below (the blank, the tab, CR and the other control characters), a run of
// them counting as one separator.
std::vector<std::string> SplitParameters(std::string_view tail);

}  // namespace pc
