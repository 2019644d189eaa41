// The user and message-base files: records by number, the message and user
// index searches, the counter update, and every failure's message.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "support/bbs_fixture.h"

namespace {

// A conference IDX file of these message numbers.
std::string idx_file(std::initializer_list<int32_t> numbers) {
    std::string s;
    for (int32_t n : numbers) {
        // Records are 16 bytes with the message number at offset 8. The other bytes are a pattern
        // seeded with the low eight bits of the number, so records differ outside the number too.
        std::string r = bbs_pattern(16, uint8_t(n));
        bbs_put32(&r, 8, uint32_t(n));
        s += r;
    }
    return s;
}

// The fixture writes a BBS, enters its node and loads the data before each test. The helpers reach
// the files in MWORK directly, past the library, so a test can compare what is really on disk with
// what the library reported.
class BbsUsers : public BbsTest {
protected:
    void SetUp() override {
        BbsTest::SetUp();
        write_bbs();
        enter_node();
        // The path is relative, so it depends on enter_node having run before, and bbs_data_init
        // needs it set.
        strcpy(bbs_dir, "..");
        bbs_data_init();
        // A fatal failure in SetUp keeps the test body from running, so no test works on data that
        // failed to load.
        ASSERT_TRUE(host.console_out.empty()) << host.console_out;
    }
    std::string mwork(const std::string& name) { return read_file("bbs/MWORK/" + name); }
    void put_mwork(const std::string& name, const std::string& bytes) {
        write_file("bbs/MWORK/" + name, bytes);
    }
    // The file is replaced before it is opened. A test may call this again to go on with another
    // set of numbers.
    void open_idx(std::initializer_list<int32_t> numbers) {
        put_mwork("M0001.IDX", idx_file(numbers));
        bbs_open_msg_idx(1);
    }
};

}  // namespace

TEST_F(BbsUsers, ConferenceFilesAreNamedByNumberAndCreatedWhenMissing) {
    bbs_open_msg_ptr(7);
    bbs_open_msg_idx(7);
    bbs_open_msg_txt(7);
    // The number is padded to four digits but not cut to four: 7 gives M0007 and 12345 gives
    // M12345.
    bbs_open_msg_ptr(12345);
    for (const char* f : {"M0007.PTR", "M0007.IDX", "M0007.TXT", "M12345.PTR"})
        EXPECT_TRUE(std::filesystem::exists(dir + "/bbs/MWORK/" + f)) << f;
    EXPECT_EQ(bbs_count_msg_ptrs(), 0);
    EXPECT_EQ(bbs_count_msg_idx(), 0);
    EXPECT_TRUE(host.console_out.empty());
}

TEST_F(BbsUsers, RecordsMoveByNumberAtThirtyTwoBitOffsets) {
    std::string ptr;
    for (int n = 1; n <= 300; ++n) ptr += bbs_pattern(239, uint8_t(n));
    // The four extra bytes are too few for a record. The count has to round down, 71704 / 239 to
    // 300, and a write must leave them in place.
    put_mwork("M0001.PTR", ptr + "tail");
    bbs_open_msg_ptr(1);
    EXPECT_EQ(bbs_count_msg_ptrs(), 300);
    bbs_read_msg_ptr(300);
    EXPECT_EQ(pc_ftell(bbs_ptr_file), 71461 + 239) << "299 x 239 = 71461, past 16 bits";
    EXPECT_EQ(memcmp(&bbs_msg_ptr, ptr.data() + 71461, 239), 0);
    memset(&bbs_msg_ptr, 'P', sizeof bbs_msg_ptr);
    // Record n starts at (n - 1) * 239, so record 2 covers bytes 239 to 477. The call writes
    // whatever bbs_msg_ptr holds at that moment.
    EXPECT_EQ(bbs_write_msg_ptr(2), 1);
    ptr.replace(239, 239, 239, 'P');
    EXPECT_EQ(mwork("M0001.PTR"), ptr + "tail");

    bbs_open_confs();
    bbs_read_conf(3);
    // Conference 3 starts at 2 * 256 = 512.
    EXPECT_EQ(memcmp(&bbs_conf, mwork("MCONF.DAT").data() + 512, 256), 0);
    bbs_open_areas();
    bbs_read_area(2);
    EXPECT_EQ(memcmp(&bbs_area, mwork("FAREA.DAT").data() + 1280, 1280), 0);
    EXPECT_EQ(bbs_write_area(2), 1);
    EXPECT_EQ(bbs_write_conf(3), 1);

    std::string users = mwork("USERS.DAT");
    bbs_read_user(3);
    EXPECT_EQ(uint32_t(bbs_user.counter), 30u);
    bbs_user.counter = 0xDEADBEEF;
    bbs_write_user(3);
    // The counter is at offset 181 of a 256-byte record, so for user 3 it starts at byte 693. It
    // is stored low byte first.
    users.replace(2 * 256 + 181, 4, "\xEF\xBE\xAD\xDE");
    EXPECT_EQ(mwork("USERS.DAT"), users) << "only the counter changed";
    EXPECT_TRUE(host.console_out.empty()) << host.console_out;
}

