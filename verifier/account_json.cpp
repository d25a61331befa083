#include "verifier/account_json.h"

#include <map>
#include <string>

#include "platform/host/files/account_json.h"
#include "verifier/krovis_account.h"
#include "verifier/records.h"

namespace verifier {

namespace {

using pc::HostAccountFacts;
// The JSON pieces every account is made of.
using namespace pc::account_json;

// The JSON text of the account, ending with a line end. DOS texts go
// through the PC character set.
std::string AccountJson(const KrovisAccount& a, const std::string& version,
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
  json entries = json::array();
  // A count for every result, 0 included; the map keeps them in the order
  // of their names.
  std::map<std::string, int> totals;
  for (const char* result : kEntryResultNames) totals[result] = 0;
  int notUnderstood = 0;
  for (const KrovisEntryAccount& e : a.entries) {
    json entry = {{"name", Dos(e.name)},
                  {"hostPath", nullptr},
                  {"result", e.result},
                  {"stored", e.stored ? Dos(*e.stored) : json(nullptr)},
                  {"computed", e.computed ? Dos(*e.computed) : json(nullptr)},
                  {"understood", e.understood}};
    if (facts.hostPath) entry["hostPath"] = TextOrNull(facts.hostPath(e.name));
    if (facts.longName) {
      const std::string longName = facts.longName(e.name);
      if (!longName.empty()) entry["longName"] = longName;
    }
    if (!e.message.empty()) entry["message"] = Dos(e.message);
    if (!e.recordedEntry.empty()) entry["entry"] = Dos(e.recordedEntry);
    entries.push_back(entry);
    ++totals[e.result];
    if (!e.understood) ++notUnderstood;
  }
  out["entries"] = entries;
  json t = json::object();
  t["entries"] = a.entries.size();
  for (const auto& [result, count] : totals) t[result] = count;
  t["notUnderstood"] = notUnderstood;
  t["executables"] = a.executableCount;
  t["others"] = a.otherCount;
  out["totals"] = t;
  out["outcome"] = TextOrNull(a.outcome);
  out["stop"] = facts.refusal.empty() ? TextOrNull(a.stop) : json("refused");
  out["exitCode"] = a.exitCode;
  AddHostFacts(out, facts);
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

pc::AccountWriter AccountWriter() { return pc::account_json::WriterOf(&AccountJson); }

}  // namespace verifier
