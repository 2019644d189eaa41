#include "console/console_watch.h"

#include <poll.h>
#include <termios.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "console/console_client.h"
#include "console/console_session.h"
#include "platform/base/monotonic.h"

namespace {

// ---------------------------------------------------------------- the doors

// The links to the doors of the folders, made as sockets come (inotify)
// and, for sockets that did not answer with a door, again after the
// folders' backoff. Shared by the list and the watch.
struct Doors {
    DoorFolders* folders = nullptr;
    std::map<std::string, std::unique_ptr<ConsoleLink>> links;  // by socket path
    std::set<std::string> told;  // sockets of another user's doors, said once
    bool changed = true;         // a door came, went or told new facts
    bool say_gone = false;       // a door gone mid-page is said (the watcher)
    // Sockets that took the connection and closed it before a door's hello
    // (a forward with no door behind it), by path, for the list.
    std::map<std::string, DoorSocket> no_door;
};

std::string now_text() {
    char when[16];
    time_t now = time(nullptr);
    strftime(when, sizeof when, "%H:%M:%S", localtime(&now));
    return when;
}

std::vector<std::string> live_paths(const Doors& d) {
    std::vector<std::string> paths;
    for (auto& [path, link] : d.links) paths.push_back(path);
    return paths;
}

// Links to the sockets that are due; a socket that refuses waits its turn.
void doors_connect(Doors* d) {
    int64_t now = pc_monotonic_us();
    for (const DoorSocket& s : door_folders_due(d->folders, live_paths(*d), now)) {
        std::string error;
        int err;
        auto link = console_connect(s.path, ATTACH_ROLE_WATCH, &error, &err);
        if (!link) {
            if (console_another_users(err) && d->told.insert(s.path).second)
                console_say(door_label(s.host, s.node) + ": " + s.path + " runs as another user\n");
            door_folders_failed(d->folders, s.path, now);
            continue;
        }
        link->host = s.host;
        link->node = s.node;
        d->links[s.path] = std::move(link);
    }
}

// A link that closed: the socket is tried again later (a door that ended
// takes its socket with it, and the folder's change says so at once). A
// door that was paging and is gone without saying how the page ended was
// killed (a BBS ends a door with SIGKILL at a hang-up): the page ended so.
void doors_closed(Doors* d, ConsoleLink* l) {
    if (d->say_gone && l->have_facts && l->paging && l->facts.outcome == 0)
        console_say(now_text() + " " + door_label(l->host, l->facts.node) +
                    ": the page ended: aborted (the door is gone)\n");
    door_folders_failed(d->folders, l->path, pc_monotonic_us());
    if (l->have_facts) d->changed = true;
    if (!l->have_hello && !console_link_refused(*l) &&
        d->no_door.insert({l->path, DoorSocket{l->host, l->node, l->path}}).second)
        d->changed = true;
    d->links.erase(l->path);
}

// The descriptors to wait on: the sysop's keys, the folders, the links.
std::vector<pollfd> doors_fds(const Doors& d, std::vector<ConsoleLink*>* order) {
    std::vector<pollfd> fds = {{0, POLLIN, 0}, {door_folders_fd(*d.folders), POLLIN, 0}};
    for (auto& [path, link] : d.links) {
        fds.push_back({link->fd, POLLIN, 0});
        order->push_back(link.get());
    }
    return fds;
}

// The wait until the next retry is due, -1 for none (a folder's change or
// a door wakes the wait anyway); at most limit_ms when that is not -1.
int doors_timeout_ms(const Doors& d, int limit_ms) {
    int64_t next = door_folders_next_us(*d.folders);
    int ms = -1;
    if (next >= 0) {
        int64_t left = next - pc_monotonic_us();
        ms = left <= 0 ? 0 : int((left + 999) / 1000);
    }
    if (limit_ms >= 0 && (ms < 0 || ms > limit_ms)) ms = limit_ms;
    return ms;
}

// The door's hello on a watching link means a door answers on the socket.
void doors_greeted(Doors* d, ConsoleLink* l, const AttachMessage& m) {
    if (m.type == ATTACH_HELLO && !l->have_hello) {
        l->have_hello = attach_get_hello(m, &l->hello);
        door_folders_answered(d->folders, l->path);
        if (d->no_door.erase(l->path)) d->changed = true;
    }
}

// ---------------------------------------------------------------- list

std::string node_column(const std::string& host, int node, bool hosts) {
    return hosts ? door_label(host, node) : std::to_string(node);
}

bool any_host(const DoorFolders& f) {
    return std::any_of(f.folders.begin(), f.folders.end(),
                       [](const DoorFolder& x) { return !x.host.empty(); });
}

std::string row_text(const std::string& column, int width, const std::string& rest) {
    std::string text = column;
    text.resize(std::max<size_t>(size_t(width), column.size() + 1), ' ');
    return text + rest + "\n";
}

struct ListRow {
    std::string host;
    int node;
    std::string rest;
};

std::string list_text(const DoorFolders& f, std::vector<ListRow> rows) {
    bool hosts = any_host(f);
    std::stable_sort(rows.begin(), rows.end(), [](const ListRow& a, const ListRow& b) {
        return a.host != b.host ? a.host < b.host : a.node < b.node;
    });
    int width = 6;
    for (const ListRow& r : rows)
        width = std::max(width, int(node_column(r.host, r.node, hosts).size()) + 1);
    std::string text = row_text("NODE", width, "CALLER                          TIME    STATE");
    for (const ListRow& r : rows)
        text += row_text(node_column(r.host, r.node, hosts), width, r.rest);
    // A folder another user took hides the doors: said instead of none.
    std::string taken = door_folders_taken(f.folders);
    if (rows.empty() && !taken.empty())
        text += taken;
    else if (rows.empty())
        text += "(no doors running in " + door_folder_names(f.folders) + ")\n";
    return text;
}

std::string door_columns(const ConsoleLink& l) {
    char row[160];
    snprintf(row, sizeof row, "%-31s %-7s %s", console_visible(l.facts.caller).c_str(),
             console_minutes_since(l.facts.started).c_str(), attach_state_name(l.facts.state));
    return row;
}

// One look at every socket, for a list that is printed once.
std::string list_once(DoorFolders* f) {
    std::vector<ListRow> rows;
    for (const DoorSocket& s : door_folders_all(f)) {
        std::string error;
        int err;
        std::unique_ptr<ConsoleLink> link =
            console_connect(s.path, ATTACH_ROLE_WATCH, &error, &err);
        if (!link && console_another_users(err))
            rows.push_back({s.host, s.node, "(runs as another user: " + s.path + ")"});
        if (!link) continue;
        if (console_link_greet(link.get()))
            rows.push_back({s.host, s.node, door_columns(*link)});
        else if (!console_link_refused(*link))
            rows.push_back({s.host, s.node, "(the socket answers but no door is behind it)"});
    }
    return list_text(*f, rows);
}

std::string list_live(Doors* d) {
    std::vector<ListRow> rows;
    for (auto& [path, l] : d->links)
        if (l->have_facts) rows.push_back({l->host, l->facts.node, door_columns(*l)});
    // Those that are still there, and have no door on them now.
    std::vector<std::string> there;
    for (const DoorSocket& s : door_folders_all(d->folders)) there.push_back(s.path);
    for (auto it = d->no_door.begin(); it != d->no_door.end();) {
        if (std::find(there.begin(), there.end(), it->first) == there.end()) {
            it = d->no_door.erase(it);
            continue;
        }
        if (!d->links.count(it->first) || !d->links[it->first]->have_facts)
            rows.push_back({it->second.host, it->second.node,
                            "(the socket answers but no door is behind it)"});
        ++it;
    }
    return list_text(*d->folders, rows);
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

// What the sysop typed, "" when the terminal is gone.
std::string read_keys() {
    char buf[64];
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) < 0 && errno == EINTR) {
    }
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// A watching link's messages; false when it is to go. each: what the
// caller does with each message after the hello is taken.
template <typename Each>
bool doors_read(Doors* d, ConsoleLink* l, Each each) {
    bool alive = console_link_read(l);
    AttachMessage m;
    int got = 0;
    while (alive && (got = attach_reader_next(&l->in, &m)) == 1) {
        doors_greeted(d, l, m);
        each(l, m);
    }
    return alive && got >= 0;
}

// ---------------------------------------------------------------- watch

constexpr uint16_t kChatKey = 0x4400;  // F10, the sysop's chat key
const char kF10Sequence[] = "\x1b[21~";

struct Watch {
    Doors doors;
    int last_paged = -1;
    std::string last_path, last_host;
};

// The session on the door that paged last; answer: with the chat key.
void watch_attach_last(Watch* w, bool answer) {
    if (w->last_paged < 0) {
        console_say("No page yet.\n");
        return;
    }
    std::string error, where = door_label_on(w->last_host, w->last_paged);
    int err = 0;
    auto link = console_connect(w->last_path, ATTACH_ROLE_ATTACH, &error, &err);
    if (link) link->host = w->last_host;
    if (link && console_link_greet(link.get()))
        console_attach_greeted(link.get(), w->last_paged, answer ? kChatKey : 0);
    else if (!link && err == ECONNREFUSED)  // the door is gone: the node's door now, if any
        console_attach_to(w->doors.folders, w->last_host, w->last_paged, answer ? kChatKey : 0);
    else if (link && console_link_refused(*link))
        fprintf(stderr, "yarrow-console: the door on %s did not let this user in (%s)\n",
                where.c_str(), w->last_path.c_str());
    else if (link)
        fprintf(stderr, "yarrow-console: %s: the socket answers but no door is behind it (%s)\n",
                where.c_str(), w->last_path.c_str());
    else
        fprintf(stderr, "yarrow-console: no door on %s (%s)\n", where.c_str(), error.c_str());
    console_say("Watching for pages again.\n");
}

// The sysop typed; false when the watch is to end.
bool watch_keys(Watch* w) {
    std::string k = read_keys();
    if (k.empty() || k[0] == 'q' || k[0] == 'Q') return false;
    if (k[0] == 'r' || k[0] == 'R') door_folders_ask(w->doors.folders);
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
        std::string label = door_label(l->host, l->facts.node);
        bool paging = l->facts.state == PC_SESSION_PAGING;
        if (paging && !l->paging) {
            w->last_paged = l->facts.node;
            w->last_path = l->path;
            w->last_host = l->host;
            console_say(now_text() + " " + label + ": " + console_visible(l->facts.caller) +
                        " pages: " + console_visible(l->facts.reason) + "\n(c or F10 answers " +
                        label + " with a chat, Enter attaches)\n");
        }
        l->paging = paging;
        // A page that ended while this watcher looked on.
        if (known_before && outcome_before == 0 && l->facts.outcome != 0)
            console_say(now_text() + " " + label +
                        ": the page ended: " + attach_outcome_name(l->facts.outcome) + "\n");
    } else if (m.type == ATTACH_SOUND && attach_get_u16(m, &hz) && hz != 0) {
        console_say("\a");  // the alarm's rhythm: a ring at each tone
    }
}

}  // namespace

