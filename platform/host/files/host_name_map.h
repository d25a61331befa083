// How the host names of one directory show as DOS names, without looking at
// any directory: the 8.3 form of a name that has one, the alias of a name
// that has none, and the DOS names that two or more host names would share.
//
// A host name that is a valid DOS 8.3 name in plain ASCII shows as itself in
// upper case. Any other name (too long, blanks, several dots, characters DOS
// forbids, bytes of 80h and more) shows under its alias, which depends on
// that host name alone, so that adding or removing other files never moves
// it: the first character of the name DOS accepts (leading dots and the
// extension left out, '~' skipped), then a 64-bit hash of the whole host
// name written in base 32 (0-9, A-V) in the remaining name characters (35
// bits after a first character, 40 without one), then a dot and up to three
// accepted characters of the last extension: "long name one.exe" is
// "LAV358BJ.EXE". The hash is fixed here, so an alias is the same on every
// machine and in every version (fingerprint files record aliases).
//
// A DOS name that two or more host names of one directory would show under
// (two aliases alike, an alias equal to a real 8.3 name beside it, names
// that differ only in case) belongs to none of them: it is ambiguous, and
// the drive refuses it, so that a DOS program can never read one file in
// place of another.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pc {

// The alias of a host name (also of one that has an 8.3 form).
std::string HostNameAlias(const std::string& hostName);

// The DOS name a host name shows under on its own: its 8.3 form in upper
// case when it has one, else its alias.
std::string DosNameOf(const std::string& hostName);

// The DOS names of one directory's host names.
struct DirectoryNames {
  std::vector<std::string> dosNames;  // for each host name, in the order given
  // The DOS names that exactly one host name shows under, with its index.
  std::unordered_map<std::string, size_t> unique;
  // The ambiguous DOS names, each with the indices of its host names in the
  // order given.
  std::unordered_map<std::string, std::vector<size_t>> clashes;
};
DirectoryNames MapDirectoryNames(const std::vector<std::string>& hostNames);

// What a DOS name finds among a directory's names: the one host name that
// shows under it (index), none, or several (an ambiguous name).
enum class NameMatch { kOne, kNone, kSeveral };
NameMatch FindDosName(const DirectoryNames& names, const std::string& dosName, size_t& index);

// The notice for an ambiguous DOS name of the host directory at directory:
// the clashing host names (indices into hostNames), quoted, in order.
std::string ClashText(const std::vector<std::string>& hostNames, const std::vector<size_t>& indices,
                      const std::string& directory, const std::string& dosName);

// The host name a new file (or a file renamed) gets for the DOS name a
// program gave: the name with the letter case the program wrote it in
// (given: the last component of its path, as written), so that it shows
// under that DOS name; empty when no host name shows under dosName as a
// name of its own (an alias is no name to create).
std::string NewHostName(const std::string& dosName, std::string_view given);

// How the drive takes a DOS path apart: its components in upper case, "."
// dropped and ".." removing the component before it, never going above
// the root.
std::vector<std::string> PathComponents(const std::string& path);
// The DOS path of the directory of the first count components: "\" for
// none. A directory's key in the drive's tables.
std::string DirectoryKey(const std::vector<std::string>& parts, size_t count);
// True when the directory whose key is above lies on the way from the root
// to key's directory: the root, and every directory between it and key's
// own (not that one, unless it is the root).
bool DirectoryAbove(const std::string& above, const std::string& key);

}  // namespace pc
