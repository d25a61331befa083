// Krovis's entry names, fingerprint number text and result names.
#include "verifier/records.h"

#include <cstring>

namespace verifier {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr size_t kBootPrefixLength = sizeof(kBootEntryPrefix) - 1;

// A text shorter than the prefix simply compares unequal.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

std::string BootEntry(char drive) { return std::string(kBootEntryPrefix) + drive; }

EntryKind KindOfEntry(const std::string& entry) {
  if (entry == kSystemEntry) return EntryKind::SystemArea;
  if (entry == kPartitionZeroEntry) return EntryKind::PartitionZero;
  if (entry == kPartitionOneEntry) return EntryKind::PartitionOne;
  // Tested by prefix, unlike the exact names above: "BOOT D" is a boot sector, but "SYSTEM CX" is
  // a file.
  if (StartsWith(entry, kBootEntryPrefix)) return EntryKind::BootSector;
  return EntryKind::File;
}

size_t SystemNameLength(const std::string& line) {
  if (StartsWith(line, kSystemEntry)) return sizeof(kSystemEntry) - 1;
  if (StartsWith(line, kPartitionZeroEntry) || StartsWith(line, kPartitionOneEntry)) {
    // Both partition names are 11 characters long, so one size serves for either.
    return sizeof(kPartitionZeroEntry) - 1;
  }
  if (StartsWith(line, kBootEntryPrefix)) return kBootPrefixLength + 1;
  return 0;
}

std::string NumberToText(uint32_t value) {
  std::string text(8, '0');
  // The first digit comes from the top four bits (shift 28), the last from shift 0: 0x1A2B gives
  // "00001A2B".
  for (int q = 0; q < 8; ++q) text[q] = kHexDigits[(value >> (28 - 4 * q)) & 0xF];
  return text;
}

uint32_t TextToNumber(const std::string& text, bool& understood) {
  understood = true;
  uint32_t value = 0;
  const size_t length = text.size();
  for (size_t i = length; i > 0; --i) {
    const char c = text[i - 1];
    const size_t distance = length - i;
    const unsigned shift = static_cast<unsigned>((4 * distance) % 32);
    // strchr would find the terminator of kHexDigits for a null character and give it the value
    // 16, so that case is kept out.
    const char* digit = c == '\0' ? nullptr : std::strchr(kHexDigits, c);
    if (digit == nullptr) {
      understood = false;
      continue;
    }
    // Wrapped digits are added, not overlaid: in "100000002" the ninth digit from the right has
    // shift 32 % 32 = 0, giving 2 + 1 = 3.
    value += static_cast<uint32_t>(digit - kHexDigits) << shift;
  }
  return value;
}

}  // namespace verifier
