// The default console folder: where a door puts its socket when no --attach
// says, so that no other local user can have made that folder first.
#include "platform/sysop/attach_place.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

// A scratch folder that lives as long as the object; the homes, links and runtime names of a test
// all lie inside it.
struct TempDir {
    std::string path;
    TempDir() {
        const char* tmp = getenv("TMPDIR");
        // mkdtemp replaces the X's in place, so it needs this writable copy. An empty TMPDIR
        // counts as unset.
        std::string t = (tmp && *tmp ? tmp : "/tmp") + std::string("/yarrow-place-XXXXXX");
        path = mkdtemp(t.data());
    }
    ~TempDir() {
        // The chmod gives the owner access to every folder again, so that rm can enter and empty
        // them.
        std::string cmd = "chmod -R u+rwx '" + path + "'; rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
    }
};

std::string temporary(const std::string& tmpdir) {
    return tmpdir + "/yarrow-" + std::to_string(geteuid());
}

// A home of the given length of name, in base.
std::string home_of_length(const std::string& base, size_t length) {
    // The 1 is the slash: a base of 20 bytes and a length of 50 give 29 h's. The length must be at
    // least base.size() + 1, or the unsigned subtraction wraps.
    return base + "/" + std::string(length - base.size() - 1, 'h');
}