int console_run_list(DoorFolders* folders) {
    if (!isatty(1)) {
        console_say(list_once(folders));
        return 0;
    }
    Doors d;
    d.folders = folders;
    KeyByKey keys;
    console_say("\x1b[?1049h");
    std::string title = "Doors in " + door_folder_names(folders->folders) + " (q ends)\n\n";
    int64_t drawn = 0;
    while (!console_stop_requested()) {
        doors_connect(&d);
        // Drawn again when a door comes, goes or changes, and each second
        // for the time in the door while a door is listed.
        int64_t now = pc_monotonic_us();
        if (d.changed || (now - drawn >= 1000000 && !d.links.empty())) {
            console_say("\x1b[H\x1b[2J" + title + list_live(&d));
            d.changed = false;
            drawn = now;
        }
        std::vector<ConsoleLink*> order;
        std::vector<pollfd> fds = doors_fds(d, &order);
        int r =
            poll(fds.data(), nfds_t(fds.size()), doors_timeout_ms(d, d.links.empty() ? -1 : 1000));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (fds[0].revents) {
            std::string k = read_keys();
            if (k.empty() || k[0] == 'q' || k[0] == 'Q') break;
            if (k[0] == 'r' || k[0] == 'R') door_folders_ask(folders);
        }
        if (fds[1].revents) {
            door_folders_read_changes(folders);
            d.changed = true;  // a socket without a door may have gone
        }
        for (size_t i = 0; i < order.size(); ++i) {
            if (!fds[i + 2].revents) continue;
            bool alive = doors_read(&d, order[i], [&](ConsoleLink* l, const AttachMessage& m) {
                if (m.type == ATTACH_FACTS && attach_get_facts(m, &l->facts)) {
                    l->have_facts = true;
                    d.changed = true;
                }
            });
            if (!alive) doors_closed(&d, order[i]);
        }
    }
    console_say("\x1b[?1049l");
    return 0;
}

int console_run_watch(DoorFolders* folders) {
    Watch w;
    w.doors.folders = folders;
    w.doors.say_gone = true;
    KeyByKey keys;
    console_say("Watching for pages in " + door_folder_names(folders->folders) +
                ".\nc or F10: answer the last page with a chat; Enter: attach to it; q: end.\n");
    while (!console_stop_requested()) {
        doors_connect(&w.doors);
        std::vector<ConsoleLink*> order;
        std::vector<pollfd> fds = doors_fds(w.doors, &order);
        int r = poll(fds.data(), nfds_t(fds.size()), doors_timeout_ms(w.doors, -1));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (fds[0].revents) {
            if (!watch_keys(&w)) break;
            continue;  // the links may have changed meanwhile
        }
        if (fds[1].revents) door_folders_read_changes(folders);
        for (size_t i = 0; i < order.size(); ++i) {
            if (!fds[i + 2].revents) continue;
            bool alive = doors_read(
                &w.doors, order[i],
                [&](ConsoleLink* l, const AttachMessage& m) { watch_message(&w, l, m); });
            if (!alive) doors_closed(&w.doors, order[i]);
        }
    }
    return 0;
}
