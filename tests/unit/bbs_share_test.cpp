// Shared record file access: opening with waits, region locks around each
// transfer, the whole-file operations, the default error function and the
// string utilities. Another node's lock is an open file of its own holding
// the bytes; the simulated clock makes a minute of waiting instant.
#include <cstring>
#include <functional>

#include "support/bbs_fixture.h"

namespace {

// These tests drive the shared-file calls against a 512-byte R.DAT, two records of 256 bytes. A
// typical case opens the file with bbs_open_shared, lets a HeldRegion hold some bytes as the other
// node, makes one transfer, then checks both its result and host.total_waited_us, which counts
// simulated microseconds. Locks are taken only once bbs_share_loaded is set, so the locking tests
// call bbs_detect_share first or set the flag themselves. The last tests need no second node: they
// check the default error function, path joining and the string helpers.
constexpr int64_t kSecond = 1000000;

class BbsShare : public BbsTest {
protected:
    void SetUp() override {
        BbsTest::SetUp();
        content = bbs_pattern(512, 9);
        write_file("R.DAT", content);
    }
    // A fatal assertion cannot stand in a function that returns a value, so a failed open is
    // recorded and the null pointer still goes back to the caller. The caller closes the file.
    PcFile* open_r() {
        PcFile* f = bbs_open_shared("R.DAT", "r+b", PC_SH_DENYNO);
        EXPECT_NE(f, nullptr);
        return f;
    }
    std::string content;
};

}  // namespace

TEST_F(BbsShare, TheSharingCheckIsTheMultiplexInterrupt) {
    EXPECT_EQ(bbs_share_loaded, 0) << "nothing locks before the check";
    bbs_detect_share();
    EXPECT_EQ(bbs_share_loaded, 1) << "the machine answers AL=FFh";
}

TEST_F(BbsShare, OpeningNeverWaitsForWhatNoOtherNodeCanRelease) {
    EXPECT_EQ(bbs_open_shared("MISSING.DAT", "r+b", PC_SH_DENYNO), nullptr);
    EXPECT_EQ(pc_errno(), PC_ENOENT);
    EXPECT_EQ(host.total_waited_us, 0) << "a missing file is final at once";

    // A directory opened for reading is refused for lack of access, which
    // waiting does not change.
    write_file("BUSY/x", "");
    EXPECT_EQ(bbs_open_shared("BUSY", "rb", PC_SH_DENYNO), nullptr);
    EXPECT_EQ(pc_errno(), PC_EACCES);
    EXPECT_EQ(host.total_waited_us, 0) << "permission denied is final at once";

    // The file was written as R.DAT, so this open also shows that the case of the letters in a
    // name does not matter.
    PcFile* f = bbs_open_shared("r.dat", "r+b", PC_SH_DENYNO);
    ASSERT_NE(f, nullptr);
    pc_fclose(f);
}

