#include "console/console_session.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "console/console_client.h"
#include "platform/base/monotonic.h"
#include "platform/base/term_mode.h"
#include "platform/console/console.h"

namespace {

// Ctrl-] detaches, as it leaves a telnet session.
constexpr uint8_t kDetachKey = 0x1D;

// The terminal in raw mode for a shell on the door's side, and back.
struct RawTerminal {
    termios saved{};
    bool on = false;
    void enter() {
        if (tcgetattr(0, &saved) != 0) return;
        termios raw = saved;
        pc_termios_raw(&raw);
        tcsetattr(0, TCSANOW, &raw);
        on = true;
    }
    void leave() {
        if (on) tcsetattr(0, TCSANOW, &saved);
        on = false;
    }
};

enum AttachEnd { ATTACH_DETACHED, ATTACH_DOOR_ENDED, ATTACH_LOST, ATTACH_STOPPED };

struct Session {
    ConsoleLink* link = nullptr;
    std::unique_ptr<PcConsole> term;
    AttachScreen screen;
    RawTerminal raw;
    bool in_shell = false;
    // The last wait: what it saw, and whether the shell was on then.
    pollfd fds[2] = {};
    int r = 0;
    bool door_first = false, polled_in_shell = false;
};

void shell_switch(Session* s, bool on) {
    if (on && !s->in_shell) {
        s->term->suspend();
        s->raw.enter();
        s->in_shell = true;
    } else if (!on && s->in_shell) {
        s->raw.leave();
        s->term->resume();
        s->in_shell = false;
    }
}

// One message from the door; false when it does not parse. *bye at the
// door's end.
bool take_message(Session* s, const AttachMessage& m, bool* bye) {
    bool ok = true;
    uint16_t u16;
    uint8_t u8;
    switch (m.type) {
        case ATTACH_HELLO:
            return attach_get_hello(m, &s->link->hello);
        case ATTACH_FACTS:
            return attach_get_facts(m, &s->link->facts);
        case ATTACH_SCREEN:
            ok = attach_get_screen(m, &s->screen);
            if (ok && !s->in_shell)
                s->term->present(s->screen.cells, s->screen.cursor_row0, s->screen.cursor_col0,
                                 s->screen.cursor_visible);
            return ok;
        case ATTACH_SOUND:
            // The speaker is heard as the terminal's bell at each tone.
            ok = attach_get_u16(m, &u16);
            if (ok && u16 != 0 && !s->in_shell) console_say("\a");
            return ok;
        case ATTACH_SHELL:
            ok = attach_get_u8(m, &u8);
            if (ok) shell_switch(s, u8 != 0);
            return ok;
        case ATTACH_DATA:
            if (s->in_shell) console_write_all(1, reinterpret_cast<const char*>(m.data), m.size);
            return true;
        case ATTACH_BYE:
            *bye = true;
            return true;
        default:
            return true;
    }
}

// Everything read is handled: waits for the door or the sysop. What the
// door sent is drawn before the sysop's keys are looked at, so a screen
// goes to the terminal as soon as it is read. 1: the door sent more; 0:
// the sysop's side is to be looked at; -1: the session ends.
int wait_for_either(Session* s, std::string* detail) {
    if (s->door_first) {
        s->door_first = false;
        if (s->in_shell != s->polled_in_shell) s->fds[1].revents = 0;
        return 0;
    }
    s->fds[0] = {s->link->fd, POLLIN, 0};
    s->fds[1] = {s->in_shell ? 0 : s->term->poll_fd(), POLLIN, 0};
    s->polled_in_shell = s->in_shell;
    int timeout = -1;
    int64_t deadline = s->in_shell ? -1 : s->term->deadline_us();
    if (deadline >= 0) {
        int64_t left = deadline - pc_monotonic_us();
        timeout = left <= 0 ? 0 : int((left + 999) / 1000);
    }
    s->r = poll(s->fds, 2, timeout);
    if (s->r < 0 && errno != EINTR) return -1;
    // What the wait saw of the sysop's terminal is a look at it.
    if (!s->in_shell && s->r >= 0) {
        if (s->fds[1].revents)
            s->term->input_ready();
        else
            s->term->input_idle();
    }
    if (s->r > 0 && s->fds[0].revents) {
        if (!console_link_read(s->link)) {
            *detail = "the connection to the door was lost";
            return -1;
        }
        s->door_first = true;
        return 1;
    }
    return 0;
}

// The sysop's keys (or the shell's bytes) to the door; true at the detach
// key.
bool send_keys(Session* s) {
    std::string out;
    bool detach = false;
    if (s->in_shell) {
        if (s->r > 0 && s->fds[1].revents) {
            uint8_t buf[4096];
            ssize_t n = read(0, buf, sizeof buf);
            if (n > 0) attach_put_data(&out, buf, size_t(n));
        }
    } else {
        uint16_t key;
        while (s->term->key_poll(&key)) {
            if ((key & 0xFF) == kDetachKey) {
                detach = true;
                break;
            }
            attach_put_key(&out, key);
        }
    }
    // The keys go first, so that nothing stands between a key and the door.
    if (!out.empty()) console_write_all(s->link->fd, out.data(), out.size());
    return detach;
}

// A changed window (SIGWINCH ended the wait) is the size of the shell's
// terminal on the door's side too.
void send_size(ConsoleLink* link) {
    winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 &&
        (ws.ws_row != link->rows || ws.ws_col != link->cols)) {
        link->rows = ws.ws_row;
        link->cols = ws.ws_col;
        std::string out;
        attach_put_resize(&out, ws.ws_row, ws.ws_col);
        console_write_all(link->fd, out.data(), out.size());
    }
}

