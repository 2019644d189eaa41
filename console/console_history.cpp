// The page history in the terminal: the listing and the watcher's greeting.
#include "console/console_history.h"

#include <cstdio>
#include <vector>

#include "console/console_link.h"
#include "platform/sysop/history.h"

namespace {

// At most this many of the missed pages are shown in the greeting.
constexpr size_t kGreetingRows = 10;

// Cuts a time down to the minute: "2024-05-01T18:30:22" becomes "2024-05-01 18:30", with the
// character at index 10 replaced by a space. Anything shorter than 16 characters is returned as it
// is.
std::string minutes(const std::string& local_time) {
    return local_time.size() >= 16 ? local_time.substr(0, 10) + " " + local_time.substr(11, 5)
                                   : local_time;
}

}  // namespace

int console_history_list(const ConsoleHistoryOptions& o) {
    HistoryQuery q;
    q.since = o.since;
    q.node = o.node;
    q.missed = o.missed;
    std::vector<HistoryRow> rows;
    std::string error;
    if (!history_read(o.file, q, &rows, &error)) {
        fprintf(stderr, "yarrow-console: %s\n", error.c_str());
        return 1;
    }
    // The whole listing is gathered first and written once, after the file has been read without
    // an error.
    std::string out;
    if (o.form == ConsoleHistoryOptions::kCsv) out = history_csv_header() + "\n";
    for (const HistoryRow& r : rows) {
        out += o.form == ConsoleHistoryOptions::kJson  ? history_json(r)
               : o.form == ConsoleHistoryOptions::kCsv ? history_csv(r)
                                                       : history_text_line(r);
        out += "\n";
    }
    // Only the text form says that nothing was found. JSON then prints nothing and CSV just its
    // header, so a program reading them meets no stray sentence.
    if (rows.empty() && o.form == ConsoleHistoryOptions::kText)
        out = o.missed ? "(no missed contacts)\n" : "(no contacts)\n";
    console_say(out);
    return 0;
}

// Relies on the rows being newest first: it collects missed pages until it meets the first row
// that is not missed, and ignores everything older.
std::string console_history_greeting(const std::string& file) {
    std::vector<HistoryRow> rows;
    std::string error;
    if (!history_read(file, HistoryQuery{}, &rows, &error)) {
        return "Page history: " + error + "\n";
    }
    // Points into rows, which must not change while these pointers are in use.
    std::vector<const HistoryRow*> missed;
    const HistoryRow* answered = nullptr;
    for (const HistoryRow& r : rows) {
        if (!history_missed(r)) {
            answered = &r;
            break;
        }
        missed.push_back(&r);
    }
    std::string since = answered       ? minutes(answered->local_time) + " (the last page answered)"
                        : rows.empty() ? "the history began"
                                       : minutes(rows.back().local_time) + " (the history's first)";
    if (missed.empty()) return "No missed pages since " + since + ".\n";
    std::string out = std::to_string(missed.size()) +
                      (missed.size() == 1 ? " missed page since " : " missed pages since ") +
                      since + ":\n";
    for (size_t i = 0; i < missed.size() && i < kGreetingRows; ++i)
        out += "  " + history_text_line(*missed[i]) + "\n";
    // With 13 missed pages, ten are listed and this line reports 3 more.
    if (missed.size() > kGreetingRows)
        out += "  ... and " + std::to_string(missed.size() - kGreetingRows) +
               " more: yarrow-console --history=" + file + " --missed\n";
    return out;
}
