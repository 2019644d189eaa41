// Lines made from their settings: the one place that opens the host resource
// a setting names, picks the transport and the codec for it, and composes
// them into a line.
#include "platform/line/lines.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/line/line.h"
#include "platform/line/line_open.h"

namespace {

// The caller's connection is the door's alone: a program the sysop runs from
// the door (the shell) must not inherit it. The flag belongs to this
// descriptor only, so the BBS's own copy is untouched.
void keep_from_children(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The descriptors the program was started with; null until they are noted,
// and then every open descriptor counts.
std::set<int>* g_inherited = nullptr;

bool inherited(int fd) {
    return !g_inherited || g_inherited->count(fd) != 0;
}

std::unique_ptr<PcLine> socket_line(int fd, bool telnet) {
    return pc_make_line_of(line_make_fd_transport(fd, fd, true, false),
                           telnet ? line_make_telnet_codec() : line_make_identity_codec());
}

}  // namespace

void pc_lines_note_inherited() {
    static std::set<int> fds;
    fds.clear();
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && atoi(e->d_name) != dirfd(d))
                fds.insert(atoi(e->d_name));
        closedir(d);
    } else {
        for (int fd = 0; fd < 1024; ++fd)
            if (fcntl(fd, F_GETFD) >= 0) fds.insert(fd);
    }
    g_inherited = &fds;
}

std::unique_ptr<PcLine> pc_make_line(const LineSetting& setting, std::string* error) {
    int fd = setting.fd;
    bool telnet = false;
    LineKind k = setting.kind;
    std::string why;
    if ((k == LineKind::TelnetFd || k == LineKind::TelnetListen || k == LineKind::TelnetConnect) &&
        !line_telnet_loaded(&why)) {
        *error = setting.text + ": " + why;
        return nullptr;
    }
    switch (setting.kind) {
        case LineKind::Default:
        case LineKind::None:
            return nullptr;
        case LineKind::Stdio:
            return pc_make_line_of(line_make_fd_transport(0, 1, false, true),
                                   line_make_identity_codec());
        case LineKind::TelnetFd:
            telnet = true;
            [[fallthrough]];
        case LineKind::Fd:
            // One the door opened itself (a pipe, a socket of its own) is
            // never the caller's, however the number came.
            if (fcntl(fd, F_GETFD) < 0 || !inherited(fd)) {
                *error = setting.text + ": not an open descriptor";
                return nullptr;
            }
            keep_from_children(fd);
            return pc_make_line_of(line_make_fd_transport(fd, fd, false, !telnet),
                                   telnet ? line_make_telnet_codec() : line_make_identity_codec());
        case LineKind::Tty:
            fd = open(setting.address.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                *error = setting.text + ": " + strerror(errno);
                return nullptr;
            }
            return pc_make_line_of(line_make_tty_transport(fd), line_make_identity_codec());
        case LineKind::Pty:
            fd = line_open_pty(error);
            if (fd < 0) return nullptr;
            return pc_make_line_of(line_make_fd_transport(fd, fd, true, false),
                                   line_make_identity_codec());
        case LineKind::TelnetListen:
            fd = line_accept_telnet(setting.address, error);
            return fd < 0 ? nullptr : socket_line(fd, true);
        case LineKind::TelnetConnect:
            telnet = true;
            [[fallthrough]];
        case LineKind::Connect:
            fd = line_connect(setting.address, setting.text, error);
            return fd < 0 ? nullptr : socket_line(fd, telnet);
    }
    return nullptr;
}

std::unique_ptr<PcLine> pc_make_line(const std::string& setting, std::string* error) {
    LineSetting parsed;
    if (!machine_parse_line(setting, &parsed, error)) return nullptr;
    return pc_make_line(parsed, error);
}
