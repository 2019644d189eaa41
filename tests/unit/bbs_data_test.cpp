// The library's start-up, its single-record files and the page door's use
// of them: what is loaded, what is created, every failure's message, and
// records that go back to disk byte for byte.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "app/page.h"
#include "support/bbs_fixture.h"

namespace {

// Each test starts with a complete BBS on disk and the node's directory as the working directory.
// Bare names such as NODE.DAT therefore mean the node's files, and ".." is the BBS directory.
class BbsData : public BbsTest {
public:  // the case tables arrange files through these
    // The files have to exist before the node directory can be entered, and the base class has to
    // set up the place for both first.
    void SetUp() override {
        BbsTest::SetUp();
        write_bbs();
        enter_node();
    }
    // These two take paths below bbs/, unlike the direct filesystem calls in the tests, which are
    // often relative to the node directory.
    std::string bbs(const std::string& relative) { return read_file("bbs/" + relative); }
    void put(const std::string& relative, const std::string& bytes) {
        write_file("bbs/" + relative, bytes);
    }
    void init() { start(); }
    // It is static so that the case tables can hold it as a plain function pointer. The directory
    // must be set before the start-up, which looks for its files there.
    static void start() {
        strcpy(bbs_dir, "..");
        bbs_data_init();
    }
};

}  // namespace

TEST_F(BbsData, StartUpCountsTheFilesAndLoadsTheIndexes) {
    init();
    EXPECT_EQ(bbs_share_loaded, 1);
    EXPECT_EQ(bbs_conf_count, 3);
    EXPECT_EQ(bbs_area_count, 2);
    EXPECT_EQ(bbs_user_count, 4);
    // The size of a user's record in USERS.SUP follows from the two counts: 10 bytes for each
    // conference and 2 for each file area, here 3 * 10 + 2 * 2 = 34.
    EXPECT_EQ(bbs_sup_size, 34);
    ASSERT_NE(bbs_user_index, nullptr);
    ASSERT_NE(bbs_alias_index, nullptr);
    // An index entry takes 6 bytes, so four users make 24.
    EXPECT_EQ(memcmp(bbs_user_index, bbs("MWORK/USERS.IDX").data(), 24), 0);
    EXPECT_EQ(memcmp(bbs_alias_index, bbs("MWORK/ALIAS.IDX").data(), 24), 0);
    EXPECT_EQ(memcmp(&bbs_sysdat1, bbs("SYSDAT1.DAT").data(), 256), 0);
    EXPECT_NE(bbs_sup_confs, nullptr);
    EXPECT_NE(bbs_sup_areas, nullptr);
    EXPECT_EQ(bbs_conf_file, nullptr) << "closed again after counting";
    EXPECT_EQ(bbs_area_file, nullptr);
    // The user files stay open for later lookups, while the conference and area files were needed
    // just for their size.
    EXPECT_NE(bbs_user_file, nullptr);
    EXPECT_NE(bbs_sup_file, nullptr);
    EXPECT_TRUE(host.console_out.empty());

    // The exit handler closes the library's streams and releases the blocks.
    EXPECT_EQ(run([] { pc_exit(0); }), 0);
    // The pointers must be cleared too, so that nothing still refers to a closed stream or a
    // released block.
    EXPECT_EQ(bbs_user_file, nullptr);
    EXPECT_EQ(bbs_sup_file, nullptr);
    EXPECT_EQ(bbs_user_index, nullptr);
    EXPECT_EQ(bbs_alias_index, nullptr);
    EXPECT_EQ(bbs_sup_confs, nullptr);
}

