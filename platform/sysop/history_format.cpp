// The page history's rows as the consoles show them: a line in words, JSON,
// CSV; and the dates a sysop gives to --since.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/sysop/history.h"

namespace {

// Whole minutes leave the seconds out: 45 gives "45 s", 120 gives "2 min" and 125 gives "2 min 5
// s". There is no unit above minutes, so 7200 reads "120 min".
std::string seconds_words(int s) {
    if (s < 60) return std::to_string(s) + " s";
    std::string out = std::to_string(s / 60) + " min";
    // Appended a piece at a time: " " + a temporary trips a false
    // -Wrestrict of GCC 12 at -O3 (GCC bug 105329).
    if (s % 60) {
        out += ' ';
        out += std::to_string(s % 60);
        out += " s";
    }
    return out;
}

std::string from_words(const std::string& from) {
    if (from == "terminal") return " at the door's terminal";
    if (from == "console") return " at an attached console";
    if (from == "web") return " at the web console";
    return "";
}

// A reason without words of its own is shown as it stands, so a new one still reaches the reader.
std::string why_words(const std::string& why) {
    if (why == "away") return "the sysop takes no pages";
    if (why == "no-emergency") return "the sysop is away and it was no emergency";
    if (why == "wrong-password") return "a wrong emergency password";
    if (why == "cooldown") return "paged too recently";
    if (why == "silent") return "the caller left without an answer";
    return why;
}

// A negative number of seconds means it is not known. A chat of 125 s answered after 8 s from
// "web" reads "answered with a chat of 2 min 5 s after 8 s at the web console".
std::string outcome_words(const HistoryRow& r) {
    std::string after =
        r.seconds_to_answer >= 0 ? " after " + seconds_words(r.seconds_to_answer) : "";
    if (r.outcome == "chat") {
        std::string chat =
            r.chat_seconds >= 0 ? " of " + seconds_words(r.chat_seconds) : " (still running)";
        return "answered with a chat" + chat + after + from_words(r.answered_from);
    }
    if (r.outcome == "answered") return "answered" + after + from_words(r.answered_from);
    if (r.outcome == "aborted") return "missed: the caller ended the page";
    if (r.outcome == "unanswered") return "missed: nobody answered";
    if (r.outcome == "not-paged") return "not paged: " + why_words(r.why);
    // Any other outcome lands here, an empty one included: the row has a start but no end was
    // recorded.
    return "missed: the door ended before the page did";
}

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_or_null(const std::string& text) {
    return text.empty() ? "null" : json_text(text);
}

std::string number_or_null(int n) {
    return n < 0 ? "null" : std::to_string(n);
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// say "hi" becomes "say ""hi""".
std::string csv_text(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// An unknown number is an empty field here, where the JSON has null.
std::string csv_number(int n) {
    return n < 0 ? "" : std::to_string(n);
}

}  // namespace

// Tested by exclusion, so pages that were not paged or have no outcome yet count as missed too. A
// chat still running does not.
bool history_missed(const HistoryRow& r) {
    return r.outcome != "chat" && r.outcome != "answered";
}

std::string history_text_line(const HistoryRow& r) {
    // 2027-01-03T04:12:05+01:00 -> 2027-01-03 04:12
    std::string when = r.local_time.size() >= 16
                           ? r.local_time.substr(0, 10) + " " + r.local_time.substr(11, 5)
                           : r.local_time;
    std::string line =
        when + "  node " + std::to_string(r.node) + "  " + r.caller + "  " + outcome_words(r);
    // The ordinary kind is left unsaid, so only the others stand out in the list.
    if (!r.kind.empty() && r.kind != "available") line += " (" + r.kind + ")";
    return line + "  \"" + r.reason + "\"";
}

std::string history_json(const HistoryRow& r) {
    return "{\"time\":" + json_text(r.local_time) + ",\"node\":" + std::to_string(r.node) +
           ",\"caller\":" + json_text(r.caller) + ",\"reason\":" + json_text(r.reason) +
           ",\"bbs\":" + json_text(r.bbs) + ",\"kind\":" + json_or_null(r.kind) +
           ",\"outcome\":" + json_or_null(r.outcome) + ",\"why\":" + json_or_null(r.why) +
           ",\"answered_from\":" + json_or_null(r.answered_from) +
           ",\"seconds_to_answer\":" + number_or_null(r.seconds_to_answer) +
           ",\"chat_seconds\":" + number_or_null(r.chat_seconds) +
           ",\"missed\":" + (history_missed(r) ? "true" : "false") + "}";
}

// The eleven names must keep the order in which history_csv writes its fields. Neither function
// adds a line end.
std::string history_csv_header() {
    return "time,node,caller,reason,bbs,kind,outcome,why,answered_from,seconds_to_answer,"
           "chat_seconds";
}

std::string history_csv(const HistoryRow& r) {
    return csv_text(r.local_time) + "," + std::to_string(r.node) + "," + csv_text(r.caller) + "," +
           csv_text(r.reason) + "," + csv_text(r.bbs) + "," + csv_text(r.kind) + "," +
           csv_text(r.outcome) + "," + csv_text(r.why) + "," + csv_text(r.answered_from) + "," +
           csv_number(r.seconds_to_answer) + "," + csv_number(r.chat_seconds);
}

// Takes a date, then optionally a time with or without seconds, then optionally an offset. Without
// an offset the moment is local time. *when is written only on success.
bool history_parse_date(const std::string& text, int64_t* when) {
    // Zeroed, so parts that the text leaves out count as 0: a date alone means midnight.
    tm t{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d", &t);
    if (!end) return false;
    if (*end == 'T' || *end == ' ') {
        const char* time_end = strptime(end + 1, "%H:%M", &t);
        if (!time_end) return false;
        end = time_end;
        if (*end == ':') {
            if (!(time_end = strptime(end, ":%S", &t))) return false;
            end = time_end;
        }
    }
    if (*end == '\0') {
        // With -1 mktime finds out itself whether summer time holds on that date; the 0 from above
        // would shift summer dates by an hour.
        t.tm_isdst = -1;
        time_t local = mktime(&t);
        if (local == time_t(-1)) return false;
        *when = local;
        return true;
    }
    // An offset: Z, +HH:MM or -HH:MM.
    long offset = 0;
    if (strcmp(end, "Z") != 0) {
        int hours = 0, minutes = 0;
        char sign = 0, rest = 0;
        // The last %c is there to catch trailing text: it must find nothing, so exactly three
        // conversions are right and a fourth means something follows the minutes.
        if (sscanf(end, "%c%2d:%2d%c", &sign, &hours, &minutes, &rest) != 3 ||
            (sign != '+' && sign != '-'))
            return false;
        // The offset is what local time is ahead of UTC, so it is subtracted below: 04:12+01:00
        // gives 3600 and becomes 03:12 UTC.
        offset = (hours * 3600L + minutes * 60L) * (sign == '-' ? -1 : 1);
    }
    *when = int64_t(timegm(&t)) - offset;
    return true;
}
