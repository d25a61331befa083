// Placeholder for the known-virus check until its own file lands: it
// reports that sector 0 holds no known virus.
#include "cleaner/virus_removal.h"

namespace cleaner {

bool RemovePartitionVirus(Zendrel&, BiosDisk&, uint8_t& exitCode) {
  exitCode = 0;
  return false;
}

}  // namespace cleaner
