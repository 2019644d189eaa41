// The sysop's presence in NODE.DAT: only the sysop-available word changes,
// a file that cannot be read or written whole stays as it was, and the
// watcher puts back what it set.
#include "console/console_presence.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/bbs_fixture.h"

namespace {

// Checks the presence functions against a real NODE.DAT in the fixture's node directory, mostly by
// comparing bytes on disk. presence_write and presence_read handle the 16-bit word at offset 115.
// presence_begin makes a node available and remembers the value before; presence_end, given the
// same vector, puts it back. YARROWPR.DAT carries that value and the claim on the node, so a later
// watcher can recover it. What the watcher says on stderr is captured and checked too.
class Presence : public BbsTest {
protected:
    void SetUp() override {
        BbsTest::SetUp();
        write_bbs();
        node = dir + "/bbs/node1";
    }
    std::string node_dat() {
        std::ifstream in(node + "/NODE.DAT", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Truncates first, so a shorter record leaves no old tail; the temporary stream closes at the
    // end of the statement, so the bytes can be read back straight after.
    void put_node_dat(const std::string& bytes) {
        std::ofstream(node + "/NODE.DAT", std::ios::binary | std::ios::trunc) << bytes;
    }
    // The cast keeps the word signed, as the presence values are, so it compares directly with
    // them.
    int16_t word() { return int16_t(bbs_get16(node_dat(), 115)); }

    std::string node;
};

}  // namespace

TEST_F(Presence, OnlyTheWordChangesAndABrokenFileStaysAsItWas) {
    struct Case {
        const char* name;
        std::string bytes;  // NODE.DAT before; empty: no file
        bool lock;          // another node holds the word
        const char* error;  // expected in the message, or "" for success
    };
    std::string record = bbs_layout_record("NODE.DAT", 1, layout);
    // Fixes the starting value, so the success cases can expect `before` to be exactly 0.
    bbs_put16(&record, 115, 0);
    std::string longer = record + "tail bytes of a longer file";
    // The short case keeps 116 bytes, offsets 0 to 115, so the file ends in the middle of the
    // two-byte word.
    Case cases[] = {
        {"a whole record", record, false, ""},
        {"a longer file keeps its tail", longer, false, ""},
        {"missing", "", false, "Unable to open: NODE.DAT"},
        {"short", record.substr(0, 116), false, "Disk read error: NODE.DAT"},
        {"locked by another node", record, true, "Locked by another node: NODE.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file left by the case before has to go, or the missing case would find it.
        std::filesystem::remove(node + "/NODE.DAT");
        if (!c.bytes.empty()) put_node_dat(c.bytes);
        HeldRegion other(node + "/NODE.DAT", 115, 2);
        // The region covers just the word's two bytes. Where the case wants a lock, it stays held
        // through the presence_write below, because `other` lives to the end of the loop body.
        if (!c.lock) other.release();
        // Taken before the call and compared before the branch on the result, so a failing write
        // also has to restore the working directory.
        std::string cwd = std::filesystem::current_path();
        int16_t before = -1;
        std::string error;
        bool ok = presence_write(node, PRESENCE_AVAILABLE, &before, &error);
        EXPECT_EQ(std::filesystem::current_path(), cwd) << "the directory before comes back";
        if (*c.error) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
            EXPECT_EQ(error.compare(0, node.size(), node), 0) << "names the node: " << error;
            // A failed write must not create the missing file either.
            EXPECT_EQ(std::filesystem::exists(node + "/NODE.DAT"), !c.bytes.empty());
            if (!c.bytes.empty()) {
                EXPECT_EQ(node_dat(), c.bytes) << "not a byte changed";
            }
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(before, 0);
        // Built from the bytes before with only the word replaced, so a lost tail or a stray
        // change elsewhere fails the comparison.
        std::string expected = c.bytes;
        bbs_put16(&expected, 115, PRESENCE_AVAILABLE);
        EXPECT_EQ(node_dat(), expected) << "the word and nothing else";
        int16_t now = -1;
        ASSERT_TRUE(presence_read(node, &now, &error)) << error;
        EXPECT_EQ(now, PRESENCE_AVAILABLE);
    }
}

TEST_F(Presence, TheWatcherPutsBackWhatItSet) {
    struct Case {
        const char* name;
        int16_t before;
        int16_t meanwhile;  // set by somebody else while it ran, or -1
        int16_t after;
    } cases[] = {
        {"away", PRESENCE_AWAY, -1, PRESENCE_AWAY},
        {"silent", PRESENCE_SILENT, -1, PRESENCE_SILENT},
        {"another value", 7, -1, 7},
        {"available already: available after", PRESENCE_AVAILABLE, -1, PRESENCE_AVAILABLE},
        {"changed by somebody else", PRESENCE_AWAY, PRESENCE_SILENT, PRESENCE_SILENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(presence_write(node, c.before, nullptr, &error)) << error;
        // Taken after the starting value is written, so it holds exactly what presence_end should
        // bring back.
        std::string start = node_dat();
        // The second node has no directory; its failure must not keep the first from being set.
        std::vector<PresenceNode> nodes = {PresenceNode{node}, PresenceNode{dir + "/no-such-node"}};
        testing::internal::CaptureStderr();
        presence_begin(&nodes);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(node + ": available while this watcher runs (it was " +
                            presence_describe(c.before) + ")\n"),
                  std::string::npos)
            << said;
        EXPECT_TRUE(nodes[0].set);
        EXPECT_FALSE(nodes[1].set) << "a node that cannot be set is left out";
        EXPECT_EQ(word(), PRESENCE_AVAILABLE);
        if (c.meanwhile >= 0) {
            ASSERT_TRUE(presence_write(node, c.meanwhile, nullptr, &error));
        }
        testing::internal::CaptureStderr();
        presence_end(&nodes);
        said = testing::internal::GetCapturedStderr();
        // The word is put back only if it is still what the watcher set. In the last case away
        // became available, then somebody wrote silent, so silent stays and the message says "left
        // as".
        EXPECT_NE(said.find(c.meanwhile >= 0 ? ": left as " : ": set back to "), std::string::npos)
            << said;
        EXPECT_EQ(word(), c.after);
        EXPECT_FALSE(std::filesystem::exists(node + "/YARROWPR.DAT")) << "let go";
        // Skipped only for the value changed meanwhile, where the word rightly differs from the
        // start.
        if (c.after == c.before) {
            EXPECT_EQ(node_dat(), start) << "the file as it was";
        }
    }
}

// A watcher that dies (SIGKILL, OOM) keeps no lock: closing its presence
// file without presence_end is what the kernel does then. The door takes the
// word as the value before, and the next watcher puts that back and says so.
TEST_F(Presence, AWatcherThatDiedLeavesTheValueBeforeForTheNext) {
    std::string error;
    ASSERT_TRUE(presence_write(node, PRESENCE_SILENT, nullptr, &error)) << error;
    std::vector<PresenceNode> first = {PresenceNode{node}};
    testing::internal::CaptureStderr();
    presence_begin(&first);
    testing::internal::GetCapturedStderr();
    bool held = false;
    int16_t earlier = -1;
    ASSERT_TRUE(presence_left_by_watcher(node, &held, &earlier));
    EXPECT_TRUE(held) << "held while it runs";
    close(first[0].fd);  // the watcher dies
    // The file outlives its holder: the lock is gone but the saved value can still be read.
    ASSERT_TRUE(presence_left_by_watcher(node, &held, &earlier));
    EXPECT_FALSE(held);
    EXPECT_EQ(earlier, PRESENCE_SILENT);
    EXPECT_EQ(word(), PRESENCE_AVAILABLE) << "NODE.DAT itself still says available";

    // A fresh vector knows nothing of the first watcher, so silent can reach it only through the
    // disk. `first` is not ended, as its descriptor is already closed.
    std::vector<PresenceNode> second = {PresenceNode{node}};
    testing::internal::CaptureStderr();
    presence_begin(&second);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("ended without setting presence back: set back to silent\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("available while this watcher runs (it was silent)"), std::string::npos)
        << "the second watcher replaced silent, not the stale available: " << said;
    testing::internal::CaptureStderr();
    presence_end(&second);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(word(), PRESENCE_SILENT) << "silent stays silent";
}

TEST_F(Presence, ASecondWatcherLeavesANodeHeldByARunningOne) {
    std::string error;
    ASSERT_TRUE(presence_write(node, PRESENCE_AWAY, nullptr, &error)) << error;
    // Both watchers run in this one process, so the claim has to hold between two openings of the
    // file and not merely between processes.
    std::vector<PresenceNode> first = {PresenceNode{node}}, second = {PresenceNode{node}};
    testing::internal::CaptureStderr();
    presence_begin(&first);
    presence_begin(&second);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(second[0].set);
    EXPECT_NE(said.find("another watcher (process "), std::string::npos) << said;
    testing::internal::CaptureStderr();
    // The refused watcher ends first, while the other still holds the node; the first must still
    // be able to put its value back afterwards.
    presence_end(&second);
    presence_end(&first);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(word(), PRESENCE_AWAY) << "the first watcher's value before";
}

// The rule: a NODE.DAT that is a link is written only when the node
// directory's owner made the link and owns what it names. Only root can make
// a file of another user here, so the refused cases run as root only.
TEST_F(Presence, ANodeDatThatIsALinkIsWrittenOnlyWhenTheTreesOwnerOwnsIt) {
    std::string real = dir + "/elsewhere-NODE.DAT";
    // The real file moves out of the node directory and a link takes its place, both owned by the
    // user running the test, which is the allowed case.
    std::filesystem::rename(node + "/NODE.DAT", real);
    std::filesystem::create_symlink(real, node + "/NODE.DAT");
    std::string error;
    int16_t before = -1;
    EXPECT_TRUE(presence_write(node, PRESENCE_AVAILABLE, &before, &error)) << error;
    if (geteuid() != 0) GTEST_SKIP() << "making another user's link needs root";
    struct Case {
        const char* name;
        bool link_foreign, target_foreign;
    } cases[] = {{"a link made by another user", true, false},
                 {"a link to another user's file", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // lchown changes the link itself and chown the file it names; -1 leaves the group alone.
        // Both owners are set in each case, so the second case undoes the foreign link of the
        // first.
        ASSERT_EQ(lchown((node + "/NODE.DAT").c_str(), c.link_foreign ? 65534 : 0, -1), 0);
        ASSERT_EQ(chown(real.c_str(), c.target_foreign ? 65534 : 0, -1), 0);
        std::string bytes = node_dat();
        // Cleared so that a message from the case before cannot satisfy the search below.
        error.clear();
        EXPECT_FALSE(presence_write(node, PRESENCE_AWAY, nullptr, &error));
        EXPECT_NE(error.find("NODE.DAT is a symbolic link"), std::string::npos) << error;
        EXPECT_EQ(node_dat(), bytes) << "not written";
    }
}

TEST(PresenceNames, StatesByName) {
    int16_t v = -1;
    EXPECT_TRUE(presence_parse("available", &v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(presence_parse("silent", &v));
    EXPECT_EQ(v, 49);
    EXPECT_TRUE(presence_parse("away", &v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(presence_parse("here", &v));
    EXPECT_EQ(presence_describe(1), "available");
    EXPECT_EQ(presence_describe(49), "silent");
    EXPECT_EQ(presence_describe(0), "away");
    // A value without a name of its own counts as away, with the number shown so that it is not
    // mistaken for a plain 0.
    EXPECT_EQ(presence_describe(7), "away (7)");
}
