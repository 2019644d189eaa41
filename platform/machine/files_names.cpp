// DOS names on the host: drives, name mapping ignoring case, wildcards,
// what keeps a file from being read.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/dos_files.h"
#include "platform/machine/files_internal.h"
#include "platform/pc.h"

std::string dos_drive_root(int drive) {
    const std::string& r = dos_table().config.drive_root[drive];
    std::string s = r.empty() ? "/" : r;
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s == "/") s.clear();
    return s;
}

bool dos_match_name(const std::string& dir, const std::string& name, std::string* out) {
    DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            *out = e->d_name;
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.empty() ? "/" : path.c_str(), &st) == 0;
}

// The system's reason as a phrase: "no such file or directory".
std::string host_reason(int e) {
    std::string r = strerror(e);
    if (!r.empty()) r[0] = char(tolower(static_cast<unsigned char>(r[0])));
    return r;
}

std::string file_kind_reason(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "a FIFO, not a regular file";
    if (S_ISSOCK(mode)) return "a socket, not a regular file";
    return "a device, not a regular file";
}

// Follows the components of path (separated by '/') from *out: "." stays,
// ".." goes up but never past floor, and a component that does not exist as
// spelt takes the spelling of an entry that matches it ignoring case.
void walk_components(const std::string& path, const std::string& floor, std::string* out) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string comp = path.substr(pos, next - pos);
        pos = next + 1;
        if (comp.empty() || comp == ".") continue;
        if (comp == "..") {
            if (out->size() <= floor.size()) continue;
            size_t cut = out->rfind('/');
            *out = cut == std::string::npos || cut < floor.size() ? floor : out->substr(0, cut);
            continue;
        }
        std::string candidate = *out + "/" + comp;
        if (!exists(candidate)) {
            std::string real;
            if (dos_match_name(*out, comp, &real)) candidate = *out + "/" + real;
        }
        *out = candidate;
    }
}

}  // namespace

bool pc_map_path(const char* name, char* host_path, size_t size) {
    std::string in(name ? name : "");
    // A name that starts with a slash is a host path (a BBS hands those out);
    // one that starts with a backslash is rooted in the current drive.
    bool host = !in.empty() && in[0] == '/';
    for (char& c : in)
        if (c == '\\') c = '/';
    std::string base;  // host directory the name starts from
    bool absolute = false;
    bool drive_relative = false;  // "C:NAME": from that drive's current directory
    if (host) {
        absolute = true;
    } else if (in.size() >= 2 && in[1] == ':' && isalpha(static_cast<unsigned char>(in[0]))) {
        int drive = toupper(static_cast<unsigned char>(in[0])) - 'A';
        in.erase(0, 2);
        base = dos_drive_root(drive);
        absolute = true;
        if (in.empty() || in[0] != '/') {
            // A drive-relative name: relative to the current directory when
            // that is on the drive, else to the drive's root.
            if (drive == pc_getdisk()) {
                absolute = false;
                drive_relative = true;
            } else {
                in = "/" + in;
            }
        }
    } else if (!in.empty() && in[0] == '/') {
        base = dos_drive_root(pc_getdisk());
        absolute = true;
    }
    std::string out;
    // ".." stops at the root of the name's drive, as on DOS; a host path
    // stops at the host's root.
    std::string floor;
    if (absolute) {
        out = base;
        floor = base;
    } else {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) return false;
        out = cwd;
        if (out == "/") out.clear();
        std::string root = dos_drive_root(pc_getdisk());
        if (out == root || out.compare(0, root.size() + 1, root + "/") == 0) {
            floor = root;
        } else if (drive_relative) {
            // The door is outside the drive (it started elsewhere): the
            // drive's current directory is still its root.
            out = base;
            floor = base;
        }
    }
    walk_components(in, floor, &out);
    if (out.empty()) out = '/';  // a char: "/" trips GCC 12's false -Wrestrict at -O3
    if (out.size() + 1 > size) return false;
    memcpy(host_path, out.c_str(), out.size() + 1);
    return true;
}

