/*
 * Runs the sysop's side of the connection to running doors over sockets in one folder: a listing,
 * a watch for pages, or a full attachment to one door. The main function parses the arguments,
 * catches the stop signals and hands over to one of the three. Each of them opens a Link, which
 * sends a hello with its role, and reads messages through the link's reader. Attaching draws the
 * door's frames on a PcConsole and sends keys back, or passes raw bytes both ways while a shell
 * runs. The stop flag set by the signal handler is tested in the main loops, so that the terminal
 * is given back before the program ends.
 */
#include "platform/console_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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
#include <string>
#include <vector>

#include "platform/attach_place.h"
#include "platform/attach_proto.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/monotonic.h"
#include "platform/term_mode.h"

namespace {

// Ctrl-] detaches, as it leaves a telnet session.
constexpr uint8_t kDetachKey = 0x1D;
constexpr int kRescanMs = 1000;  // the folder is looked at again this often
// The longest that link_greet waits for a door's hello and facts together, in milliseconds.
constexpr int kHelloWaitMs = 2000;

// Goes to standard output for --help, and to standard error after an unknown argument. The keys it
// names must agree with kDetachKey and with what run_list and run_watch read.
const char kUsage[] =
    "Usage: yarrow-console [--attach=DIR] [NODE | --watch]\n"
    "       yarrow-console --web=[ADDRESS:]PORT [OPTION...]   (--web --help lists them)\n"
    "\n"
    "The sysop's console for running yarrow doors.\n"
    "\n"
    "  (no argument)   list the running doors (node, caller, time in the door,\n"
    "                  state), refreshed as they come and go; q ends\n"
    "  NODE            attach to the door on that node: its screen, its speaker\n"
    "                  (the bell) and the sysop's keys (F6, F7, F9, F10, Home,\n"
    "                  Alt+D); Ctrl-] detaches and leaves the door running\n"
    "  --watch         wait for pages from every node: the bell rings in the\n"
    "                  alarm's rhythm and the node, caller and reason are shown;\n"
    "                  Enter attaches to the node that paged last; q ends\n"
    "  --attach=DIR    the doors' socket folder (default: $XDG_RUNTIME_DIR/yarrow,\n"
    "                  else yarrow-UID in the temporary directory), as given to\n"
    "                  yarrow --attach\n"
    "  --web=[ADDRESS:]PORT\n"
    "                  the console in a web browser instead, served there\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Exit status: 0 at a detach or a door's end, 1 when the door cannot be\n"
    "reached or the connection is lost, 2 on a bad command line.\n";

// The one thing the signal handler touches. The loops test it at the top of each turn and then
// leave by their normal path, which restores the terminal.
volatile sig_atomic_t g_stop = 0;

void on_stop(int) {
    g_stop = 1;
}

// Must run before any waiting starts. SIGPIPE is ignored so that writing to a door that has gone
// gives an error in write_all instead of killing the program with the terminal still in raw mode.
void catch_stop_signals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;  // no SA_RESTART: waits end at once
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// Writes the whole buffer, carrying on after short writes and signals. A full non-blocking
// descriptor is waited for in steps of 100 ms and tried again, without a limit. On any other error
// the rest is dropped without a report; for a door's socket, the loss shows at the next link_read.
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
            // Adding 40h gives the caret letter: ESC (1Bh) becomes 5Bh, shown as ^[, and BEL (07h)
            // becomes ^G. DEL lies outside that rule and is written ^?.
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

// Time since started as minutes and two-digit seconds. Minutes do not roll over into hours: 3725
// seconds give 62:05. A start that is unset (zero or negative) or lies in the future, as when the
// clock was set back, gives 0:00.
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
    // Owned by the Link: the destructor closes it, so dropping the Link is what ends a connection.
    int fd = -1;
    std::string path;
    // Holds bytes received but not yet taken as messages. It has to be emptied with
    // attach_reader_next before polling, because poll sees only what is still in the socket.
    AttachReader in;
    AttachHello hello;
    AttachFacts facts;
    bool have_hello = false, have_facts = false;
    // Whether the last facts said the door was paging; run_watch compares against it to announce a
    // page once.
    bool paging = false;
    ~Link() {
        if (fd >= 0) close(fd);
    }
};