// With three conferences and two areas a record has 3 * 10 bytes of conferences followed by 2 * 2
// bytes of areas, 34 in all. The two parts are separate arrays in memory and are moved by separate
// transfers.
TEST_F(BbsUsers, SupRecordsAreConferencesThenAreas) {
    std::string sup = mwork("USERS.SUP");
    ASSERT_EQ(sup.size(), 4u * 34);
    bbs_read_sup(2);
    EXPECT_EQ(memcmp(bbs_sup_confs, sup.data() + 34, 30), 0) << "record 2 starts at byte 34";
    EXPECT_EQ(memcmp(bbs_sup_areas, sup.data() + 64, 4), 0);
    EXPECT_EQ(int(bbs_sup_confs[2].counter), 203);
    bbs_sup_confs[0].counter = 7;
    bbs_sup_areas[1] = 'A';
    EXPECT_EQ(bbs_write_sup(2), 2) << "the count of the last transfer, the areas";
    // A conference entry keeps its 16-bit counter at offset 8. The length 2 is needed because the
    // second byte is zero and would end a plain literal.
    sup.replace(34 + 8, 2, std::string("\x07\x00", 2));
    sup[65] = 'A';
    EXPECT_EQ(mwork("USERS.SUP"), sup);
}

TEST_F(BbsUsers, ASupRecordWhoseConferencesAreHeldIsNotWrittenAndSaysSo) {
    // Another node holds the conference part of record 2; the areas must
    // not land where the failed transfer left the file.
    std::string sup = mwork("USERS.SUP");
    bbs_read_sup(2);
    bbs_sup_confs[0].counter = 7;
    bbs_sup_areas[1] = 'A';
    bbs_wait_attempts = 2;
    bbs_wait_pause_ms = 1;
    {
        // Record 2 has its conferences in bytes 34 to 63 and its areas in 64 to 67. Only bytes 50
        // to 63 are held, so the areas could be written, and the test shows that they are not once
        // the conferences have failed.
        HeldRegion other(dir + "/bbs/MWORK/USERS.SUP", 50, 14);  // the last conferences
        ASSERT_TRUE(other.held());
        EXPECT_EQ(bbs_write_sup(2), 0) << "the failure reaches the caller";
        EXPECT_EQ(mwork("USERS.SUP"), sup) << "nothing written, anywhere";
    }
    // The values changed in memory survived the refused write, so the caller can simply try again.
    EXPECT_EQ(bbs_write_sup(2), 2) << "once the other node is done";
}

