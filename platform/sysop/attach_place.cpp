#include "platform/sysop/attach_place.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>

namespace {

// The longest name a door gives its socket in the folder (nodeN-PID.sock),
// with the slash before it; the whole path and its zero must fit sun_path.
constexpr size_t kLongestSocketName = sizeof "/node999999-4194304.sock" - 1;
constexpr size_t kLongestDir = sizeof(sockaddr_un::sun_path) - 1 - kLongestSocketName;

std::string temporary_dir(const char* tmpdir, uid_t uid) {
    return std::string(tmpdir && tmpdir[0] == '/' ? tmpdir : "/tmp") + "/yarrow-" +
           std::to_string(uid);
}

std::string home_dir(const std::string& home) {
    return home + "/.cache/yarrow/run";
}

// $HOME, else the home the user database gives.
std::string user_home() {
    const char* home = getenv("HOME");
    if (home && home[0] == '/') return home;
    passwd* pw = getpwuid(geteuid());
    return pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

// This process's environment; the home's name is kept in *home.
AttachPlaceEnv current_env(std::string* home) {
    *home = user_home();
    return {getenv("XDG_RUNTIME_DIR"), home->empty() ? nullptr : home->c_str(), getenv("TMPDIR"),
            geteuid()};
}

// Why the folder (when it is there) is not one only this user can have
// made, or "": a folder of the user's own that nobody else can write in.
std::string not_private(const std::string& dir, uid_t uid, bool follow) {
    struct stat st;
    if ((follow ? stat(dir.c_str(), &st) : lstat(dir.c_str(), &st)) != 0)
        return errno == ENOENT ? "" : dir + ": " + strerror(errno);
    if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
    if (st.st_uid != uid) return dir + " belongs to another user";
    if (st.st_mode & S_IWOTH) return dir + " can be written by other users";
    return "";
}

}  // namespace

std::string attach_choose_dir(const AttachPlaceEnv& env, std::string* note) {
    if (note) note->clear();
    if (env.runtime_dir && env.runtime_dir[0] == '/')
        return std::string(env.runtime_dir) + "/yarrow";
    std::string fallback = temporary_dir(env.tmpdir, env.uid);
    // A service user's home is often not there at all (/nonexistent): the
    // temporary folder is then the place, as it always was.
    struct stat st;
    if (!env.home || env.home[0] != '/' || (stat(env.home, &st) != 0 && errno == ENOENT))
        return fallback;
    std::string home = env.home, dir = home_dir(home);
    std::string why = not_private(home, env.uid, true);
    if (why.empty()) why = not_private(home + "/.cache", env.uid, true);
    if (why.empty()) why = not_private(home + "/.cache/yarrow", env.uid, false);
    if (why.empty() && dir.size() > kLongestDir)
        why = dir + " is too long a name for a socket's folder (" + std::to_string(dir.size()) +
              " bytes, at most " + std::to_string(kLongestDir) + ")";
    if (why.empty()) return dir;
    if (note) *note = "console folder: " + why + "; the console socket goes in " + fallback;
    return fallback;
}

std::string attach_default_dir(std::string* note) {
    std::string home;
    return attach_choose_dir(current_env(&home), note);
}

std::vector<std::string> attach_default_dirs() {
    std::string home;
    AttachPlaceEnv env = current_env(&home);
    AttachPlaceEnv service = env;
    service.runtime_dir = nullptr;
    std::vector<std::string> dirs = {
        attach_choose_dir(env, nullptr), attach_choose_dir(service, nullptr),
        temporary_dir(env.tmpdir, env.uid), temporary_dir("/tmp", env.uid)};
    std::vector<std::string> once;
    for (auto& d : dirs)
        if (std::find(once.begin(), once.end(), d) == once.end()) once.push_back(d);
    return once;
}

bool attach_own_dir(const std::string& dir, std::string* error, mode_t* mode) {
    // Never follow a link: in a shared temporary directory someone else
    // may have put one there first.
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        *error = "cannot use " + dir + ": " + strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = dir + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        // In a shared folder another user may make it first, to hide the
        // doors' sockets or show their own: the sysop is told who and how
        // to get round it.
        passwd* pw = getpwuid(st.st_uid);
        std::string owner = pw ? pw->pw_name : "user " + std::to_string(st.st_uid);
        *error = dir + " belongs to " + owner +
                 " (not you): someone else made it; give the doors and yarrow-console "
                 "--attach=DIR with a folder of this user's own (such as "
                 "$XDG_RUNTIME_DIR/yarrow, or the unit's RuntimeDirectory=), or have it removed";
        return false;
    }
    if (mode) *mode = st.st_mode;
    return true;
}

