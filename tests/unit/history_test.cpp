// The page history's file: a contact's row from events in any order, an
// older file brought up to date, a damaged one moved aside, old rows
// removed, the listings' filters, and the forms the consoles print.
#include "platform/sysop/history.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr time_t kNow = 1767225600;  // 2026-01-01 00:00 UTC

// Each test gets a new temporary folder and runs in UTC. `record` and `rows` work on whatever path
// `file_` holds, so a test can point it elsewhere, while `TearDown` still removes `dir_`.
class History : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into `tz_` because the pointer from getenv need not stay valid after
        // setenv. `had_tz_` keeps an unset variable apart from an empty one.
        const char* tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) tz_ = tz;
        setenv("TZ", "UTC", 1);
        // The C library rereads TZ here. The printed times and the dates without an offset below
        // are checked against UTC, whatever zone the machine has.
        tzset();
        char tmpl[] = "/tmp/yarrow-history-test-XXXXXX";
        // mkdtemp writes the name it chose into its argument, so the template must be a writable
        // array.
        dir_ = mkdtemp(tmpl);
        file_ = dir_ + "/history.db";
    }
    void TearDown() override {
        // The whole folder goes, and with it the moved-aside copies and links that tests leave
        // beside the database.
        std::filesystem::remove_all(dir_);
        if (had_tz_)
            setenv("TZ", tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // The reason holds quotes and a comma so that the JSON and CSV forms have something to escape.
    // Fields not set here are filled in by the tests that need them.
    static PcPageEvent event(PcPageOutcome outcome, int node = 1, const char* caller = "Sarah") {
        PcPageEvent e{PC_PAGE_AVAILABLE, outcome, node, caller, "the \"modem\", again", "GAP"};
        return e;
    }
    bool record(const std::string& contact, time_t started, const PcPageEvent& e, time_t now = kNow,
                int keep = 365) {
        // Cleared first, so that the text a test reads afterwards comes from this call. It can be
        // set even when the call succeeds, as with a damaged file.
        problem_.clear();
        return history_record(file_, contact, started, e, now, keep, &problem_);
    }
    std::vector<HistoryRow> rows(const HistoryQuery& q = {}) {
        std::vector<HistoryRow> out;
        std::string error;
        // A fatal ASSERT needs a function returning void, so a failed read is reported here and
        // the test goes on with whatever rows came back.
        EXPECT_TRUE(history_read(file_, q, &out, &error)) << error;
        return out;
    }
    // Looks at the file through the sqlite3 command instead of the history code. The statement
    // stands in double quotes in a shell command, so it may hold single quotes but no double
    // quotes, dollar signs or backticks. Errors come back in the result too, and a printed value
    // ends in a newline.
    std::string sql(const std::string& statement) {
        std::string command = "sqlite3 '" + file_ + "' \"" + statement + "\" 2>&1";
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, p)) out += buffer;
            pclose(p);
        }
        return out;
    }

    std::string dir_, file_, problem_, tz_;
    bool had_tz_ = false;
};

}  // namespace

// A page's start and end may be written in either order by the processes
// the door sends off; the row comes out the same, and an answered page keeps
// who answered it and when.
TEST_F(History, APagesRowIsTheSameWhicheverEventArrivesFirst) {
    PcPageEvent end = event(PC_PAGE_CHAT);
    end.from = PC_FROM_WEB;
    end.seconds = 7;
    PcPageEvent chat = event(PC_PAGE_CHAT_OVER);
    chat.seconds = 185;
    std::vector<std::vector<PcPageEvent>> orders = {
        {event(PC_PAGE_STARTED), end, chat},
        {chat, end, event(PC_PAGE_STARTED)},
        {end, event(PC_PAGE_STARTED), chat},
    };
    for (const auto& order : orders) {
        // Without this the next order would only update the finished row of the one before.
        std::filesystem::remove(file_);
        for (const PcPageEvent& e : order) ASSERT_TRUE(record("1-ab", kNow - 200, e)) << problem_;
        std::vector<HistoryRow> r = rows();
        ASSERT_EQ(r.size(), 1u);
        // 200 seconds before midnight is 23:56:40. The outcome stays "chat" even when the start or
        // the chat's end is written last, and the two durations stay apart: 7 seconds to answer,
        // 185 of chat.
        EXPECT_EQ(history_json(r[0]),
                  "{\"time\":\"2025-12-31T23:56:40+00:00\",\"node\":1,\"caller\":\"Sarah\","
                  "\"reason\":\"the \\\"modem\\\", again\",\"bbs\":\"GAP\",\"kind\":\"available\","
                  "\"outcome\":\"chat\",\"why\":null,\"answered_from\":\"web\","
                  "\"seconds_to_answer\":7,\"chat_seconds\":185,\"missed\":false}");
        EXPECT_FALSE(history_missed(r[0]));
    }
    // WAL mode is stored in the database file, so a separate connection sees it too.
    EXPECT_EQ(sql("PRAGMA journal_mode"), "wal\n") << "readers never wait on a writer";
    EXPECT_EQ(sql("PRAGMA user_version"), "2\n");
}

