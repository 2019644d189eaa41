// Host lines that can stand behind a COM port, made from a setting such as
// "stdio", "fd:3", "tty:/dev/ttyS0", "pty", "telnet:2323" or
// "connect:127.0.0.1:5000".
#pragma once

#include <memory>
#include <string>

#include "platform/host/host.h"
#include "platform/host/machine_config.h"
#include "platform/line/line.h"

// Null with *error set (one line) when the line cannot be opened or
// reached; null without an error for LineKind::Default and LineKind::None.
std::unique_ptr<PcLine> pc_make_line(const LineSetting& setting, std::string* error);
// The same from a setting as written; an error also when it names no line.
std::unique_ptr<PcLine> pc_make_line(const std::string& setting, std::string* error);
// Notes the descriptors the program inherited, before it opens any of its
// own: only those can be a caller's line named by number (fd:N, or a
// DOOR32.SYS handle). Until then every open descriptor is taken.
void pc_lines_note_inherited();
