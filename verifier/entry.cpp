// Krovis on the host.
#include "platform/host/host_machine.h"
#include "verifier/account_json.h"
#include "verifier/krovis.h"

int main(int argc, char** argv) {
  pc::HostMachine host(true, true);
  host.WriteAccountsWith(verifier::AccountWriter());
  int code = 0;
  if (!host.Setup(argc, argv, "krovis", verifier::kKrovisVersion, verifier::UsageText(), code))
    return code;
  code = verifier::RunKrovis(host.machine());
  host.Shutdown();
  return host.FinalExitCode(code);
}
