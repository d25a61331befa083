// The screen's characters as a terminal or a log shows them: the PC
// character set in UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace pc {

// Appends a screen character as UTF-8: ASCII as itself, the rest as the PC
// character set shows it. keepTab leaves a tab as a tab (plain logs).
void AppendPcCharacter(std::string& out, char c, bool keepTab);

}  // namespace pc

namespace pc {

// DOS text as UTF-8: bytes below 80h as themselves (control characters
// included), the upper half as the PC character set shows it.
std::string PcTextAsUtf8(std::string_view text);

}  // namespace pc
