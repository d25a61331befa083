// Zendrel on the host.
#include "cleaner/account_json.h"
#include "cleaner/zendrel.h"
#include "common/console.h"
#include "platform/host/host_machine.h"

namespace {

// What each of Zendrel's refusals of a disk tells the host.
pc::RefusalMeaning MeaningOf(pc::DiskRefusalCode code) {
  // Turns back the cast made in Refused, so the two enumerations must keep the same numbers.
  switch (static_cast<cleaner::DiskRefusal>(code)) {
    case cleaner::DiskRefusal::NotFound:
      return {true, ""};
    case cleaner::DiskRefusal::NoValidSectors:
      return {false, "zendrel found no valid partition or boot sector"};
    case cleaner::DiskRefusal::NoInitialBoot:
      return {false, ""};
    case cleaner::DiskRefusal::NoAlternativeData:
      return {false, "zendrel found no copy of one"};
  }
  // Reached only by a value that is none of the enumerators; it yields a default-constructed
  // meaning.
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  pc::HostMachine host;
  host.WriteAccountsWith(cleaner::AccountWriter());
  host.ExplainRefusalsWith(MeaningOf);
  for (const common::ToolkitFile& file : common::kToolkitFiles)
    host.ProtectBesideProgram(file.name, file.what);
  int code = 0;
  // When Setup returns false the program ends here with the code it was given to fill in; the
  // cleaner never starts and Shutdown is not called.
  if (!host.Setup(argc, argv, "zendrel", "2.0", cleaner::UsageText(), code)) return code;
  code = cleaner::RunZendrel(host.machine());
  host.Shutdown();
  return host.FinalExitCode(code);
}
