// yarrow-console's link to one door's console socket, the folders the
// sockets are looked for in, and the sysop's terminal as these write to it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/door_folders.h"
#include "platform/sysop/attach_proto.h"

struct ConsoleLink {
    int fd = -1;
    std::string path;
    std::string host;    // the name of its folder's host, "" for none
    uid_t peer_uid = 0;  // whose process took the connection
    int node = 0;        // of the socket's name, until the door's facts say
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

// A link that closed before the door's hello: was it a door refusing this
// user, or no door at all? A door lets in its own user and root, and this
// console connects only to its own user's doors and root's; so only a
// door of root's can refuse, and only a console not run as root. Anything
// else that closes at once (an ssh forward whose far end has no door) is
// no door.
bool console_link_refused(const ConsoleLink& l);
