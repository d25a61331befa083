// The pieces of JSON the programs' account writers share: the text helpers
// and the keys the host adds at the end of every account.
#pragma once

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/files/host_run_account.h"
#include "platform/host/sha256.h"
#include "platform/host/terminal/pc_characters.h"

namespace pc::account_json {

// Keys keep the order they are set in, so that the file reads top down.
using json = nlohmann::ordered_json;

template <typename T>
inline json OrNull(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

inline json TextOrNull(const std::string& text) {
  return text.empty() ? json(nullptr) : json(text);
}

// SHA-256 of the sector in lower-case hex, or null.
inline json DigestOrNull(const std::optional<std::array<uint8_t, 512>>& sector) {
  if (!sector) return nullptr;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : Sha256Of(sector->data(), sector->size())) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 15]);
  }
  return text;
}

// DOS text (any bytes) as the PC shows it.
inline json Dos(const std::string& text) { return PcTextAsUtf8(text); }

inline json DosOrNull(const std::string& text) { return text.empty() ? json(nullptr) : Dos(text); }

inline json DosList(const std::vector<std::string>& texts) {
  json out = json::array();
  for (const std::string& t : texts) out.push_back(Dos(t));
  return out;
}

// The keys the host adds at the end of both accounts.
inline void AddHostFacts(json& out, const HostAccountFacts& facts) {
  json notices = json::array();
  for (const HostNoticeLine& n : facts.notices)
    notices.push_back({{"kind", n.kind}, {"text", n.text}});
  out["notices"] = notices;
  out["refusal"] = TextOrNull(facts.refusal);
}

// The writer of a program's record type: a record of another type is
// written as an empty one; a run refused at start gives an empty record with
// its exit code. toJson gives the account's text (a string, or an
// AccountText when the entries added as the run went go in it).
template <typename Record, typename Text>
AccountWriter WriterOf(Text (*toJson)(const Record&, const std::string& version,
                                      const HostAccountFacts& facts)) {
  AccountWriter writer;
  writer.json = [toJson](const std::any& record, const std::string& version,
                         const HostAccountFacts& facts) {
    const Record* account = std::any_cast<Record>(&record);
    return AccountText(toJson(account ? *account : Record{}, version, facts));
  };
  writer.refused = [](int exitCode) {
    Record account;
    account.exitCode = exitCode;
    return std::any(account);
  };
  return writer;
}

// The writer of a program's entry type (AccountWriter::entry); an entry of
// another type is written as an empty one.
template <typename Entry>
std::function<std::string(const std::any&, size_t, const HostAccountFacts&)> EntryWriterOf(
    std::string (*toJson)(const Entry&, size_t number, const HostAccountFacts& facts)) {
  return [toJson](const std::any& entry, size_t number, const HostAccountFacts& facts) {
    const Entry* e = std::any_cast<Entry>(&entry);
    return toJson(e ? *e : Entry{}, number, facts);
  };
}

}  // namespace pc::account_json
