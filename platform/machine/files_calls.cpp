// The DOS calls beside the streams: the current drive and directory, new
// directories, true names, child programs.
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

// ------------------------------------------------------------------ directories

int pc_chdir(const char* path) {
    dos_table().link.service();
    char host[4096];
    if (!pc_map_path(path, host, sizeof host)) return -1;
    // This moves the process's own current directory, which pc_getdisk and pc_getcurdir read back
    // with getcwd, so no separate DOS directory is kept.
    if (chdir(host) != 0) {
        dos_set_errno(errno);
        return -1;
    }
    return 0;
}

int pc_mkdir(const char* path) {
    dos_table().link.service();
    char host[4096];
    if (!pc_map_path(path, host, sizeof host)) return -1;
    if (mkdir(host, 0777) != 0) {
        // Passed on as it is, EEXIST would fall to the default of dos_set_errno and become
        // PC_EINVAL; as EACCES it becomes PC_EACCES.
        dos_set_errno(errno == EEXIST ? EACCES : errno);
        return -1;
    }
    return 0;
}

bool pc_truename(const char* name, char* host_path, size_t size) {
    dos_table().link.service();
    char host[4096], real[PATH_MAX];
    if (!pc_map_path(name, host, sizeof host)) return false;
    // realpath resolves symbolic links and needs the path to exist, so a missing name fails here
    // with PC_ENOENT.
    if (!realpath(host, real)) {
        dos_set_errno(errno);
        return false;
    }
    if (strlen(real) >= size) return false;
    strcpy(host_path, real);
    return true;
}

int pc_getdisk() {
    // The current drive is the one whose root holds the current directory
    // (the deepest such root); the boot drive when none does.
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return dos_table().config.boot_drive;
    std::string c = cwd;
    int best = -1;
    size_t best_len = 0;
    for (int d = 0; d < 26; ++d) {
        // dos_drive_root gives "" for an unset drive, which would match every directory below, so
        // such drives are skipped first.
        if (dos_table().config.drive_root[d].empty()) continue;
        std::string r = dos_drive_root(d);
        // The added slash keeps a root of /srv/c from matching /srv/cd. With C at /bbs and D at
        // /bbs/doors, a current directory of /bbs/doors/x matches both and the longer root, D,
        // wins; equal roots go to the lower letter.
        if ((c == r || c.compare(0, r.size() + 1, r + "/") == 0 || r.empty()) &&
            (best < 0 || r.size() > best_len)) {
            best = d;
            best_len = r.size();
        }
    }
    return best >= 0 ? best : dos_table().config.boot_drive;
}

void pc_setdisk(int drive) {
    // Choosing the drive that is already current returns early, since the chdir below would throw
    // its directory back to the root.
    if (drive < 0 || drive >= 26 || drive == pc_getdisk()) return;
    std::string r = dos_drive_root(drive);
    if (chdir(r.empty() ? "/" : r.c_str()) != 0) dos_set_errno(errno);
}

int pc_getcurdir(int drive, char* buffer, size_t size) {
    // Drive 0 means the current one and 1 is A, so 3 becomes index 2, C.
    int d = drive == 0 ? pc_getdisk() : drive - 1;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return -1;
    std::string c = cwd, r = dos_drive_root(d);
    std::string rel;
    // The result has no leading separator: /home/x on a drive rooted at / gives home\x, and the
    // root itself gives an empty string.
    if (r.empty())
        rel = c.size() > 1 ? c.substr(1) : "";
    else if (c == r)
        rel = "";
    else if (c.compare(0, r.size() + 1, r + "/") == 0)
        rel = c.substr(r.size() + 1);
    else
        rel = c.size() > 1 ? c.substr(1) : "";  // outside the drive: the host path
    for (char& ch : rel)
        if (ch == '/') ch = '\\';
    if (rel.size() + 1 > size) return -1;
    memcpy(buffer, rel.c_str(), rel.size() + 1);
    return 0;
}

// ------------------------------------------------------------------ modes

int pc_make_private(const char* name) {
    char path[4096];
    if (!pc_map_path(name, path, sizeof path)) {
        // pc_map_path only returns false and sets no error, so it is set here.
        dos_table().error = PC_ENOENT;
        return -1;
    }
    if (chmod(path, 0600) == 0) return 0;
    dos_set_errno(errno);
    return -1;
}

// ------------------------------------------------------------------ programs

int pc_spawn(const char* program) {
    dos_table().link.service();
    std::string found;
    char host[4096];
    auto try_dir = [&](const std::string& dir) {
        std::string real;
        std::string d = dir.empty() ? "." : dir;
        // The directory entry's own spelling goes into the path, because the host's file names may
        // be case-sensitive.
        if (dos_match_name(d, program, &real)) {
            std::string p = d + "/" + real;
            if (access(p.c_str(), X_OK) == 0) {
                found = p;
                return true;
            }
        }
        return false;
    };
    // A name with a drive or directory is mapped and tried just there; a bare name is looked for
    // in the current directory, then along PATH.
    if (strchr(program, '\\') || strchr(program, '/') || strchr(program, ':')) {
        if (pc_map_path(program, host, sizeof host) && access(host, X_OK) == 0) found = host;
    } else if (!try_dir(".")) {
        const char* path = getenv("PATH");
        std::string p = path ? path : "";
        size_t pos = 0;
        // Using <= lets an empty last entry through: "/a:" tries /a and then "", which try_dir
        // takes as the current directory.
        while (found.empty() && pos <= p.size()) {
            size_t next = p.find(':', pos);
            if (next == std::string::npos) next = p.size();
            try_dir(p.substr(pos, next - pos));
            pos = next + 1;
        }
    }
    // The machine's own command interpreter is the host's shell.
    PcHost* runner = dos_table().host;
    // The shell is a fallback, so an executable COMMAND.COM found by the search runs instead.
    if (found.empty() && strcasecmp(program, "COMMAND.COM") == 0 && runner->shell())
        found = runner->shell();
    if (found.empty()) return -1;
    dos_table().link.present_now();
    int r = runner->run_program(found.c_str());
    dos_table().link.present_invalidate();
    return r;
}
