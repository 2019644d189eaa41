// Libraries opened at their first use: the loader's messages, and the MQTT
// notice, the sound card, the terminal database and telnet lines without
// their library.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/dynload.h"
#include "platform/console/console_terminfo.h"
#include "platform/line/lines.h"
#include "platform/linux/linux_speaker_testing.h"
#include "platform/sysop/notify.h"

namespace {

// A name meant to resolve to no library, so that swapping it in makes an open fail the way it does
// on a machine without the real one.
const char* const kAbsent = "libyarrow-absent.so.9";
// The loader's own text, compared whole in the tests below, so a change in how the message is
// built or prefixed shows up as a failure.
const std::string kAbsentMessage =
    std::string(kAbsent) + ": cannot open shared object file: No such file or directory";

// Puts a library's name back whatever the test's outcome.
struct Replaced {
    const char* soname;
    // Only the pointer is kept, so the name must outlive this object; the callers pass literals. A
    // null instead leaves the real library in use, which lets one loop cover both cases.
    Replaced(const char* name, const char* instead) : soname(name) {
        pc_dynload_replace(name, instead);
    }
    ~Replaced() { pc_dynload_replace(soname, nullptr); }
};

// Everything a process started now writes on standard error until it ends.
class StderrCapture {
public:
    // Descriptor 2 becomes the pipe's write end, and a child started afterwards inherits it. The
    // extra copy is closed at once, leaving descriptor 2 as this process's only writer.
    StderrCapture() {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        read_ = p[0];
        saved_ = dup(2);
        dup2(p[1], 2);
        close(p[1]);
    }
    ~StderrCapture() { restore(); }
    // Ours back; then the text of those that still hold the pipe, to its end.
    std::string text() {
        // Must come before the reading: while this process still holds the write end, read would
        // wait for more instead of returning 0 at the end.
        restore();
        std::string out;
        char buffer[512];
        ssize_t n;
        while ((n = read(read_, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
        return out;
    }

private:
    void restore() {
        // The -1 marks the work as done, so the destructor does nothing after text() has already
        // restored descriptor 2.
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    int read_ = -1;
    int saved_ = -1;
};

// A port on this machine where nothing listens.
int closed_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // The port stays 0 from the initialiser, so bind picks a free one and getsockname tells which.
    // The socket never listens, so a connection to that port is refused.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// The speaker takes a plain function for its warnings, which can't carry a test's own vector, so
// the lines gather here and each case clears them first.
std::vector<std::string> g_warnings;
void collect(const char* line) {
    g_warnings.push_back(line);
}

}  // namespace

TEST(Dynload, TheLoadersMessageNamesWhatIsMissing) {
    std::string error;
    void* libc = pc_dynload_open("libc.so.6", &error);
    ASSERT_NE(libc, nullptr) << error;
    size_t (*length)(const char*) = nullptr;
    ASSERT_TRUE(pc_dynload_find(libc, "strlen", &length, &error)) << error;
    EXPECT_EQ(length("four"), 4u);

    EXPECT_FALSE(pc_dynload_find(libc, "yarrow_no_such_function", &length, &error));
    // A failed lookup also clears the pointer, which still held strlen from the lookup above; a
    // caller can't go on with a stale function.
    EXPECT_EQ(length, nullptr);
    EXPECT_NE(error.find("yarrow_no_such_function"), std::string::npos) << error;

    error.clear();
    EXPECT_EQ(pc_dynload_open(kAbsent, &error), nullptr);
    EXPECT_EQ(error, kAbsentMessage);
    {
        // Even a library this process holds already is looked for anew.
        Replaced r("libc.so.6", kAbsent);
        error.clear();
        EXPECT_EQ(pc_dynload_open("libc.so.6", &error), nullptr);
        EXPECT_EQ(error, kAbsentMessage);
    }
    // The replacement ended with the block above, so the same name opens again.
    EXPECT_NE(pc_dynload_open("libc.so.6", &error), nullptr);
}

TEST(Dynload, AnMqttNoticeWithoutItsLibraryIsOneLineAndTheDoorGoesOn) {
    int port = closed_port();
    std::string prefix =
        "yarrow: --notify-mqtt 127.0.0.1:" + std::to_string(port) + ": page of node 1 not sent: ";
    struct Case {
        const char* instead;  // null: the real library
        std::string line;
    } cases[] = {
        {kAbsent, prefix + kAbsentMessage + "\n"},
        // Loaded, it is used as before: here the broker is not there.
        {nullptr, prefix + "Connection refused\n"},
    };
    NotifySettings settings;
    settings.mqtt = true;
    settings.mqtt_host = "127.0.0.1";
    settings.mqtt_port = port;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instead ? c.instead : "libmosquitto.so.1");
        Replaced r("libmosquitto.so.1", c.instead);
        // Has to stand before the send, since the child takes over descriptor 2 as it is at that
        // moment.
        StderrCapture captured;
        int pid = notify_mqtt_send(settings, "t/node/1", "{}", "page of node 1", true);
        ASSERT_GT(pid, 0);
        int status = 0;
        // The notice is sent by a child process, so its failure reaches the test only as the line
        // it wrote and its exit status, 1 in both cases.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(captured.text(), c.line);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
}

TEST(Dynload, TheSoundCardWithoutItsLibraryIsSilentAndSaysSoOnce) {
    std::string error;
    struct Case {
        SpeakerChoice choice;
        const char* line;
    } cases[] = {{SpeakerChoice::Alsa, "--speaker=alsa: "},
                 {SpeakerChoice::Auto, "--speaker=auto: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Replaced r("libasound.so.2", kAbsent);
        g_warnings.clear();
        auto speaker = pc_make_host_speaker(c.choice, "null", &error, collect);
        ASSERT_NE(speaker, nullptr) << error;
        if (std::string(speaker->kind()) == "console") GTEST_SKIP() << "on a virtual console";
        if (std::string(speaker->kind()) != "alsa") GTEST_SKIP() << "built without ALSA";
        EXPECT_TRUE(g_warnings.empty()) << "nothing is loaded before the first tone";
        speaker->tone(550);
        speaker->tone(0);
        // A second tone after the silence would bring a second warning if the failed load were
        // reported again; the comparison below allows exactly one line.
        speaker->tone(300);
        EXPECT_EQ(g_warnings, std::vector<std::string>{c.line + kAbsentMessage});
        EXPECT_EQ(pc_speaker_frames_played(speaker.get()), 0u);
        speaker.reset();
    }
}

TEST(Dynload, TheTerminalDatabaseIsAskedOnlyWhenItCanBeLoaded) {
    struct Case {
        const char* term;
        bool bce;
    } cases[] = {{"xterm-256color", true}, {"vt100", false}, {"", false}, {"no-such-term", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        EXPECT_EQ(terminfo_erases_in_background(c.term, 1), c.bce);
    }
    // Without the library every terminal is one the database does not know.
    Replaced r("libtinfo.so.6", kAbsent);
    EXPECT_FALSE(terminfo_erases_in_background("xterm-256color", 1));
}

TEST(Dynload, ATelnetLineWithoutItsLibraryIsRefusedWithTheLoadersMessage) {
    int pair[2];
    // A real open socket, so that a refused telnet-fd line can be put down to the library and not
    // to a bad descriptor.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string fd = std::to_string(pair[0]);
    // Nothing listens there, yet the loader's message is expected and not a refused connection:
    // the library is looked for before the connection's outcome is reported.
    std::string connect = "telnet-connect:127.0.0.1:" + std::to_string(closed_port());
    struct Case {
        std::string line;
        const char* instead;  // null: the real library
        bool opens;
    } cases[] = {
        {"telnet-fd:" + fd, kAbsent, false},
        {connect, kAbsent, false},
        {"fd:" + fd, kAbsent, true},  // no telnet, no library needed
        {"telnet-fd:" + fd, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + (c.instead ? " without libtelnet" : ""));
        Replaced r("libtelnet.so.2", c.instead);
        std::string error;
        std::unique_ptr<PcLine> line = pc_make_line(c.line, &error);
        EXPECT_EQ(line != nullptr, c.opens) << error;
        if (!c.opens) {
            EXPECT_EQ(error, c.line + ": " + kAbsentMessage);
        }
    }
    close(pair[0]);
    close(pair[1]);
}
