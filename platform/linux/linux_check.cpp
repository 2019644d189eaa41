#include "platform/linux/linux_check.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/linux/linux_speaker.h"
#include "platform/sysop/attach_place.h"
#include "platform/sysop/history.h"

namespace {

using Lines = std::vector<HostCheckLine>;

void add(Lines* out, bool ok, const std::string& text) {
    out->push_back(HostCheckLine{ok, text});
}

void check_lines(const MachineConfig& c, Lines* out) {
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const LineSetting& l = c.com[i];
        if (l.kind == LineKind::Default) continue;
        any = true;
        std::string com = "COM" + std::to_string(i + 1) + ": " + l.text;
        if (l.kind == LineKind::Tty) {
            if (access(l.address.c_str(), R_OK | W_OK) == 0)
                add(out, true, com + ": the serial device, readable and writable");
            else
                add(out, false,
                    com + ": " + strerror(errno) +
                        "; fix: the device's name, and a user in its group (often dialout)");
        } else if (l.kind == LineKind::Fd || l.kind == LineKind::TelnetFd) {
            add(out, true, com + ": a descriptor the BBS hands over when it starts the door");
        } else if (l.kind == LineKind::TelnetListen) {
            add(out, true, com + ": the door waits for one telnet caller on " + l.address);
        } else {
            add(out, true, com);
        }
    }
    if (!any)
        add(out, true,
            "COM ports: none given: a remote session's port is the door's standard input and "
            "output (the BBS's pty or socket)");
}

void check_speaker(const MachineConfig& c, Lines* out) {
    std::string said;
    bool ok = pc_speaker_will_sound(c.speaker, c.speaker_device, &said);
    add(out, ok, "speaker: " + said);
}

void check_attach(const MachineConfig& c, Lines* out) {
    if (!c.attach) {
        add(out, true, "console socket: none (--attach=none): no yarrow-console sees this door");
        return;
    }
    std::string note, dir = c.attach_dir.empty() ? attach_default_dir(&note) : c.attach_dir;
    if (!note.empty()) add(out, true, note);
    std::vector<std::string> searched = attach_default_dirs();
    bool found = std::find(searched.begin(), searched.end(), dir) != searched.end();
    std::string consoles =
        found ? "yarrow-console and yarrow-console --web of this user find it"
              : "yarrow-console finds it only with --attach=" + dir + " (also for --web)";
    std::string error;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
        std::string parent = attach_made_in(dir);
        if (access(parent.c_str(), W_OK | X_OK) == 0)
            add(out, true, "console socket: " + dir + " (made at the door's start); " + consoles);
        else
            add(out, false,
                "console socket: " + dir + " cannot be made (" + parent + ": " + strerror(errno) +
                    "); fix: --attach=DIR with a folder of this user's own");
        return;
    }
    if (!attach_own_dir(dir, &error)) {
        // A folder another user made first comes with its own way round.
        bool told = error.find(" (not you): ") != std::string::npos;
        add(out, false,
            "console socket: " + error +
                (told ? ""
                      : "; fix: --attach=DIR with a folder of this user's own, and the "
                        "same --attach for yarrow-console"));
        return;
    }
    add(out, true, "console socket: " + dir + "; " + consoles);
}

// The program a --notify names, found as the door will run it.
bool find_program(const std::string& name, std::string* where) {
    if (name.find('/') != std::string::npos) {
        *where = name;
        return access(name.c_str(), X_OK) == 0;
    }
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = dirs.find(':', start);
        std::string d = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
        std::string full = (d.empty() ? "." : d) + "/" + name;
        struct stat st;
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(full.c_str(), X_OK) == 0) {
            *where = full;
            return true;
        }
        if (colon == std::string::npos) return false;
        start = colon + 1;
    }
}

// Whether something answers on HOST:PORT within two seconds.
bool answers(const std::string& host, int port, std::string* why) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0) {
        *why = gai_strerror(rc);
        return false;
    }
    bool ok = false;
    *why = "no answer within 2 seconds";
    for (addrinfo* a = found; a && !ok; a = a->ai_next) {
        int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) continue;
        if (connect(s, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) {
            pollfd p = {s, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            if (poll(&p, 1, 2000) == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0) {
                ok = err == 0;
                if (err) *why = strerror(err);
            }
        } else {
            *why = strerror(errno);
        }
        close(s);
    }
    freeaddrinfo(found);
    return ok;
}

void check_notify(const MachineConfig& c, Lines* out) {
    const NotifySettings& n = c.notify;
    if (n.programs.empty() && !n.syslog && !n.mqtt) {
        add(out, true, "notifications: none (--notify=PROGRAM, --notify=syslog, --notify-mqtt)");
        return;
    }
    for (const auto& words : n.programs) {
        std::string where;
        if (find_program(words[0], &where))
            add(out, true, "--notify=" + words[0] + ": " + where + ", executable");
        else
            add(out, false,
                "--notify=" + words[0] + ": " +
                    (words[0].find('/') != std::string::npos ? where + ": " + strerror(errno)
                                                             : "not found in $PATH") +
                    "; fix: the program's full path, executable by the door's user");
    }
    if (n.syslog) {
        std::string reason;
        if (notify_syslog_reachable(&reason))
            add(out, true, "--notify=syslog: the syslog socket answers");
        else
            add(out, false,
                "--notify=syslog: no syslog socket (" + reason +
                    "); fix: a running syslog daemon or journald, or another --notify");
    }
    if (n.mqtt) {
        std::string why, at = n.mqtt_host + ":" + std::to_string(n.mqtt_port);
        if (answers(n.mqtt_host, n.mqtt_port, &why))
            add(out, true, "--notify-mqtt: the broker at " + at + " answers");
        else
            add(out, false,
                "--notify-mqtt: the broker at " + at + ": " + why +
                    "; fix: the broker's host and port, and a broker running there");
    }
}

// The page history is read, never made or brought up to date here: a file
// that is there must read as a history and be writable; one that is not is
// made at the first contact, in a folder the door may write.
void check_history(const MachineConfig& c, Lines* out) {
    const std::string& file = c.history.file;
    if (file.empty()) {
        add(out, true, "page history: none (--page-history=FILE)");
        return;
    }
    std::string what = "--page-history=" + file;
    const std::string fix = "; fix: a file in a folder the door's user may write";
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        size_t slash = file.rfind('/');
        std::string parent(file, 0, slash == 0 || slash == std::string::npos ? 1 : slash);
        if (access(parent.c_str(), W_OK | X_OK) == 0)
            add(out, true, what + ": made at the first contact");
        else
            add(out, false,
                what + ": cannot be made (" + parent + ": " + strerror(errno) + ")" + fix);
        return;
    }
    std::vector<HistoryRow> rows;
    std::string error;
    HistoryQuery one;
    one.limit = 1;
    if (!history_read(file, one, &rows, &error)) {
        add(out, false,
            what + ": " + error +
                "; fix: the door moves a damaged file aside and starts a new one at "
                "the first contact, or give a file of its own");
    } else if (access(file.c_str(), W_OK) != 0) {
        add(out, false, what + ": " + strerror(errno) + fix);
    } else {
        add(out, true,
            what +
                (rows.empty() ? ": no contact yet" : ": the last contact " + rows[0].local_time));
    }
}

using HostCheck = void (*)(const MachineConfig&, Lines*);
const HostCheck kChecks[] = {check_lines, check_speaker, check_attach, check_notify, check_history};

}  // namespace

std::vector<HostCheckLine> linux_check_machine(const MachineConfig& config) {
    Lines out;
    for (HostCheck check : kChecks) check(config, &out);
    return out;
}
