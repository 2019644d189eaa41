// INCOMPLETE: no host line can be attached yet.
#include "platform/lines.h"

std::unique_ptr<PcLine> pc_make_line(const std::string& setting, std::string* error) {
    *error = "no serial line backends yet: " + setting;
    return nullptr;
}

bool pc_line_uses_stdio(const std::string& setting) { return setting == "stdio"; }
