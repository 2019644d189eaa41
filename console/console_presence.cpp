#include "console/console_presence.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "bbsdata/bbs.h"
#include "platform/host/machine_config.h"
#include "platform/machine/power.h"
#include "platform/pc.h"

namespace {

// A console waits a few seconds for a node that holds NODE.DAT, not the
// door's minute: the sysop is told and the watcher goes on.
constexpr int kWaitAttempts = 5;

std::string g_message;  // the library's first message of one operation

void keep_message(const char* format, ...) {
    if (!g_message.empty()) return;
    char text[640];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_message = text;
}

// The library's calls of one operation, with the node directory current and
// its failures kept instead of ending the program; the directory before
// comes back after.
template <typename Operation>
bool in_node_dir(const std::string& node_dir, std::string* error, Operation operation) {
    char start[PC_PATH_MAX], node[PC_PATH_MAX];
    if (!pc_map_path(".", start, sizeof start) ||
        !pc_map_path(node_dir.c_str(), node, sizeof node) || pc_chdir(node) != 0) {
        *error = node_dir + ": no such directory";
        return false;
    }
    BbsErrorHandler handler = bbs_error_handler;
    int attempts = bbs_wait_attempts;
    bbs_error_handler = keep_message;
    bbs_wait_attempts = kWaitAttempts;
    g_message.clear();
    bbs_detect_share();  // the region locks are taken only with sharing loaded
    operation();
    bbs_error_handler = handler;
    bbs_wait_attempts = attempts;
    pc_chdir(start);
    if (g_message.empty()) return true;
    *error = node_dir + ": " + g_message;
    return false;
}

}  // namespace

bool presence_power_on(std::string* error) {
    return pc_power_on_quiet(error);
}

bool presence_parse(const std::string& name, int16_t* value) {
    if (name == "available")
        *value = PRESENCE_AVAILABLE;
    else if (name == "away")
        *value = PRESENCE_AWAY;
    else if (name == "silent")
        *value = PRESENCE_SILENT;
    else
        return false;
    return true;
}

std::string presence_describe(int16_t value) {
    if (value == PRESENCE_AVAILABLE) return "available";
    if (value == PRESENCE_SILENT) return "silent";
    if (value == PRESENCE_AWAY) return "away";
    return "away (" + std::to_string(value) + ")";
}

bool presence_read(const std::string& node_dir, int16_t* value, std::string* error) {
    bool ok = in_node_dir(node_dir, error, [] { bbs_read_node(); });
    if (ok) *value = bbs_node.sysop_available;
    return ok;
}

bool presence_write(const std::string& node_dir, int16_t value, int16_t* before,
                    std::string* error) {
    // Read just before the write, so that what another node wrote to the
    // record's other bytes is carried on; a record that was not read whole
    // is never written.
    int16_t old = 0;
    bool ok = in_node_dir(node_dir, error, [&] {
        bbs_read_node();
        if (!g_message.empty()) return;
        old = bbs_node.sysop_available;
        bbs_node.sysop_available = value;
        if (old != value) bbs_write_node();
    });
    if (ok && before) *before = old;
    return ok;
}

void presence_begin(std::vector<PresenceNode>* nodes) {
    for (PresenceNode& n : *nodes) {
        std::string error;
        n.set = presence_write(n.dir, PRESENCE_AVAILABLE, &n.before, &error);
        if (!n.set) fprintf(stderr, "yarrow-console: presence not set: %s\n", error.c_str());
    }
}

void presence_end(std::vector<PresenceNode>* nodes) {
    for (PresenceNode& n : *nodes) {
        if (!n.set) continue;
        n.set = false;
        std::string error;
        int16_t now = 0;
        bool ok = presence_read(n.dir, &now, &error);
        if (ok && now != PRESENCE_AVAILABLE) continue;  // somebody else's since
        int16_t back = n.before == PRESENCE_AVAILABLE ? PRESENCE_AWAY : n.before;
        if (ok) ok = presence_write(n.dir, back, nullptr, &error);
        if (!ok) fprintf(stderr, "yarrow-console: presence not restored: %s\n", error.c_str());
    }
}
