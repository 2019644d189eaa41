#include "console/console_watch.h"

#include <poll.h>
#include <termios.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "console/console_client.h"
#include "console/console_session.h"
#include "platform/base/monotonic.h"

namespace {

constexpr int kRescanMs = 1000;  // the folder is looked at again this often

// ---------------------------------------------------------------- list

std::string list_doors(ConsoleDirs* dirs) {
    std::string text = "NODE  CALLER                          TIME    STATE\n";
    int shown = 0;
    for (auto& [node, path] : console_door_sockets(dirs)) {
        std::string error;
        int err;
        std::unique_ptr<ConsoleLink> link = console_connect(path, ATTACH_ROLE_WATCH, &error, &err);
        char row[160];
        if (!link && console_another_users(err)) {
            snprintf(row, sizeof row, "%-5d ", node);
            text += row + ("(runs as another user: " + path + ")\n");
            ++shown;
        }
        if (!link || !console_link_greet(link.get())) continue;
        snprintf(row, sizeof row, "%-5d %-31s %-7s %s\n", node,
                 console_visible(link->facts.caller).c_str(),
                 console_minutes_since(link->facts.started).c_str(),
                 attach_state_name(link->facts.state));
        text += row;
        ++shown;
    }
    if (shown == 0) text += "(no doors running in " + console_folder_names(dirs->list) + ")\n";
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

// ---------------------------------------------------------------- watch

constexpr uint16_t kChatKey = 0x4400;  // F10, the sysop's chat key
const char kF10Sequence[] = "\x1b[21~";

std::string now_text() {
    char when[16];
    time_t now = time(nullptr);
    strftime(when, sizeof when, "%H:%M:%S", localtime(&now));
    return when;
}

struct Watch {
    ConsoleDirs* dirs = nullptr;
    std::map<std::string, std::unique_ptr<ConsoleLink>> links;
    std::set<std::string> told;  // sockets of another user's doors, said once
    int last_paged = -1;
    std::string last_path;
};

// Links to the doors not watched yet.
void watch_scan(Watch* w) {
    for (auto& [node, path] : console_door_sockets(w->dirs)) {
        if (w->links.count(path)) continue;
        std::string error;
        int err;
        auto link = console_connect(path, ATTACH_ROLE_WATCH, &error, &err);
        if (link)
            w->links[path] = std::move(link);
        else if (console_another_users(err) && w->told.insert(path).second)
            console_say("node " + std::to_string(node) + ": " + path + " runs as another user\n");
    }
}

// The session on the door that paged last; answer: with the chat key.
void watch_attach_last(Watch* w, bool answer) {
    if (w->last_paged < 0) {
        console_say("No page yet.\n");
        return;
    }
    std::string error;
    auto link = console_connect(w->last_path, ATTACH_ROLE_ATTACH, &error);
    if (link && console_link_greet(link.get()))
        console_attach_greeted(link.get(), w->last_paged, answer ? kChatKey : 0);
    else if (link)
        fprintf(stderr, "yarrow-console: the door on node %d did not let this user in (%s)\n",
                w->last_paged, w->last_path.c_str());
    else
        fprintf(stderr, "yarrow-console: no door on node %d (%s)\n", w->last_paged, error.c_str());
    console_say("Watching for pages again.\n");
}

// The sysop typed; false when the watch is to end.
bool watch_keys(Watch* w) {
    char typed_keys[64];
    ssize_t n = read(0, typed_keys, sizeof typed_keys);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;  // the terminal is gone
    std::string k(typed_keys, size_t(n));
    if (k[0] == 'q' || k[0] == 'Q') return false;
    bool answer = k[0] == 'c' || k[0] == 'C' || k.compare(0, 5, kF10Sequence) == 0;
    if (answer || k[0] == '\n' || k[0] == '\r') watch_attach_last(w, answer);
    return true;
}

// One message from a watched door: a page begins or ends, the alarm rings.
void watch_message(Watch* w, ConsoleLink* l, const AttachMessage& m) {
    uint16_t hz;
    uint8_t outcome_before = l->facts.outcome;
    bool known_before = l->have_facts;
    if (m.type == ATTACH_FACTS && attach_get_facts(m, &l->facts)) {
        l->have_facts = true;
        bool paging = l->facts.state == PC_SESSION_PAGING;
        if (paging && !l->paging) {
            w->last_paged = l->facts.node;
            w->last_path = l->path;
            console_say(now_text() + " node " + std::to_string(l->facts.node) + ": " +
                        console_visible(l->facts.caller) + " pages: " +
                        console_visible(l->facts.reason) + "\n(c or F10 answers node " +
                        std::to_string(l->facts.node) + " with a chat, Enter attaches)\n");
        }
        l->paging = paging;
        // A page that ended while this watcher looked on.
        if (known_before && outcome_before == 0 && l->facts.outcome != 0)
            console_say(now_text() + " node " + std::to_string(l->facts.node) +
                        ": the page ended: " + attach_outcome_name(l->facts.outcome) + "\n");
    } else if (m.type == ATTACH_SOUND && attach_get_u16(m, &hz) && hz != 0) {
        console_say("\a");  // the alarm's rhythm: a ring at each tone
    }
}

// What a watched door sent; false when its link is to go.
bool watch_read(Watch* w, ConsoleLink* l) {
    bool alive = console_link_read(l);
    AttachMessage m;
    int got = 0;
    while (alive && (got = attach_reader_next(&l->in, &m)) == 1) watch_message(w, l, m);
    return alive && got >= 0;
}

}  // namespace

int console_run_list(ConsoleDirs* dirs) {
    if (!isatty(1)) {
        console_say(list_doors(dirs));
        return 0;
    }
    KeyByKey keys;
    console_say("\x1b[?1049h");
    while (!console_stop_requested()) {
        console_say("\x1b[H\x1b[2J" + std::string("Doors in ") + console_folder_names(dirs->list) +
                    " (q ends)\n\n" + list_doors(dirs));
        char c = 0;
        if (typed(kRescanMs, &c) && (c == 'q' || c == 'Q')) break;
    }
    console_say("\x1b[?1049l");
    return 0;
}

int console_run_watch(ConsoleDirs* dirs) {
    Watch w;
    w.dirs = dirs;
    KeyByKey keys;
    console_say("Watching for pages in " + console_folder_names(dirs->list) +
                ".\nc or F10: answer the last page with a chat; Enter: attach to it; q: end.\n");
    int64_t next_scan = 0;
    while (!console_stop_requested()) {
        if (pc_monotonic_us() >= next_scan) {
            next_scan = pc_monotonic_us() + kRescanMs * 1000;
            watch_scan(&w);
        }
        std::vector<pollfd> fds = {{0, POLLIN, 0}};
        std::vector<ConsoleLink*> order;
        for (auto& [path, link] : w.links) {
            fds.push_back({link->fd, POLLIN, 0});
            order.push_back(link.get());
        }
        int left = int((next_scan - pc_monotonic_us()) / 1000);
        int r = poll(fds.data(), nfds_t(fds.size()), left < 0 ? 0 : left + 1);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (fds[0].revents) {
            if (!watch_keys(&w)) break;
            continue;
        }
        for (size_t i = 0; i < order.size(); ++i)
            if (fds[i + 1].revents && !watch_read(&w, order[i])) w.links.erase(order[i]->path);
    }
    return 0;
}
