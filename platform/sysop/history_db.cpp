// The page history's SQLite file: its schema and the steps that bring an
// older file up to it, one contact's row written or completed, old rows
// removed, and the rows read back for the consoles. libsqlite3 is opened at
// first use, so that a door without a history never loads it.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/dynload.h"
#include "platform/sysop/history.h"
#include "platform/sysop/notify.h"

namespace {

// Laid out by hand: the formatter folds this list differently each run.
// clang-format off
#define SQLITE_FUNCTIONS(F)     \
    F(sqlite3_open_v2)          \
    F(sqlite3_close)            \
    F(sqlite3_busy_timeout)     \
    F(sqlite3_exec)             \
    F(sqlite3_prepare_v2)       \
    F(sqlite3_bind_text)        \
    F(sqlite3_bind_int64)       \
    F(sqlite3_bind_null)        \
    F(sqlite3_step)             \
    F(sqlite3_finalize)         \
    F(sqlite3_column_text)      \
    F(sqlite3_column_int64)     \
    F(sqlite3_column_type)      \
    F(sqlite3_errmsg)           \
    F(sqlite3_errstr)           \
    F(sqlite3_system_errno)
// clang-format on

PC_DYNLOAD_LIBRARY(Sqlite, "libsqlite3.so.0", SQLITE_FUNCTIONS)

Sqlite g_sql;
bool g_loaded = false;

bool load(std::string* problem) {
    if (g_loaded) return true;
    std::string error;
    if (!find_functions(&g_sql, &error)) {
        *problem = "cannot load libsqlite3 (" + error + ")";
        return false;
    }
    g_loaded = true;
    return true;
}

// A lock held by another node gives way within this; then the row is given up.
constexpr int kBusyMs = 2000;

// Each step brings a file of the version before it to its own version; a new
// file takes them all. PRAGMA user_version holds the version.
const char* const kSteps[] = {
    // 1: the contacts
    "CREATE TABLE contacts ("
    " id INTEGER PRIMARY KEY,"
    " contact TEXT NOT NULL UNIQUE,"
    " time INTEGER NOT NULL,"
    " local_time TEXT NOT NULL,"
    " node INTEGER NOT NULL,"
    " caller TEXT NOT NULL,"
    " reason TEXT NOT NULL,"
    " bbs TEXT NOT NULL,"
    " kind TEXT,"
    " outcome TEXT,"
    " why TEXT,"
    " answered_from TEXT,"
    " seconds_to_answer INTEGER,"
    " chat_seconds INTEGER);",
    // 2: the listings ask by time, and by node
    "CREATE INDEX contacts_time ON contacts (time);"
    "CREATE INDEX contacts_node ON contacts (node, time);",
};
constexpr int kVersion = int(sizeof kSteps / sizeof kSteps[0]);

struct Db {
    sqlite3* db = nullptr;
    ~Db() {
        if (db) g_sql.sqlite3_close(db);
    }
};

struct Statement {
    sqlite3_stmt* s = nullptr;
    ~Statement() {
        if (s) g_sql.sqlite3_finalize(s);
    }
};

bool is_damage(int rc) {
    rc &= 0xFF;
    return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

std::string folder_of(const std::string& file) {
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
}

// What went wrong, in the sysop's words.
std::string why(sqlite3* db, int rc, const std::string& file) {
    int e = db ? g_sql.sqlite3_system_errno(db) : 0;
    if (e == EROFS) return "read-only";
    if (e == ENOSPC || e == EDQUOT) return "the disk is full";
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "locked by another program for more than 2 seconds";
        case SQLITE_READONLY:
            return "read-only";
        case SQLITE_FULL:
            return "the disk is full";
        case SQLITE_CANTOPEN: {
            struct stat st;
            std::string folder = folder_of(file);
            if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return "no folder " + folder;
            if (lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                return "a link (not followed)";
            if (e) return strerror(e);
            break;
        }
        case SQLITE_IOERR:
            if (e == EFBIG) return "the disk is full";
            if (e) return strerror(e);
            break;
        default:
            break;
    }
    return db ? g_sql.sqlite3_errmsg(db) : g_sql.sqlite3_errstr(rc);
}

int exec(sqlite3* db, const char* sql) {
    return g_sql.sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int user_version(sqlite3* db, int* version) {
    Statement st;
    int rc = g_sql.sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st.s, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = g_sql.sqlite3_step(st.s);
    if (rc != SQLITE_ROW) return rc;
    *version = int(g_sql.sqlite3_column_int64(st.s, 0));
    return SQLITE_OK;
}

// Brings the file's schema up to date under a write lock, so that nodes
// starting a new file at once make it once.
int migrate(sqlite3* db) {
    int version = 0;
    int rc = user_version(db, &version);
    if (rc != SQLITE_OK) return rc;
    if (version >= kVersion) return SQLITE_OK;
    if ((rc = exec(db, "BEGIN IMMEDIATE")) != SQLITE_OK) return rc;
    rc = user_version(db, &version);
    for (int step = version; rc == SQLITE_OK && step < kVersion; ++step) {
        rc = exec(db, kSteps[step]);
        if (rc == SQLITE_OK) {
            std::string set = "PRAGMA user_version = " + std::to_string(step + 1);
            rc = exec(db, set.c_str());
        }
    }
    if (rc == SQLITE_OK) return exec(db, "COMMIT");
    exec(db, "ROLLBACK");
    return rc;
}

// The file opened for writing (made when missing, never through a link),
// in WAL mode and with its schema up to date.
int open_for_writing(const std::string& file, Db* d) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
    int rc = g_sql.sqlite3_open_v2(file.c_str(), &d->db, flags, nullptr);
    if (rc != SQLITE_OK) return rc;
    g_sql.sqlite3_busy_timeout(d->db, kBusyMs);
    // WAL lets the consoles read while a node writes. Kept in the file once
    // set; a node that finds it being set by another goes on.
    {
        Statement st;
        rc = g_sql.sqlite3_prepare_v2(d->db, "PRAGMA journal_mode = WAL", -1, &st.s, nullptr);
        if (rc == SQLITE_OK) rc = g_sql.sqlite3_step(st.s);
    }
    if (is_damage(rc) || (rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_FULL ||
        (rc & 0xFF) == SQLITE_IOERR)
        return rc;
    return migrate(d->db);
}

// Renames without replacing: a name that exists (or a link planted in it)
// is never written over.
bool rename_new(const std::string& from, const std::string& to) {
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Moves a damaged file (and its write-ahead log) aside as FILE.damaged-DATE,
// or with .2, .3 ... when that is taken, unless another node did so first:
// the name then holds a new file already. *moved_to is the new name.
bool move_aside(const std::string& file, time_t now, std::string* moved_to) {
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    bool ok = true;
    if (flock(fd, LOCK_EX) == 0) {
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(file.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            tm t;
            localtime_r(&now, &t);
            char date[16];
            strftime(date, sizeof date, "%Y-%m-%d", &t);
            std::string base = file + ".damaged-" + date;
            *moved_to = base;
            for (int n = 2; !(ok = rename_new(file, *moved_to)) && errno == EEXIST && n < 1000; ++n)
                *moved_to = base + "." + std::to_string(n);
            if (ok) {
                rename_new(file + "-wal", *moved_to + "-wal");
                unlink((file + "-shm").c_str());
            }
        }
    }
    close(fd);
    return ok;
}

const char* kind_name(const PcPageEvent& e) {
    if (e.silent) return "silent";
    switch (e.kind) {
        case PC_PAGE_EMERGENCY:
            return "emergency";
        case PC_PAGE_TRUSTED:
            return "trusted";
        default:
            return "available";
    }
}

const char* outcome_name(PcPageOutcome outcome) {
    switch (outcome) {
        case PC_PAGE_CHAT:
        case PC_PAGE_CHAT_OVER:
            return "chat";
        case PC_PAGE_ABORTED:
            return "aborted";
        case PC_PAGE_UNANSWERED:
            return "unanswered";
        case PC_PAGE_ANSWERED:
            return "answered";
        case PC_PAGE_NOT_PAGED:
            return "not-paged";
        default:
            return nullptr;
    }
}

const char* why_name(PcPageWhy why) {
    static const char* const kNames[] = {nullptr,          "away",     "no-emergency",
                                         "wrong-password", "cooldown", "silent"};
    return why > PC_WHY_NONE && why <= PC_WHY_SILENT ? kNames[why] : nullptr;
}

const char* from_name(PcPageFrom from) {
    static const char* const kNames[] = {nullptr, "terminal", "console", "web"};
    return from > PC_FROM_NONE && from <= PC_FROM_WEB ? kNames[from] : nullptr;
}

void bind_text(sqlite3_stmt* s, int at, const char* text) {
    if (text)
        g_sql.sqlite3_bind_text(s, at, text, -1, SQLITE_TRANSIENT);
    else
        g_sql.sqlite3_bind_null(s, at);
}

void bind_seconds(sqlite3_stmt* s, int at, int seconds) {
    if (seconds >= 0)
        g_sql.sqlite3_bind_int64(s, at, seconds);
    else
        g_sql.sqlite3_bind_null(s, at);
}

// One statement for every event: the first to arrive makes the row, each
// later one fills in what it knows, and none takes back what another wrote.
constexpr char kUpsert[] =
    "INSERT INTO contacts (contact, time, local_time, node, caller, reason, bbs, kind,"
    " outcome, why, answered_from, seconds_to_answer, chat_seconds)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)"
    " ON CONFLICT (contact) DO UPDATE SET"
    " kind = coalesce(kind, excluded.kind),"
    " outcome = coalesce(excluded.outcome, outcome),"
    " why = coalesce(excluded.why, why),"
    " answered_from = coalesce(excluded.answered_from, answered_from),"
    " seconds_to_answer = coalesce(excluded.seconds_to_answer, seconds_to_answer),"
    " chat_seconds = coalesce(excluded.chat_seconds, chat_seconds)";

int write_row(sqlite3* db, const std::string& contact, time_t started, const PcPageEvent& e) {
    Statement st;
    int rc = g_sql.sqlite3_prepare_v2(db, kUpsert, -1, &st.s, nullptr);
    if (rc != SQLITE_OK) return rc;
    std::string local = notify_local_time(started);
    bool paged = e.outcome != PC_PAGE_NOT_PAGED;
    bind_text(st.s, 1, contact.c_str());
    g_sql.sqlite3_bind_int64(st.s, 2, started);
    bind_text(st.s, 3, local.c_str());
    g_sql.sqlite3_bind_int64(st.s, 4, e.node);
    bind_text(st.s, 5, e.caller ? e.caller : "");
    bind_text(st.s, 6, e.reason ? e.reason : "");
    bind_text(st.s, 7, e.bbs ? e.bbs : "");
    bind_text(st.s, 8, paged ? kind_name(e) : nullptr);
    bind_text(st.s, 9, outcome_name(e.outcome));
    bind_text(st.s, 10, why_name(e.why));
    bind_text(st.s, 11, from_name(e.from));
    bind_seconds(st.s, 12, e.outcome == PC_PAGE_CHAT_OVER ? -1 : e.seconds);
    bind_seconds(st.s, 13, e.outcome == PC_PAGE_CHAT_OVER ? e.seconds : -1);
    rc = g_sql.sqlite3_step(st.s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int prune(sqlite3* db, time_t now, int keep_days) {
    Statement st;
    int rc =
        g_sql.sqlite3_prepare_v2(db, "DELETE FROM contacts WHERE time < ?1", -1, &st.s, nullptr);
    if (rc != SQLITE_OK) return rc;
    g_sql.sqlite3_bind_int64(st.s, 1, int64_t(now) - int64_t(keep_days) * 86400);
    rc = g_sql.sqlite3_step(st.s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

bool last_event(const PcPageEvent& e) {
    return e.outcome != PC_PAGE_STARTED && e.outcome != PC_PAGE_CHAT;
}

std::string column(sqlite3_stmt* s, int at) {
    const unsigned char* t = g_sql.sqlite3_column_text(s, at);
    return t ? reinterpret_cast<const char*>(t) : "";
}

int column_seconds(sqlite3_stmt* s, int at) {
    return g_sql.sqlite3_column_type(s, at) == SQLITE_NULL ? -1
                                                           : int(g_sql.sqlite3_column_int64(s, at));
}

}  // namespace

bool history_record(const std::string& file, const std::string& contact, time_t started,
                    const PcPageEvent& event, time_t now, int keep_days, std::string* problem) {
    if (!load(problem)) return false;
    std::string moved;
    for (int attempt = 0; attempt < 2; ++attempt) {
        Db d;
        int rc = open_for_writing(file, &d);
        if (rc == SQLITE_OK) rc = write_row(d.db, contact, started, event);
        if (rc == SQLITE_OK && last_event(event)) prune(d.db, now, keep_days);
        if (rc == SQLITE_OK) {
            if (!moved.empty()) *problem = "was damaged: moved aside as " + moved;
            return true;
        }
        if (!is_damage(rc) || attempt > 0) {
            *problem = why(d.db, rc, file);
            return false;
        }
        g_sql.sqlite3_close(d.db);
        d.db = nullptr;
        if (!move_aside(file, now, &moved)) {
            *problem = std::string("is damaged and cannot be moved aside: ") + strerror(errno);
            return false;
        }
    }
    return false;
}

bool history_check(const std::string& file, std::string* problem) {
    if (!load(problem)) return false;
    Db d;
    int rc = open_for_writing(file, &d);
    if (rc == SQLITE_OK && (rc = exec(d.db, "BEGIN IMMEDIATE")) == SQLITE_OK)
        exec(d.db, "ROLLBACK");
    if (rc == SQLITE_OK) return true;
    *problem = is_damage(rc) ? "damaged (the next page moves it aside)" : why(d.db, rc, file);
    return false;
}

bool history_read(const std::string& file, const HistoryQuery& q, std::vector<HistoryRow>* rows,
                  std::string* error) {
    rows->clear();
    if (!load(error)) return false;
    struct stat st;
    if (stat(file.c_str(), &st) != 0) {
        *error = file + ": " + strerror(errno);
        if (errno == ENOENT) *error += " (no contact has been written yet)";
        return false;
    }
    Db d;
    // Read and write without creating: a reader of a WAL file takes part in
    // its shared index. A file the sysop may only read is read as it is.
    int rc = g_sql.sqlite3_open_v2(file.c_str(), &d.db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if ((rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_CANTOPEN) {
        g_sql.sqlite3_close(d.db);
        d.db = nullptr;
        rc = g_sql.sqlite3_open_v2(file.c_str(), &d.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW,
                                   nullptr);
    }
    if (rc == SQLITE_OK) g_sql.sqlite3_busy_timeout(d.db, kBusyMs);
    Statement s;
    std::string sql =
        "SELECT contact, time, local_time, node, caller, reason, bbs, kind, outcome, why,"
        " answered_from, seconds_to_answer, chat_seconds FROM contacts"
        " WHERE time >= ?1 AND (?2 = 0 OR node = ?2)";
    if (q.missed)
        sql += " AND (outcome IS NULL OR outcome IN ('unanswered', 'aborted', 'not-paged'))";
    sql += " ORDER BY time DESC, id DESC LIMIT ?3";
    if (rc == SQLITE_OK) rc = g_sql.sqlite3_prepare_v2(d.db, sql.c_str(), -1, &s.s, nullptr);
    if (rc != SQLITE_OK) {
        *error = file + ": " + (is_damage(rc) ? "damaged" : why(d.db, rc, file));
        return false;
    }
    g_sql.sqlite3_bind_int64(s.s, 1, q.since);
    g_sql.sqlite3_bind_int64(s.s, 2, q.node);
    g_sql.sqlite3_bind_int64(s.s, 3, q.limit > 0 ? q.limit : -1);
    while ((rc = g_sql.sqlite3_step(s.s)) == SQLITE_ROW) {
        HistoryRow r;
        r.contact = column(s.s, 0);
        r.time = g_sql.sqlite3_column_int64(s.s, 1);
        r.local_time = column(s.s, 2);
        r.node = int(g_sql.sqlite3_column_int64(s.s, 3));
        r.caller = column(s.s, 4);
        r.reason = column(s.s, 5);
        r.bbs = column(s.s, 6);
        r.kind = column(s.s, 7);
        r.outcome = column(s.s, 8);
        r.why = column(s.s, 9);
        r.answered_from = column(s.s, 10);
        r.seconds_to_answer = column_seconds(s.s, 11);
        r.chat_seconds = column_seconds(s.s, 12);
        rows->push_back(r);
    }
    if (rc != SQLITE_DONE) {
        *error = file + ": " + (is_damage(rc) ? "damaged" : why(d.db, rc, file));
        return false;
    }
    return true;
}
