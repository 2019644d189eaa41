// The sysop's presence: the sysop-available word of a node's NODE.DAT, which
// tells the door whether to page at once (1), ask the emergency question
// (away, any other value) or end without a page (49). Read and written
// through the BBS library under its locks; the rest of the record is carried
// unchanged. Needs a powered-on machine (pc_power_on_quiet, which the
// program's entry calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int16_t PRESENCE_AVAILABLE = 1;
constexpr int16_t PRESENCE_AWAY = 0;
constexpr int16_t PRESENCE_SILENT = 49;  // the character '1', not the number

// "available", "away" or "silent" to its word; false for anything else.
bool presence_parse(const std::string& name, int16_t* value);
// The word as a sysop reads it: available, silent, away, or away with the
// number when the word holds another value.
std::string presence_describe(int16_t value);

// The node directory's word; false with a one-line *error (NODE.DAT missing,
// short, not readable, locked by another node).
bool presence_read(const std::string& node_dir, int16_t* value, std::string* error);
// Sets the word; *before (when given) gets the value it had. False with a
// one-line *error, and then the file is as it was. A NODE.DAT that is a
// symbolic link is written only when the link and the file it names both
// belong to the owner of the node directory (the BBS tree's user): a link
// somebody else put there is refused.
bool presence_write(const std::string& node_dir, int16_t value, int16_t* before,
                    std::string* error);

// A watcher's presence file (YARROWPR.DAT) in the node directory: whether a
// running watcher holds it, or one that is gone left it (*earlier: the value
// it replaced). False when there is none.
bool presence_left_by_watcher(const std::string& node_dir, bool* held, int16_t* earlier);
// --presence[=STATE]: one line on standard output per node, "DIR: BEFORE ->
// AFTER" when a state is set, "DIR: STATE" when it is only read (with a
// note when a watcher that is gone left the word). A state set explicitly
// replaces what a gone watcher left. False after a line on standard error.
bool presence_command_node(const std::string& node_dir, const int16_t* state);

// The watcher's presence on its nodes: each node's word is available only
// while the watcher runs. Its presence file holds the value it replaced,
// locked by the watcher, so that the door and the next watcher know a
// watcher that died (SIGKILL, a power cut) from one that runs.
struct PresenceNode {
    std::string dir;
    bool set = false;    // the word was set to 1 by this watcher
    int16_t before = 0;  // its value then
    int fd = -1;         // the presence file, locked while the watcher runs
};
// Sets each node available, first putting back what a watcher that is gone
// left there; one line on standard error for each node: what it was and
// that it is available now, or why it was left as it is.
void presence_begin(std::vector<PresenceNode>* nodes);
// Puts back exactly what presence_begin changed and says so, one line per
// node. A word changed by somebody else meanwhile is left as they set it.
void presence_end(std::vector<PresenceNode>* nodes);
