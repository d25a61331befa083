// Krovis's vocabulary: the kinds of entry a file list and a fingerprint
// file hold and their names, the number text of a fingerprint, and the
// results an entry can have in a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace verifier {

// What an entry names: a file, or one of the system areas.
enum class EntryKind : uint8_t {
  File,
  SystemArea,     // "SYSTEM C"
  PartitionZero,  // "PARTITION 0"
  PartitionOne,   // "PARTITION 1"
  BootSector,     // "BOOT " and a drive letter
};

inline constexpr char kSystemEntry[] = "SYSTEM C";
inline constexpr char kPartitionZeroEntry[] = "PARTITION 0";
inline constexpr char kPartitionOneEntry[] = "PARTITION 1";
inline constexpr char kBootEntryPrefix[] = "BOOT ";

// The entry of a drive's boot sector.
std::string BootEntry(char drive);

// The kind of an entry as the file list holds it: the system areas' names
// exactly, a boot sector by its prefix (its drive letter follows).
EntryKind KindOfEntry(const std::string& entry);

// The length of the system area's name a fingerprint line starts with (its
// digits follow after one character), or 0 for a file's line.
size_t SystemNameLength(const std::string& line);

// Exactly 8 upper-case hex digits, most significant first.
std::string NumberToText(uint32_t value);

// Hex digits (upper case only) to a number, the last character the lowest
// nibble; positions past the eighth wrap round (shift modulo 32). Any other
// character adds nothing, still takes its position, and makes `understood`
// false. An empty text is 0 and understood.
uint32_t TextToNumber(const std::string& text, bool& understood);

// What a run found for an entry, as its account names it.
enum class EntryResult : uint8_t {
  Listed,
  Recorded,
  Unreadable,
  Ok,
  Changed,
  Deleted,
  Companion,
  New,
};

// The account's name of each result, in the order of EntryResult: the one
// spelling of the account's records and of its JSON totals.
inline constexpr const char* kEntryResultNames[] = {
    "listed", "recorded", "unreadable", "ok", "changed", "deleted", "companion", "new",
};
static_assert(std::size(kEntryResultNames) == static_cast<size_t>(EntryResult::New) + 1,
              "a name for every result");

inline const char* EntryResultName(EntryResult result) {
  return kEntryResultNames[static_cast<size_t>(result)];
}

}  // namespace verifier
