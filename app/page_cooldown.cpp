// The page cooldown: when each caller last paged, kept for every node in one
// record file in the BBS main directory, so that a caller who pages again
// and again is told when they may page next instead of ringing again.
//
// YARROWPG.DAT is a run of 128-byte records: "YPG1", the time of the page
// (seconds since 1970, 64 bits little-endian), the caller's name (80
// characters, zero-filled), and an FNV-1a checksum of the bytes before it
// at offset 124. A record of zeros is a free slot. The whole file is locked
// while a node looks and writes, and a record is written in one piece.
#include <cstdio>
#include <cstring>

#include "app/page.h"
#include "bbsdata/bbs.h"
#include "door/door.h"
#include "door/door_output.h"
#include "door/door_page.h"
#include "platform/pc.h"

namespace {

constexpr char kName[] = "YARROWPG.DAT";
constexpr size_t kRecord = 128;
constexpr size_t kNameAt = 12, kNameSize = 81, kSumAt = 124;
constexpr char kMagic[4] = {'Y', 'P', 'G', '1'};
constexpr long kWholeFile = 0x7FFFFFFF;
constexpr int kLockAttempts = 50;  // 100 ms apart: 5 seconds

uint32_t checksum(const uint8_t* r) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < kSumAt; ++i) h = (h ^ r[i]) * 16777619u;
    return h;
}

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool is_free(const uint8_t* r) {
    for (size_t i = 0; i < kRecord; ++i)
        if (r[i]) return false;
    return true;
}

bool is_valid(const uint8_t* r) {
    return memcmp(r, kMagic, 4) == 0 && r[kNameAt + kNameSize - 1] == 0 &&
           get32(r + kSumAt) == checksum(r);
}

int64_t record_time(const uint8_t* r) {
    uint64_t t = 0;
    for (int i = 7; i >= 0; --i) t = t << 8 | r[4 + i];
    return int64_t(t);
}

void make_record(uint8_t* r, int64_t when, const char* caller) {
    memset(r, 0, kRecord);
    memcpy(r, kMagic, 4);
    for (int i = 0; i < 8; ++i) r[4 + i] = uint8_t(uint64_t(when) >> (8 * i));
    size_t n = strnlen(caller, kNameSize - 1);
    memcpy(r + kNameAt, caller, n);
    uint32_t sum = checksum(r);
    for (int i = 0; i < 4; ++i) r[kSumAt + i] = uint8_t(sum >> (8 * i));
}

// Where the sysop sees it: the line, and the status bar's notice.
void say_error(const char* path, const char* what) {
    char host[PC_PATH_MAX];
    if (!pc_map_path(path, host, sizeof host)) snprintf(host, sizeof host, "%s", path);
    char text[PC_PATH_MAX + 128];
    int n = snprintf(text, sizeof text, "yarrow: page record %s %s\n", host, what);
    if (n > 0)
        pc_tell_sysop(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1, "Cooldwn",
                      "Cooldown file not usable");
}

const char* open_reason(int error) {
    switch (error) {
        case PC_ELINK:
            return "is a link, which the door does not follow";
        case PC_EACCES:
            return "cannot be written (permission denied)";
        case PC_ENOENT:
            return "cannot be made (no such directory)";
        case PC_ENOSPC:
            return "cannot be made (disk full)";
        default:
            return "cannot be opened";
    }
}

// The file open for update, made when missing (never emptied), never
// through a link; null after its line where the sysop sees it.
PcFile* open_record_file(const char* path) {
    PcFile* f = pc_fopen_own(path);
    if (!f) {
        char what[128];
        snprintf(what, sizeof what, "%s: the page goes on without the cooldown",
                 open_reason(pc_errno()));
        say_error(path, what);
    }
    return f;
}

bool lock_whole(PcFile* f) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (pc_lock(f, 0, kWholeFile) == 0) return true;
        pc_delay(100);
    }
    return false;
}

bool write_at(PcFile* f, long offset, const uint8_t* data, size_t size) {
    return pc_fseek(f, offset, SEEK_SET) == 0 && pc_fwrite(data, 1, size, f) == size &&
           pc_fflush(f) == 0;
}

