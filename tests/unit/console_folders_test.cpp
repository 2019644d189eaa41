// The console's doors' folders: --attach forms and door names, the retry
// schedule of sockets that do not answer, and inotify waking the console
// when a socket comes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/door_folders.h"

namespace {

// Exercises the door folder functions on real Unix sockets in temporary directories. Table tests
// cover parsing, name checks and labels. The two socket tests fill `folders`, call
// door_folders_start, ask door_folders_due what to connect to, report the outcome, and end with
// door_folders_stop. Time is an argument in microseconds, so the retry schedule runs without
// sleeping; only the inotify wake-ups are waited for with poll. The set given to door_folders_due
// holds the paths that already have a link.
struct TempDir {
    std::string path;
    TempDir() {
        const char* tmp = getenv("TMPDIR");
        std::string t = (tmp && *tmp ? tmp : "/tmp") + std::string("/yarrow-folders-XXXXXX");
        // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
        // buffer.
        path = mkdtemp(t.data());
    }
    ~TempDir() {
        // Closing a bound Unix socket leaves its file behind, so the whole tree is removed.
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
};

// A socket bound at path, listening or not.
int socket_at(const std::string& path, bool listening) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    // Without listen the file exists but a connect is refused, which is how a dead door looks to
    // the console.
    if (listening) {
        EXPECT_EQ(listen(fd, 4), 0);
    }
    return fd;
}

// Flattens each entry to "host path", so one comparison checks the order, the count and both
// fields.
std::vector<std::string> paths(const std::vector<DoorSocket>& due) {
    std::vector<std::string> out;
    for (const DoorSocket& d : due) out.push_back(d.host + " " + d.path);
    return out;
}

}  // namespace