// Tells whether a Unix socket can be bound at the path, and leaves nothing behind.
bool binds(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the ending null, so a path as long as the array is already too long.
    if (path.size() >= sizeof addr.sun_path) return false;
    strcpy(addr.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    // Closing a bound socket leaves its file in the folder; it has to be unlinked separately.
    unlink(path.c_str());
    return ok;
}

TEST(AttachPlace, DefaultFolderIsOneNoOtherUserCanMakeFirst) {
    TempDir t;
    const std::string tmpdir = t.path + "/tmp";
    ASSERT_EQ(mkdir(tmpdir.c_str(), 01777), 0);
    // The longest home whose folder still holds the longest socket name.
    const size_t fits = sizeof(sockaddr_un::sun_path) - 1 - strlen("/node999999-4194304.sock") -
                        strlen("/.cache/yarrow/run");
    // With Linux's 108-byte sun_path, fits is 108 - 1 - 24 - 18 = 65. The 2 bytes are the slash
    // and at least one h that home_of_length adds to the base.
    if (t.path.size() + 2 > fits) GTEST_SKIP() << "TMPDIR too long for the case of a deep home";
    struct Case {
        const char* name;
        std::function<std::string(const std::string& home)> make;  // the home, made
        bool runtime;                                              // $XDG_RUNTIME_DIR given
        // Added to geteuid() for env.uid, so 1 makes a home this process owns count as another
        // user's. The runtime case sets it too and still expects no note: the home is not
        // complained of when a runtime folder is given.
        uid_t uid_shift;   // the doors' user is not the home's owner
        bool in_home;      // else the temporary folder
        const char* note;  // what is said of the home passed over
    } cases[] = {
        {"a runtime folder wins over everything", [](const std::string& h) { return h; }, true, 1,
         false, ""},
        {"a home of the user's own", [](const std::string& h) { return h; }, false, 0, true, ""},
        {"a home with its .cache and .cache/yarrow already there",
         [](const std::string& h) {
             // Folders that exist already are accepted; 0755 on .cache/yarrow lets others read it
             // but not write.
             mkdir((h + "/.cache").c_str(), 0700);
             mkdir((h + "/.cache/yarrow").c_str(), 0755);
             return h;
         },
         false, 0, true, ""},
        {"a .cache that is a link to a folder of the user's own",
         [&](const std::string& h) {
             mkdir((t.path + "/cache").c_str(), 0700);
             // A link is accepted at .cache when it leads to the user's own folder, while a later
             // case has one refused at .cache/yarrow.
             EXPECT_EQ(symlink((t.path + "/cache").c_str(), (h + "/.cache").c_str()), 0);
             return h;
         },
         false, 0, true, ""},
        {"no home (a service user's /nonexistent)",
         [](const std::string& h) { return h + "/nonexistent"; }, false, 0, false, ""},
        {"a home that is a file",
         [](const std::string& h) {
             close(creat((h + "/file").c_str(), 0600));
             return h + "/file";
         },
         false, 0, false, "/file is not a folder"},
        {"a home of another user", [](const std::string& h) { return h; }, false, 1, false,
         " belongs to another user"},
        {"a home others can write in",
         [](const std::string& h) {
             // chmod and not mkdir's mode, because the umask would take the write bits for others
             // away again.
             chmod(h.c_str(), 0777);
             return h;
         },
         false, 0, false, " can be written by other users"},
        {"a .cache others can write in",
         [](const std::string& h) {
             mkdir((h + "/.cache").c_str(), 0700);
             // The sticky bit does not make up for the write permission: the home is still passed
             // over.
             chmod((h + "/.cache").c_str(), 01777);
             return h;
         },
         false, 0, false, "/.cache can be written by other users"},
        {"a .cache/yarrow that is a link",
         [&](const std::string& h) {
             mkdir((h + "/.cache").c_str(), 0700);
             EXPECT_EQ(symlink(t.path.c_str(), (h + "/.cache/yarrow").c_str()), 0);
             return h;
         },
         false, 0, false, "/.cache/yarrow is not a folder"},
        {"the deepest home a socket fits below",
         [&](const std::string&) {
             // The folder handed in is ignored: the home must lie directly in t.path for its whole
             // name to come to exactly `fits` bytes.
             std::string h = home_of_length(t.path, fits);
             mkdir(h.c_str(), 0700);
             return h;
         },
         false, 0, true, ""},
        {"a home one byte too deep",
         [&](const std::string&) {
             // One byte more makes the longest socket path 66 + 18 + 24 = 108 bytes on Linux,
             // which leaves no room for the ending null.
             std::string h = home_of_length(t.path, fits + 1);
             mkdir(h.c_str(), 0700);
             return h;
         },
         false, 0, false, "/.cache/yarrow/run is too long a name for a socket's folder"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own home, so folders and modes left by one cannot change the answer
        // for the next.
        std::string fresh = t.path + "/home" + std::to_string(n++);
        ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
        std::string home = c.make(fresh);
        std::string runtime = t.path + "/run";
        // The env holds bare pointers into home, runtime and tmpdir, so these strings must outlive
        // the call. The runtime folder is only named here, never made.
        AttachPlaceEnv env{c.runtime ? runtime.c_str() : nullptr, home.c_str(), tmpdir.c_str(),
                           geteuid() + c.uid_shift};
        // Filled beforehand so that the cases without a note prove that the call clears it.
        std::string note = "left over";
        std::string dir = attach_choose_dir(env, &note);
        std::string want = c.runtime   ? runtime + "/yarrow"
                           : c.in_home ? home + "/.cache/yarrow/run"
                                       : tmpdir + "/yarrow-" + std::to_string(env.uid);
        EXPECT_EQ(dir, want);
        if (*c.note == '\0') {
            EXPECT_EQ(note, "");
        } else {
            // A note must give both the reason the home was passed over and the folder used
            // instead.
            EXPECT_NE(note.find(c.note), std::string::npos) << note;
            EXPECT_NE(note.find("; the console socket goes in " + want), std::string::npos) << note;
        }
        if (c.in_home) {
            // The door makes it and its sockets bind there, the longest name too.
            setenv("HOME", home.c_str(), 1);
            std::string error;
            EXPECT_TRUE(attach_prepare_dir(dir, &error)) << error;
            // For the deepest home this path is 65 + 18 + 24 = 107 bytes on Linux, the longest
            // that binds accepts.
            EXPECT_TRUE(binds(dir + "/node999999-4194304.sock")) << dir;
            unsetenv("HOME");
        }
    }
    // With nothing set the choice falls back to /tmp, and a caller that wants no note may pass
    // null.
    AttachPlaceEnv bare{nullptr, nullptr, nullptr, geteuid()};
    EXPECT_EQ(attach_choose_dir(bare, nullptr), temporary("/tmp"));
    // A TMPDIR that is not an absolute path is passed over like a missing one.
    bare.tmpdir = "relative";
    EXPECT_EQ(attach_choose_dir(bare, nullptr), temporary("/tmp"));
}

// The consoles look wherever a door of this user may be: started in a login
// (a runtime folder), as a service (the home), or by an older door (the
// temporary folders). The folder below the home is made closed to others.
TEST(AttachPlace, ConsolesLookInEveryFolderADoorMayHaveChosen) {
    TempDir t;
    std::string home = t.path + "/home", run = t.path + "/run";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    const char* names[] = {"HOME", "XDG_RUNTIME_DIR", "TMPDIR"};
    std::string kept[3];
    bool had[3];
    // The values are copied because setenv may invalidate what getenv returned; had[] tells an
    // unset variable from an empty one, so that the end of the test can restore either.
    for (int i = 0; i < 3; ++i) {
        const char* v = getenv(names[i]);
        had[i] = v != nullptr;
        if (v) kept[i] = v;
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("TMPDIR", t.path.c_str(), 1);
    std::string mine = home + "/.cache/yarrow/run";
    // The order counts as well: runtime folder, home, TMPDIR, then /tmp.
    EXPECT_EQ(
        attach_default_dirs(),
        (std::vector<std::string>{run + "/yarrow", mine, temporary(t.path), temporary("/tmp")}));
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(attach_default_dir(), mine);
    // attach_made_in names the folder that the rest is made below: three levels up for the home,
    // one for the runtime folder.
    EXPECT_EQ(attach_made_in(mine), home);
    EXPECT_EQ(attach_made_in(run + "/yarrow"), run);
    std::string error;
    ASSERT_TRUE(attach_prepare_dir(mine, &error)) << error;
    for (const std::string& d : {home + "/.cache", home + "/.cache/yarrow", mine}) {
        // lstat looks at the entry itself, so a link would not pass on the strength of its
        // target's mode.
        struct stat st;
        ASSERT_EQ(lstat(d.c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    }
    for (int i = 0; i < 3; ++i)
        if (had[i])
            setenv(names[i], kept[i].c_str(), 1);
        else
            unsetenv(names[i]);
}

}  // namespace