TEST_F(History, EachContactIsARowOfItsOwnAndTheListingsFilterThem) {
    struct Contact {
        const char* key;
        time_t at;
        int node;
        PcPageOutcome outcome;
        PcPageWhy why;
        bool silent;
    } contacts[] = {
        {"1-a", kNow - 3 * 86400, 1, PC_PAGE_UNANSWERED, PC_WHY_NONE, false},
        {"2-b", kNow - 2 * 86400, 2, PC_PAGE_ANSWERED, PC_WHY_NONE, false},
        {"1-c", kNow - 86400, 1, PC_PAGE_NOT_PAGED, PC_WHY_COOLDOWN, false},
        {"2-d", kNow - 60, 2, PC_PAGE_ABORTED, PC_WHY_NONE, true},
    };
    for (const Contact& c : contacts) {
        PcPageEvent e = event(c.outcome, c.node);
        e.why = c.why;
        e.silent = c.silent;
        PcPageEvent start = e;
        start.outcome = PC_PAGE_STARTED;
        // A contact that was refused a page has no start event; its row comes from the one event
        // alone.
        if (c.outcome != PC_PAGE_NOT_PAGED) {
            ASSERT_TRUE(record(c.key, c.at, start));
        }
        ASSERT_TRUE(record(c.key, c.at, e)) << problem_;
    }
    // Joins the contact keys in the order listed, so one comparison checks both which rows came
    // back and their order.
    auto keys = [](const std::vector<HistoryRow>& rows) {
        std::string out;
        for (const HistoryRow& r : rows) out += (out.empty() ? "" : " ") + r.contact;
        return out;
    };
    EXPECT_EQ(keys(rows()), "2-d 1-c 2-b 1-a") << "newest first";
    EXPECT_EQ(keys(rows({.node = 2})), "2-d 2-b");
    // A refused page and one the caller ended count as missed, as well as an unanswered one.
    EXPECT_EQ(keys(rows({.missed = true})), "2-d 1-c 1-a");
    // The bound is inclusive: 2-b lies exactly two days back and is listed.
    EXPECT_EQ(keys(rows({.since = kNow - 2 * 86400})), "2-d 1-c 2-b");
    EXPECT_EQ(keys(rows({.limit = 1})), "2-d");

    std::vector<HistoryRow> r = rows();
    EXPECT_EQ(history_text_line(r[0]),
              "2025-12-31 23:59  node 2  Sarah  missed: the caller ended the page (silent)  "
              "\"the \"modem\", again\"");
    EXPECT_EQ(history_text_line(r[1]),
              "2025-12-31 00:00  node 1  Sarah  not paged: paged too recently  "
              "\"the \"modem\", again\"");
    // Equal positions mean that the three fields stand together, in this order. The kind is null
    // here although the event carried one.
    EXPECT_EQ(
        history_json(r[1]).find("\"kind\":null,\"outcome\":\"not-paged\",\"why\":\"cooldown\""),
        std::string(history_json(r[1])).find("\"kind\""));
    // The reason is quoted with its inner quotes doubled; columns without a value stay empty.
    EXPECT_EQ(history_csv(r[1]),
              "2025-12-31T00:00:00+00:00,1,Sarah,\"the \"\"modem\"\", again\",GAP,,not-paged,"
              "cooldown,,,");
}

// An older file is brought up to date by the steps after its version, its
// rows kept; a file of a newer door is written as it is.
TEST_F(History, AnOlderFileIsBroughtUpToDateWithItsRowsKept) {
    ASSERT_TRUE(record("1-a", kNow, event(PC_PAGE_UNANSWERED)));
    // Turns the new file back into one of version 1 by dropping both indexes and lowering the
    // number. The next `record` has to restore them.
    sql("DROP INDEX contacts_time; DROP INDEX contacts_node; PRAGMA user_version = 1;");
    ASSERT_EQ(sql("PRAGMA user_version"), "1\n");
    ASSERT_TRUE(record("1-b", kNow, event(PC_PAGE_ANSWERED))) << problem_;
    EXPECT_EQ(sql("PRAGMA user_version"), "2\n");
    EXPECT_EQ(sql("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE "
                  "'contacts_%'"),
              "2\n");
    EXPECT_EQ(rows().size(), 2u);
}