TEST_F(BbsData, MissingUserAndConferenceFilesAreCreatedEmpty) {
    namespace fs = std::filesystem;
    // The indexes are removed along with the data files: with no users they are not needed, and
    // their absence must not count as an error.
    for (const char* f :
         {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SUP", "USERS.IDX", "ALIAS.IDX"})
        fs::remove(dir + "/bbs/MWORK/" + f);
    init();
    EXPECT_EQ(bbs_conf_count, 0);
    EXPECT_EQ(bbs_area_count, 0);
    EXPECT_EQ(bbs_user_count, 0);
    // With no conferences and no areas the record size comes to 0, so there is nothing to allocate
    // a block for.
    EXPECT_EQ(bbs_sup_size, 0);
    EXPECT_EQ(bbs_sup_confs, nullptr) << "no block for no conferences";
    EXPECT_EQ(bbs_sup_areas, nullptr);
    EXPECT_EQ(bbs_user_index, nullptr);
    for (const char* f : {"MCONF.DAT", "FAREA.DAT", "USERS.DAT", "USERS.SUP"})
        EXPECT_EQ(fs::file_size(dir + "/bbs/MWORK/" + f), 0u) << f;
    EXPECT_FALSE(fs::exists(dir + "/bbs/MWORK/USERS.IDX")) << "no users: no index is created";
    EXPECT_FALSE(fs::exists(dir + "/bbs/MWORK/ALIAS.IDX"));
}

TEST_F(BbsData, PartialRecordsAtTheEndAreNotCounted) {
    // 767 bytes hold two whole records of 256, and the last 255 bytes do not count. The area file
    // is one byte short of a single record of 1280.
    put("MWORK/MCONF.DAT", std::string(256 * 2 + 255, 'c'));
    put("MWORK/FAREA.DAT", std::string(1279, 'a'));
    put("MWORK/USERS.DAT", bbs("MWORK/USERS.DAT") + "partial");
    init();
    EXPECT_EQ(bbs_conf_count, 2);
    EXPECT_EQ(bbs_area_count, 0);
    EXPECT_EQ(bbs_user_count, 4);
    // The size follows the whole records: 2 * 10 + 0 * 2 = 20.
    EXPECT_EQ(bbs_sup_size, 20);
}

TEST_F(BbsData, WithoutAliasesTheAliasIndexIsNeverOpened) {
    layout.aliases = false;
    // SetUp has already written the files with aliases on, so they are written again after the
    // layout changes.
    write_bbs();
    std::filesystem::remove(dir + "/bbs/MWORK/ALIAS.IDX");
    init();
    EXPECT_TRUE(host.console_out.empty());
    EXPECT_EQ(bbs_alias_index, nullptr);
    EXPECT_NE(bbs_user_index, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir + "/bbs/MWORK/ALIAS.IDX"))
        << "an open would create it";
}

TEST_F(BbsData, EveryFailureHasItsMessageAndExitCodeOne) {
    namespace fs = std::filesystem;
    using Arrange = std::function<void(BbsData*)>;
    // Each case damages one thing, runs one function and expects one message. The damage is done
    // from the node directory, hence the "../" paths. The lambdas capture nothing and get the test
    // passed in. When the whole MWORK is gone, the message names MCONF.DAT, the first file the
    // start-up looks for there.
    struct Case {
        const char* what;
        Arrange arrange;
        void (*act)();
        const char* message;
    } cases[] = {
        {"SYSDAT2.DAT missing", [](BbsData*) { fs::remove("SYSDAT2.DAT"); }, bbs_read_sysdat2,
         "Unable to open: SYSDAT2.DAT"},
        {"SYSDAT2.DAT short",
         [](BbsData* t) { t->put("node1/SYSDAT2.DAT", std::string("..\0", 3)); }, bbs_read_sysdat2,
         "Disk read error: SYSDAT2.DAT"},
        {"NODE.DAT missing", [](BbsData*) { fs::remove("NODE.DAT"); }, bbs_read_node,
         "Unable to open: NODE.DAT"},
        {"NODE.DAT short", [](BbsData* t) { t->put("node1/NODE.DAT", std::string(255, 'n')); },
         bbs_read_node, "Disk read error: NODE.DAT"},
        {"DOORS.TMP missing", [](BbsData*) { fs::remove("NWORK/DOORS.TMP"); },
         [] { bbs_read_doors_tmp("NWORK"); }, "Unable to open: DOORS.TMP"},
        {"DOORS.TMP empty", [](BbsData* t) { t->put("node1/NWORK/DOORS.TMP", ""); },
         [] { bbs_read_doors_tmp("NWORK"); }, "Disk read error: DOORS.TMP"},
        {"a write never creates DOORS.TMP", [](BbsData*) { fs::remove("NWORK/DOORS.TMP"); },
         [] { bbs_write_doors_tmp("NWORK"); }, "Unable to open: DOORS.TMP"},
        {"a write never creates NODE.DAT", [](BbsData*) { fs::remove("NODE.DAT"); }, bbs_write_node,
         "Unable to open: NODE.DAT"},
        {"SYSDAT1.DAT missing", [](BbsData*) { fs::remove("../SYSDAT1.DAT"); }, start,
         "Unable to open: SYSDAT1.DAT"},
        {"SYSDAT1.DAT short", [](BbsData* t) { t->put("SYSDAT1.DAT", "x"); }, start,
         "Disk read error: SYSDAT1.DAT"},
        {"USERS.DAT of ten users, USERS.IDX of nine",
         [](BbsData* t) {
             // The number of users comes from USERS.DAT, so the start-up wants 10 * 6 = 60 bytes
             // of index and finds 54. The size cases further down use 32768 records, one more than
             // a signed 16-bit count holds.
             t->put("MWORK/USERS.DAT", std::string(2560, 'u'));
             t->put("MWORK/USERS.IDX", std::string(54, 'i'));
         },
         start, "Disk read error: USERS.IDX"},
        {"USERS.IDX missing while there are users",
         [](BbsData*) { fs::remove("../MWORK/USERS.IDX"); }, start, "Disk read error: USERS.IDX"},
        {"ALIAS.IDX short", [](BbsData* t) { t->put("MWORK/ALIAS.IDX", "12345"); }, start,
         "Disk read error: ALIAS.IDX"},
        {"no MWORK to create files in", [](BbsData*) { fs::remove_all("../MWORK"); }, start,
         "Unable to open: MCONF.DAT"},
        {"USERS.DAT past the 16-bit count",
         [](BbsData*) { fs::resize_file("../MWORK/USERS.DAT", 256 * 32768); }, start,
         "Too many users in USERS.DAT"},
        {"MCONF.DAT past the 16-bit count",
         [](BbsData*) { fs::resize_file("../MWORK/MCONF.DAT", 256 * 32768); }, start,
         "Too many conferences in MCONF.DAT"},
        {"FAREA.DAT past the 16-bit count",
         [](BbsData*) { fs::resize_file("../MWORK/FAREA.DAT", 1280L * 32768); }, start,
         "Too many file areas in FAREA.DAT"},
        {"USERS.SUP records past the 16-bit size",
         [](BbsData*) { fs::resize_file("../MWORK/MCONF.DAT", 256 * 3277); }, start,
         "Too many conferences and file areas for USERS.SUP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Everything is set up again before each case, because the cases remove or shorten files
        // that later ones need.
        restart();
        c.arrange(this);
        EXPECT_EQ(run(c.act), 1);
        // The output is compared as a whole, so a second message after the first would fail the
        // case as well.
        EXPECT_EQ(host.console_out, c.message);
    }
}

TEST_F(BbsData, ALackOfAccessIsReportedAtOnceWithItsPath) {
    namespace fs = std::filesystem;
    fs::remove("NODE.DAT");
    // A directory in the file's place makes the open fail for every user, root included, which
    // taking away permissions would not do.
    fs::create_directory("NODE.DAT");
    EXPECT_EQ(run(bbs_read_node), 1);
    EXPECT_EQ(host.console_out,
              "Unable to open: NODE.DAT (permission denied: " + dir + "/bbs/node1/NODE.DAT)");
    // No time may be spent waiting: an open refused for lack of access is not tried again.
    EXPECT_EQ(host.total_waited_us, 0);
}

// A user file that the door's user may write but not read: the open is
// refused, said as such, and the file is left as it was (never created
// afresh). Run as an unprivileged user, in a child process when the tests
// run as root.
TEST_F(BbsData, AnExistingFileThatCannotBeOpenedIsNeverEmptied) {
    namespace fs = std::filesystem;
    std::string users = dir + "/bbs/MWORK/USERS.DAT";
    std::string before = read_file("bbs/MWORK/USERS.DAT");
    // With an empty file the comparison at the end would prove nothing.
    ASSERT_FALSE(before.empty());
    // The child may run as another user, so everything on the way to the file is opened up. The
    // loop does not visit the top directory itself, which is done separately.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0666));
    fs::permissions(dir, fs::perms::all);
    // This has to come after the loop, which would otherwise give the read permission back.
    fs::permissions(users, fs::perms(0222));
    // After the fork the child has its own copy of the captured console output, so its text has to
    // come back through a pipe.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The group is changed first, since a process that has given up root may no longer change
        // it. Exit code 99 tells a failure here apart from the 1 that is expected.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        int code = run(start);
        ssize_t w = write(out[1], host.console_out.data(), host.console_out.size());
        (void)w;
        // _exit ends the child on the spot, so it does not run the test program's exit handlers or
        // go on with the remaining tests.
        _exit(code);
    }
    // The parent must close its own writing end, or the read loop below would never see the end of
    // the pipe.
    close(out[1]);
    std::string message;
    char buffer[512];
    // The pipe is emptied before the wait. A child blocked on a full pipe could not exit, and both
    // processes would wait for each other.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(message, "Unable to open: USERS.DAT (permission denied: " + users + ")");
    // The test needs the read permission back to look at the file.
    fs::permissions(users, fs::perms(0666));
    EXPECT_EQ(read_file("bbs/MWORK/USERS.DAT"), before) << "the file is as it was";
}

TEST_F(BbsData, TheLargestCountsStillFit) {
    namespace fs = std::filesystem;
    // 32767 is the largest signed 16-bit number and thus the last user count that is accepted.
    layout.users = 32767;
    write_bbs();
    fs::resize_file(dir + "/bbs/MWORK/MCONF.DAT", 256 * 3276);
    // The record size is 3276 * 10 + 3 * 2 = 32766. One more area would make it 32768, past the
    // limit.
    fs::resize_file(dir + "/bbs/MWORK/FAREA.DAT", 1280 * 3);
    init();
    EXPECT_TRUE(host.console_out.empty()) << host.console_out;
    EXPECT_EQ(bbs_conf_count, 3276);
    EXPECT_EQ(bbs_area_count, 3);
    EXPECT_EQ(bbs_sup_size, 32766);
    EXPECT_EQ(bbs_user_count, 32767);
    // Finding the last user shows that the whole index was loaded: 32767 entries of 6 bytes are
    // 196602 bytes, far more than 16 bits can count.
    EXPECT_EQ(bbs_find_user(bbs_layout_user_key(32767)), 32767);
}

TEST_F(BbsData, ABbsDirectoryLongerThanThePathsAllowIsRefused) {
    // 65 characters, the longest the path buffers take; the run of
    // backslashes names the same place as "..".
    std::string at_limit = std::string("..") + std::string(63, '\\');
    strcpy(bbs_dir, at_limit.c_str());
    // run gives -1 when the function returns normally instead of ending the program, so this is
    // the case that succeeds.
    EXPECT_EQ(run(bbs_data_init), -1) << host.console_out;
    EXPECT_EQ(bbs_user_count, 4);

    // One more character makes 66, still the same directory but too long for the path buffers.
    std::string too_long = at_limit + "\\";
    restart();
    strcpy(bbs_dir, too_long.c_str());
    EXPECT_EQ(run(bbs_data_init), 1);
    EXPECT_EQ(host.console_out, "BBS directory name too long: " + too_long);

    // Paths of a directory given by the caller are refused the same way, and
    // a name holding % is printed as it is.
    restart();
    std::string dir_arg = "NWORK\\%s%n" + std::string(80, 'd');
    EXPECT_EQ(run([&] { bbs_read_doors_tmp(dir_arg.c_str()); }), 1);
    // The message shows the path with the separator and file name added, as that joined length is
    // what has to fit.
    EXPECT_EQ(host.console_out, "Path name too long: " + dir_arg + "\\DOORS.TMP");
}

TEST_F(BbsData, SingleRecordsGoBackByteForByte) {
    // Each case reads a record, changes one field and writes it back. Offset and bytes give the
    // field's place on disk, low byte first: -2 becomes FE FF and 0x1234 becomes 34 12. DOORS.TMP
    // is read through "NWORK" and written through "nwork", so both spellings must lead to the same
    // file.
    struct Case {
        const char* file;  // below bbs/
        void (*read)();
        void (*write)();
        void (*change)();  // what the library's user changes
        size_t offset;
        std::string bytes;  // ... to these bytes
    } cases[] = {
        {"node1/NODE.DAT", bbs_read_node, bbs_write_node, [] { bbs_node.sysop_available = -2; },
         115, "\xFE\xFF"},
        {"node1/NWORK/DOORS.TMP", [] { bbs_read_doors_tmp("NWORK"); },
         [] { bbs_write_doors_tmp("nwork"); }, [] { bbs_doors_tmp.door_flag = 1; }, 30,
         std::string("\x01\x00", 2)},
        {"node1/SYSDAT2.DAT", bbs_read_sysdat2, bbs_write_sysdat2,
         [] { bbs_sysdat2.bbs_dir[1] = '\\'; }, 1, "\\"},
        {"SYSDAT1.DAT",
         [] {
             // SYSDAT1.DAT is in the BBS directory rather than the node's, so its reader needs
             // bbs_dir to be set.
             strcpy(bbs_dir, "..");
             bbs_read_sysdat1();
         },
         bbs_write_sysdat1, [] { bbs_sysdat1.aliases = 0x1234; }, 157, "\x34\x12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string before = bbs(c.file);
        // The extra bytes after the record show that a write replaces the record in place and does
        // not cut the file.
        put(c.file, before + "tail beyond the record");
        c.read();
        c.write();
        EXPECT_EQ(bbs(c.file), before + "tail beyond the record")
            << "unchanged when nothing changed";
        c.change();
        c.write();
        std::string expect = before + "tail beyond the record";
        // Apart from the changed field, the file must be the same to the last byte, including
        // parts of the record that the library does not interpret.
        expect.replace(c.offset, c.bytes.size(), c.bytes);
        EXPECT_EQ(bbs(c.file), expect);
    }
    EXPECT_TRUE(host.console_out.empty()) << host.console_out;
    // The last value read is still in memory. As an unsigned word, the bytes FE FF would come out
    // as 65534.
    EXPECT_EQ(int(bbs_node.sysop_available), -2) << "the word is signed";
}

TEST_F(BbsData, ARecordThatFailedToReadIsNeverWrittenBack) {
    // From here on errors are collected in bbs_test_errors and the program goes on. Otherwise the
    // failed read would end it, and the write afterwards could not be tried.
    bbs_test_keep_errors();
    std::string doors(100, 'd');
    put("node1/NWORK/DOORS.TMP", doors);
    // page_mark_door takes the directory from the page's state, so it has to be set by hand when
    // page_read_bbs_state has not run.
    strcpy(PageState.work_dir, "NWORK");
    bbs_read_doors_tmp("NWORK");
    // The read got 100 of 256 bytes. Writing the record now would put incomplete data on disk, so
    // the write is refused with an error of its own.
    page_mark_door();
    EXPECT_EQ(bbs("node1/NWORK/DOORS.TMP"), doors);
    EXPECT_EQ(bbs_test_errors, (std::vector<std::string>{"Disk read error: DOORS.TMP",
                                                         "Disk write error: DOORS.TMP"}));

    // Missing at the read, there by the write: still the file's bytes stay.
    std::filesystem::remove("NODE.DAT");
    bbs_read_node();
    // These 300 bytes are enough for a whole record, so it is the memory of the failed read, not
    // the file's size, that has to stop the write.
    put("node1/NODE.DAT", doors + doors + doors);
    bbs_write_node();
    EXPECT_EQ(bbs("node1/NODE.DAT"), doors + doors + doors);
    // A good read makes the record writable again.
    put("node1/NODE.DAT", std::string(256, 'n'));
    bbs_read_node();
    bbs_write_node();
    EXPECT_EQ(bbs("node1/NODE.DAT"), std::string(256, 'n'));
}

TEST_F(BbsData, ThePageDoorTakesTheSysopsAvailabilityAndMarksTheDoor) {
    for (int16_t available : {0, 1, 2}) {
        SCOPED_TRACE(available);
        // The layout is changed before restart(), so that the files written for this round carry
        // the new value.
        layout.sysop_available = available;
        restart();
        std::string doors = bbs("node1/NWORK/DOORS.TMP");
        // The order matters: the reading step fills in the working directory that page_mark_door
        // needs to find DOORS.TMP.
        EXPECT_EQ(run([] {
                      page_read_bbs_state();
                      page_mark_door();
                  }),
                  -1)
            << host.console_out;
        EXPECT_STREQ(bbs_dir, "..");
        EXPECT_STREQ(PageState.work_dir, "NWORK");
        EXPECT_EQ(PageState.sysop_available, available);
        EXPECT_EQ(bbs_user_count, 4);
        // The flag is a 16-bit word with its low byte first, so 1 is stored as 01 00 in bytes 30
        // and 31.
        doors[30] = 1;
        doors[31] = 0;
        EXPECT_EQ(bbs("node1/NWORK/DOORS.TMP"), doors)
            << "the word at 30 set, 254 bytes as they were";
    }
}

TEST_F(BbsData, ThePageDoorEndsOnItsFirstMissingFile) {
    namespace fs = std::filesystem;
    struct Case {
        const char* remove;  // relative to the node directory
        const char* message;
    } cases[] = {
        {"SYSDAT2.DAT", "Unable to open: SYSDAT2.DAT"},
        {"../SYSDAT1.DAT", "Unable to open: SYSDAT1.DAT"},
        {"NODE.DAT", "Unable to open: NODE.DAT"},
        {"NWORK/DOORS.TMP", "Unable to open: DOORS.TMP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove);
        // A full set of files is laid out for each case, so just the one file named is missing.
        restart();
        fs::remove(c.remove);
        // Both steps run in one go, because the first three files are needed by the reading step
        // and DOORS.TMP by the marking.
        EXPECT_EQ(run([] {
                      page_read_bbs_state();
                      page_mark_door();
                  }),
                  1);
        EXPECT_EQ(host.console_out, c.message);
    }
    // A SYSDAT2.DAT whose text fills the record is cut to the directory
    // buffer and then refused for its length, never overrun.
    restart();
    // The 256 characters leave no room for a closing zero. The copy keeps 255 of them and ends the
    // text itself, and the check against 65 then refuses it.
    put("node1/SYSDAT2.DAT", std::string(256, 'D'));
    EXPECT_EQ(run(page_read_bbs_state), 1);
    EXPECT_EQ(host.console_out, "BBS directory name too long: " + std::string(255, 'D'));
}
