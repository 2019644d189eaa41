// The real Linux host.
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/host.h"

struct LinuxHostOptions {
    std::string console = "auto";  // auto, terminal, none
    std::string speaker = "auto";  // auto, console, alsa, none
    std::string com[4];            // line settings; empty: nothing attached
};

// Reads the machine's own options ("--name=value" or "--name value") from the
// front of the command line and removes them, leaving the door's arguments.
// Returns false with *error set on an option it does not know.
bool linux_parse_options(int* argc, char** argv, LinuxHostOptions* options, std::string* error);

// Makes the host from the options; null with *error set on failure.
std::unique_ptr<PcHost> linux_make_host(const LinuxHostOptions& options, std::string* error);
