// Krovis on the host.
#include "common/console.h"
#include "platform/host/host_machine.h"
#include "platform/host/host_options.h"
#include "verifier/account_json.h"
#include "verifier/krovis.h"

// Gives the host its account writer and the files to protect before Setup gets the arguments, then
// runs Krovis on the host's machine.
int main(int argc, char** argv) {
  pc::HostMachine host(true, true);
  host.WriteAccountsWith(verifier::AccountWriter());
  for (const common::ToolkitFile& file : common::kToolkitFiles)
    host.ProtectBesideProgram(file.name, file.what);
  int code = 0;
  // On false the process ends with code, still 0 unless Setup changed it, and neither RunKrovis
  // nor Shutdown is reached.
  if (!host.Setup(argc, argv, "krovis", verifier::kKrovisVersion, verifier::UsageText(), code))
    return code;
  verifier::RunRequests requests;
  requests.reportNew = host.options().reportNew;
  code = verifier::RunKrovis(host.machine(), requests);
  host.Shutdown();
  return host.FinalExitCode(code);
}
