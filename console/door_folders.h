// The doors' socket folders a console looks at, each with the name of its
// host, and which of their sockets to connect to when: the folders are
// watched through inotify (no periodic look), and a socket that is there
// but does not answer with a door (a dead door's, or a forward whose far
// end has no door yet) is tried again after 1 s, 2 s, 4 s ... up to a
// minute, and at once when its folder changes or the console is asked.
// One place for these states, used by the terminal and the web consoles.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct DoorFolder {
    std::string host;  // "" for a folder given without a name
    std::string dir;
    // A default folder: looked in only while it is this user's own and
    // closed to others' writing (another user may have made it first).
    bool is_default = false;
    int watch = -1;  // its inotify watch, -1 while it has none
};

// --attach=DIR or --attach=NAME=DIR. A NAME is letters, digits, '.', '-'
// and '_' (a host's name), a DIR begins with '/'. False with *error.
bool door_folder_parse(const std::string& value, DoorFolder* folder, std::string* error);
// A name given twice, or two folders without a name of which one is not
// default: false with *error.
bool door_folders_check(const std::vector<DoorFolder>& folders, std::string* error);

// "bbs-b node 2", or "node 2" without a host name.
std::string door_label(const std::string& host, int node);
// "node 2 on bbs-b", or "node 2": the node as a message names it.
std::string door_label_on(const std::string& host, int node);
// NODE or NAME:NODE, as the sysop names a door to attach to. False for
// anything else.
bool door_target_parse(const std::string& text, std::string* host, int* node);

// "A", "A and B", "A, B and C": the folders as messages name them.
std::string door_folder_names(const std::vector<DoorFolder>& folders);
// A line for each default folder that is not looked in, and why (one that
// another user made first: "DIR belongs to USER (not you): ..."); "" for
// none.
std::string door_folders_taken(const std::vector<DoorFolder>& folders);

struct DoorSocket {
    std::string host;
    int node = 0;
    std::string path;
};

struct DoorRetry {
    int failures = 0;
    int64_t next_us = 0;
};

struct DoorFolders {
    std::vector<DoorFolder> folders;
    int inotify_fd = -1;
    int64_t rewatch_us = 0;  // when folders without a watch are tried again
    int rewatch_failures = 0;
    bool changed = true;                       // a folder changed since the last look
    bool fresh = false;                        // the last look came from a change, or a request
    std::map<std::string, DoorRetry> retries;  // sockets that did not answer
};

// Starts watching; false with *error when inotify cannot be had. A folder
// that is not there yet is watched once it is (see door_folders_next_us).
bool door_folders_start(DoorFolders* d, std::string* error);
void door_folders_stop(DoorFolders* d);
// The descriptor to wait on for changes (readable when a folder changed).
int door_folders_fd(const DoorFolders& d);
// Reads what the folders' watches say; every socket is worth a try again.
void door_folders_read_changes(DoorFolders* d);
// The console is asked to look again at once (a key, a browser).
void door_folders_ask(DoorFolders* d);

// The sockets to connect to now: every socket in the folders that is not
// in live (paths of sockets with a door on them) and whose retry is due.
std::vector<DoorSocket> door_folders_due(DoorFolders* d, const std::vector<std::string>& live,
                                         int64_t now_us);
// Every socket in the folders, by host then node, for a one-time look.
std::vector<DoorSocket> door_folders_all(DoorFolders* d);

// A socket refused, closed before a door's hello, or its door ended: tried
// again later. A first failure just after a change waits only a moment (a
// door binds its socket a moment before it listens).
void door_folders_failed(DoorFolders* d, const std::string& path, int64_t now_us);
// A door greeted on the socket: no retry pending.
void door_folders_answered(DoorFolders* d, const std::string& path);
// When something is next due (a retry, a folder to watch again), -1 for
// never: the time to wait until, beside door_folders_fd.
int64_t door_folders_next_us(const DoorFolders& d);

// The retry delays in microseconds: after a change, then after each
// further failure.
constexpr int64_t DOOR_RETRY_SOON_US = 20 * 1000;
constexpr int64_t DOOR_RETRY_FIRST_US = 1000 * 1000;
constexpr int64_t DOOR_RETRY_LAST_US = 60 * 1000 * 1000;