// first_key: a key sent as soon as the session begins, 0 for none.
AttachEnd attach_session(ConsoleLink* link, uint16_t first_key, std::string* detail) {
    Session s;
    s.link = link;
    s.term = pc_make_terminal_console();
    if (!s.term) {
        *detail = "no terminal to draw on";
        return ATTACH_LOST;
    }
    if (first_key != 0) {
        std::string key;
        attach_put_key(&key, first_key);
        console_write_all(link->fd, key.data(), key.size());
    }
    attach_screen_blank(&s.screen);
    AttachEnd end = ATTACH_LOST;
    for (;;) {
        if (console_stop_requested()) {
            end = ATTACH_STOPPED;
            break;
        }
        AttachMessage m;
        int got = attach_reader_next(&link->in, &m);
        bool bye = false;
        if (got < 0 || (got == 1 && !take_message(&s, m, &bye))) {
            *detail = "the door sent what this console does not understand";
            break;
        }
        if (bye) {
            end = ATTACH_DOOR_ENDED;
            break;
        }
        if (got == 1) continue;
        int waited = wait_for_either(&s, detail);
        if (waited < 0) break;
        if (waited > 0) continue;
        if (send_keys(&s)) {
            end = ATTACH_DETACHED;
            break;
        }
        send_size(link);
    }
    s.raw.leave();
    s.term->restore();
    return end;
}

}  // namespace

int console_attach_greeted(ConsoleLink* link, int node, uint16_t first_key) {
    std::string detail;
    AttachEnd end = attach_session(link, first_key, &detail);
    std::string label = door_label(link->host, node);
    switch (end) {
        case ATTACH_DETACHED:
            console_say("Detached from " + label + "; the door runs on.\n");
            return 0;
        case ATTACH_DOOR_ENDED:
            console_say("The door on " + label + " has ended.\n");
            return 0;
        case ATTACH_STOPPED:
            return 0;
        case ATTACH_LOST:
            break;
    }
    fprintf(stderr, "yarrow-console: %s: %s\n", door_label_on(link->host, node).c_str(),
            detail.c_str());
    return 1;
}

int console_attach_to(DoorFolders* folders, const std::string& host, int node, uint16_t first_key) {
    std::string refused, other_user, no_door, nobody;
    std::vector<DoorFolder> looked;
    for (const DoorFolder& f : folders->folders)
        if (host.empty() || f.host == host) looked.push_back(f);
    if (looked.empty()) {
        fprintf(stderr, "yarrow-console: no --attach names the host %s\n", host.c_str());
        return 2;
    }
    std::string where = door_label_on(host, node);
    for (const DoorSocket& d : door_folders_all(folders)) {
        if (d.node != node || (!host.empty() && d.host != host)) continue;
        std::string error;
        int err;
        std::unique_ptr<ConsoleLink> link =
            console_connect(d.path, ATTACH_ROLE_ATTACH, &error, &err);
        if (link) link->host = d.host;
        // A door that refuses this user closes before its hello.
        if (link && console_link_greet(link.get()))
            return console_attach_greeted(link.get(), node, first_key);
        if (link && console_link_refused(*link))
            refused = d.path;
        else if (link)
            nobody = d.path;
        else if (console_another_users(err))
            other_user = error;
        else if (err != ECONNREFUSED)  // a socket a killed door left behind is passed over
            no_door = error;
    }
    if (!refused.empty())
        fprintf(stderr, "yarrow-console: the door on %s did not let this user in (%s)\n",
                where.c_str(), refused.c_str());
    else if (!other_user.empty())
        fprintf(stderr,
                "yarrow-console: the door on %s runs as another user (%s); run "
                "yarrow-console as that user or as root\n",
                where.c_str(), other_user.c_str());
    else if (!nobody.empty())
        fprintf(stderr, "yarrow-console: %s: the socket answers but no door is behind it (%s)\n",
                where.c_str(), nobody.c_str());
    else
        fprintf(stderr, "yarrow-console: no door on %s in %s%s%s%s\n", where.c_str(),
                door_folder_names(looked).c_str(), no_door.empty() ? "" : " (", no_door.c_str(),
                no_door.empty() ? "" : ")");
    return 1;
}
