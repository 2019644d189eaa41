// Host lines that can stand behind a COM port, made from a setting such as
// "stdio", "fd:3", "tty:/dev/ttyS0", "pty" or "telnet:2323".
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"

// Null with *error set when the setting names no line that can be opened.
std::unique_ptr<PcLine> pc_make_line(const std::string& setting, std::string* error);
// True when the line takes over the door's standard input and output.
bool pc_line_uses_stdio(const std::string& setting);
