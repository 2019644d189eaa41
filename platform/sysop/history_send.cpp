// The page history's options, and the door's side: each event is written by
// a process of its own, so the door goes on at once and holds nothing open.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/base/cp437.h"
#include "platform/sysop/history.h"
#include "platform/sysop/notify.h"
#include "platform/sysop/notify_sink.h"

namespace {

// The contact the door is in: its key and moment, chosen by its first event.
std::string g_contact;
time_t g_started = 0;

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
    int pid = notify_fork(stderr_free);
    if (pid != 0) {
        notify_keep_child(pid, "yarrow: page history: ", stderr_free);
        return;
    }
    // The caller's texts are the PC's bytes: the file holds them in UTF-8, as
    // sqlite3 and the consoles show text.
    std::string caller = cp437_to_utf8(event.caller ? event.caller : "");
    std::string reason = cp437_to_utf8(event.reason ? event.reason : "");
    PcPageEvent e = event;
    e.caller = caller.c_str();
    e.reason = reason.c_str();
    std::string problem;
    bool written =
        history_record(settings.file, g_contact, g_started, e, now, settings.keep_days, &problem);
    if (!written)
        notify_report(("yarrow: page history " + settings.file + " not written (" + problem +
                       "): " + described(e))
                          .c_str());
    else if (!problem.empty())
        notify_report(
            ("yarrow: page history " + settings.file + " " + problem + "; a new one is started")
                .c_str());
    _exit(0);
}
