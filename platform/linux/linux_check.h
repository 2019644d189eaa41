// yarrow --check's look at the host behind the virtual PC: the lines behind
// the COM ports, the speaker, the console socket's folder and the page
// notifications. Each is a row of a table of small check functions; nothing
// is changed, nothing is sent.
#pragma once

#include <string>
#include <vector>

#include "platform/host/machine_config.h"

struct HostCheckLine {
    bool ok;
    std::string text;  // "THING: what was found", or what is wrong and its fix
};

std::vector<HostCheckLine> linux_check_machine(const MachineConfig& config);