// Connects and sends the hello, without waiting for an answer; link_greet does that where it is
// needed. Returns null when the connection fails, with the reason left to attach_connect to put in
// *error.
std::unique_ptr<Link> connect_to(const std::string& path, uint8_t role, std::string* error) {
    int fd = attach_connect(path, error);
    if (fd < 0) return nullptr;
    auto link = std::make_unique<Link>();
    link->fd = fd;
    link->path = path;
    AttachHello h;
    h.role = role;
    winsize ws;
    // The size comes from standard output. When that is no terminal, or reports zero rows, the
    // hello keeps the default size of AttachHello.
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
        h.rows = ws.ws_row;
        h.cols = ws.ws_col;
    }
    std::string msg;
    attach_put_hello(&msg, h);
    write_all(fd, msg.data(), msg.size());
    return link;
}

// Reads what has come; false when the door has gone (or broke the protocol).
bool link_read(Link* l) {
    uint8_t buf[16384];
    ssize_t r = read(l->fd, buf, sizeof buf);
    // Nothing to read yet, or a signal, is not a lost door. A read of zero bytes is the end of the
    // connection and falls to the next line.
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

// ---------------------------------------------------------------- attach

// The terminal in raw mode for a shell on the door's side, and back.
struct RawTerminal {
    // The mode found by enter(), which leave() puts back. It means something only while on is
    // true, so leave() does nothing after a failed enter() and may be called at any time.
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

// How attach_session ended. attach_to turns ATTACH_LOST into exit status 1 and the other three
// into 0.
enum AttachEnd { ATTACH_DETACHED, ATTACH_DOOR_ENDED, ATTACH_LOST, ATTACH_STOPPED };

// Runs one attachment until the sysop detaches, the door ends, a signal comes or the connection
// fails. Each turn handles one buffered message, and only when none is left does it wait for the
// socket or the keyboard. The terminal has two owners in turn: the PcConsole normally, and
// RawTerminal while in_shell is true.
AttachEnd attach_session(Link* link, std::string* detail) {
    std::unique_ptr<PcConsole> term = pc_make_terminal_console();
    if (!term) {
        *detail = "no terminal to draw on";
        return ATTACH_LOST;
    }
    AttachScreen screen;
    attach_screen_blank(&screen);
    RawTerminal raw;
    bool in_shell = false;
    // A loss is the assumed result, so the error paths below just break; the other endings set
    // their own value first.
    AttachEnd end = ATTACH_LOST;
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
                    // Frames that come during a shell are still taken into screen but not drawn,
                    // as the terminal then belongs to the shell's output.
                    if (ok && !in_shell)
                        term->present(screen.cells, screen.cursor_row0, screen.cursor_col0,
                                      screen.cursor_visible);
                    break;
                case ATTACH_SOUND:
                    // The speaker is heard as the terminal's bell at each tone.
                    ok = attach_get_u16(m, &u16);
                    // A frequency of zero is silence and rings nothing. During a shell the bell is
                    // held back too.
                    if (ok && u16 != 0 && !in_shell) say("\a");
                    break;
                case ATTACH_SHELL:
                    ok = attach_get_u8(m, &u8);
                    if (ok && u8 && !in_shell) {
                        // The order matters: suspend() first returns the terminal to its normal
                        // mode, and enter() then saves that mode and goes raw. Leaving undoes the
                        // two in reverse. Entering first would save the console's own mode as the
                        // one to go back to. The tests of in_shell make a repeated start or stop
                        // harmless.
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
            // The break in the switch leaves only the switch, so the door's goodbye is acted on
            // here.
            if (end == ATTACH_DOOR_ENDED) break;
            continue;
        }
        // Everything read is handled: wait for the door or the sysop.
        pollfd fds[2] = {{link->fd, POLLIN, 0}, {in_shell ? 0 : term->poll_fd(), POLLIN, 0}};
        // Without a deadline poll waits as long as it takes, since the socket, the keys and
        // signals all wake it. With one it is rounded up to whole milliseconds: 1 microsecond left
        // waits 1 ms and 49200 wait 50. Rounding down would wake too early and spin with a timeout
        // of 0 until the deadline passed.
        int timeout = -1;
        int64_t deadline = in_shell ? -1 : term->deadline_us();
        if (deadline >= 0) {
            int64_t left = deadline - pc_monotonic_us();
            timeout = left <= 0 ? 0 : int((left + 999) / 1000);
        }
        int r = poll(fds, 2, timeout);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && fds[0].revents && !link_read(link)) {
            *detail = "the connection to the door was lost";
            break;
        }
        std::string out;
        if (in_shell) {
            // Bytes go to the shell just as they were typed, so Ctrl-] is the shell's here and
            // does not detach.
            if (r > 0 && fds[1].revents) {
                uint8_t buf[4096];
                ssize_t n = read(0, buf, sizeof buf);
                if (n > 0) attach_put_data(&out, buf, size_t(n));
            }
        } else {
            uint16_t key;
            bool detach = false;
            // Keys are polled after every wait, also when it timed out: that is how a lone ESC
            // becomes a key once its deadline has passed.
            while (term->key_poll(&key)) {
                // The low byte of a BIOS key is its ASCII code. Keys typed before Ctrl-] are
                // already in out and are still sent; those after it are not read.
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
        if (!out.empty()) write_all(link->fd, out.data(), out.size());
    }
    // Same order as at the end of a shell: the raw mode is undone before the console gives the
    // terminal back. It does nothing when no shell was running.
    raw.leave();
    term->restore();
    return end;
}

// Attaches and returns the program's exit status. run_watch calls it too and ignores the status,
// so it must leave the terminal usable for what is printed next.
int attach_to(const std::string& path, int node) {
    std::string error;
    std::unique_ptr<Link> link = connect_to(path, ATTACH_ROLE_ATTACH, &error);
    if (!link) {
        fprintf(stderr, "yarrow-console: no door on node %d (%s)\n", node, error.c_str());
        return 1;
    }
    // A door that refuses this user closes before its hello.
    if (!link_greet(link.get())) {
        fprintf(stderr, "yarrow-console: the door on node %d did not let this user in\n", node);
        return 1;
    }
    std::string detail;
    AttachEnd end = attach_session(link.get(), &detail);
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

// The socket of the node: nodeN.sock, else the first of a second door's.
std::string node_path(const std::string& dir, int node) {
    std::string plain = attach_socket_path(dir, node);
    if (access(plain.c_str(), F_OK) == 0) return plain;
    for (auto& [n, path] : attach_list_sockets(dir))
        if (n == node) return path;
    // With no socket found the plain path is returned all the same, and connect_to then reports
    // the failure.
    return plain;
}

// ---------------------------------------------------------------- list

std::string list_doors(const std::string& dir) {
    std::string text = "NODE  CALLER                          TIME    STATE\n";
    int shown = 0;
    for (auto& [node, path] : attach_list_sockets(dir)) {
        std::string error;
        std::unique_ptr<Link> link = connect_to(path, ATTACH_ROLE_WATCH, &error);
        if (!link || !link_greet(link.get())) continue;
        char row[160];
        snprintf(row, sizeof row, "%-5d %-31s %-7s %s\n", node, visible(link->facts.caller).c_str(),
                 minutes_since(link->facts.started).c_str(), attach_state_name(link->facts.state));
        text += row;
        ++shown;
    }
    if (shown == 0) text += "(no doors running)\n";
    return text;
}

// Waits for the time or a line typed; true with the first character of the
// line, false when the time passed.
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

int run_list(const std::string& dir) {
    // Into a pipe or a file the listing goes once, without escape sequences.
    if (!isatty(1)) {
        say(list_doors(dir));
        return 0;
    }
    // The alternate screen keeps the sysop's earlier output intact; the matching sequence after
    // the loop brings it back, after a stop signal as well.
    say("\x1b[?1049h");
    while (!g_stop) {
        // The whole text is built before anything is written, so the old listing stays on the
        // screen while slow doors are being asked.
        say("\x1b[H\x1b[2J" + std::string("Doors in ") + dir + " (q ends)\n\n" + list_doors(dir));
        char c = 0;
        if (typed(kRescanMs, &c) && (c == 'q' || c == 'Q')) break;
    }
    say("\x1b[?1049l");
    return 0;
}

// ---------------------------------------------------------------- watch

int run_watch(const std::string& dir) {
    // Keyed by socket path, so that a rescan connects only to doors not yet watched. A link that
    // fails is erased, and a later scan may connect to that path again.
    std::map<std::string, std::unique_ptr<Link>> links;
    int last_paged = -1;
    std::string last_path;
    say("Watching for pages in " + dir +
        ".\nEnter attaches to the node that paged last; q ends.\n");
    int64_t next_scan = 0;
    while (!g_stop) {
        if (pc_monotonic_us() >= next_scan) {
            next_scan = pc_monotonic_us() + kRescanMs * 1000;
            for (auto& [node, path] : attach_list_sockets(dir)) {
                if (links.count(path)) continue;
                std::string error;
                auto link = connect_to(path, ATTACH_ROLE_WATCH, &error);
                if (link) links[path] = std::move(link);
            }
        }
        // Entry 0 is the keyboard, and entry i + 1 belongs to order[i]; both are built anew each
        // turn because links come and go.
        std::vector<pollfd> fds = {{0, POLLIN, 0}};
        std::vector<Link*> order;
        for (auto& [path, link] : links) {
            fds.push_back({link->fd, POLLIN, 0});
            order.push_back(link.get());
        }
        int left = int((next_scan - pc_monotonic_us()) / 1000);
        // The division cuts off part of a millisecond, so one is added: 400.7 ms left waits 401.
        // Otherwise the loop would spin just before the scan is due.
        int r = poll(fds.data(), nfds_t(fds.size()), left < 0 ? 0 : left + 1);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (fds[0].revents) {
            char c = '\n';
            typed(0, &c);
            if (c == 'q' || c == 'Q') break;
            if (last_paged < 0) {
                say("No page yet.\n");
                continue;
            }
            // This opens a second connection, in the attaching role. The watching links stay open
            // meanwhile, and what arrives on them is read afterwards. The page is remembered, so
            // Enter can attach to the same node again.
            attach_to(last_path, last_paged);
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
                if (m.type == ATTACH_FACTS && attach_get_facts(m, &l->facts)) {
                    bool paging = l->facts.state == PC_SESSION_PAGING;
                    // Only the change into paging is announced, since facts may come again while
                    // the alarm runs. A new link starts with paging false, so a door that is
                    // already paging when it is found is announced at its first facts.
                    if (paging && !l->paging) {
                        last_paged = l->facts.node;
                        last_path = l->path;
                        char when[16];
                        time_t now = time(nullptr);
                        strftime(when, sizeof when, "%H:%M:%S", localtime(&now));
                        say(std::string(when) + " node " + std::to_string(l->facts.node) + ": " +
                            visible(l->facts.caller) + " pages: " + visible(l->facts.reason) +
                            "\n(Enter attaches to node " + std::to_string(l->facts.node) + ")\n");
                    }
                    l->paging = paging;
                } else if (m.type == ATTACH_SOUND && attach_get_u16(m, &hz) && hz != 0) {
                    say("\a");  // the alarm's rhythm: a ring at each tone
                }
            }
            // alive must be tested first, as got has no value when the read failed. Erasing closes
            // the socket and ends the life of l, but the other pointers in order stay valid.
            if (!alive || got < 0) links.erase(l->path);
        }
    }
    return 0;
}

}  // namespace

// Returns the exit status. Options are taken from left to right, so --help or --version ends the
// program even if a bad argument follows, but not if one came before.
int console_client_main(int argc, char** argv, const char* version) {
    std::string dir;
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
            dir = a.substr(9);
        } else if (a == "--attach" && i + 1 < argc) {
            dir = argv[++i];
        } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos &&
                   a.size() < 6 && node < 0) {
            // At most five digits get here, so atoi cannot overflow: 99999 is the highest node. A
            // second number fails the node < 0 test and is refused as unknown.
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
    if (dir.empty()) dir = attach_default_dir();
    // Done before any of the three modes starts, as each relies on g_stop to end its waits.
    catch_stop_signals();
    if (watch) return run_watch(dir);
    if (node >= 0) return attach_to(node_path(dir, node), node);
    return run_list(dir);
}
