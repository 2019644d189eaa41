// The notify options and the facts of a page event in each form they are
// sent in: environment, JSON, a syslog line.
#include "platform/sysop/notify.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/base/cp437.h"
#include "platform/sysop/attach_proto.h"

namespace {

const char* kind_name(PcPageKind kind) {
    switch (kind) {
        case PC_PAGE_AVAILABLE:
            return "available";
        case PC_PAGE_EMERGENCY:
            return "emergency";
        case PC_PAGE_TRUSTED:
            return "trusted";
    }
    // Reached only by a value outside the three cases, which is then reported as an ordinary page.
    return "available";
}

// A URL's user and password may hold reserved characters as %XX.
bool percent_decode(const std::string& in, std::string* out) {
    out->clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            *out += in[i];
            continue;
        }
        if (i + 2 >= in.size() || !isxdigit(static_cast<unsigned char>(in[i + 1])) ||
            !isxdigit(static_cast<unsigned char>(in[i + 2])))
            return false;
        *out += char(std::stoi(in.substr(i + 1, 2), nullptr, 16));
        // Passes the two digits; the loop's own step passes the "%".
        i += 2;
    }
    return true;
}

// Guards the std::stoi calls that follow it: an empty text or a non-digit would make stoi throw,
// and the length limit keeps the number within an int.
bool all_digits(const std::string& s, size_t max_length) {
    if (s.empty() || s.size() > max_length) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string quoted(const std::string& text, bool json) {
    std::string out = "\"";
    for (char c : cp437_to_utf8(text)) {
        if (c == '"' || c == '\\') out += '\\';
        if (json && static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", unsigned(c));
            out += esc;
            continue;
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Splits much as a shell does, but expands nothing: no variables, no wildcards. Quoted and bare
// pieces that touch form one word, so a 'b c'"d" gives the two words a and b cd. On an error
// *words may already hold the words before it.
bool notify_split_words(const std::string& text, std::vector<std::string>* words,
                        std::string* error) {
    words->clear();
    std::string word;
    // Kept apart from word.empty(), so that '' or "" gives an empty argument instead of none.
    bool in_word = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words->push_back(word);
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\\') {
            if (++i == text.size()) {
                *error = "a backslash at the end";
                return false;
            }
            if (text[i] != '\n') word += text[i];
        } else if (c == '\'') {
            size_t end = text.find('\'', i + 1);
            if (end == std::string::npos) {
                *error = "a single quote without its end";
                return false;
            }
            word += text.substr(i + 1, end - i - 1);
            // Left on the closing quote, which the outer loop then steps over. The double quote
            // branch ends the same way.
            i = end;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i == text.size()) {
                    *error = "a double quote without its end";
                    return false;
                }
                char d = text[i];
                if (d == '"') break;
                // Inside double quotes a backslash quotes only these; before
                // a line break it joins the lines.
                if (d == '\\' && i + 1 < text.size() && text[i + 1] != '\0' &&
                    strchr("\"\\$`\n", text[i + 1])) {
                    // The test for '\0' above is needed because strchr also finds the zero that
                    // ends its set, and would take a zero byte in the text for one of the quoted
                    // characters.
                    if (text[++i] != '\n') word += text[i];
                    continue;
                }
                word += d;
            }
        } else {
            word += c;
        }
    }
    if (in_word) words->push_back(word);
    return true;
}

// Each call with a program adds one to the list, and syslog can be switched on beside them. The
// comparison is with the raw value, so a program of that name can still be given in quotes, as
// 'syslog'.
bool notify_set_target(NotifySettings* settings, const std::string& value, std::string* error) {
    if (value == "syslog") {
        settings->syslog = true;
        return true;
    }
    std::vector<std::string> words;
    std::string why;
    if (!notify_split_words(value, &words, &why)) {
        *error = "--notify: " + why + " in " + value;
        return false;
    }
    // The second test catches a value that starts with '' and so names no program.
    if (words.empty() || words[0].empty()) {
        *error = "--notify takes a program (with its arguments) or syslog";
        return false;
    }
    settings->programs.push_back(words);
    return true;
}

// Seconds from 1 to 3600. A refused value leaves the settings as they were and sets no message;
// the caller gets only the false.
bool notify_set_timeout(NotifySettings* settings, const std::string& value, std::string*) {
    if (!all_digits(value, 4)) return false;
    int s = std::stoi(value);
    if (s < 1 || s > 3600) return false;
    settings->program_limit_s = s;
    return true;
}

