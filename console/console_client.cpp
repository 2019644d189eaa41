#include "console/console_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/base/cp437.h"
#include "platform/base/monotonic.h"
#include "platform/base/term_mode.h"
#include "platform/console/console.h"
#include "platform/sysop/attach_place.h"
#include "platform/sysop/attach_proto.h"

namespace {

// Ctrl-] detaches, as it leaves a telnet session.
constexpr uint8_t kDetachKey = 0x1D;
constexpr int kRescanMs = 1000;  // the folder is looked at again this often
constexpr int kHelloWaitMs = 2000;

const char kUsage[] =
    "Usage: yarrow-console [--attach=DIR] [NODE | --watch [--present=NODEDIR...]]\n"
    "       yarrow-console --presence[=STATE] NODEDIR...\n"
    "       yarrow-console --web=[ADDRESS:]PORT [OPTION...]   (--web --help lists them)\n"
    "\n"
    "The sysop's console for running yarrow doors.\n"
    "\n"
    "  (no argument)   list the running doors (node, caller, time in the door,\n"
    "                  state), refreshed as they come and go; q ends\n"
    "  NODE            attach to the door on that node: its screen, its speaker\n"
    "                  (the bell) and the sysop's keys (F6, F7, F9, F10, Home,\n"
    "                  Alt+D); Ctrl-] detaches and leaves the door running;\n"
    "                  sockets left by doors that died are passed over\n"
    "  --watch         wait for pages from every node: the bell rings in the\n"
    "                  alarm's rhythm and the node, caller and reason are shown,\n"
    "                  and a line with the outcome when the page ends (chat,\n"
    "                  answered, aborted, unanswered); c or F10 attaches to the\n"
    "                  node that paged last and answers with F10, the chat;\n"
    "                  Enter attaches without answering; q ends (keys act at\n"
    "                  once, without Enter, here and in the list)\n"
    "  --present=NODEDIR[,NODEDIR...]\n"
    "                  with --watch: the sysop is there while it runs; each\n"
    "                  node's NODE.DAT says available (1) and gets exactly its\n"
    "                  earlier value back when the watcher ends; a watcher\n"
    "                  killed leaves it in YARROWPR.DAT beside NODE.DAT, which\n"
    "                  the door and the next watcher go by\n"
    "  --presence[=available|away|silent] NODEDIR...\n"
    "                  sets the sysop-available word of each node's NODE.DAT\n"
    "                  (1, 0, 49) and prints each node's state before and\n"
    "                  after; without a state it only prints\n"
    "  --attach=DIR    the doors' socket folder, as given to yarrow --attach\n"
    "                  (default: both $XDG_RUNTIME_DIR/yarrow and yarrow-UID in\n"
    "                  the temporary directory, where a door started without a\n"
    "                  login session, as a service, puts its socket)\n"
    "  --web=[ADDRESS:]PORT\n"
    "                  the console in a web browser instead, served there\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Exit status: 0 at a detach or a door's end, 1 when the door cannot be\n"
    "reached, runs as another user, or the connection is lost (--presence: a\n"
    "NODE.DAT that cannot be read or written), 2 on a bad command line.\n";

volatile sig_atomic_t g_stop = 0;

void on_stop(int) {
    g_stop = 1;
}

void catch_stop_signals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;  // no SA_RESTART: waits end at once
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t w = write(fd, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (w <= 0) return;
        data += w;
        size -= size_t(w);
    }
}

void say(const std::string& text) {
    write_all(1, text.data(), text.size());
}

// A caller's text as the sysop's terminal may show it: the PC's glyphs,
// and control characters in caret form, so that nothing in it acts on the
// terminal.
std::string visible(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (*p < 32 || *p == 127) {
            out += '^';
            out += *p == 127 ? '?' : char(*p + '@');
        } else if (*p < 128) {
            out += char(*p);
        } else {
            const Cp437Glyph& g = cp437_glyph(*p);
            out.append(g.bytes, g.length);
        }
    }
    return out;
}