// Each row runs once reading and once writing, with records of 256 bytes. The lock covers the
// bytes from position to position + 256 * count - 1, and it is all or nothing: with byte 255 held,
// two records from 0 need bytes 0 to 511, so the result is 0 and not 1, although the second record
// is free.
TEST_F(BbsShare, EachTransferLocksExactlyItsRecordsAndWaitsForThem) {
    struct Case {
        const char* what;
        bool sharing;
        long held_offset, held_length;  // held by another node
        long position;
        size_t count;
        size_t result;
        // Simulated microseconds. The full wait before giving up is 60 seconds, and a transfer
        // that meets no held byte must not pause at all.
        int64_t waited;
    } cases[] = {
        {"no sharing: nothing is locked", false, 0, 512, 256, 1, 1, 0},
        {"another record is held", true, 300, 10, 0, 1, 1, 0},
        {"the record is held", true, 300, 10, 256, 1, 0, 60 * kSecond},
        {"one byte of two records", true, 255, 1, 0, 2, 0, 60 * kSecond},
        {"the record's last byte is held", true, 511, 1, 256, 1, 0, 60 * kSecond},
        {"the byte after the record is held", true, 512, 1, 256, 1, 1, 0},
        {"the byte before the record is held", true, 255, 1, 256, 1, 1, 0},
        {"zero records take no lock", true, 0, 512, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        for (bool writing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (writing ? ", writing" : ", reading"));
            // An earlier writing pass may have left X bytes in the file, so every pass starts from
            // the pattern again.
            write_file("R.DAT", content);
            host.total_waited_us = 0;
            bbs_share_loaded = c.sharing;
            PcFile* f = open_r();
            ASSERT_EQ(pc_fseek(f, c.position, SEEK_SET), 0);
            HeldRegion other(dir + "/R.DAT", c.held_offset, c.held_length);
            // Without this check the rows that expect no waiting would pass even if the other node
            // held nothing.
            ASSERT_TRUE(other.held());
            // The X bytes serve both directions: they are the data to write, and when reading they
            // show which part of the buffer was left alone.
            std::string buffer(512, 'X');
            size_t n = writing ? bbs_write_records(buffer.data(), 256, c.count, f)
                               : bbs_read_records(buffer.data(), 256, c.count, f);
            // Closing comes before the file is compared, so that no written byte is still sitting
            // in a buffer.
            pc_fclose(f);
            other.release();
            EXPECT_EQ(n, c.result);
            EXPECT_EQ(host.total_waited_us, c.waited);
            if (writing) {
                std::string expect = content;
                // A refused write has n = 0 and must leave the file as it was. One record written
                // at position 256 turns bytes 256 to 511 into X.
                if (n) expect.replace(size_t(c.position), 256 * n, 256 * n, 'X');
                EXPECT_EQ(read_file("R.DAT"), expect);
            } else {
                EXPECT_EQ(buffer.substr(0, 256 * n), content.substr(size_t(c.position), 256 * n));
                EXPECT_EQ(buffer.substr(256 * n), std::string(512 - 256 * n, 'X'))
                    << "nothing read beyond the records moved";
            }
        }
    }
}

TEST_F(BbsShare, ARegionHeldForThreeSecondsIsReadAfterThreePauses) {
    bbs_detect_share();
    PcFile* f = open_r();
    ASSERT_EQ(pc_fseek(f, 256, SEEK_SET), 0);
    HeldRegion other(dir + "/R.DAT", 256, 256);
    // The simulated clock moves only through the waits, so the other node has to let go from
    // inside one. The first two pauses leave the region held, the third brings the clock to 3
    // seconds, and the next attempt succeeds.
    host.on_wait = [&] {
        if (host.clock_us >= 3 * kSecond) other.release();
    };
    char buffer[256];
    EXPECT_EQ(bbs_read_records(buffer, 256, 1, f), 1u);
    EXPECT_EQ(std::string(buffer, 256), content.substr(256));
    EXPECT_EQ(host.total_waited_us, 3 * kSecond);
    // The door's own lock was given back: another node may take it now.
    HeldRegion after(dir + "/R.DAT", 256, 256);
    // The file is still open at this point, so it was the end of the transfer that gave the lock
    // back, not the close.
    EXPECT_TRUE(after.held());
    pc_fclose(f);
}

// The door's carrier watch runs in these waits: four times in each pause.
TEST_F(BbsShare, TheWaitHookRunsSeveralTimesASecondWhileARegionIsHeld) {
    // The hook captures nothing and can reach only a static counter. It is set to zero by hand
    // because a static keeps its value if the test is repeated in one process.
    static int calls;
    calls = 0;
    bbs_wait_hook = [] { ++calls; };
    bbs_detect_share();
    bbs_wait_attempts = 3;
    PcFile* f = open_r();
    HeldRegion other(dir + "/R.DAT", 0, 1);
    char buffer[256];
    EXPECT_EQ(bbs_read_records(buffer, 256, 1, f), 0u);
    // Three attempts with four calls in each one-second pause make 12, one call every 250 ms.
    EXPECT_EQ(calls, 12);
    EXPECT_EQ(host.total_waited_us, 3 * kSecond);
    pc_fclose(f);
}

TEST_F(BbsShare, TheTestSettingShortensTheWaits) {
    bbs_detect_share();
    bbs_wait_attempts = 3;
    bbs_wait_pause_ms = 10;
    PcFile* f = open_r();
    HeldRegion other(dir + "/R.DAT", 0, 1);
    char buffer[256];
    EXPECT_EQ(bbs_read_records(buffer, 256, 1, f), 0u);
    // 3 pauses of 10 ms are 30 ms, or 30000 microseconds.
    EXPECT_EQ(host.total_waited_us, 30000);
    pc_fclose(f);
}

