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

// Checks the sysop's presence as it is kept in a node's NODE.DAT: single reads and writes of the
// word, the begin and end of a watcher's run, and the names of the values. The file tests set up a
// NODE.DAT, make the call, then read the file back and compare it byte for byte, so a stray change
// outside the word shows too. Each case starts from a known state of the file, because the cases
// of one test share a node folder.
class Presence : public BbsTest {
protected:
    void SetUp() override {
        BbsTest::SetUp();
        write_bbs();
        node = dir + "/bbs/node1";
    }
    // A missing file reads as an empty string, just as an empty string stands for no file in the
    // cases below.
    std::string node_dat() {
        std::ifstream in(node + "/NODE.DAT", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void put_node_dat(const std::string& bytes) {
        // The temporary stream is flushed and closed at the end of the statement, so the bytes are
        // on file before the next call looks at them.
        std::ofstream(node + "/NODE.DAT", std::ios::binary | std::ios::trunc) << bytes;
    }
    // The word takes bytes 115 and 116, so this needs a file of at least 117 bytes.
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
    // A known 0 in the word is what the value reported as before is compared with further down.
    bbs_put16(&record, 115, 0);
    std::string longer = record + "tail bytes of a longer file";
    // The short case is cut to 116 bytes, which leaves the first byte of the word in the file and
    // the second one out.
    Case cases[] = {
        {"a whole record", record, false, ""},
        {"a longer file keeps its tail", longer, false, ""},
        {"missing", "", false, "Unable to open: NODE.DAT"},
        {"short", record.substr(0, 116), false, "Disk read error: NODE.DAT"},
        {"locked by another node", record, true, "Locked by another node: NODE.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(node + "/NODE.DAT");
        if (!c.bytes.empty()) put_node_dat(c.bytes);
        // The lock covers exactly the two bytes that are to be written, and is given up at once in
        // the cases without another node.
        HeldRegion other(node + "/NODE.DAT", 115, 2);
        if (!c.lock) other.release();
        std::string cwd = std::filesystem::current_path();
        int16_t before = -1;
        std::string error;
        bool ok = presence_write(node, PRESENCE_AVAILABLE, &before, &error);
        // Checked ahead of the branch, so it holds for failed writes as well as successful ones.
        EXPECT_EQ(std::filesystem::current_path(), cwd) << "the directory before comes back";
        if (*c.error) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
            EXPECT_EQ(error.compare(0, node.size(), node), 0) << "names the node: " << error;
            // A failed write must not leave a new file where there was none.
            EXPECT_EQ(std::filesystem::exists(node + "/NODE.DAT"), !c.bytes.empty());
            if (!c.bytes.empty()) {
                EXPECT_EQ(node_dat(), c.bytes) << "not a byte changed";
            }
            continue;
        }
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(before, 0);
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
        {"available already: away after", PRESENCE_AVAILABLE, -1, PRESENCE_AWAY},
        {"changed by somebody else", PRESENCE_AWAY, PRESENCE_SILENT, PRESENCE_SILENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        ASSERT_TRUE(presence_write(node, c.before, nullptr, &error)) << error;
        std::string start = node_dat();
        // The second folder does not exist. Its failure must not keep the first node from being
        // set.
        std::vector<PresenceNode> nodes = {PresenceNode{node}, PresenceNode{dir + "/no-such-node"}};
        presence_begin(&nodes);
        EXPECT_TRUE(nodes[0].set);
        EXPECT_FALSE(nodes[1].set) << "a node that cannot be set is left out";
        EXPECT_EQ(word(), PRESENCE_AVAILABLE);
        // -1 is outside the states used here, while away is 0 and so has to count as a real
        // change.
        if (c.meanwhile >= 0) {
            ASSERT_TRUE(presence_write(node, c.meanwhile, nullptr, &error));
        }
        // The old value goes back only if the word is still what presence_begin wrote: silent set
        // meanwhile stays silent. A node that was available from the start ends as away.
        presence_end(&nodes);
        EXPECT_EQ(word(), c.after);
        // Where the value returns to its start, the rest of the file must match as well.
        if (c.after == c.before) {
            EXPECT_EQ(node_dat(), start) << "the file as it was";
        }
    }
}

TEST(PresenceNames, StatesByName) {
    int16_t v = -1;
    // The numbers are written out instead of the constants, so a change to a value stored in the
    // file fails here.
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
    // 7 has no name of its own, so it is shown as away with the number kept visible.
    EXPECT_EQ(presence_describe(7), "away (7)");
}
