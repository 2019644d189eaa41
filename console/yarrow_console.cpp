// The yarrow-console executable: the sysop's console for running doors, and
// the sysop's presence in the nodes' NODE.DAT.
#include <cstdio>
#include <string>
#include <vector>

#include "console/console_client.h"
#include "console/console_presence.h"
#include "console/web_console.h"
#include "platform/machine/power.h"

namespace {

bool starts_with(const std::string& s, const char* prefix, std::string* rest) {
    std::string p = prefix;
    if (s.compare(0, p.size(), p) != 0) return false;
    *rest = s.substr(p.size());
    return true;
}

// The machine that the BBS library's file access needs (no screen, speaker,
// lines or console socket); false after its line.
bool power_on() {
    std::string error;
    if (pc_power_on_quiet(&error)) return true;
    fprintf(stderr, "yarrow-console: %s\n", error.c_str());
    return false;
}

// --presence[=STATE] NODEDIR...: sets the word when a state is given, and
// prints each node's state (before and after when set). 1 when any node could not be read or set.
int presence_command(const std::string& state, const std::vector<std::string>& dirs) {
    int16_t value = 0;
    if (!state.empty() && !presence_parse(state, &value)) {
        fprintf(stderr, "yarrow-console: --presence takes available, away or silent\n");
        return 2;
    }
    if (dirs.empty()) {
        fprintf(stderr, "yarrow-console: --presence needs the node directories\n");
        return 2;
    }
    if (!power_on()) return 1;
    int code = 0;
    for (const std::string& dir : dirs)
        if (!presence_command_node(dir, state.empty() ? nullptr : &value)) code = 1;
    return code;
}

// Each --present=DIR[,DIR...] names node directories.
void add_dirs(const std::string& list, std::vector<PresenceNode>* nodes) {
    size_t start = 0;
    for (;;) {
        size_t comma = list.find(',', start);
        std::string dir = list.substr(start, comma == std::string::npos ? comma : comma - start);
        if (!dir.empty()) nodes->push_back(PresenceNode{dir});
        if (comma == std::string::npos) return;
        start = comma + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (web_console_wanted(argc, argv)) return web_console_main(argc, argv, YARROW_VERSION);
    std::vector<char*> rest = {argv[0]};
    std::vector<PresenceNode> present;
    std::vector<std::string> dirs;
    std::string state;
    bool presence = false, watch = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], value;
        if (a == "--help" || a == "-h" || a == "--version") {
            return console_client_main(2, std::vector<char*>{argv[0], argv[i]}.data(),
                                       YARROW_VERSION);
        } else if (starts_with(a, "--present=", &value)) {
            add_dirs(value, &present);
        } else if (a == "--presence") {
            presence = true;
        } else if (starts_with(a, "--presence=", &value)) {
            presence = true;
            state = value;
        } else {
            if (a == "--watch") watch = true;
            rest.push_back(argv[i]);
            if (a.compare(0, 1, "-") != 0) dirs.push_back(a);
        }
    }
    if (presence) {
        if (dirs.size() + 1 != rest.size()) {
            fprintf(stderr, "yarrow-console: --presence takes only node directories\n");
            return 2;
        }
        return presence_command(state, dirs);
    }
    if (!present.empty()) {
        if (!watch) {
            fprintf(stderr, "yarrow-console: --present goes with --watch\n");
            return 2;
        }
        if (!power_on()) return 1;
    }
    // A stop signal from here on ends the watcher by its own way out, after
    // which the presence is put back.
    console_catch_stop_signals();
    presence_begin(&present);
    int code = console_stop_requested()
                   ? 0
                   : console_client_main(int(rest.size()), rest.data(), YARROW_VERSION);
    presence_end(&present);
    return code;
}