// A damaged file is moved aside whole, under a name with the date, and the
// contact goes into a new file; the sysop is told where the old one is.
TEST_F(History, ADamagedFileIsMovedAsideAndANewOneStarted) {
    const std::string garbage(5000, 'x');
    // The second round meets the name already taken on the same date, so its copy gets ".2".
    for (int round = 0; round < 2; ++round) {
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before `record` opens it.
        std::ofstream(file_, std::ios::binary) << garbage;
        ASSERT_TRUE(record("1-a", kNow, event(PC_PAGE_UNANSWERED))) << problem_;
        std::string aside = file_ + ".damaged-2026-01-01" + (round ? ".2" : "");
        EXPECT_EQ(problem_, "was damaged: moved aside as " + aside);
        std::ifstream in(aside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
        EXPECT_EQ(rows().size(), 1u);
    }
}

TEST_F(History, AFileThatCannotBeWrittenSaysWhy) {
    struct Case {
        const char* name;
        std::string file;
        const char* problem;
    } cases[] = {
        {"a missing folder", dir_ + "/gone/history.db", "no folder "},
        {"a link", dir_ + "/link.db", "a link (not followed)"},
        {"a folder", dir_, ""},
    };
    // The link's target does not exist, so a write that followed the link would create it, and the
    // last check would see that.
    std::filesystem::create_symlink(dir_ + "/elsewhere.db", dir_ + "/link.db");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        file_ = c.file;
        EXPECT_FALSE(record("1-a", kNow, event(PC_PAGE_STARTED)));
        // Position 0 means that the message begins with the expected text.
        EXPECT_EQ(problem_.find(c.problem), 0u) << problem_;
        std::string why;
        EXPECT_FALSE(history_check(c.file, &why));
        EXPECT_FALSE(why.empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere.db")) << "nothing written through";
}

// Rows older than the days kept go after a contact's last event, never
// after a page's start (the caller may still be waiting on that one).
TEST_F(History, OldRowsAreRemovedAfterAContactsLastEvent) {
    // Each old row is written with its own time as the present, so neither is out of date yet.
    ASSERT_TRUE(record("1-old", kNow - 40 * 86400, event(PC_PAGE_UNANSWERED), kNow - 40 * 86400));
    ASSERT_TRUE(record("1-mid", kNow - 10 * 86400, event(PC_PAGE_UNANSWERED), kNow - 10 * 86400));
    // With 30 days kept, the 40-day-old row is due to go, but a start leaves all three. The
    // unanswered event below removes it and spares the 10-day-old one.
    ASSERT_TRUE(record("1-new", kNow, event(PC_PAGE_STARTED), kNow, 30));
    EXPECT_EQ(rows().size(), 3u);
    ASSERT_TRUE(record("1-new", kNow, event(PC_PAGE_UNANSWERED), kNow, 30));
    std::vector<HistoryRow> r = rows();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].contact, "1-mid");
}

TEST_F(History, TheOptionsAndTheDatesOfSince) {
    HistorySettings s;
    std::string error;
    EXPECT_TRUE(history_set_file(&s, "/srv/bbs/history.db", &error));
    EXPECT_EQ(s.file, "/srv/bbs/history.db");
    EXPECT_TRUE(history_set_file(&s, "history.db", &error));
    // A relative name is joined to the current folder.
    EXPECT_EQ(s.file, std::filesystem::current_path().string() + "/history.db");
    EXPECT_FALSE(history_set_file(&s, "", &error));
    for (const char* bad : {"0", "36501", "x", "-1", ""})
        EXPECT_FALSE(history_set_keep(&s, bad, &error)) << bad;
    EXPECT_TRUE(history_set_keep(&s, "30", &error));
    EXPECT_EQ(s.keep_days, 30);

    // A date without an offset is local time, which is UTC here. With +01:00, 01:30 is 00:30 UTC,
    // so 1800 seconds after `kNow`.
    struct Date {
        const char* text;
        int64_t when;  // -1: refused
    } dates[] = {
        {"2026-01-01", kNow},
        {"2026-01-01T01:30", kNow + 5400},
        {"2026-01-01 01:30:15", kNow + 5415},
        {"2026-01-01T01:30:00+01:00", kNow + 1800},
        {"2026-01-01T00:00:00Z", kNow},
        {"yesterday", -1},
        {"2026-01-01T", -1},
        {"2026-01-01x", -1},
    };
    for (const Date& d : dates) {
        int64_t when = -1;
        EXPECT_EQ(history_parse_date(d.text, &when), d.when >= 0) << d.text;
        if (d.when >= 0) {
            EXPECT_EQ(when, d.when) << d.text;
        }
    }
}
