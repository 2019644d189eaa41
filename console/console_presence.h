// The sysop's presence: the sysop-available word of a node's NODE.DAT, which
// tells the door whether to page at once (1), ask the emergency question
// (away, any other value) or end without a page (49). Read and written
// through the BBS library under its locks; the rest of the record is carried
// unchanged. Needs a powered-on machine (presence_power_on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int16_t PRESENCE_AVAILABLE = 1;
constexpr int16_t PRESENCE_AWAY = 0;
constexpr int16_t PRESENCE_SILENT = 49;  // the character '1', not the number

// A machine for the library's file access only: no screen, speaker, lines or
// console socket. False with *error when the host cannot be had.
bool presence_power_on(std::string* error);

// "available", "away" or "silent" to its word; false for anything else.
bool presence_parse(const std::string& name, int16_t* value);
// The word as a sysop reads it: available, silent, away, or away with the
// number when the word holds another value.
std::string presence_describe(int16_t value);

// The node directory's word; false with a one-line *error (NODE.DAT missing,
// short, not readable, locked by another node).
bool presence_read(const std::string& node_dir, int16_t* value, std::string* error);
// Sets the word; *before (when given) gets the value it had. False with a
// one-line *error, and then the file is as it was.
bool presence_write(const std::string& node_dir, int16_t value, int16_t* before,
                    std::string* error);

// The watcher's presence on its nodes.
struct PresenceNode {
    std::string dir;
    bool set = false;    // the word was set to 1 by this watcher
    int16_t before = 0;  // its value then
};
// Sets each node available; a node that cannot be set is one line on
// standard error and is left as it is.
void presence_begin(std::vector<PresenceNode>* nodes);
// Puts back what presence_begin changed: the earlier value, or away when
// that was available already (a watcher that ended without restoring).
// A word changed by somebody else meanwhile is left as they set it.
void presence_end(std::vector<PresenceNode>* nodes);