// Record numbers start at 1. Each table therefore tries 0 and, for reads, the first number past
// the end: the fixture has three conferences, two areas and four users. The default error function
// ends the program, so every act runs inside run and gives exit code 1.
TEST_F(BbsUsers, RecordFailuresHaveTheirMessages) {
    using Act = std::function<void()>;
    struct Case {
        const char* what;
        Act act;
        const char* message;
    } cases[] = {
        {"conference 0",
         [] {
             bbs_open_confs();
             bbs_read_conf(0);
         },
         "Disk read error: MCONF.DAT"},
        {"past the last conference",
         [] {
             bbs_open_confs();
             bbs_read_conf(4);
         },
         "Disk read error: MCONF.DAT"},
        {"MCONF.DAT not opened", [] { bbs_read_conf(1); }, "Disk read error: MCONF.DAT"},
        {"PTR record 0",
         [] {
             bbs_open_msg_ptr(1);
             bbs_read_msg_ptr(0);
         },
         "Disk read error: Conference PTR file"},
        {"PTR record missing",
         [] {
             bbs_open_msg_ptr(1);
             bbs_read_msg_ptr(1);
         },
         "Disk read error: Conferece PTR file"},
        {"IDX record 0",
         [] {
             bbs_open_msg_idx(1);
             bbs_read_msg_idx(0);
         },
         "Disk read error: Conference IDX file"},
        {"IDX record missing",
         [] {
             bbs_open_msg_idx(1);
             bbs_read_msg_idx(1);
         },
         "Disk read error: Conference IDX file"},
        {"area 0",
         [] {
             bbs_open_areas();
             bbs_read_area(0);
         },
         "Disk read error: FAREA.DAT"},
        {"past the last area",
         [] {
             bbs_open_areas();
             bbs_read_area(3);
         },
         "Disk read error: FAREA.DAT"},
        {"user 0", [] { bbs_read_user(0); }, "Disk read error: USERS.DAT"},
        {"past the last user", [] { bbs_read_user(5); }, "Disk read error: USERS.DAT"},
        {"sup 0", [] { bbs_read_sup(0); }, "Disk read error: USERS.SUP"},
        {"past the last sup", [] { bbs_read_sup(5); }, "Disk read error: USERS.SUP"},
        {"write conference 0",
         [] {
             bbs_open_confs();
             bbs_write_conf(0);
         },
         "Disk write error: MCONF.DAT"},
        {"write PTR 0",
         [] {
             bbs_open_msg_ptr(1);
             bbs_write_msg_ptr(0);
         },
         "Disk write error: Conference PTR file"},
        {"write IDX 0",
         [] {
             bbs_open_msg_idx(1);
             bbs_write_msg_idx(0);
         },
         "Disk write error: Conference IDX file"},
        {"write area 0",
         [] {
             bbs_open_areas();
             bbs_write_area(0);
         },
         "Disk write error: FAREA.DAT"},
        {"write user 0", [] { bbs_write_user(0); }, "Disk write error: USERS.DAT"},
        {"write sup 0", [] { bbs_write_sup(0); }, "Disk write error: USERS.SUP"},
        {"write a user another node holds",
         [this] {
             bbs_wait_attempts = 2;
             // Byte 256 is the first of user 2, while the counter that gets written is at 256 +
             // 181 = 437. The write is still refused, so its lock reaches beyond the counter
             // itself.
             HeldRegion other(dir + "/bbs/MWORK/USERS.DAT", 256, 1);
             bbs_write_user(2);
         },
         "Locked by another node: USERS.DAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts afresh. Otherwise an earlier message would still be on the console,
        // and the case without an opened MCONF.DAT would find the file open from the case before
        // it.
        restart();
        EXPECT_EQ(run(c.act), 1);
        EXPECT_EQ(host.console_out, c.message);
    }
}

// Unlike a user record, a conference that stays locked gives no message and does not end the
// program: the caller gets 0 and has to look at it.
TEST_F(BbsUsers, OtherWritesHandTheirCountBack) {
    bbs_wait_attempts = 2;
    bbs_open_confs();
    std::string confs = mwork("MCONF.DAT");
    HeldRegion other(dir + "/bbs/MWORK/MCONF.DAT", 0, 1);
    EXPECT_EQ(bbs_write_conf(1), 0);
    // Conference 2 starts at byte 256, clear of the held byte 0. Nothing was read into bbs_conf
    // first, so only the first 256 bytes of the file are compared afterwards.
    EXPECT_EQ(bbs_write_conf(2), 1);
    EXPECT_TRUE(host.console_out.empty());
    EXPECT_EQ(mwork("MCONF.DAT").substr(0, 256), confs.substr(0, 256));
}

TEST_F(BbsUsers, ARecordThatFailedToReadIsNeverWrittenBack) {
    // Errors are collected in bbs_test_errors here and the program goes on, which lets the test
    // continue after a failed read.
    bbs_test_keep_errors();
    std::string users = mwork("USERS.DAT"), sup = mwork("USERS.SUP");
    bbs_read_user(2);
    bbs_read_user(9);  // fails
    // User 2 was read without trouble, but the failed read of user 9 came after it. From then on
    // the record in memory counts as unusable, and writing it is an error even under a valid
    // number.
    bbs_write_user(2);
    bbs_read_sup(9);
    EXPECT_EQ(bbs_write_sup(2), 0);
    EXPECT_EQ(mwork("USERS.DAT"), users);
    EXPECT_EQ(mwork("USERS.SUP"), sup);
    EXPECT_EQ(bbs_test_errors, (std::vector<std::string>{
                                   "Disk read error: USERS.DAT", "Disk write error: USERS.DAT",
                                   "Disk read error: USERS.SUP", "Disk write error: USERS.SUP"}));
}

TEST_F(BbsUsers, MessageSearches) {
    open_idx({10, 20, 30});
    struct Case {
        int32_t number;
        // Both are record numbers counted from 1, or -1. The first wants the number itself, the
        // second takes the first record whose number is at least as high: 25 has no exact match
        // but leads to record 3, which holds 30.
        int32_t exact, from;
    } cases[] = {
        {20, 2, 2}, {25, -1, 3}, {5, -1, 1}, {31, -1, -1}, {10, 1, 1}, {30, 3, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bbs_find_msg(c.number), c.exact) << c.number;
        EXPECT_EQ(bbs_find_msg_from(c.number), c.from) << c.number;
    }
    EXPECT_EQ(int32_t(bbs_msg_idx.msg_number), 30) << "the last record read";

    // Numbers compare as signed; one record and an empty file.
    open_idx({-70000, -5, 70000});
    EXPECT_EQ(bbs_find_msg(-5), 2);
    EXPECT_EQ(bbs_find_msg_from(-6), 2);
    EXPECT_EQ(bbs_find_msg_from(0), 3);
    open_idx({42});
    EXPECT_EQ(bbs_find_msg(42), 1);
    EXPECT_EQ(bbs_find_msg_from(43), -1);
    open_idx({});
    EXPECT_EQ(bbs_find_msg(1), -1);
    EXPECT_EQ(bbs_find_msg_from(1), -1);

    // A record that cannot be read ends the search with -1, no message.
    open_idx({10, 20, 30});
    bbs_wait_attempts = 1;
    // Bytes 16 to 31 are record 2, the one that holds 20, so neither search can answer without
    // reading it.
    HeldRegion other(dir + "/bbs/MWORK/M0001.IDX", 16, 16);
    EXPECT_EQ(bbs_find_msg(20), -1);
    EXPECT_EQ(bbs_find_msg_from(20), -1);
    EXPECT_TRUE(host.console_out.empty());
}

// The keys ascend only as unsigned values. Taken as signed, 0x80000000 and 0xFFFFFFFF would be
// negative and sort below 1.
TEST_F(BbsUsers, IndexKeysCompareUnsigned) {
    const uint32_t keys[] = {1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    UserIndexEntry index[4];
    for (int i = 0; i < 4; ++i) {
        index[i].key = keys[i];
        index[i].record_number = uint16_t(40 + i);
    }
    // The search gets no length of its own and takes the number of entries from this global, so it
    // must match the array.
    bbs_user_count = 4;
    // The result is the record number stored in the entry, 40 to 43, not its place in the array.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(bbs_index_search(index, keys[i]), 40 + i) << keys[i];
    EXPECT_EQ(bbs_index_search(index, 0x80000001), -1);
    EXPECT_EQ(bbs_index_search(index, 0), -1);
    // A missing index means not found.
    EXPECT_EQ(bbs_index_search(nullptr, 1), -1);
}

TEST_F(BbsUsers, UsersAreFoundByNameKeyThenByAlias) {
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(bbs_find_user(bbs_layout_user_key(n)), n);
        EXPECT_EQ(bbs_find_user(bbs_layout_alias_key(n)), n);
    }
    EXPECT_EQ(bbs_find_user(1500), -1);
    // With this setting at 0 only the name index is searched, so the same alias key that was found
    // above now gives -1.
    bbs_sysdat1.aliases = 0;
    EXPECT_EQ(bbs_find_user(bbs_layout_alias_key(2)), -1) << "the alias index is not looked at";
    EXPECT_EQ(bbs_find_user(bbs_layout_user_key(2)), 2);
}

// The first key picks a user whose 32-bit counter in USERS.DAT goes up, the second a user whose
// 16-bit counter for the conference goes up in USERS.SUP. The result follows the second one: 2
// when it is updated even if the first key is unknown, -1 when it is not found although the first
// counter has already changed. A conference outside 1 to 3 changes nothing.
TEST_F(BbsUsers, CountersGoUpByOne) {
    struct Case {
        const char* what;
        uint32_t first, second;
        int16_t conference;
        int result;
        int first_user, second_user;  // whose counters change (0: none)
    } cases[] = {
        {"both found", bbs_layout_user_key(1), bbs_layout_alias_key(3), 2, 2, 1, 3},
        {"first not found", 999, bbs_layout_user_key(2), 1, 2, 0, 2},
        {"second not found", bbs_layout_user_key(4), 999, 3, -1, 4, 0},
        {"no such conference", bbs_layout_user_key(1), bbs_layout_user_key(2), 4, -1, 0, 0},
        {"conference 0", bbs_layout_user_key(1), bbs_layout_user_key(2), 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        // The expected bytes are taken after the restart, so they begin with what this case really
        // finds on disk.
        std::string users = mwork("USERS.DAT"), sup = mwork("USERS.SUP");
        EXPECT_EQ(bbs_bump_counters(c.first, c.second, c.conference), c.result);
        if (c.first_user) {
            size_t at = size_t(c.first_user - 1) * 256 + 181;
            bbs_put32(&users, at, bbs_get32(users, at) + 1);
        }
        if (c.second_user) {
            // For user 3 and conference 2 this is 2 * 34 + 1 * 10 + 8 = byte 86.
            size_t at = size_t(c.second_user - 1) * 34 + size_t(c.conference - 1) * 10 + 8;
            bbs_put16(&sup, at, uint16_t(bbs_get16(sup, at) + 1));
        }
        // Whole files are compared, so a change to any other byte shows up as well.
        EXPECT_EQ(mwork("USERS.DAT"), users);
        EXPECT_EQ(mwork("USERS.SUP"), sup);
        EXPECT_TRUE(host.console_out.empty()) << host.console_out;
    }
}