TEST(ConsoleFolders, AttachFormsAndDoorNames) {
    struct Case {
        const char* value;
        const char *host, *dir;  // null dir: refused
    } cases[] = {
        {"/run/yarrow", "", "/run/yarrow"},
        {"/run/yarrow/", "", "/run/yarrow"},
        {"bbs-b=/run/user/1000/yarrow-bbs-b", "bbs-b", "/run/user/1000/yarrow-bbs-b"},
        {"/srv/a=b", "", "/srv/a=b"},  // a folder whose name holds '='
        {"bbs b=/x", "", nullptr},
        {"b=relative", "", nullptr},
        {"=/x", "", nullptr},
        {"relative", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        DoorFolder f;
        std::string error;
        EXPECT_EQ(door_folder_parse(c.value, &f, &error), c.dir != nullptr) << error;
        // For refused values only the return value counts; the host column is not compared.
        if (c.dir) {
            EXPECT_EQ(f.host, c.host);
            EXPECT_EQ(f.dir, c.dir);
        }
    }
    std::string error;
    EXPECT_TRUE(door_folders_check({{"a", "/a"}, {"b", "/b"}}, &error));
    EXPECT_FALSE(door_folders_check({{"a", "/a"}, {"a", "/b"}}, &error));
    EXPECT_EQ(error, "--attach names a twice");
    // A folder without a name is refused as soon as there is a second folder, whether or not that
    // one is named.
    EXPECT_FALSE(door_folders_check({{"", "/a"}, {"b", "/b"}}, &error));
    EXPECT_FALSE(door_folders_check({{"", "/a"}, {"", "/b"}}, &error));

    EXPECT_EQ(door_label("bbs-b", 2), "bbs-b node 2");
    EXPECT_EQ(door_label("", 2), "node 2");
    EXPECT_EQ(door_label_on("bbs-b", 2), "node 2 on bbs-b");
    EXPECT_EQ(door_folder_names({{"a", "/a"}, {"b", "/b"}}), "a (/a) and b (/b)");
    struct Target {
        const char* text;
        bool ok;
        const char* host;
        int node;
    } targets[] = {
        {"2", true, "", 2},      {"bbs-b:12", true, "bbs-b", 12}, {"bbs-b:", false, "", 0},
        {":2", false, "", 0},    {"a b:2", false, "", 0},         {"123456", false, "", 0},
        {"bbs-b", false, "", 0},
    };
    // "bbs-b:12" gives host bbs-b and node 12, while a bare "2" gives an empty host.
    for (const Target& t : targets) {
        std::string host;
        int node = -1;
        EXPECT_EQ(door_target_parse(t.text, &host, &node), t.ok) << t.text;
        if (t.ok) {
            EXPECT_EQ(host, t.host);
            EXPECT_EQ(node, t.node);
        }
    }
}

TEST(ConsoleFolders, ASocketThatDoesNotAnswerWaitsLongerEachTimeUpToAMinute) {
    TempDir dir;
    DoorFolders d;
    d.folders = {{"bbs-b", dir.path}};
    std::string error;
    ASSERT_TRUE(door_folders_start(&d, &error)) << error;
    int dead = socket_at(dir.path + "/node2.sock", false);
    std::string path = dir.path + "/node2.sock";
    // An arbitrary start; from here time moves only when the test assigns `now`.
    int64_t now = 1000000000;
    EXPECT_EQ(paths(door_folders_due(&d, {}, now)), std::vector<std::string>{"bbs-b " + path});
    // Just after a look the folder asked for, a moment; then 1, 2, 4 ... 60 s.
    door_folders_failed(&d, path, now);
    EXPECT_EQ(door_folders_next_us(d), now + DOOR_RETRY_SOON_US);
    std::vector<int64_t> waits;
    // Each turn jumps to the next due time, checks that one microsecond earlier is too soon, then
    // fails again. The first turn starts from the short retry, so the first wait recorded is 1 s;
    // after 32 s doubling would give 64, which is held to 60.
    for (int i = 0; i < 9; ++i) {
        now = door_folders_next_us(d);
        ASSERT_EQ(door_folders_due(&d, {}, now - 1).size(), 0u) << "not before its time";
        ASSERT_EQ(door_folders_due(&d, {}, now).size(), 1u);
        // It connects (a forward takes the connection), is looked past
        // while its link is open, then closes without a door.
        ASSERT_EQ(door_folders_due(&d, {path}, now).size(), 0u);
        door_folders_failed(&d, path, now);
        waits.push_back((door_folders_next_us(d) - now) / 1000000);
    }
    EXPECT_EQ(waits, (std::vector<int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    // Asked, or the folder changed: at once again.
    door_folders_ask(&d);
    // `now` still stands at the last failure, with 60 s to wait, so only the ask can have made it
    // due.
    EXPECT_EQ(door_folders_due(&d, {}, now).size(), 1u);
    // A door that answered, or a socket with a live link, is not due.
    door_folders_answered(&d, path);
    EXPECT_EQ(door_folders_next_us(d), -1) << "nothing to wake for";
    EXPECT_EQ(door_folders_due(&d, {path}, now).size(), 0u);
    close(dead);
    door_folders_stop(&d);
}

TEST(ConsoleFolders, ASocketThatComesWakesTheConsoleAndIsDueAtOnce) {
    TempDir a, b;
    DoorFolders d;
    d.folders = {{"a", a.path}, {"b", b.path + "/later"}};  // b's folder is made later
    std::string error;
    ASSERT_TRUE(door_folders_start(&d, &error)) << error;
    EXPECT_TRUE(door_folders_due(&d, {}, 0).empty());
    EXPECT_GT(door_folders_next_us(d), 0) << "the missing folder is looked for again";
    // Fetched once and polled to the end, so the descriptor has to stay the same when another
    // folder becomes watched.
    pollfd p = {door_folders_fd(d), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 0), 0) << "quiet while nothing changes";
    int door = socket_at(a.path + "/node3.sock", true);
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "the new socket wakes the console";
    // An inotify descriptor stays readable until its events are read; left unread, this one would
    // satisfy the later poll by itself.
    door_folders_read_changes(&d);
    EXPECT_EQ(paths(door_folders_due(&d, {}, 0)),
              std::vector<std::string>{"a " + a.path + "/node3.sock"});
    // The folder that was missing is watched once it is there.
    ASSERT_EQ(mkdir((b.path + "/later").c_str(), 0700), 0);
    int later = socket_at(b.path + "/later/node1.sock", true);
    // The time passed is when the missing folder is looked for again. The two are node3 in a and
    // node1 in b; node1 came before the folder was watched, so it has to be found by looking, not
    // by an event.
    EXPECT_EQ(door_folders_due(&d, {}, door_folders_next_us(d)).size(), 2u);
    int again = socket_at(b.path + "/later/node2.sock", true);
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "and its changes wake the console";
    close(door);
    close(later);
    close(again);
    door_folders_stop(&d);
}
