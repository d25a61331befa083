// How Krovis's account is written on the host: its record as the JSON of
// --json, with what the host adds. Given to the host machine by the entry
// file.
#pragma once

#include "platform/host/files/host_run_account.h"

namespace verifier {

pc::AccountWriter AccountWriter();

}  // namespace verifier
