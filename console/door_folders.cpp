/*
 * Keeps the list of socket folders a console looks in and decides which sockets to connect to
 * next. After door_folders_start the caller waits on the inotify descriptor and on the time from
 * door_folders_next_us, drains events with door_folders_read_changes, takes sockets from
 * door_folders_due, and reports back through door_folders_failed or door_folders_answered. The
 * state they share is DoorFolders: changes and requests set changed, door_folders_due moves it
 * into fresh, and door_folders_failed reads fresh to choose the first delay.
 */
#include "console/door_folders.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/sysop/attach_place.h"

namespace {

// IN_ATTRIB counts too, because a new mode or owner can make a refused default folder acceptable.
// IN_ONLYDIR makes the watch fail on a path that is no directory, so that folder stays among those
// to be tried again.
constexpr uint32_t kEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB |
                             IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// '=', ':' and '/' are left out, so a name cannot be confused with the separators of NAME=DIR and
// NAME:NODE.
bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!name_char(c)) return false;
    return true;
}

// At most five digits and no sign, so the atoi in door_target_parse cannot overflow.
bool is_number(const std::string& s) {
    return !s.empty() && s.size() < 6 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Why a default folder is not looked in ("" when it is): it must be this
// user's own and closed to others' writing.
std::string untrusted_why(const DoorFolder& f) {
    if (!f.is_default) return "";
    struct stat st;
    if (lstat(f.dir.c_str(), &st) != 0) return "";  // nothing there yet
    std::string why;
    mode_t mode = 0;
    if (attach_own_dir(f.dir, &why, &mode)) {
        // The mask is the write bits of group and others: 0755 passes, 0775 leaves 020 and is
        // refused.
        if ((mode & 022) == 0) return "";
        why = f.dir + " is open to other users' writing";
    }
    return why;
}

// A default folder is looked in only while it is this user's own and
// closed to others' writing; what is wrong is said once.
bool trusted(const DoorFolder& f) {
    static std::set<std::string> told;
    if (!f.is_default) return true;
    struct stat st;
    // untrusted_why also gives "" for a missing folder, so without this test one would count as
    // trusted.
    if (lstat(f.dir.c_str(), &st) != 0) return false;  // nothing there yet
    std::string why = untrusted_why(f);
    if (why.empty()) return true;
    if (told.insert(f.dir).second)
        fprintf(stderr, "yarrow-console: not looked in: %s\n", why.c_str());
    return false;
}

int64_t backoff_us(int failures) {
    int64_t us = DOOR_RETRY_FIRST_US;
    // One failure gives 1 s, two 2 s, three 4 s; the seventh reaches 64 s and is cut to 60.
    // Stopping at the limit keeps a large count from overflowing.
    for (int i = 1; i < failures && us < DOOR_RETRY_LAST_US; ++i) us *= 2;
    return std::min(us, DOOR_RETRY_LAST_US);
}

// Watches every folder that has none yet; true when all have one.
bool add_watches(DoorFolders* d) {
    bool all = true;
    for (DoorFolder& f : d->folders) {
        if (f.watch >= 0) continue;
        if (d->inotify_fd >= 0) f.watch = inotify_add_watch(d->inotify_fd, f.dir.c_str(), kEvents);
        if (f.watch < 0) all = false;
    }
    return all;
}

}  // namespace

bool door_folder_parse(const std::string& value, DoorFolder* folder, std::string* error) {
    *folder = DoorFolder{};
    size_t eq = value.find('=');
    // A value that begins with '/' is a folder even with '=' in it: "/srv/a=b" is not split,
    // "bbs-b=/run/x" is, at its first '='.
    if (!value.empty() && value[0] != '/' && eq != std::string::npos) {
        folder->host = value.substr(0, eq);
        folder->dir = value.substr(eq + 1);
        if (!valid_name(folder->host)) {
            *error = "--attach: a host's name is letters, digits, '.', '-' and '_': " + value;
            return false;
        }
    } else {
        folder->dir = value;
    }
    if (folder->dir.empty() || folder->dir[0] != '/') {
        *error = "--attach takes DIR or NAME=DIR, DIR an absolute folder name: " + value;
        return false;
    }
    while (folder->dir.size() > 1 && folder->dir.back() == '/') folder->dir.pop_back();
    return true;
}

bool door_folders_check(const std::vector<DoorFolder>& folders, std::string* error) {
    std::set<std::string> names;
    int unnamed = 0;
    for (const DoorFolder& f : folders) {
        if (f.host.empty()) {
            if (!f.is_default) ++unnamed;
            continue;
        }
        if (!names.insert(f.host).second) {
            *error = "--attach names " + f.host + " twice";
            return false;
        }
    }
    // Default folders are not counted in unnamed, so "/a" may stand beside one, but "/a" with
    // "b=/c" is refused.
    if (unnamed > 1 || (unnamed == 1 && !names.empty())) {
        *error = "--attach: with more than one folder, each needs a name (--attach=NAME=DIR)";
        return false;
    }
    return true;
}

std::string door_label(const std::string& host, int node) {
    return (host.empty() ? "" : host + " ") + "node " + std::to_string(node);
}

std::string door_label_on(const std::string& host, int node) {
    return "node " + std::to_string(node) + (host.empty() ? "" : " on " + host);
}

