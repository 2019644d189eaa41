// Shared record file access: every node of the BBS has these files open at
// once, so files are opened deny-none and each transfer locks exactly the
// bytes it moves, waiting while another node holds them.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bbsdata/bbs.h"
#include "bbsdata/bbs_internal.h"

int16_t bbs_share_loaded = 0;
BbsErrorHandler bbs_error_handler = bbs_fatal;
int bbs_wait_attempts = BBS_WAIT_ATTEMPTS;
unsigned bbs_wait_pause_ms = BBS_WAIT_PAUSE_MS;
void (*bbs_wait_hook)() = nullptr;

namespace {

constexpr unsigned kHookStepMs = 250;

// The last region wait ran out: what fails now is another node's lock.
bool g_lock_ran_out = false;

int attempts() {
    return bbs_wait_attempts > 0 ? bbs_wait_attempts : 1;
}

// The pause after a refused attempt, with the hook run several times a
// second so that a caller who hangs up meanwhile is noticed.
void pause_between_attempts() {
    for (unsigned left = bbs_wait_pause_ms; left > 0;) {
        unsigned step = left < kHookStepMs ? left : kHookStepMs;
        pc_delay(step);
        left -= step;
        if (bbs_wait_hook) bbs_wait_hook();
    }
}

bool locking(long length) {
    return bbs_share_loaded && length != 0;
}

// Takes the region for one transfer; false when it stayed locked.
// Only another node's lock is waited for; any other refusal is final.
bool region_take(PcFile* f, long offset, long length) {
    g_lock_ran_out = false;
    if (!locking(length)) return true;
    for (int i = 0; i < attempts(); ++i) {
        if (pc_lock(f, offset, length) == 0) return true;
        if (pc_errno() != PC_ESHARE) return false;
        pause_between_attempts();
    }
    g_lock_ran_out = true;
    return false;
}

void region_give(PcFile* f, long offset, long length) {
    if (locking(length)) pc_unlock(f, offset, length);  // a failed unlock changes nothing
}

// The region of a record transfer at the stream's position; false when
// there is none to take.
bool record_region(PcFile* f, size_t size, size_t count, long* offset, long* length) {
    if (!f) return false;
    *offset = pc_ftell(f);
    *length = long(uint64_t(size) * count);
    return *offset >= 0;
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

// ------------------------------------------------------------ errors

void bbs_fatal(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    pc_console_vprintf(format, ap);
    va_end(ap);
    pc_exit(1);
}

// A transfer that failed because its region stayed locked is reported as
// that, whatever the caller's read or write message says.
void bbs_fail(const char* text, const char* name) {
    if (g_lock_ran_out) {
        g_lock_ran_out = false;
        char message[BBS_PATH_SIZE + 64];
        snprintf(message, sizeof message, "%s%s", text, name);
        const char* subject = strstr(message, ": ");
        bbs_error_handler("Locked by another node: %s", subject ? subject + 2 : message);
        return;
    }
    bbs_error_handler("%s%s", text, name);
}

void bbs_fail_open(const char* name, const char* path) {
    if (pc_errno() != PC_EACCES) {
        bbs_fail("Unable to open: ", name);
        return;
    }
    char host[512];
    if (!pc_map_path(path, host, sizeof host)) snprintf(host, sizeof host, "%s", path);
    bbs_error_handler("Unable to open: %s (permission denied: %s)", name, host);
}

// ------------------------------------------------------------ opening

void bbs_detect_share() {
    PcRegs r;
    r.ax = 0x1000;  // file-sharing installation check
    pc_int(0x2F, &r);
    bbs_share_loaded = (r.ax & 0xFF) == 0xFF ? 1 : 0;
}

PcFile* bbs_open_shared(const char* name, const char* mode, int share) {
    for (int i = 0; i < attempts(); ++i) {
        PcFile* f = pc_fsopen(name, mode, share);
        if (f) return f;
        // Only a file another node holds may come free; a lack of access,
        // a missing file or no free handle is final.
        if (pc_errno() != PC_ESHARE) return nullptr;
        pause_between_attempts();
    }
    return nullptr;
}

// ------------------------------------------------------------ records

namespace {

// Runs one transfer under a lock of its region; the failure value when the
// region stayed locked.
template <typename T, typename Transfer>
T locked(PcFile* f, long offset, long length, T failure, Transfer transfer) {
    if (!region_take(f, offset, length)) return failure;
    T result = transfer();
    region_give(f, offset, length);
    return result;
}

// The whole file as it is now: an empty one is never locked.
template <typename T, typename Transfer>
T whole_file_locked(PcFile* f, T failure, Transfer transfer) {
    long length = pc_filelength(f);
    return locked(f, 0, length > 0 ? length : 0, failure, transfer);
}

}  // namespace

size_t bbs_read_records(void* buffer, size_t size, size_t count, PcFile* f) {
    long offset, length;
    if (!record_region(f, size, count, &offset, &length)) return 0;
    return locked(f, offset, length, size_t(0), [&] { return pc_fread(buffer, size, count, f); });
}

size_t bbs_write_records(const void* buffer, size_t size, size_t count, PcFile* f) {
    long offset, length;
    if (!record_region(f, size, count, &offset, &length)) return 0;
    return locked(f, offset, length, size_t(0), [&] { return pc_fwrite(buffer, size, count, f); });
}

// ------------------------------------------------------------ whole-file

int bbs_getc_locked(PcFile* f) {
    return whole_file_locked(f, -1, [&] { return pc_fgetc(f); });
}

int bbs_putc_locked(int c, PcFile* f) {
    return whole_file_locked(f, -1, [&] { return pc_fputc(c, f); });
}

char* bbs_gets_locked(char* buffer, int size, PcFile* f) {
    return whole_file_locked(f, static_cast<char*>(nullptr),
                             [&] { return pc_fgets(buffer, size, f); });
}

int bbs_puts_locked(const char* text, PcFile* f) {
    return whole_file_locked(f, -1, [&] { return pc_fputs(text, f); });
}

char* bbs_read_zstring_locked(char* buffer, int max_length, PcFile* f) {
    buffer[0] = '\0';
    return whole_file_locked(f, buffer, [&] {
        int n = 0;
        while (n < max_length) {
            int c = pc_fgetc(f);
            // The end of the file ends the string as a zero byte would.
            if (c == EOF || c == 0) break;
            buffer[n++] = char(c);
        }
        buffer[n] = '\0';
        return buffer;
    });
}

// ------------------------------------------------------------ strings

char* bbs_make_path(char* out, size_t size, const char* dir, const char* name) {
    size_t d = strlen(dir);
    const char* sep = d > 0 && dir[d - 1] == '\\' ? "" : "\\";
    int n = snprintf(out, size, "%s%s%s", dir, sep, name);
    if (n < 0 || size_t(n) >= size) {
        if (size) out[0] = '\0';
        return nullptr;
    }
    return out;
}

bool bbs_build_path(char* out, const char* dir, const char* name) {
    int n = snprintf(out, BBS_PATH_SIZE, "%s\\%s", dir, name);
    if (n >= 0 && n < BBS_PATH_SIZE) return true;
    out[0] = '\0';
    bbs_error_handler("Path name too long: %s\\%s", dir, name);
    return false;
}

int bbs_fprintf(PcFile* f, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = pc_vfprintf(f, format, ap);
    va_end(ap);
    return n;
}

void bbs_strip_newline(char* s) {
    size_t n = strlen(s);
    if (n > 0 && s[n - 1] == '\n') s[n - 1] = '\0';
}

void bbs_trim_blanks(char* s) {
    size_t start = 0;
    while (s[start] == ' ') ++start;
    size_t n = strlen(s + start);
    memmove(s, s + start, n + 1);
    while (n > 0 && s[n - 1] == ' ') s[--n] = '\0';
}

char* bbs_capitalize_words(char* s) {
    for (size_t i = 0; s[i]; ++i)
        s[i] = i == 0 || s[i - 1] == ' ' ? ascii_upper(s[i]) : ascii_lower(s[i]);
    return s;
}
