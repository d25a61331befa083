/*
 * Turns the account of one zendrel run into JSON text. AccountJson builds a single document from
 * the run's own account and the host's facts, calling SectorJson for each sector the scan found,
 * and AccountWriter hands that function out through the shared WriterOf. The disk, scan, decision
 * and backup parts are written as null when they did not take place, so their keys are present in
 * each account.
 */
#include "cleaner/account_json.h"

#include <map>
#include <string>

#include "cleaner/zendrel_account.h"
#include "platform/host/files/account_json.h"

namespace cleaner {

namespace {

using pc::HostAccountFacts;
// The JSON pieces every account is made of.
using namespace pc::account_json;

json SectorJson(const ZendrelSectorAccount& s) {
  // Made an array explicitly: a default json value is null, and a sector without claims would then
  // give null instead of [].
  json claims = json::array();
  for (const ZendrelClaimAccount& c : s.claims) {
    claims.push_back({{"claimer", c.claimerPsn},
                      {"entry", c.entry},
                      {"firstSector", c.firstSector},
                      {"sectorCount", c.sectorCount}});
  }
  return {{"psn", s.psn},
          {"chs", {{"cylinder", s.cylinder}, {"head", s.head}, {"sector", s.sector}}},
          {"kind", s.kind},
          {"type", s.type},
          {"maxLsn", OrNull(s.maxLsn)},
          {"geometryFault", s.geometryFault},
          {"valid", s.valid},
          {"claims", claims},
          {"owner", OrNull(s.ownerPsn)},
          {"bestClaim", OrNull(s.bestClaimPsn)}};
}

// The JSON text of the account, ending with a line end. DOS texts go
// through the PC character set.
std::string AccountJson(const ZendrelAccount& a, const std::string& version,
                        const HostAccountFacts& facts) {
  // Starts as null and becomes an object at the first assignment by key.
  json out;
  out["program"] = "zendrel";
  out["schemaVersion"] = pc::kAccountSchemaVersion;
  out["version"] = version;
  out["operation"] = TextOrNull(a.operation);
  if (a.diskOpened) {
    // The three host keys start as null and keep that value when the host facts have no entry for
    // this device.
    json disk = {
        {"device", a.device},
        {"geometry",
         {{"cylinders", a.cylinders}, {"heads", a.heads}, {"sectorsPerTrack", a.sectorsPerTrack}}},
        {"sectors", a.sectors},
        {"image", nullptr},
        {"imageBytes", nullptr},
        {"geometrySource", nullptr}};
    if (auto it = facts.disks.find(a.device); it != facts.disks.end()) {
      disk["image"] = it->second.path;
      disk["imageBytes"] = it->second.bytes;
      disk["geometrySource"] = TextOrNull(it->second.geometrySource);
    }
    out["disk"] = disk;
  } else {
    out["disk"] = nullptr;
  }
  // A scan that found nothing still gives an object, with an empty sectors array; null means that
  // no scan ran.
  if (a.scanned) {
    json sectors = json::array();
    for (const ZendrelSectorAccount& s : a.foundSectors) sectors.push_back(SectorJson(s));
    out["scan"] = {
        {"full", a.fullScan}, {"sectors", sectors}, {"initialBoot", OrNull(a.initialBootPsn)}};
  } else {
    out["scan"] = nullptr;
  }
  out["virus"] = DosOrNull(a.virus);
  // An empty action means no decision, and the source and reason are then left out even if they
  // are set.
  if (!a.decision.empty()) {
    out["decision"] = {{"action", a.decision},
                       {"sourcePsn", OrNull(a.sourcePsn)},
                       {"reason", DosOrNull(a.reason)}};
  } else {
    out["decision"] = nullptr;
  }
  // Tests the attempt, not the success: a backup that was begun but not finished is still
  // reported, with complete false.
  if (a.backupAttempted) {
    out["backup"] = {{"file", DosOrNull(a.backupFile)},
                     {"complete", a.backupComplete},
                     {"bytes", OrNull(a.backupBytes)}};
  } else {
    out["backup"] = nullptr;
  }
  out["sectorsWritten"] = a.sectorsWritten;
  out["cmosWritten"] = a.cmosWritten;
  out["sector0"] = {{"before", DigestOrNull(a.sector0Before)},
                    {"after", DigestOrNull(a.sector0After)}};
  out["abort"] = DosOrNull(a.abort);
  out["exitCode"] = a.exitCode;
  out["messages"] = DosList(a.messages);
  AddHostFacts(out, facts);
  // Host bytes that are no UTF-8 (a file name may hold any) are replaced,
  // never a reason to lose the account.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace

// AccountJson has internal linkage, so other source files reach it only through this function.
pc::AccountWriter AccountWriter() { return pc::account_json::WriterOf(&AccountJson); }

}  // namespace cleaner