std::string minutes_since(int64_t started) {
    int64_t s = time(nullptr) - started;
    if (started <= 0 || s < 0) s = 0;
    char buf[32];
    snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60),
             static_cast<long long>(s % 60));
    return buf;
}

// ---------------------------------------------------------------- a connection

struct Link {
    int fd = -1;
    std::string path;
    AttachReader in;
    AttachHello hello;
    AttachFacts facts;
    bool have_hello = false, have_facts = false;
    bool paging = false;
    uint16_t rows = 0, cols = 0;  // the terminal's size as the door last heard it
    ~Link() {
        if (fd >= 0) close(fd);
    }
};

// A door that another user runs: its socket may not be opened, or its
// process is not this user's (nor root's, unless this is root), so its
// screen and the keys typed for it are not this user's business.
bool another_users(int err) {
    return err == EACCES || err == EPERM;
}

std::unique_ptr<Link> connect_to(const std::string& path, uint8_t role, std::string* error,
                                 int* err = nullptr) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (err) *err = 0;
    if (path.size() >= sizeof addr.sun_path) {
        *error = path + ": name too long";
        if (err) *err = ENAMETOOLONG;
        return nullptr;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *error = path + ": " + strerror(errno);
        if (err) *err = errno;
        if (fd >= 0) close(fd);
        return nullptr;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        (cred.uid != geteuid() && cred.uid != 0 && geteuid() != 0)) {
        *error = path + ": the door is user " + std::to_string(cred.uid) + "'s";
        if (err) *err = EPERM;
        close(fd);
        return nullptr;
    }
    auto link = std::make_unique<Link>();
    link->fd = fd;
    link->path = path;
    AttachHello h;
    h.role = role;
    winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
        h.rows = ws.ws_row;
        h.cols = ws.ws_col;
    }
    link->rows = h.rows;
    link->cols = h.cols;
    std::string msg;
    attach_put_hello(&msg, h);
    write_all(fd, msg.data(), msg.size());
    return link;
}

