#include "console/console_presence.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bbsdata/bbs.h"
#include "bbsdata/bbs_presence.h"
#include "platform/pc.h"

namespace {

// A console waits a few seconds for a node that holds NODE.DAT, not the
// door's minute: the sysop is told and the watcher goes on.
constexpr int kWaitAttempts = 5;

std::string g_message;  // the library's first message of one operation

void keep_message(const char* format, ...) {
    if (!g_message.empty()) return;
    char text[640];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_message = text;
}

// The library's calls of one operation, with the node directory current and
// its failures kept instead of ending the program; the directory before
// comes back after.
template <typename Operation>
bool in_node_dir(const std::string& node_dir, std::string* error, Operation operation) {
    char start[PC_PATH_MAX], node[PC_PATH_MAX];
    if (!pc_map_path(".", start, sizeof start) ||
        !pc_map_path(node_dir.c_str(), node, sizeof node) || pc_chdir(node) != 0) {
        *error = node_dir + ": no such directory";
        return false;
    }
    BbsErrorHandler handler = bbs_error_handler;
    int attempts = bbs_wait_attempts;
    bbs_error_handler = keep_message;
    bbs_wait_attempts = kWaitAttempts;
    g_message.clear();
    bbs_detect_share();  // the region locks are taken only with sharing loaded
    operation();
    bbs_error_handler = handler;
    bbs_wait_attempts = attempts;
    pc_chdir(start);
    if (g_message.empty()) return true;
    *error = node_dir + ": " + g_message;
    return false;
}

// A file of the node directory as the host names it.
std::string host_path(const std::string& node_dir, const char* name) {
    char path[PC_PATH_MAX];
    if (!pc_map_path((node_dir + "/" + name).c_str(), path, sizeof path)) return node_dir;
    return path;
}

std::string user_name(uid_t uid) {
    struct passwd* pw = getpwuid(uid);
    return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

// A NODE.DAT that is a link may point anywhere: it is followed only when the
// node directory's owner made it and owns what it names.
bool link_allowed(const std::string& node_dir, std::string* error) {
    std::string file = host_path(node_dir, "NODE.DAT");
    struct stat link, dir, target;
    if (lstat(file.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return true;
    std::string parent = file.substr(0, file.rfind('/') + 1);
    if (stat(parent.c_str(), &dir) != 0) return true;  // the library says why
    bool target_ok = stat(file.c_str(), &target) != 0 || target.st_uid == dir.st_uid;
    if (link.st_uid == dir.st_uid && target_ok) return true;
    uid_t stranger = link.st_uid != dir.st_uid ? link.st_uid : target.st_uid;
    *error = node_dir + ": NODE.DAT is a symbolic link " +
             (link.st_uid != dir.st_uid ? std::string("made by ") : "to a file of ") +
             user_name(stranger) + ", not by " + user_name(dir.st_uid) +
             " who owns the node directory: not written (replace the link with the file)";
    return false;
}

// The presence file's line: the earlier value and the watcher's process id.
bool write_presence_line(int fd, int16_t earlier) {
    char line[48];
    int n = snprintf(line, sizeof line, "%d %ld\n", earlier, long(getpid()));
    return ftruncate(fd, 0) == 0 && pwrite(fd, line, size_t(n), 0) == n;
}

bool read_presence_line(int fd, int16_t* earlier, long* pid) {
    char text[64];
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return false;
    text[n] = '\0';
    return bbs_presence_parse(text, earlier, pid);
}

// Opens the node's presence file without following a link, making it when
// there is none; *made says which. -1 with *error.
int open_presence_file(const std::string& node_dir, bool* made, std::string* error) {
    std::string path = host_path(node_dir, BBS_PRESENCE_FILE);
    *made = false;
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        *made = fd >= 0;
    }
    if (fd < 0)
        *error = node_dir + ": " + BBS_PRESENCE_FILE + ": " +
                 (errno == ELOOP ? "a symbolic link, not written" : strerror(errno));
    return fd;
}

bool lock_presence_file(int fd) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

void say(const std::string& line) {
    fprintf(stderr, "yarrow-console: %s\n", line.c_str());
}

}  // namespace

bool presence_parse(const std::string& name, int16_t* value) {
    if (name == "available")
        *value = PRESENCE_AVAILABLE;
    else if (name == "away")
        *value = PRESENCE_AWAY;
    else if (name == "silent")
        *value = PRESENCE_SILENT;
    else
        return false;
    return true;
}

std::string presence_describe(int16_t value) {
    if (value == PRESENCE_AVAILABLE) return "available";
    if (value == PRESENCE_SILENT) return "silent";
    if (value == PRESENCE_AWAY) return "away";
    return "away (" + std::to_string(value) + ")";
}

bool presence_read(const std::string& node_dir, int16_t* value, std::string* error) {
    bool ok = in_node_dir(node_dir, error, [] { bbs_read_node(); });
    if (ok) *value = bbs_node.sysop_available;
    return ok;
}

bool presence_write(const std::string& node_dir, int16_t value, int16_t* before,
                    std::string* error) {
    if (!link_allowed(node_dir, error)) return false;
    // Read just before the write, so that what another node wrote to the
    // record's other bytes is carried on; a record that was not read whole
    // is never written.
    int16_t old = 0;
    bool ok = in_node_dir(node_dir, error, [&] {
        bbs_read_node();
        if (!g_message.empty()) return;
        old = bbs_node.sysop_available;
        bbs_node.sysop_available = value;
        if (old != value) bbs_write_node();
    });
    if (ok && before) *before = old;
    return ok;
}

bool presence_left_by_watcher(const std::string& node_dir, bool* held, int16_t* earlier) {
    std::string path = host_path(node_dir, BBS_PRESENCE_FILE);
    BbsPresence p = bbs_presence_check(path.c_str(), earlier);
    *held = p == BBS_PRESENCE_HELD;
    return p != BBS_PRESENCE_NONE;
}

bool presence_command_node(const std::string& node_dir, const int16_t* state) {
    std::string error;
    int16_t before = 0, now = 0, earlier = 0;
    bool held = false;
    bool left = presence_left_by_watcher(node_dir, &held, &earlier);
    bool ok = !state || presence_write(node_dir, *state, &before, &error);
    ok = ok && presence_read(node_dir, &now, &error);
    if (!ok) {
        say(error);
        return false;
    }
    if (state) {
        // The sysop's own word replaces what a gone watcher left.
        if (left && !held) unlink(host_path(node_dir, BBS_PRESENCE_FILE).c_str());
        printf("%s: %s -> %s\n", node_dir.c_str(), presence_describe(before).c_str(),
               presence_describe(now).c_str());
    } else if (left && !held && now == PRESENCE_AVAILABLE) {
        printf("%s: available, left by a watcher that is gone: the door takes it as %s\n",
               node_dir.c_str(), presence_describe(earlier).c_str());
    } else {
        printf("%s: %s%s\n", node_dir.c_str(), presence_describe(now).c_str(),
               left && held ? " (while a watcher runs)" : "");
    }
    return true;
}

namespace {

// A watcher that is gone left the node available: its earlier value comes
// back first, and the sysop is told.
void restore_left_presence(const std::string& node_dir, int fd) {
    int16_t earlier = PRESENCE_AWAY, now = 0;
    long pid = 0;
    if (!read_presence_line(fd, &earlier, &pid)) return;  // made, never filled
    std::string error;
    if (!presence_read(node_dir, &now, &error) || now != PRESENCE_AVAILABLE) return;
    if (presence_write(node_dir, earlier, nullptr, &error))
        say(node_dir + ": the watcher before (process " + std::to_string(pid) +
            ") ended without setting presence back: set back to " + presence_describe(earlier));
    else
        say("presence not restored: " + error);
}

void let_go(PresenceNode* n) {
    if (n->fd < 0) return;
    unlink(host_path(n->dir, BBS_PRESENCE_FILE).c_str());
    close(n->fd);
    n->fd = -1;
}

}  // namespace

void presence_begin(std::vector<PresenceNode>* nodes) {
    for (PresenceNode& n : *nodes) {
        std::string error;
        bool made = false;
        int16_t now = 0;
        n.set = false;
        if (!presence_read(n.dir, &now, &error)) {
            say("presence not set: " + error);
            continue;
        }
        n.fd = open_presence_file(n.dir, &made, &error);
        if (n.fd < 0) {
            say("presence not set: " + error);
            continue;
        }
        if (!lock_presence_file(n.fd)) {
            int16_t earlier = 0;
            long pid = 0;
            read_presence_line(n.fd, &earlier, &pid);
            say("presence not set: " + n.dir + ": another watcher (process " + std::to_string(pid) +
                ") holds it");
            close(n.fd);
            n.fd = -1;
            continue;
        }
        if (!made) restore_left_presence(n.dir, n.fd);
        // The earlier value is on disk before the word changes, so that a
        // watcher killed at any moment leaves what to put back.
        bool ok = presence_read(n.dir, &now, &error) && write_presence_line(n.fd, now) &&
                  presence_write(n.dir, PRESENCE_AVAILABLE, &n.before, &error);
        if (ok && n.before != now) ok = write_presence_line(n.fd, n.before);
        if (!ok) {
            say("presence not set: " + (error.empty() ? n.dir + ": " + strerror(errno) : error));
            let_go(&n);
            continue;
        }
        n.set = true;
        say(n.dir + ": available while this watcher runs (it was " + presence_describe(n.before) +
            ")");
    }
}

void presence_end(std::vector<PresenceNode>* nodes) {
    for (PresenceNode& n : *nodes) {
        if (!n.set) continue;
        n.set = false;
        std::string error;
        int16_t now = 0;
        bool ok = presence_read(n.dir, &now, &error);
        if (ok && now != PRESENCE_AVAILABLE) {
            say(n.dir + ": left as " + presence_describe(now) +
                " (set by somebody else while this watcher ran)");
        } else if (ok && presence_write(n.dir, n.before, nullptr, &error)) {
            say(n.dir + ": set back to " + presence_describe(n.before));
        } else {
            // The presence file stays: the door and the next watcher put the
            // earlier value back from it.
            say("presence not restored: " + error);
            close(n.fd);
            n.fd = -1;
            continue;
        }
        let_go(&n);
    }
}
