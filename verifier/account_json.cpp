#include "verifier/account_json.h"

#include <map>
#include <string>

#include "platform/host/files/account_json.h"
#include "verifier/krovis_account.h"
#include "verifier/records.h"

namespace verifier {

namespace {

using pc::AccountText;
using pc::HostAccountFacts;
// The JSON pieces every account is made of.
using namespace pc::account_json;

// The place of the entries in the account's text, which lays them out one
// level below its top: each indented by four, after a comma from the second
// on, and the array's end on a line of its own.
constexpr char kEntriesKey[] = "\n  \"entries\": [";
constexpr char kFirstEntry[] = "\n    ";
constexpr char kNextEntry[] = ",\n    ";
constexpr char kEntriesEnd[] = "\n  ";

// The host file an entry was read from: a partition sector from the first
// disk, a boot sector or system area from the volume of its drive, a file
// through its drive.
std::string EntryHostPath(const std::string& entry, const HostAccountFacts& facts) {
  if (entry.rfind("PARTITION ", 0) == 0) {
    const auto first = facts.disks.find(0x80);
    return first == facts.disks.end() ? "" : first->second.path;
  }
  if (entry.size() >= 3 && entry[1] == ':' && entry[2] == '\\')
    return facts.hostPath(entry[0], entry.substr(2));
  if ((entry.rfind("BOOT ", 0) == 0 || entry.rfind("SYSTEM ", 0) == 0) &&
      entry.size() == entry.find(' ') + 2)
    return facts.hostPath(entry.back(), "\\");
  return "";
}

// The JSON text of an entry as it stands in the account (number: its
// place in the run, 0 for the first). DOS texts go through the PC character
// set.
std::string EntryJson(const KrovisEntryAccount& e, size_t number, const HostAccountFacts& facts) {
  json entry = {{"name", Dos(e.name)},
                {"hostPath", nullptr},
                {"result", e.result},
                {"stored", e.stored ? Dos(*e.stored) : json(nullptr)},
                {"computed", e.computed ? Dos(*e.computed) : json(nullptr)},
                {"understood", e.understood}};
  if (facts.hostPath) entry["hostPath"] = TextOrNull(EntryHostPath(e.name, facts));
  if (facts.longName) {
    const std::string longName = facts.longName(e.name);
    if (!longName.empty()) entry["longName"] = longName;
  }
  if (!e.message.empty()) entry["message"] = Dos(e.message);
  if (!e.recordedEntry.empty()) entry["entry"] = Dos(e.recordedEntry);
  const std::string alone = entry.dump(2, ' ', false, json::error_handler_t::replace);
  // No line end stands inside a JSON string, so each one is where the
  // entry's lines begin.
  std::string text = number == 0 ? kFirstEntry : kNextEntry;
  for (char c : alone) {
    text += c;
    if (c == '\n') text += "    ";
  }
  return text;
}

// The JSON text of the account, ending with a line end, and where its
// entries go. DOS texts go through the PC character set.
AccountText AccountJson(const KrovisAccount& a, const std::string& version,
                        const HostAccountFacts& facts) {
  json out;
  out["program"] = "krovis";
  out["schemaVersion"] = pc::kAccountSchemaVersion;
  out["version"] = version;
  out["mode"] = TextOrNull(a.mode);
  out["method"] = TextOrNull(a.method);
  out["step"] = a.step;
  out["endsOnly"] = a.endsOnly;
  out["switches"] = {{"drives", a.drives},
                     {"listFile", Dos(a.listFile)},
                     {"fingerprintFile", Dos(a.fingerprintFile)},
                     {"exclusions", DosList(a.exclusions)},
                     {"noPart", a.noPart},
                     {"noBoot", a.noBoot},
                     {"system", a.systemEntry},
                     {"quiet", a.quiet},
                     {"reportNew", a.reportNew}};
  out["entries"] = json::array();
  // A count for every result, 0 included; the map keeps them in the order
  // of their names.
  std::map<std::string, int> totals;
  for (const char* result : kEntryResultNames) totals[result] = 0;
  uint32_t entries = 0;
  for (const auto& [result, count] : a.results) {
    totals[result] += static_cast<int>(count);
    entries += count;
  }
  json t = json::object();
  t["entries"] = entries;
  for (const auto& [result, count] : totals) t[result] = count;
  t["notUnderstood"] = a.notUnderstood;
  t["executables"] = a.executableCount;
  t["others"] = a.otherCount;
  out["totals"] = t;
  out["outcome"] = TextOrNull(a.outcome);
  out["stop"] = facts.refusal.empty() ? TextOrNull(a.stop) : json("refused");
  out["exitCode"] = a.exitCode;
  AddHostFacts(out, facts);
  AccountText text{out.dump(2, ' ', false, json::error_handler_t::replace) + "\n"};
  if (entries > 0) {
    // "[]" opens for the entries, which end on a line of their own.
    const size_t at = text.text.find(kEntriesKey) + sizeof kEntriesKey - 1;
    text.text.insert(at, kEntriesEnd);
    text.entriesAt = at;
  }
  return text;
}

}  // namespace

pc::AccountWriter AccountWriter() {
  pc::AccountWriter writer = pc::account_json::WriterOf(&AccountJson);
  writer.entry = pc::account_json::EntryWriterOf(&EntryJson);
  return writer;
}

}  // namespace verifier
