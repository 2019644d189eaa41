// The watcher's presence file: YARROWPR.DAT beside a node's NODE.DAT, made
// by yarrow-console --watch --present while it holds the node available. It
// holds the sysop-available word the watcher replaced, as one text line
// ("49 1234": the earlier value, the watcher's process id), and the watcher
// holds a lock on its first byte for as long as it runs. The kernel lets
// that lock go when the watcher dies by any end, so a presence file nobody
// holds is one left by a watcher that is gone: its NODE.DAT word is stale
// and the earlier value is the sysop's.
#pragma once

#include <cstdint>

constexpr char BBS_PRESENCE_FILE[] = "YARROWPR.DAT";

enum BbsPresence {
    BBS_PRESENCE_NONE,   // no presence file: the word is as somebody set it
    BBS_PRESENCE_HELD,   // a running watcher holds the node
    BBS_PRESENCE_STALE,  // left by a watcher that is gone
};

// Parses a presence file's line; false when it is not one.
bool bbs_presence_parse(const char* text, int16_t* earlier, long* pid);

// A presence file by its name (BBS_PRESENCE_FILE in the current directory,
// or a host path). With BBS_PRESENCE_STALE or HELD, *earlier is the value it
// holds (an unreadable line counts as away).
BbsPresence bbs_presence_check(const char* name, int16_t* earlier);