// Reads what has come; false when the door has gone (or broke the protocol).
bool link_read(Link* l) {
    uint8_t buf[16384];
    ssize_t r = read(l->fd, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (r <= 0) return false;
    attach_reader_feed(&l->in, buf, size_t(r));
    return true;
}

// The door's hello and facts, waited for a little: a listing's look.
bool link_greet(Link* l) {
    int64_t until = pc_monotonic_us() + kHelloWaitMs * 1000;
    while (!(l->have_hello && l->have_facts)) {
        AttachMessage m;
        int got = attach_reader_next(&l->in, &m);
        if (got < 0) return false;
        if (got == 1) {
            if (m.type == ATTACH_HELLO) l->have_hello = attach_get_hello(m, &l->hello);
            if (m.type == ATTACH_FACTS) l->have_facts = attach_get_facts(m, &l->facts);
            continue;
        }
        int left = int((until - pc_monotonic_us()) / 1000);
        pollfd p = {l->fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0 || !link_read(l)) return false;
    }
    return true;
}

// The default folders are looked in only while they are this user's own
// and closed to others' writing: in a shared temporary directory another
// user may have made the folder first, to show a door of their own.
bool g_default_dirs = false;

bool trusted_dir(const std::string& dir) {
    static std::set<std::string> told;
    if (!g_default_dirs) return true;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return false;  // nothing there yet
    std::string why;
    mode_t mode = 0;
    if (attach_own_dir(dir, &why, &mode)) {
        if ((mode & 022) == 0) return true;
        why = dir + " is open to other users' writing";
    }
    if (told.insert(dir).second)
        fprintf(stderr, "yarrow-console: not looked in: %s\n", why.c_str());
    return false;
}

// Every door socket in the folders, by node; the folders' order within a node.
std::vector<std::pair<int, std::string>> door_sockets(const std::vector<std::string>& dirs) {
    std::vector<std::pair<int, std::string>> found;
    for (const std::string& dir : dirs)
        if (trusted_dir(dir))
            for (auto& s : attach_list_sockets(dir)) found.push_back(s);
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

// "A", "A and B", "A, B and C": the folders as messages name them.
std::string folder_names(const std::vector<std::string>& dirs) {
    std::string text;
    for (size_t i = 0; i < dirs.size(); ++i) {
        if (i > 0) text += i + 1 == dirs.size() ? " and " : ", ";
        text += dirs[i];
    }
    return text;
}

// ---------------------------------------------------------------- attach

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

// first_key: a key sent as soon as the session begins, 0 for none.
AttachEnd attach_session(Link* link, uint16_t first_key, std::string* detail) {
    std::unique_ptr<PcConsole> term = pc_make_terminal_console();
    if (!term) {
        *detail = "no terminal to draw on";
        return ATTACH_LOST;
    }
    if (first_key != 0) {
        std::string key;
        attach_put_key(&key, first_key);
        write_all(link->fd, key.data(), key.size());
    }
    AttachScreen screen;
    attach_screen_blank(&screen);
    RawTerminal raw;
    bool in_shell = false;
    AttachEnd end = ATTACH_LOST;
    pollfd fds[2] = {};
    int r = 0;
    bool door_first = false, polled_in_shell = false;
    for (;;) {
        if (g_stop) {
            end = ATTACH_STOPPED;
            break;
        }
        AttachMessage m;
        int got = attach_reader_next(&link->in, &m);
        if (got < 0) {
            *detail = "the door sent what this console does not understand";
            break;
        }
        if (got == 1) {
            bool ok = true;
            uint16_t u16;
            uint8_t u8;
            switch (m.type) {
                case ATTACH_HELLO:
                    ok = attach_get_hello(m, &link->hello);
                    break;
                case ATTACH_FACTS:
                    ok = attach_get_facts(m, &link->facts);
                    break;
                case ATTACH_SCREEN:
                    ok = attach_get_screen(m, &screen);
                    if (ok && !in_shell)
                        term->present(screen.cells, screen.cursor_row0, screen.cursor_col0,
                                      screen.cursor_visible);
                    break;
                case ATTACH_SOUND:
                    // The speaker is heard as the terminal's bell at each tone.
                    ok = attach_get_u16(m, &u16);
                    if (ok && u16 != 0 && !in_shell) say("\a");
                    break;
                case ATTACH_SHELL:
                    ok = attach_get_u8(m, &u8);
                    if (ok && u8 && !in_shell) {
                        term->suspend();
                        raw.enter();
                        in_shell = true;
                    } else if (ok && !u8 && in_shell) {
                        raw.leave();
                        term->resume();
                        in_shell = false;
                    }
                    break;
                case ATTACH_DATA:
                    if (in_shell) write_all(1, reinterpret_cast<const char*>(m.data), m.size);
                    break;
                case ATTACH_BYE:
                    end = ATTACH_DOOR_ENDED;
                    break;
                default:
                    break;
            }
            if (!ok) {
                *detail = "the door sent what this console does not understand";
                break;
            }
            if (end == ATTACH_DOOR_ENDED) break;
            continue;
        }
        // Everything read is handled: wait for the door or the sysop. What
        // the door sent is drawn before the sysop's keys are looked at, so a
        // screen goes to the terminal as soon as it is read.
        if (door_first) {
            door_first = false;
            if (in_shell != polled_in_shell) fds[1].revents = 0;
        } else {
            fds[0] = {link->fd, POLLIN, 0};
            fds[1] = {in_shell ? 0 : term->poll_fd(), POLLIN, 0};
            polled_in_shell = in_shell;
            int timeout = -1;
            int64_t deadline = in_shell ? -1 : term->deadline_us();
            if (deadline >= 0) {
                int64_t left = deadline - pc_monotonic_us();
                timeout = left <= 0 ? 0 : int((left + 999) / 1000);
            }
            r = poll(fds, 2, timeout);
            if (r < 0 && errno != EINTR) break;
            // What the wait saw of the sysop's terminal is a look at it.
            if (!in_shell && r >= 0) {
                if (fds[1].revents)
                    term->input_ready();
                else
                    term->input_idle();
            }
            if (r > 0 && fds[0].revents) {
                if (!link_read(link)) {
                    *detail = "the connection to the door was lost";
                    break;
                }
                door_first = true;
                continue;
            }
        }
        std::string out;
        if (in_shell) {
            if (r > 0 && fds[1].revents) {
                uint8_t buf[4096];
                ssize_t n = read(0, buf, sizeof buf);
                if (n > 0) attach_put_data(&out, buf, size_t(n));
            }
        } else {
            uint16_t key;
            bool detach = false;
            while (term->key_poll(&key)) {
                if ((key & 0xFF) == kDetachKey) {
                    detach = true;
                    break;
                }
                attach_put_key(&out, key);
            }
            if (detach) {
                write_all(link->fd, out.data(), out.size());
                end = ATTACH_DETACHED;
                break;
            }
        }
        // The keys go first, so that nothing stands between a key and the
        // door.
        if (!out.empty()) write_all(link->fd, out.data(), out.size());
        // A changed window (SIGWINCH ended the wait) is the size of the
        // shell's terminal on the door's side too.
        winsize ws;
        if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 &&
            (ws.ws_row != link->rows || ws.ws_col != link->cols)) {
            link->rows = ws.ws_row;
            link->cols = ws.ws_col;
            out.clear();
            attach_put_resize(&out, ws.ws_row, ws.ws_col);
            write_all(link->fd, out.data(), out.size());
        }
    }
    raw.leave();
    term->restore();
    return end;
}

// The session on a door that has greeted this console, and what the sysop
// is told at its end; first_key, when not 0, is pressed at once.
int attach_greeted(Link* link, int node, uint16_t first_key = 0) {
    std::string detail;
    AttachEnd end = attach_session(link, first_key, &detail);
    switch (end) {
        case ATTACH_DETACHED:
            say("Detached from node " + std::to_string(node) + "; the door runs on.\n");
            return 0;
        case ATTACH_DOOR_ENDED:
            say("The door on node " + std::to_string(node) + " has ended.\n");
            return 0;
        case ATTACH_STOPPED:
            return 0;
        case ATTACH_LOST:
            break;
    }
    fprintf(stderr, "yarrow-console: node %d: %s\n", node, detail.c_str());
    return 1;
}

// Attaches to the first door of the node that lets this console in: its
// nodeN.sock, then a second door's, in every folder; a socket that a dead
// door left is passed over.
int attach_to(const std::vector<std::string>& dirs, int node) {
    std::string refused, other_user, no_door;
    for (auto& [n, path] : door_sockets(dirs)) {
        if (n != node) continue;
        std::string error;
        int err;
        std::unique_ptr<Link> link = connect_to(path, ATTACH_ROLE_ATTACH, &error, &err);
        // A door that refuses this user closes before its hello.
        if (link && link_greet(link.get())) return attach_greeted(link.get(), node);
        if (link)
            refused = path;
        else if (another_users(err))
            other_user = error;
        else
            no_door = error;
    }
    if (!refused.empty())
        fprintf(stderr, "yarrow-console: the door on node %d did not let this user in (%s)\n", node,
                refused.c_str());
    else if (!other_user.empty())
        fprintf(stderr,
                "yarrow-console: the door on node %d runs as another user (%s); run "
                "yarrow-console as that user or as root\n",
                node, other_user.c_str());
    else
        fprintf(stderr, "yarrow-console: no door on node %d in %s%s%s%s\n", node,
                folder_names(dirs).c_str(), no_door.empty() ? "" : " (", no_door.c_str(),
                no_door.empty() ? "" : ")");
    return 1;
}

// ---------------------------------------------------------------- list

std::string list_doors(const std::vector<std::string>& dirs) {
    std::string text = "NODE  CALLER                          TIME    STATE\n";
    int shown = 0;
    for (auto& [node, path] : door_sockets(dirs)) {
        std::string error;
        int err;
        std::unique_ptr<Link> link = connect_to(path, ATTACH_ROLE_WATCH, &error, &err);
        char row[160];
        if (!link && another_users(err)) {
            snprintf(row, sizeof row, "%-5d ", node);
            text += row + ("(runs as another user: " + path + ")\n");
            ++shown;
        }
        if (!link || !link_greet(link.get())) continue;
        snprintf(row, sizeof row, "%-5d %-31s %-7s %s\n", node, visible(link->facts.caller).c_str(),
                 minutes_since(link->facts.started).c_str(), attach_state_name(link->facts.state));
        text += row;
        ++shown;
    }
    if (shown == 0) text += "(no doors running in " + folder_names(dirs) + ")\n";
    return text;
}

// The sysop's terminal gives each key as it is typed, without echo, so
// that q acts at once; Ctrl-C stays a signal. Given back at every end.
struct KeyByKey {
    termios saved{};
    bool on = false;
    KeyByKey() {
        if (!isatty(0) || tcgetattr(0, &saved) != 0) return;
        termios t = saved;
        t.c_lflag &= tcflag_t(~(ICANON | ECHO));
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        on = tcsetattr(0, TCSANOW, &t) == 0;
    }
    ~KeyByKey() {
        if (on) tcsetattr(0, TCSANOW, &saved);
    }
};

// Waits for the time or a key; true with the key (the first of what was
// typed), false when the time passed.
bool typed(int timeout_ms, char* first) {
    pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[256];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0) {
        *first = 'q';  // end of input
        return true;
    }
    *first = buf[0];
    return true;
}

