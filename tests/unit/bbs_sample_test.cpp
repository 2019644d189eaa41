// The sample BBS of examples/bbs as the door and the library find it.
#include <unistd.h>

#include <filesystem>

#include "app/page.h"
#include "support/bbs_fixture.h"

namespace {

class BbsSample : public BbsTest {
protected:
    void SetUp() override {
        BbsTest::SetUp();
        std::filesystem::copy(YARROW_SOURCE_DIR "/examples/bbs", dir + "/bbs",
                              std::filesystem::copy_options::recursive);
        enter_node();
    }
};

}  // namespace

TEST_F(BbsSample, ThePageDoorReadsTheSampleAndMarksItsDoor) {
    std::string doors = read_file("bbs/node1/NWORK/DOORS.TMP");
    EXPECT_EQ(run([] {
                  page_read_bbs_state();
                  page_mark_door();
              }),
              -1)
        << host.console_out;
    EXPECT_EQ(PageState.sysop_available, 1);
    EXPECT_EQ(bbs_conf_count, 2);
    EXPECT_EQ(bbs_area_count, 2);
    EXPECT_EQ(bbs_user_count, 5);
    EXPECT_EQ(bbs_sup_size, 24);
    doors[30] = 1;
    EXPECT_EQ(read_file("bbs/node1/NWORK/DOORS.TMP"), doors);

    // Every user is found by name key and by alias key.
    std::string users = read_file("bbs/MWORK/USERS.IDX"),
                aliases = read_file("bbs/MWORK/ALIAS.IDX");
    for (size_t at = 0; at < users.size(); at += 6) {
        EXPECT_EQ(bbs_find_user(bbs_get32(users, at)), bbs_get16(users, at + 4));
        EXPECT_EQ(bbs_find_user(bbs_get32(aliases, at)), bbs_get16(aliases, at + 4));
    }
    // Conference 1 has messages 1 to 3.
    bbs_open_msg_idx(1);
    EXPECT_EQ(bbs_count_msg_idx(), 3);
    EXPECT_EQ(bbs_find_msg(2), 2);
    EXPECT_EQ(bbs_find_msg_from(4), -1);
}
