// The page history: one row per contact (a page, or a caller who wanted the
// sysop and was not paged) in an SQLite file that every node of the BBS
// shares, for the sysop who missed the alarm to read later.
//
// The door never opens the file itself: each event is written by a process
// of its own, so that the caller never waits on it and nothing stays open
// while the door waits for a key. A page's row is written when it starts and
// completed when it ends; the two may arrive in either order. A file that
// cannot be written (a missing folder, read-only, full, locked for more
// than 2 seconds) is one line where the sysop sees it and the page goes on
// as without history; a damaged file is moved aside as FILE.damaged-DATE and
// a new one started. The consoles read the file through this module too.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/base/pc_facts.h"

struct HistorySettings {
    std::string file;     // --page-history=FILE, absolute; empty: no history
    int keep_days = 365;  // --page-history-keep=DAYS
};

// ---- the machine options

// --page-history=FILE; a relative name is taken from the directory the door
// starts in (it changes directory later).
bool history_set_file(HistorySettings* settings, const std::string& value, std::string* error);
// --page-history-keep=DAYS, 1 to 36500.
bool history_set_keep(HistorySettings* settings, const std::string& value, std::string* error);

// ---- the door's side

// Keeps the event, with its moment, for history_flush. stderr_free as for
// notify_send: where a line about a row not written goes.
void history_send(const HistorySettings& settings, const PcPageEvent& event, bool stderr_free);
// Writes the events kept from a process of its own and returns at once. The
// host calls it when the door is about to sleep (the caller's bytes are out
// by then, so that starting the process never holds up the alarm) and before
// the door ends.
void history_flush();

// For the door's checks of its setup: whether FILE can be opened and written
// now (made when missing, its schema brought up to date); false with *why.
bool history_check(const std::string& file, std::string* why);

// ---- one row, as written and read

struct HistoryRow {
    std::string contact;     // the door's own key for the contact
    int64_t time = 0;        // the page's start, or the contact's moment (Unix time)
    std::string local_time;  // the same as ISO 8601 with the door's offset
    int node = 0;
    std::string caller, reason, bbs;
    std::string kind;           // available, emergency, trusted, silent; "" when not paged
    std::string outcome;        // chat, answered, aborted, unanswered, not-paged; "" while running
    std::string why;            // away, no-emergency, wrong-password, cooldown, silent
    std::string answered_from;  // terminal, console, web; "" when not answered
    int seconds_to_answer = -1;
    int chat_seconds = -1;
};

// Writes (or completes) the row of one event in FILE under the contact's key,
// then, after a contact's last event, removes the rows older than keep_days.
// False with *problem set (why, in words) when the row is not written; a
// damaged file is moved aside first and the row written in a new one.
// started: the moment of the contact (its page's start), the row's time.
bool history_record(const std::string& file, const std::string& contact, time_t started,
                    const PcPageEvent& event, time_t now, int keep_days, std::string* problem);

// A row the sysop did not answer: the page ran out, the caller gave up, the
// caller was not paged, or the door ended before the page did.
bool history_missed(const HistoryRow& row);

struct HistoryQuery {
    int64_t since = 0;  // rows from this Unix time on
    int node = 0;       // 0: every node
    bool missed = false;
    int limit = 0;  // 0: all
};
// The rows newest first; false with *error set when FILE cannot be read.
bool history_read(const std::string& file, const HistoryQuery& query, std::vector<HistoryRow>* rows,
                  std::string* error);

// ---- the forms the consoles show

// One line: time, node, caller, the outcome in words, reason.
std::string history_text_line(const HistoryRow& row);
// One JSON object: time, node, caller, reason, bbs, kind, outcome, why,
// answered_from, seconds_to_answer, chat_seconds.
std::string history_json(const HistoryRow& row);
// The CSV header line and one row of it (RFC 4180 quoting).
std::string history_csv_header();
std::string history_csv(const HistoryRow& row);
// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM[:SS]" in local time (or a whole ISO 8601
// time with its offset) as Unix time; false when it is none of these.
bool history_parse_date(const std::string& text, int64_t* when);
