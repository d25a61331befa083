// DOS's rules for file names and paths, in one place for the file layer and
// every drive backing: upper case, the characters a name may hold, 8.3
// names and the cut to them, the blank-padded form names are matched in,
// and the split of a path into its components.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Upper case as DOS applies it to names: the letters a to z only.
char DosUpper(char c);
std::string DosUpper(std::string_view text);
// Equal but for the case of a to z.
bool SameDosName(std::string_view a, std::string_view b);

// A character DOS accepts in a name: neither a control character, the
// blank, nor one of "+,./:;<=>[\]| ; the wildcards * and ? only when
// allowWild (a search pattern).
bool IsDosNameChar(char c, bool allowWild = false);
bool HasWildcard(std::string_view text);

// A path component DOS's name parsing accepts: a name before the first dot,
// at most one dot, only characters DOS accepts. Its length is not checked:
// longer parts are cut (CutTo83).
bool ParsesAsDosName(std::string_view component, bool allowWild);

// A component cut as DOS's name parsing cuts it: the name to 8 characters,
// the extension to 3 ("MYFILELIST.KRL" is MYFILELI.KRL). "NAME." is the
// name without extension.
std::string CutTo83(std::string_view component);

// A name that is already 8.3 as it stands: a name of 1 to 8 characters and,
// after a dot, an extension of 1 to 3, all characters DOS accepts.
bool Is83Name(std::string_view name);

// The 11-character blank-padded form (name 8, extension 3) DOS compares
// names in; a '*' fills the rest of its part with '?'. "." and ".." stand
// as they are.
std::string PaddedName(std::string_view name);
// A padded pattern against a padded name: '?' matches any character.
bool PaddedNameMatches(const std::string& pattern, const std::string& name);

// The components of a DOS path in upper case: '\' and '/' both separate,
// empty components are dropped; "." and ".." are kept for the caller.
std::vector<std::string> SplitDosPath(std::string_view path);
// What follows the last '\', '/' or ':' of a path, as written.
std::string_view LastComponent(std::string_view path);

// A name (a DOS path, a host path, a line naming them) as it may be shown
// on the screen, standard error, a report or the printer: each control
// character (below 20h, and 7Fh) shows as "?", so that a name a disk holds
// cannot drive the terminal. Files the programs write keep a name's bytes.
std::string PrintableName(std::string_view name);

}  // namespace pc
