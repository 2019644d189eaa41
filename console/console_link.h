// yarrow-console's link to one door's console socket, the folders the
// sockets are looked for in, and the sysop's terminal as these write to it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysop/attach_proto.h"

struct ConsoleLink {
    int fd = -1;
    std::string path;
    AttachReader in;
    AttachHello hello;
    AttachFacts facts;
    bool have_hello = false, have_facts = false;
    bool paging = false;
    uint16_t rows = 0, cols = 0;  // the terminal's size as the door last heard it
    ~ConsoleLink() {
        if (fd >= 0) close(fd);
    }
};

// The folders the doors' sockets are looked for in. The default folders
// are looked in only while they are this user's own and closed to others'
// writing: in a shared temporary directory another user may have made the
// folder first, to show a door of their own.
struct ConsoleDirs {
    std::vector<std::string> list;
    bool defaults = false;       // the default folders, not one given with --attach
    std::set<std::string> told;  // folders passed over, said once
};

// All of it, waiting while the descriptor is full.
void console_write_all(int fd, const char* data, size_t size);
// To the sysop's terminal (stdout).
void console_say(const std::string& text);

// A caller's text as the sysop's terminal may show it: the PC's glyphs,
// and control characters in caret form, so that nothing in it acts on the
// terminal.
std::string console_visible(const char* text);

// m:ss since the time (0:00 for none or one to come).
std::string console_minutes_since(int64_t started);

// A door that another user runs: its socket may not be opened, or its
// process is not this user's (nor root's, unless this is root), so its
// screen and the keys typed for it are not this user's business.
bool console_another_users(int err);

// Connects to the socket and says hello in the role, with the terminal's
// size; null with *error (and *err, the errno, when asked) when it cannot.
std::unique_ptr<ConsoleLink> console_connect(const std::string& path, uint8_t role,
                                             std::string* error, int* err = nullptr);

// Reads what has come; false when the door has gone (or broke the protocol).
bool console_link_read(ConsoleLink* l);

// The door's hello and facts, waited for a little: a listing's look.
bool console_link_greet(ConsoleLink* l);

// Every door socket in the folders, by node; the folders' order within a node.
std::vector<std::pair<int, std::string>> console_door_sockets(ConsoleDirs* dirs);

// "A", "A and B", "A, B and C": the folders as messages name them.
std::string console_folder_names(const std::vector<std::string>& dirs);
