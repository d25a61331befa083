/*
 * Checks, cuts and compares DOS names as plain text, with no state but one lookup table. The
 * validity checks, the 8.3 cut and the padded form all split a component at its first dot, then
 * treat name and extension separately. Wildcard matching takes two steps: pattern and name are
 * each padded to 11 characters, then compared position by position. Padding and cutting keep
 * letter case, so callers that match names must upper-case them first.
 */
#include "platform/dos/dos_names.h"

#include <algorithm>
#include <array>

namespace pc {

namespace {

// The dot is listed too, so a part passes the character check only once it has been split off at
// the dot.
constexpr std::string_view kForbidden = "\"+,./:;<=>[\\]|";
constexpr size_t kNameLength = 8;
constexpr size_t kExtensionLength = 3;

// The name before the first dot and what follows that dot; hasDot tells
// whether there is one.
void SplitName(std::string_view s, std::string_view& name, std::string_view& ext, bool& hasDot) {
  const size_t dot = s.find('.');
  hasDot = dot != std::string_view::npos;
  name = s.substr(0, dot);
  ext = hasDot ? s.substr(dot + 1) : std::string_view();
}

// True for an empty part, so callers that need a name test for emptiness themselves.
bool AllNameChars(std::string_view s, bool allowWild) {
  return std::all_of(s.begin(), s.end(),
                     [allowWild](char c) { return IsDosNameChar(c, allowWild); });
}

}  // namespace

char DosUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string DosUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = DosUpper(c);
  return out;
}

bool SameDosName(std::string_view a, std::string_view b) {
  // The size test must come first: std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return DosUpper(x) == DosUpper(y);
         });
}

bool IsDosNameChar(char c, bool allowWild) {
  // Without the unsigned cast, bytes from 80h up could be negative and be refused as control
  // characters.
  if (static_cast<unsigned char>(c) <= 0x20) return false;
  if (c == '*' || c == '?') return allowWild;
  // Looked up in a table: every character of every path comes here.
  static const std::array<bool, 256> forbidden = [] {
    std::array<bool, 256> table{};
    for (char f : kForbidden) table[static_cast<unsigned char>(f)] = true;
    return table;
  }();
  return !forbidden[static_cast<unsigned char>(c)];
}

bool HasWildcard(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '*' || c == '?'; });
}

bool ParsesAsDosName(std::string_view component, bool allowWild) {
  std::string_view name, ext;
  bool hasDot = false;
  SplitName(component, name, ext, hasDot);
  if (name.empty()) return false;
  if (ext.find('.') != std::string_view::npos) return false;
  return AllNameChars(name, allowWild) && AllNameChars(ext, allowWild);
}

std::string CutTo83(std::string_view component) {
  std::string_view name, ext;
  bool hasDot = false;
  SplitName(component, name, ext, hasDot);
  std::string out(name.substr(0, kNameLength));
  ext = ext.substr(0, kExtensionLength);
  if (!ext.empty()) out.append(".").append(ext);
  return out;
}

bool Is83Name(std::string_view s) {
  std::string_view name, ext;
  bool hasDot = false;
  SplitName(s, name, ext, hasDot);
  if (name.empty() || name.size() > kNameLength) return false;
  // hasDot tells "NAME." (refused here, though ParsesAsDosName accepts it) from "NAME".
  if (hasDot && (ext.empty() || ext.size() > kExtensionLength)) return false;
  return AllNameChars(name, false) && AllNameChars(ext, false);
}

std::string PaddedName(std::string_view s) {
  std::string out(kNameLength + kExtensionLength, ' ');
  // Splitting at the first dot would leave these two with an empty name.
  if (s == "." || s == "..") {
    out.replace(0, s.size(), s);
    return out;
  }
  std::string_view name, ext;
  bool hasDot = false;
  SplitName(s, name, ext, hasDot);
  auto fill = [&out](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (size_t j = i; j < width; ++j) out[at + j] = '?';
        return;
      }
      out[at + i] = part[i];
    }
  };
  fill(name, 0, kNameLength);
  fill(ext, kNameLength, kExtensionLength);
  return out;
}

// Both strings must hold at least 11 characters, as PaddedName returns. '?' also matches padding,
// so "A?.TXT" finds "A.TXT".
bool PaddedNameMatches(const std::string& pattern, const std::string& name) {
  for (size_t i = 0; i < kNameLength + kExtensionLength; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

// A colon does not separate: "A:\X" gives "A:" and "X".
std::vector<std::string> SplitDosPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && path[end] != '\\' && path[end] != '/') ++end;
    if (end > start) parts.push_back(DosUpper(path.substr(start, end - start)));
    start = end + 1;
  }
  return parts;
}

// The result points into path's characters and must not outlive them; it is empty when path ends
// in a separator.
std::string_view LastComponent(std::string_view path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string PrintableName(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return text;
}

}  // namespace pc
