// The real Linux host.
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/host.h"
#include "platform/machine_config.h"

// Makes the host from the configuration's host part; null with *error set on
// failure.
std::unique_ptr<PcHost> linux_make_host(const MachineConfig& config, std::string* error);