bool notify_set_host_name(NotifySettings* settings, const std::string& value, std::string*) {
    if (value.empty() || value.size() > 64) return false;
    // Read as unsigned char so that bytes from 0x80 up, as in UTF-8 names, are not taken for
    // control characters.
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return false;
    settings->host_name = value;
    return true;
}

bool notify_set_mqtt(NotifySettings* settings, const std::string& value, std::string* error) {
    // The value may hold a password: no message repeats it.
    const char kForm[] = "--notify-mqtt takes mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC";
    NotifySettings& n = *settings;
    if (n.mqtt) {
        *error = "--notify-mqtt is given more than once";
        return false;
    }
    const std::string scheme = "mqtt://";
    if (value.compare(0, scheme.size(), scheme) != 0) {
        *error = kForm;
        return false;
    }
    std::string rest = value.substr(scheme.size());
    // The first slash ends the host part, so a slash in the password has to be written %2F. Later
    // slashes belong to the topic, which is not percent-decoded.
    size_t slash = rest.find('/');
    if (slash == std::string::npos || slash + 1 >= rest.size()) {
        *error = std::string(kForm) + " (no topic)";
        return false;
    }
    std::string authority = rest.substr(0, slash);
    n.mqtt_topic = rest.substr(slash + 1);
    if (n.mqtt_topic.find_first_of("+#") != std::string::npos) {
        *error = "--notify-mqtt: a topic to publish on has no + or #";
        return false;
    }
    // The last @ counts, so one left bare in the password does no harm.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        // Split before decoding, so that a %3A in the user name is not taken for the separator.
        // Colons after the first belong to the password.
        size_t colon = userinfo.find(':');
        bool ok = percent_decode(userinfo.substr(0, colon), &n.mqtt_user);
        if (colon != std::string::npos) {
            ok = ok && percent_decode(userinfo.substr(colon + 1), &n.mqtt_password);
            // Set even if the password after the colon is empty; notify_check goes by this flag,
            // not by the text.
            n.mqtt_password_in_url = true;
        }
        if (!ok || n.mqtt_user.empty()) {
            *error = std::string(kForm) + " (a bad user or password)";
            return false;
        }
    }
    std::string port;
    if (!authority.empty() && authority[0] == '[') {  // [IPv6]:PORT
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            *error = kForm;
            return false;
        }
        // The brackets are dropped here. They are needed in the value because the address has
        // colons of its own, which would be mistaken for the port's.
        n.mqtt_host = authority.substr(1, close - 1);
        std::string after = authority.substr(close + 1);
        if (!after.empty() && after[0] != ':') {
            *error = kForm;
            return false;
        }
        if (!after.empty()) port = after.substr(1);
        // A colon with no port after it is an error, while an empty port below means that none was
        // given. The "x" makes the digit test refuse it.
        if (after == ":") port = "x";
    } else {
        size_t colon = authority.rfind(':');
        n.mqtt_host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
        if (colon != std::string::npos && port.empty()) port = "x";
    }
    if (n.mqtt_host.empty()) {
        *error = std::string(kForm) + " (no host)";
        return false;
    }
    if (!port.empty()) {
        // The digit test has to come first, as it keeps std::stoi from throwing.
        if (!all_digits(port, 5) || std::stoi(port) < 1 || std::stoi(port) > 65535) {
            *error = "--notify-mqtt: the port is a number from 1 to 65535";
            return false;
        }
        n.mqtt_port = std::stoi(port);
    }
    // Set last, so it is true only when the whole value was accepted.
    n.mqtt = true;
    return true;
}

// Reads the password once, now, so a later change of the file is not noticed. It is the first
// line, up to 4096 bytes, taken literally without percent decoding. An empty line is accepted.
bool notify_set_mqtt_password_file(NotifySettings* settings, const std::string& path,
                                   std::string* error) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) {
        *error = "--notify-mqtt-password-file: " + path + ": " + strerror(errno);
        return false;
    }
    std::string line;
    // c is an int so that EOF stays distinct from a byte 0xff.
    for (int c; (c = fgetc(f)) != EOF && c != '\n' && line.size() < 4096;) line += char(c);
    fclose(f);
    // Files with CR LF line ends would otherwise leave a CR in the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    settings->mqtt_password_file = path;
    settings->mqtt_password = line;
    return true;
}

