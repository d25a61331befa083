// Zendrel on the host.
#include "cleaner/account_json.h"
#include "cleaner/zendrel.h"
#include "platform/host/host_machine.h"

int main(int argc, char** argv) {
  pc::HostMachine host;
  host.WriteAccountsWith(cleaner::AccountWriter());
  int code = 0;
  if (!host.Setup(argc, argv, "zendrel", "2.0", cleaner::UsageText(), code)) return code;
  code = cleaner::RunZendrel(host.machine());
  host.Shutdown();
  return host.FinalExitCode(code);
}