int run_list(const std::vector<std::string>& dirs) {
    if (!isatty(1)) {
        say(list_doors(dirs));
        return 0;
    }
    KeyByKey keys;
    say("\x1b[?1049h");
    while (!g_stop) {
        say("\x1b[H\x1b[2J" + std::string("Doors in ") + folder_names(dirs) + " (q ends)\n\n" +
            list_doors(dirs));
        char c = 0;
        if (typed(kRescanMs, &c) && (c == 'q' || c == 'Q')) break;
    }
    say("\x1b[?1049l");
    return 0;
}

// ---------------------------------------------------------------- watch

constexpr uint16_t kChatKey = 0x4400;  // F10, the sysop's chat key
const char kF10Sequence[] = "\x1b[21~";

std::string now_text() {
    char when[16];
    time_t now = time(nullptr);
    strftime(when, sizeof when, "%H:%M:%S", localtime(&now));
    return when;
}

int run_watch(const std::vector<std::string>& dirs) {
    std::map<std::string, std::unique_ptr<Link>> links;
    std::set<std::string> told;  // sockets of another user's doors, said once
    int last_paged = -1;
    std::string last_path;
    KeyByKey keys;
    say("Watching for pages in " + folder_names(dirs) +
        ".\nc or F10: answer the last page with a chat; Enter: attach to it; q: end.\n");
    int64_t next_scan = 0;
    while (!g_stop) {
        if (pc_monotonic_us() >= next_scan) {
            next_scan = pc_monotonic_us() + kRescanMs * 1000;
            for (auto& [node, path] : door_sockets(dirs)) {
                if (links.count(path)) continue;
                std::string error;
                int err;
                auto link = connect_to(path, ATTACH_ROLE_WATCH, &error, &err);
                if (link)
                    links[path] = std::move(link);
                else if (another_users(err) && told.insert(path).second)
                    say("node " + std::to_string(node) + ": " + path + " runs as another user\n");
            }
        }
        std::vector<pollfd> fds = {{0, POLLIN, 0}};
        std::vector<Link*> order;
        for (auto& [path, link] : links) {
            fds.push_back({link->fd, POLLIN, 0});
            order.push_back(link.get());
        }
        int left = int((next_scan - pc_monotonic_us()) / 1000);
        int r = poll(fds.data(), nfds_t(fds.size()), left < 0 ? 0 : left + 1);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (fds[0].revents) {
            char typed_keys[64];
            ssize_t n = read(0, typed_keys, sizeof typed_keys);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the terminal is gone
            std::string k(typed_keys, size_t(n));
            if (k[0] == 'q' || k[0] == 'Q') break;
            bool answer = k[0] == 'c' || k[0] == 'C' || k.compare(0, 5, kF10Sequence) == 0;
            if (!answer && k[0] != '\n' && k[0] != '\r') continue;
            if (last_paged < 0) {
                say("No page yet.\n");
                continue;
            }
            std::string error;
            auto link = connect_to(last_path, ATTACH_ROLE_ATTACH, &error);
            if (link && link_greet(link.get()))
                attach_greeted(link.get(), last_paged, answer ? kChatKey : 0);
            else if (link)
                fprintf(stderr,
                        "yarrow-console: the door on node %d did not let this user in (%s)\n",
                        last_paged, last_path.c_str());
            else
                fprintf(stderr, "yarrow-console: no door on node %d (%s)\n", last_paged,
                        error.c_str());
            say("Watching for pages again.\n");
            continue;
        }
        for (size_t i = 0; i < order.size(); ++i) {
            Link* l = order[i];
            if (!fds[i + 1].revents) continue;
            bool alive = link_read(l);
            AttachMessage m;
            int got;
            while (alive && (got = attach_reader_next(&l->in, &m)) == 1) {
                uint16_t hz;
                uint8_t outcome_before = l->facts.outcome;
                bool known_before = l->have_facts;
                if (m.type == ATTACH_FACTS && attach_get_facts(m, &l->facts)) {
                    l->have_facts = true;
                    bool paging = l->facts.state == PC_SESSION_PAGING;
                    if (paging && !l->paging) {
                        last_paged = l->facts.node;
                        last_path = l->path;
                        say(now_text() + " node " + std::to_string(l->facts.node) + ": " +
                            visible(l->facts.caller) + " pages: " + visible(l->facts.reason) +
                            "\n(c or F10 answers node " + std::to_string(l->facts.node) +
                            " with a chat, Enter attaches)\n");
                    }
                    l->paging = paging;
                    // A page that ended while this watcher looked on.
                    if (known_before && outcome_before == 0 && l->facts.outcome != 0)
                        say(now_text() + " node " + std::to_string(l->facts.node) +
                            ": the page ended: " + attach_outcome_name(l->facts.outcome) + "\n");
                } else if (m.type == ATTACH_SOUND && attach_get_u16(m, &hz) && hz != 0) {
                    say("\a");  // the alarm's rhythm: a ring at each tone
                }
            }
            if (!alive || got < 0) links.erase(l->path);
        }
    }
    return 0;
}

}  // namespace

void console_catch_stop_signals() {
    catch_stop_signals();
}

bool console_stop_requested() {
    return g_stop != 0;
}

int console_client_main(int argc, char** argv, const char* version) {
    std::vector<std::string> dirs;
    bool watch = false;
    int node = -1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            say(kUsage);
            return 0;
        }
        if (a == "--version") {
            say(std::string("yarrow-console ") + version + "\n");
            return 0;
        }
        if (a == "--watch") {
            watch = true;
        } else if (a.compare(0, 9, "--attach=") == 0 && a.size() > 9) {
            dirs = {a.substr(9)};
        } else if (a == "--attach" && i + 1 < argc) {
            dirs = {argv[++i]};
        } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos &&
                   a.size() < 6 && node < 0) {
            node = atoi(a.c_str());
        } else {
            fprintf(stderr, "yarrow-console: unknown argument %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (watch && node >= 0) {
        fprintf(stderr, "yarrow-console: NODE and --watch do not go together\n");
        return 2;
    }
    if (dirs.empty()) {
        dirs = attach_default_dirs();
        g_default_dirs = true;
    }
    catch_stop_signals();
    if (watch) return run_watch(dirs);
    if (node >= 0) return attach_to(dirs, node);
    return run_list(dirs);
}