TEST_F(BbsShare, WholeFileOperationsLockTheFileAsLongAsItIs) {
    bbs_detect_share();
    char buffer[32];
    struct Case {
        const char* what;
        // Two of the operations need the local buffer, and a lambda with captures does not fit a
        // plain function pointer.
        std::function<bool(PcFile*)> fails;  // the operation gave its failure value
    } cases[] = {
        {"getc", [](PcFile* f) { return bbs_getc_locked(f) == -1; }},
        {"putc", [](PcFile* f) { return bbs_putc_locked('x', f) == -1; }},
        {"gets", [&](PcFile* f) { return bbs_gets_locked(buffer, sizeof buffer, f) == nullptr; }},
        {"puts", [](PcFile* f) { return bbs_puts_locked("text", f) == -1; }},
        {"zstring",
         [&](PcFile* f) {
             // This operation has no null result: on failure it still returns the buffer, made
             // empty. The old text is put there first so that the emptying can be seen.
             strcpy(buffer, "old");
             return bbs_read_zstring_locked(buffer, 10, f) == buffer && buffer[0] == '\0';
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.total_waited_us = 0;
        PcFile* f = open_r();
        {
            // The last byte is enough: the region is the whole file.
            HeldRegion other(dir + "/R.DAT", 511, 1);
            // The file position is 0, far from the held byte 511, so an operation that locked only
            // the bytes it moves would succeed here.
            EXPECT_TRUE(c.fails(f));
            EXPECT_EQ(host.total_waited_us, 60 * kSecond);
        }
        // For putc and puts this shows that a refused write changed nothing. The inner block has
        // ended, so the other node's lock is gone before the file is read.
        EXPECT_EQ(read_file("R.DAT"), content);
        pc_fclose(f);
    }
    // An empty file is never locked, so nothing waits for it.
    write_file("E.DAT", "");
    host.total_waited_us = 0;
    PcFile* e = bbs_open_shared("E.DAT", "r+b", PC_SH_DENYNO);
    HeldRegion other(dir + "/E.DAT", 0, 100);
    // This -1 means end of file and not a refused lock. The two look alike to the caller, and only
    // the waiting time checked below tells them apart.
    EXPECT_EQ(bbs_getc_locked(e), -1);
    EXPECT_EQ(bbs_putc_locked('A', e), 'A');
    EXPECT_EQ(host.total_waited_us, 0);
    pc_fclose(e);
}

TEST_F(BbsShare, WholeFileOperationsReadAndWriteAsTheRunTimeDoes) {
    bbs_detect_share();
    // The length 16 is given because the text has a zero byte in it, where a plain literal would
    // end. The calls below share one file position, so their order matters.
    write_file("T.DAT", std::string("one\ntwo\0ABCDEFGH", 16));
    PcFile* f = bbs_open_shared("T.DAT", "r+b", PC_SH_DENYNO);
    char buffer[32];
    EXPECT_EQ(bbs_getc_locked(f), 'o');
    EXPECT_STREQ(bbs_gets_locked(buffer, sizeof buffer, f), "ne\n");
    EXPECT_STREQ(bbs_read_zstring_locked(buffer, 10, f), "two") << "up to the zero byte";
    // The zero byte after "two" was consumed, so this read starts at A. The maximum counts
    // characters without the terminator: 4 gives "ABCD" and fills 5 bytes of the buffer.
    EXPECT_STREQ(bbs_read_zstring_locked(buffer, 4, f), "ABCD") << "up to the maximum length";
    EXPECT_STREQ(bbs_read_zstring_locked(buffer, 10, f), "EFGH") << "up to the end of the file";
    EXPECT_EQ(bbs_gets_locked(buffer, sizeof buffer, f), nullptr);
    EXPECT_EQ(bbs_puts_locked("xyz", f), 3);
    EXPECT_EQ(bbs_putc_locked('!', f), '!');
    EXPECT_EQ(bbs_fprintf(f, "%d%%", 50), 3);
    pc_fclose(f);
    // The writes land after the 16 bytes already read: 16 + 3 + 1 + 3 = 23.
    EXPECT_EQ(read_file("T.DAT"), std::string("one\ntwo\0ABCDEFGHxyz!50%", 23));
}

TEST_F(BbsShare, TheDefaultErrorFunctionPrintsTheTextAsItIsAndEndsWithOne) {
    static bool handler_ran;
    handler_ran = false;
    pc_atexit([] { handler_ran = true; });
    EXPECT_EQ(bbs_error_handler, bbs_fatal);
    // The percent signs are in an argument, not in the format, and have to come out unchanged. A
    // second pass of formatting over the finished text would take them for conversions.
    EXPECT_EQ(run([] { bbs_error_handler("%s%s", "Unable to open: ", "100%s%n.DAT"); }), 1);
    EXPECT_EQ(host.console_out, "Unable to open: 100%s%n.DAT") << "no line break, no bullet";
    EXPECT_TRUE(handler_ran) << "the exit handlers run";
    EXPECT_EQ(host.screen, std::vector<uint8_t>(80 * 25 * 2, 0)) << "nothing for the caller";
}

// A backslash is added unless the directory already ends in one. An empty directory gets one too,
// so the result starts at the root.
TEST_F(BbsShare, MakePathJoinsWithOneBackslash) {
    struct Case {
        const char* dir;
        const char* name;
        const char* path;
    } cases[] = {
        {"C:\\BBS", "NAME", "C:\\BBS\\NAME"},
        {"C:\\BBS\\", "NAME", "C:\\BBS\\NAME"},
        {"", "NAME", "\\NAME"},
        {"C:\\", "A.DAT", "C:\\A.DAT"},
    };
    for (const Case& c : cases) {
        char out[BBS_PATH_SIZE];
        EXPECT_STREQ(bbs_make_path(out, sizeof out, c.dir, c.name), c.path) << c.dir;
    }
    char small[8] = "junk";
    // The joined path has 11 characters and needs 12 bytes with its terminator, more than the 8
    // there are. The result is null and the buffer is emptied, so the old "junk" cannot pass for a
    // path.
    EXPECT_EQ(bbs_make_path(small, sizeof small, "C:\\BBS", "NAME"), nullptr);
    EXPECT_STREQ(small, "") << "a path that does not fit is not cut short";
    // Seven characters and the terminator fill the 8 bytes exactly, the longest path that fits.
    EXPECT_STREQ(bbs_make_path(small, sizeof small, "C:", "NAME"), "C:\\NAME");
}

// The rows fix the narrow rules. One newline at most is removed, and only from the end. Trimming
// takes spaces but leaves tabs. A capital comes only at the start or after a space, so the letters
// after an apostrophe, a hyphen or a tab become small.
TEST_F(BbsShare, StringUtilities) {
    struct Case {
        void (*op)(char*);
        const char* in;
        const char* out;
    } cases[] = {
        {bbs_strip_newline, "line\n", "line"},
        {bbs_strip_newline, "line\n\n", "line\n"},
        {bbs_strip_newline, "line", "line"},
        {bbs_strip_newline, "", ""},
        {bbs_trim_blanks, "  John Doe  ", "John Doe"},
        {bbs_trim_blanks, "     ", ""},
        {bbs_trim_blanks, "\tTab \t", "\tTab \t"},
        {bbs_trim_blanks, "", ""},
        {[](char* s) { bbs_capitalize_words(s); }, "jOHN dOE", "John Doe"},
        {[](char* s) { bbs_capitalize_words(s); }, "mary  ann o'neil", "Mary  Ann O'neil"},
        {[](char* s) { bbs_capitalize_words(s); }, " x-RAY\tTEAM", " X-ray\tteam"},
        {[](char* s) { bbs_capitalize_words(s); }, "", ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        // The functions change the text in place, so each literal is first copied to memory that
        // may be written.
        strcpy(buffer, c.in);
        c.op(buffer);
        EXPECT_STREQ(buffer, c.out) << '"' << c.in << '"';
    }
    char name[] = "aB";
    EXPECT_EQ(bbs_capitalize_words(name), name);
}
