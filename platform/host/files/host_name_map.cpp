#include "platform/host/files/host_name_map.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/dos/dos_names.h"

namespace pc {

namespace {

constexpr size_t kAliasNameLength = 8;
constexpr size_t kAliasExtensionLength = 3;

// A byte of 80h and more in a host name is a piece of UTF-8 text, not a
// letter of a DOS code page, and DEL is no printable character: a name
// holding one shows under its alias, and its alias leaves them out.
bool IsPlainAscii(char c) { return static_cast<unsigned char>(c) < 0x7F; }

// A character an alias keeps from its host name: one DOS accepts, in plain
// ASCII, but not '~' (which would make the alias look like another
// system's numbered short name).
bool IsAliasChar(char c) { return IsDosNameChar(c) && IsPlainAscii(c) && c != '~'; }

// FNV-1a over the bytes of the host name, then the final mix of
// SplitMix64, so that every bit of the result depends on every byte.
uint64_t NameHash(const std::string& name) {
  uint64_t hash = 14695981039346656037ull;
  for (char c : name) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ull;
  }
  hash ^= hash >> 30;
  hash *= 0xBF58476D1CE4E5B9ull;
  hash ^= hash >> 27;
  hash *= 0x94D049BB133111EBull;
  hash ^= hash >> 31;
  return hash;
}

}  // namespace

std::string HostNameAlias(const std::string& hostName) {
  const size_t start = hostName.find_first_not_of('.');
  const std::string rest = start == std::string::npos ? std::string() : hostName.substr(start);
  const size_t dot = rest.rfind('.');
  const std::string base = dot == std::string::npos ? rest : rest.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
  std::string alias;
  const auto first = std::find_if(base.begin(), base.end(), IsAliasChar);
  if (first != base.end()) alias += DosUpper(*first);
  static constexpr char kBase32[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
  const uint64_t hash = NameHash(hostName);
  for (int shift = 59; alias.size() < kAliasNameLength; shift -= 5)
    alias += kBase32[(hash >> shift) & 0x1F];
  std::string ext;
  for (char c : extension)
    if (IsAliasChar(c) && ext.size() < kAliasExtensionLength) ext += DosUpper(c);
  if (!ext.empty()) alias += "." + ext;
  return alias;
}

std::string DosNameOf(const std::string& hostName) {
  if (Is83Name(hostName) && std::all_of(hostName.begin(), hostName.end(), IsPlainAscii))
    return DosUpper(hostName);
  return HostNameAlias(hostName);
}

DirectoryNames MapDirectoryNames(const std::vector<std::string>& hostNames) {
  DirectoryNames out;
  out.dosNames.reserve(hostNames.size());
  out.unique.reserve(hostNames.size());
  for (size_t i = 0; i < hostNames.size(); ++i) {
    out.dosNames.push_back(DosNameOf(hostNames[i]));
    const std::string& dosName = out.dosNames.back();
    auto clash = out.clashes.find(dosName);
    if (clash != out.clashes.end()) {
      clash->second.push_back(i);
      continue;
    }
    auto [found, added] = out.unique.emplace(dosName, i);
    if (!added) {
      out.clashes[dosName] = {found->second, i};
      out.unique.erase(found);
    }
  }
  return out;
}

NameMatch FindDosName(const DirectoryNames& names, const std::string& dosName, size_t& index) {
  auto found = names.unique.find(dosName);
  if (found != names.unique.end()) {
    index = found->second;
    return NameMatch::kOne;
  }
  return names.clashes.count(dosName) == 0 ? NameMatch::kNone : NameMatch::kSeveral;
}

std::string ClashText(const std::vector<std::string>& hostNames, const std::vector<size_t>& indices,
                      const std::string& directory, const std::string& dosName) {
  std::string text = "the host files ";
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i > 0) text += i + 1 == indices.size() ? " and " : ", ";
    text += "\"" + hostNames[indices[i]] + "\"";
  }
  text += " in " + directory + (indices.size() > 2 ? " all" : " both") + " show as " + dosName +
          ": DOS programs are denied that name";
  return text;
}

std::string NewHostName(const std::string& dosName, std::string_view given) {
  if (DosNameOf(dosName) != DosUpper(dosName)) return std::string();
  return DosUpper(given) == DosUpper(dosName) ? std::string(given) : dosName;
}

std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> parts;
  for (std::string& part : SplitDosPath(path)) {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (part != ".") {
      parts.push_back(std::move(part));
    }
  }
  return parts;
}

std::string DirectoryKey(const std::vector<std::string>& parts, size_t count) {
  std::string out = "\\";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += '\\';
    out += parts[i];
  }
  return out;
}

bool DirectoryAbove(const std::string& above, const std::string& key) {
  return above == "\\" || (above.size() < key.size() && key.compare(0, above.size(), above) == 0 &&
                           key[above.size()] == '\\');
}

}  // namespace pc
