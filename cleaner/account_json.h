// How Zendrel's account is written on the host: its record as the JSON of
// --json, with what the host adds. Given to the host machine by the entry
// file.
#pragma once

#include "platform/host/files/host_run_account.h"

namespace cleaner {

pc::AccountWriter AccountWriter();

}  // namespace cleaner
