// The real Linux host.
#pragma once

#include <memory>
#include <string>

#include "platform/host/host.h"
#include "platform/host/machine_config.h"

// Makes the host from the configuration's host part; null with *error set on
// failure, and *exit_code (when given) the exit code it calls for: 1 when a
// BBS that listens for the door cannot be reached (the door failed to start,
// as with a missing drop file), 2 when the host cannot be set up. Sets the
// answers the machine gives as a Linux host's (a multitasking one).
// remote_logon: the door's arguments ask for no local logon; with no line
// and no console named, the standard streams are then the caller's line
// from the first message on.
std::unique_ptr<PcHost> linux_make_host(MachineConfig& config, std::string* error,
                                        int* exit_code = nullptr, bool remote_logon = false);