namespace {

// DOS wildcards, ignoring case: * takes any run, ? one character. Only the
// last * is ever gone back to, so a pattern of many stars (a directory line
// can hold any) costs at most its length times the name's.
bool wildcard_match(const char* pattern, const char* name) {
    const char* star = nullptr;  // the last * seen
    const char* resume = name;   // where that * stopped taking characters
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern &&
                   (*pattern == '?' || toupper(static_cast<unsigned char>(*pattern)) ==
                                           toupper(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

}  // namespace

int pc_find_files(const char* pattern, char (*names)[PC_NAME_SIZE], int max) {
    dos_table().link.service();
    std::string p = pattern ? pattern : "";
    size_t cut = p.find_last_of("\\/:");
    std::string dir = cut == std::string::npos ? "." : p.substr(0, cut + 1);
    std::string last = cut == std::string::npos ? p : p.substr(cut + 1);
    char host[4096];
    if (!pc_map_path(dir.c_str(), host, sizeof host)) return 0;
    DIR* d = opendir(host);
    if (!d) return 0;
    struct IgnoringCase {
        bool operator()(const std::string& a, const std::string& b) const {
            int c = strcasecmp(a.c_str(), b.c_str());
            return c != 0 ? c < 0 : a < b;
        }
    };
    std::set<std::string, IgnoringCase> found;
    while (dirent* e = readdir(d)) {
        if (strlen(e->d_name) < PC_NAME_SIZE && e->d_name[0] != '.' &&
            wildcard_match(last.c_str(), e->d_name))
            found.insert(e->d_name);
    }
    closedir(d);
    int n = 0;
    for (const std::string& f : found) {
        if (n < max) memcpy(names[n], f.c_str(), f.size() + 1);
        ++n;
    }
    return n;
}

bool pc_file_problem(const char* name, char* host_path, size_t path_size, char* reason,
                     size_t reason_size) {
    if (dos_memory_file(name)) return false;
    std::string why;
    if (!pc_map_path(name, host_path, path_size)) {
        snprintf(host_path, path_size, "%s", name);
        why = "the name is too long for a host path";
    } else {
        struct stat st;
        int fd = -1;
        if (stat(host_path, &st) != 0) {
            int e = errno;
            why = host_reason(e);
            // A DOS name on a drive that the machine maps to the host's root
            // is most often a drive that was never given.
            bool on_drive = isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
            int drive = on_drive ? toupper(static_cast<unsigned char>(name[0])) - 'A' : -1;
            if ((e == ENOENT || e == ENOTDIR) && drive >= 0 &&
                dos_table().config.drive_root[drive].empty())
                why += std::string("; drive ") + char('A' + drive) +
                       ": is the host's /, give --drive " + char('A' + drive) +
                       "=DIR for the directory that holds " + char('A' + drive) + ":\\";
        } else if (!S_ISREG(st.st_mode) && !(S_ISCHR(st.st_mode) && st.st_size == 0 &&
                                             strcmp(host_path, "/dev/null") == 0)) {
            why = file_kind_reason(st.st_mode);
        } else if ((fd = open(host_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
            why = host_reason(errno);
        } else {
            close(fd);
            return false;
        }
    }
    snprintf(reason, reason_size, "%s", why.c_str());
    return true;
}

bool pc_file_writable(const char* name, char* host_path, size_t path_size, char* reason,
                      size_t reason_size) {
    if (!pc_map_path(name, host_path, path_size)) {
        snprintf(host_path, path_size, "%s", name);
        snprintf(reason, reason_size, "the name is too long for a host path");
        return false;
    }
    if (access(host_path, W_OK) == 0) return true;
    snprintf(reason, reason_size, "%s", host_reason(errno).c_str());
    return false;
}

bool pc_file_exists(const char* name) {
    dos_table().link.service();
    if (dos_memory_file(name)) return true;
    char path[4096];
    if (!pc_map_path(name, path, sizeof path)) return false;
    struct stat st;
    return stat(path, &st) == 0;
}