bool door_target_parse(const std::string& text, std::string* host, int* node) {
    size_t colon = text.rfind(':');
    std::string name = colon == std::string::npos ? "" : text.substr(0, colon);
    std::string number = colon == std::string::npos ? text : text.substr(colon + 1);
    // With a colon the name must be valid, so ":2" is refused; host and node are then left
    // untouched.
    if (!is_number(number) || (colon != std::string::npos && !valid_name(name))) return false;
    *host = name;
    *node = atoi(number.c_str());
    return true;
}

std::string door_folders_taken(const std::vector<DoorFolder>& folders) {
    std::string text;
    for (const DoorFolder& f : folders) {
        std::string why = untrusted_why(f);
        if (!why.empty()) text += why + "\n";
    }
    return text;
}

std::string door_folder_names(const std::vector<DoorFolder>& folders) {
    std::string text;
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) text += i + 1 == folders.size() ? " and " : ", ";
        text += folders[i].host.empty() ? folders[i].dir
                                        : folders[i].host + " (" + folders[i].dir + ")";
    }
    return text;
}

bool door_folders_start(DoorFolders* d, std::string* error) {
    // Non-blocking, so that the read loop in door_folders_read_changes ends once the queue is
    // empty.
    d->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (d->inotify_fd < 0) {
        *error = std::string("cannot watch the doors' folders: ") + strerror(errno);
        return false;
    }
    // A folder that is missing is no error here: rewatch_us starts at 0, so the first
    // door_folders_due tries it again.
    add_watches(d);
    d->changed = true;
    return true;
}

void door_folders_stop(DoorFolders* d) {
    if (d->inotify_fd >= 0) close(d->inotify_fd);
    d->inotify_fd = -1;
    for (DoorFolder& f : d->folders) f.watch = -1;
}

int door_folders_fd(const DoorFolders& d) {
    return d.inotify_fd;
}

void door_folders_read_changes(DoorFolders* d) {
    // Events are read in place, hence the alignment. One event with a 255 byte name takes 272
    // bytes, so at least one fits.
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = read(d->inotify_fd, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
            // A folder removed or moved away: watched again once it is back.
            if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                for (DoorFolder& f : d->folders)
                    if (f.watch == e->wd) {
                        // After IN_IGNORED the kernel has already dropped the watch. A moved
                        // folder would keep its watch under the new name, so that one is removed
                        // here.
                        if (!(e->mask & IN_IGNORED)) inotify_rm_watch(d->inotify_fd, f.watch);
                        f.watch = -1;
                        d->rewatch_us = 0;
                        d->rewatch_failures = 0;
                    }
            p += sizeof(inotify_event) + e->len;
        }
    }
    door_folders_ask(d);
}

void door_folders_ask(DoorFolders* d) {
    d->changed = true;
    // The failure counts go with the times, so the backoff starts over.
    d->retries.clear();
}

std::vector<DoorSocket> door_folders_all(DoorFolders* d) {
    std::vector<DoorSocket> found;
    for (const DoorFolder& f : d->folders)
        if (trusted(f))
            for (auto& [node, path] : attach_list_sockets(f.dir))
                found.push_back({f.host, node, path});
    std::stable_sort(found.begin(), found.end(), [](const DoorSocket& a, const DoorSocket& b) {
        return a.host != b.host ? a.host < b.host : a.node < b.node;
    });
    return found;
}

std::vector<DoorSocket> door_folders_due(DoorFolders* d, const std::vector<std::string>& live,
                                         int64_t now_us) {
    // Watches are set before the folders are listed, so a socket made in between is in the list or
    // brings an event.
    if (d->rewatch_us <= now_us && !add_watches(d)) {
        d->rewatch_us = now_us + backoff_us(++d->rewatch_failures);
        d->changed = true;  // a folder that appears is looked into at once
    }
    d->fresh = d->changed;
    d->changed = false;
    std::vector<DoorSocket> due;
    std::map<std::string, DoorRetry> kept;
    for (DoorSocket& s : door_folders_all(d)) {
        auto r = d->retries.find(s.path);
        if (r != d->retries.end()) kept.insert(*r);  // sockets that are gone are forgotten
        if (std::find(live.begin(), live.end(), s.path) != live.end()) continue;
        if (r != d->retries.end() && r->second.next_us > now_us) continue;
        due.push_back(s);
    }
    // Swapped after the loop, since r points into the old map while it runs.
    d->retries.swap(kept);
    return due;
}

void door_folders_failed(DoorFolders* d, const std::string& path, int64_t now_us) {
    DoorRetry& r = d->retries[path];
    // After a change the delays run 20 ms, 1 s, 2 s; without one they start at 1 s. The -1 marks
    // the short wait as used.
    if (d->fresh && r.failures == 0) {
        r.next_us = now_us + DOOR_RETRY_SOON_US;
        r.failures = -1;  // once; the next failure starts the backoff
        return;
    }
    if (r.failures < 0) r.failures = 0;
    r.next_us = now_us + backoff_us(++r.failures);
}

void door_folders_answered(DoorFolders* d, const std::string& path) {
    d->retries.erase(path);
}

int64_t door_folders_next_us(const DoorFolders& d) {
    int64_t next = -1;
    // A rewatch_us of 0 lies in the past and means at once. An earlier retry replaces it below.
    for (const DoorFolder& f : d.folders)
        if (f.watch < 0) next = d.rewatch_us;
    for (auto& [path, r] : d.retries)
        if (next < 0 || r.next_us < next) next = r.next_us;
    return next;
}
