// The page history's options, and the door's side: each event is written by
// a process of its own, so the door goes on at once and holds nothing open.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/sysop/history.h"
#include "platform/sysop/notify.h"
#include "platform/sysop/notify_sink.h"
#include "platform/sysop/sysop_line.h"

namespace {

// The contact the door is in: its key and moment, chosen by its first event.
std::string g_contact;
time_t g_started = 0;

// An event kept until the door next sleeps, with its own copies of the texts.
struct Pending {
    HistorySettings settings;
    PcPageEvent event;
    std::string caller, reason, bbs;
    std::string contact;
    time_t started, now;
    bool stderr_free;
};
std::vector<Pending> g_pending;

std::string new_key(int node) {
    unsigned char bytes[8] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        uint64_t mix = uint64_t(getpid()) << 32 ^ uint64_t(time(nullptr));
        memcpy(bytes, &mix, sizeof bytes);
    }
    char key[40];
    int n = snprintf(key, sizeof key, "%d-", node);
    for (unsigned char b : bytes) n += snprintf(key + n, sizeof key - size_t(n), "%02x", b);
    return key;
}

// What the row would have said, so that nothing of it is lost.
std::string described(const PcPageEvent& e) {
    std::string out = "node " + std::to_string(e.node) + ", " + (e.caller ? e.caller : "");
    if (e.outcome == PC_PAGE_STARTED) return out + ", page started";
    if (e.outcome == PC_PAGE_CHAT_OVER)
        return out + ", chat of " + std::to_string(e.seconds) + " s";
    if (e.outcome == PC_PAGE_NOT_PAGED) return out + ", not paged";
    return out + ", page ended (" + (e.outcome == PC_PAGE_CHAT ? "chat" : "no chat") + ")";
}

}  // namespace

bool history_set_file(HistorySettings* settings, const std::string& value, std::string* error) {
    if (value.empty()) {
        *error = "--page-history takes a file name";
        return false;
    }
    std::string file = value;
    if (file[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) {
            *error = std::string("--page-history: the current directory: ") + strerror(errno);
            return false;
        }
        file = std::string(cwd) + (strcmp(cwd, "/") == 0 ? "" : "/") + file;
    }
    settings->file = file;
    return true;
}

bool history_set_keep(HistorySettings* settings, const std::string& value, std::string* error) {
    bool digits = !value.empty() && value.size() <= 5 &&
                  value.find_first_not_of("0123456789") == std::string::npos;
    int days = digits ? std::stoi(value) : 0;
    if (days < 1 || days > 36500) {
        *error = "--page-history-keep takes a number of days from 1 to 36500";
        return false;
    }
    settings->keep_days = days;
    return true;
}

void history_send(const HistorySettings& settings, const PcPageEvent& event, bool stderr_free) {
    if (settings.file.empty()) return;
    time_t now = time(nullptr);
    if (event.outcome == PC_PAGE_STARTED || event.outcome == PC_PAGE_NOT_PAGED ||
        g_contact.empty()) {
        g_contact = new_key(event.node);
        g_started = now;
    }
    // The caller's texts are the PC's bytes: the file holds them in UTF-8, as
    // sqlite3 and the consoles show text.
    g_pending.push_back({settings, event, cp437_to_utf8(event.caller ? event.caller : ""),
                         cp437_to_utf8(event.reason ? event.reason : ""),
                         event.bbs ? event.bbs : "", g_contact, g_started, now, stderr_free});
}

void history_flush() {
    if (g_pending.empty()) return;
    std::vector<Pending> events;
    events.swap(g_pending);
    bool stderr_free = events.back().stderr_free;
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator takes no locks over a fork: a child forked
    // while the sound thread allocates may wait for ever on a lock nobody
    // gives back. Sanitized builds write the rows in the door's own process.
    constexpr bool in_a_child = false;
#else
    constexpr bool in_a_child = true;
#endif
    if (in_a_child) {
        int pid = notify_fork(stderr_free);
        if (pid != 0) {
            notify_keep_child(pid, "yarrow: page history: ", stderr_free);
            return;
        }
    }
    // In the order the door raised them: a page's end completes its start.
    for (Pending& p : events) {
        PcPageEvent e = p.event;
        e.caller = p.caller.c_str();
        e.reason = p.reason.c_str();
        e.bbs = p.bbs.c_str();
        std::string problem;
        const std::string& file = p.settings.file;
        bool written =
            history_record(file, p.contact, p.started, e, p.now, p.settings.keep_days, &problem);
        std::string line;
        if (!written)
            line =
                "yarrow: page history " + file + " not written (" + problem + "): " + described(e);
        else if (!problem.empty())
            line = "yarrow: page history " + file + " " + problem + "; a new one is started";
        if (line.empty()) continue;
        if (in_a_child)
            notify_report(line.c_str());
        else
            sysop_line_write(line.data(), line.size(), stderr_free);
    }
    if (in_a_child) _exit(0);
}
