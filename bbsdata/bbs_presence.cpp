/*
 * Sorts a presence file into missing, held or stale by parsing its line, then trying a lock on its
 * first byte.
 */
#include "bbsdata/bbs_presence.h"

#include <cstdio>
#include <cstdlib>

#include "platform/pc.h"

bool bbs_presence_parse(const char* text, int16_t* earlier, long* pid) {
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    // Without digits end stays at text; 40000 is refused here, as the cast below would wrap it.
    if (end == text || value < INT16_MIN || value > INT16_MAX) return false;
    const char* rest = end;
    long id = strtol(rest, &end, 10);
    if (end == rest || id <= 0) return false;
    *earlier = int16_t(value);
    *pid = id;
    return true;
}

BbsPresence bbs_presence_check(const char* name, int16_t* earlier) {
    if (!pc_file_exists(name)) return BBS_PRESENCE_NONE;
    PcFile* f = pc_fopen(name, "rb");
    if (!f) return BBS_PRESENCE_NONE;  // gone since, or not ours to read
    char text[64] = {0};
    size_t n = pc_fread(text, 1, sizeof text - 1, f);
    text[n] = '\0';
    long pid = 0;
    if (!bbs_presence_parse(text, earlier, &pid)) *earlier = 0;
    // The lock is only a probe: a refusal counts as held, and one obtained is given back at once.
    bool held = pc_lock(f, 0, 1) != 0;
    if (!held) pc_unlock(f, 0, 1);
    pc_fclose(f);
    return held ? BBS_PRESENCE_HELD : BBS_PRESENCE_STALE;
}