std::string attach_made_in(const std::string& dir) {
    std::string home = user_home();
    if (!home.empty() && dir == home_dir(home)) return home;
    size_t slash = dir.rfind('/');
    return dir.substr(0, slash == 0 || slash == std::string::npos ? 1 : slash);
}

bool attach_prepare_dir(const std::string& dir, std::string* error) {
    // The folder below the home comes with the folders above it.
    std::string home = user_home();
    if (!home.empty() && dir == home_dir(home))
        for (const std::string& above : {home + "/.cache", home + "/.cache/yarrow"})
            if (mkdir(above.c_str(), 0700) != 0 && errno != EEXIST) {
                *error = "cannot make " + above + ": " + strerror(errno);
                return false;
            }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make " + dir + ": " + strerror(errno);
        return false;
    }
    mode_t mode;
    if (!attach_own_dir(dir, error, &mode)) return false;
    if ((mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
        *error = "cannot close " + dir + " to other users: " + strerror(errno);
        return false;
    }
    return true;
}

std::string attach_socket_path(const std::string& dir, int node) {
    return dir + "/node" + std::to_string(node) + ".sock";
}

int attach_node_of_name(const char* name) {
    if (strncmp(name, "node", 4) != 0) return -1;
    const char* p = name + 4;
    if (*p < '0' || *p > '9') return -1;
    // The bound keeps node from overflowing: at most six significant digits are taken, and a
    // seventh is left over and fails the suffix comparison. "node12-345.sock" gives 12,
    // "node.sock" gives -1.
    int node = 0;
    while (*p >= '0' && *p <= '9' && node < 100000) node = node * 10 + (*p++ - '0');
    if (*p == '-') {
        // The digits after the dash are checked but not kept, so their length does not matter.
        ++p;
        if (*p < '0' || *p > '9') return -1;
        while (*p >= '0' && *p <= '9') ++p;
    }
    return strcmp(p, ".sock") == 0 ? node : -1;
}

bool attach_peer_allowed(uid_t peer_uid, uid_t door_uid) {
    return peer_uid == door_uid || peer_uid == 0;
}

std::vector<std::pair<int, std::string>> attach_list_sockets(const std::string& dir) {
    // Tuples sort by node, then false before true, then name. Plain name order would put node10
    // before node2, and node2-77.sock before node2.sock, since '-' sorts before '.'.
    std::vector<std::tuple<int, bool, std::string>> found;
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened gives an empty list, not an error.
    if (d) {
        while (dirent* e = readdir(d)) {
            int node = attach_node_of_name(e->d_name);
            if (node >= 0) found.emplace_back(node, strchr(e->d_name, '-') != nullptr, e->d_name);
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::pair<int, std::string>> sockets;
    for (auto& [node, second, name] : found) sockets.push_back({node, dir + "/" + name});
    return sockets;
}

AttachProbe attach_probe(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return ATTACH_PROBE_OTHER;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path that just fills sun_path is refused too, as the copy needs room for its NUL.
    if (path.size() >= sizeof addr.sun_path) return ATTACH_PROBE_OTHER;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Non-blocking, so a full backlog answers EAGAIN at once instead of holding up the probe.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return ATTACH_PROBE_OTHER;
    int r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    // Saved first because close() may change errno.
    int err = errno;
    close(fd);
    // A full backlog is a door that is busy, not a dead one.
    if (r == 0 || err == EAGAIN) return ATTACH_PROBE_LIVE;
    // Only a refused connection counts as stale; other errors, such as missing permission, say
    // nothing about a listener.
    return err == ECONNREFUSED ? ATTACH_PROBE_STALE : ATTACH_PROBE_OTHER;
}

int attach_connect(const std::string& path, std::string* error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        *error = path + ": name too long";
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Unlike the probe's, this socket blocks, so connect may wait while the backlog is full. The
    // caller owns the descriptor returned and must close it.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = path + ": " + strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}