// Clears every slot of a damaged file (rounding a cut record up) and
// writes the page as its first record.
bool start_again(PcFile* f, long length, const uint8_t* mine) {
    static const uint8_t kFree[kRecord] = {};
    long slots = (length + long(kRecord) - 1) / long(kRecord);
    if (!write_at(f, 0, mine, kRecord)) return false;
    for (long i = 1; i < slots; ++i)
        if (!write_at(f, i * long(kRecord), kFree, kRecord)) return false;
    return true;
}

// Under the file's lock: the seconds the caller must still wait (the file
// unchanged), or 0 with this page written as the caller's last.
long look_and_note(PcFile* f, const char* path, const char* caller, int64_t now, long limit_s) {
    long length = pc_filelength(f);
    bool damaged = length < 0 || length % long(kRecord) != 0 || pc_fseek(f, 0, SEEK_SET) != 0;
    long count = damaged ? 0 : length / long(kRecord);
    long slot = -1;
    uint8_t r[kRecord];
    for (long i = 0; i < count && !damaged; ++i) {
        if (pc_fread(r, kRecord, 1, f) != 1) {
            damaged = true;
            break;
        }
        if (is_free(r)) {
            if (slot < 0) slot = i;
            continue;
        }
        if (!is_valid(r)) {
            damaged = true;
            break;
        }
        if (strcmp(reinterpret_cast<const char*>(r + kNameAt), caller) != 0) continue;
        int64_t since = now - record_time(r);
        // A page in the future is a clock that was set back: it has passed.
        if (since >= 0 && since < limit_s) return long(limit_s - since);
        slot = i;
        break;
    }
    uint8_t mine[kRecord];
    make_record(mine, now, caller);
    bool written;
    if (damaged) {
        // Taken as empty: this page is the first.
        say_error(path, "was damaged and starts again empty");
        written = start_again(f, length < 0 ? 0 : length, mine);
    } else {
        written = write_at(f, (slot < 0 ? count : slot) * long(kRecord), mine, kRecord);
    }
    if (!written) say_error(path, "not written: this page is not noted");
    return 0;
}

}  // namespace

long page_cooldown_left() {
    int minutes = pc_page_cooldown_minutes();
    if (minutes <= 0) return 0;
    char path[BBS_PATH_SIZE];
    if (!bbs_make_path(path, sizeof path, PageState.bbs_main_dir, kName)) return 0;
    PcFile* f = open_record_file(path);
    if (!f) return 0;
    long left = 0;
    if (lock_whole(f)) {
        left = look_and_note(f, path, DoorSession.user_name, pc_time(), long(minutes) * 60);
        pc_unlock(f, 0, kWholeFile);
    } else {
        say_error(path, "stayed locked by another node: the page goes on");
    }
    pc_fclose(f);
    return left;
}

void page_cooldown() {
    long left = page_cooldown_left();
    if (left <= 0) return;
    PcTime t;
    pc_gettime(&t);
    // The minute at which the wait is over, rounded up.
    long at = (long(t.hour) * 3600 + t.minute * 60 + t.second + left + 59) / 60 % (24 * 60);
    door_printf("\nYou paged %s a short while ago; you may page again at %02ld:%02ld.\n",
                DoorSession.sysop_name, at / 60, at % 60);
    door_page_not_paged(DOOR_WHY_COOLDOWN);
    page_enter_dir(PageState.node_dir_cmd);
    pc_exit(0);
}

bool page_cooldown_file_check(const char* bbs_main_dir, char* why, size_t size) {
    char path[BBS_PATH_SIZE];
    if (!bbs_make_path(path, sizeof path, bbs_main_dir, kName)) {
        snprintf(why, size, "the name is too long");
        return false;
    }
    PcFile* f = pc_fopen_own(path);
    if (!f) {
        snprintf(why, size, "%s", open_reason(pc_errno()));
        return false;
    }
    bool locked = pc_lock(f, 0, kWholeFile) == 0;
    if (locked) pc_unlock(f, 0, kWholeFile);
    pc_fclose(f);
    if (!locked) snprintf(why, size, "is locked by another node");
    return locked;
}