// Holds the rules between options, which no single setter can check because the options may come
// in either order. It has to run after all of them are set.
bool notify_check(const NotifySettings& n, std::string* error) {
    if (!n.mqtt_password_file.empty() && n.mqtt_password_in_url) {
        *error = "--notify-mqtt names a password and --notify-mqtt-password-file another";
        return false;
    }
    if (!n.mqtt_password_file.empty() && !n.mqtt) {
        *error = "--notify-mqtt-password-file needs --notify-mqtt";
        return false;
    }
    if (!n.mqtt_password_file.empty() && n.mqtt_user.empty()) {
        *error = "--notify-mqtt-password-file needs a USER@ in --notify-mqtt";
        return false;
    }
    return true;
}

std::string notify_local_time(time_t when) {
    tm t;
    localtime_r(&when, &t);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
    long offset = t.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    // The sign is taken off first, or both divisions would give negative numbers. An offset of
    // -12600 s becomes 12600, and so -03:30.
    if (offset < 0) offset = -offset;
    char zone[16];
    snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, offset / 3600, offset / 60 % 60);
    return std::string(text) + zone;
}

std::string notify_host(const NotifySettings& settings) {
    if (!settings.host_name.empty()) return settings.host_name;
    // Zeroed and passed one byte short, so the name ends in a zero even if gethostname cuts it and
    // adds none.
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

std::string notify_event_label(const std::vector<NotifyFact>& facts) {
    std::string event, node;
    for (const NotifyFact& f : facts) {
        if (strcmp(f.name, "event") == 0) event = f.value;
        if (strcmp(f.name, "node") == 0) node = f.value;
    }
    return event + " of node " + node;
}

// The order here is the order in JSON and in the syslog line, and the event must stay first
// because notify_syslog_line starts its text with it. Any outcome but a start makes a "page-end",
// and only that carries an outcome. Texts that are null become empty.
std::vector<NotifyFact> notify_facts(const PcPageEvent& e, const std::string& time,
                                     const std::string& host) {
    bool ended = e.outcome != PC_PAGE_STARTED;
    std::vector<NotifyFact> f;
    f.push_back({"event", ended ? "page-end" : "page", false});
    f.push_back({"kind", kind_name(e.kind), false});
    if (ended) f.push_back({"outcome", attach_outcome_name(uint8_t(e.outcome)), false});
    f.push_back({"node", std::to_string(e.node), true});
    f.push_back({"host", host, false});
    f.push_back({"caller", e.caller ? e.caller : "", false});
    f.push_back({"reason", e.reason ? e.reason : "", false});
    f.push_back({"bbs", e.bbs ? e.bbs : "", false});
    f.push_back({"time", time, false});
    return f;
}

// Inherited YARROW_ variables are dropped, not just overwritten: a page's start has no outcome,
// and an old YARROW_OUTCOME would otherwise reach the program as if it belonged to this event.
// Values go in as they are, without the conversion to UTF-8 that quoted does.
std::vector<std::string> notify_environment(const std::vector<NotifyFact>& facts,
                                            char* const* inherited) {
    std::vector<std::string> env;
    for (char* const* p = inherited; p && *p; ++p)
        if (strncmp(*p, "YARROW_", 7) != 0) env.push_back(*p);
    for (const NotifyFact& f : facts) {
        std::string name = "YARROW_";
        for (const char* c = f.name; *c; ++c) name += char(*c == '-' ? '_' : toupper(*c));
        env.push_back(name + "=" + f.value);
    }
    return env;
}

std::string notify_json(const std::vector<NotifyFact>& facts) {
    std::string out = "{";
    for (const NotifyFact& f : facts) {
        // Longer than the opening brace means that a fact is already there, so a comma is due.
        if (out.size() > 1) out += ",";
        out += quoted(f.name, true) + ":" + (f.number ? f.value : quoted(f.value, true));
    }
    return out + "}";
}

std::string notify_syslog_line(const std::vector<NotifyFact>& facts) {
    std::string out;
    for (const NotifyFact& f : facts) {
        if (strcmp(f.name, "time") == 0) continue;  // syslog stamps its own
        if (strcmp(f.name, "event") == 0) {
            // Assigned, not appended: anything gathered before the event would be lost.
            out = f.value;
            continue;
        }
        // These values are a number or fixed names from the program, so they need no quotes. A
        // line begins like page kind=available node=3 host="bbs1".
        bool plain = f.number || strcmp(f.name, "kind") == 0 || strcmp(f.name, "outcome") == 0;
        out += std::string(" ") + f.name + "=" + (plain ? f.value : quoted(f.value, false));
    }
    return out;
}
