/*
 * Translates between a browser's frames and a door's attach messages. web_parse_command turns a
 * browser's frame into a WebCommand, and web_text_keys turns the characters of a text command into
 * BIOS keys. In the other direction web_bridge_door folds one door message at a time into a
 * WebDoorView and appends the frames that result, built by the JSON helpers. The view carries
 * state from one message to the next, so a door's messages have to be applied in the order they
 * arrive. A screen only marks the view as changed; web_screen_frame makes its frame later.
 */
#include "console/web_bridge.h"

#include <cstdio>
#include <cstring>

#include "console/door_folders.h"
#include "platform/base/bios_keys.h"
#include "platform/base/cp437.h"

namespace {

bool paging(uint8_t state) {
    return state == PC_SESSION_PAGING || state == PC_SESSION_EMERGENCY;
}

int hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Matches a whole first word and sets *rest to where its argument starts: "text hi" gives 5, a
// bare "text" gives 4 (its own size), and "texture" fails because no space follows the word.
bool word_is(const uint8_t* data, size_t size, const char* word, size_t* rest) {
    size_t n = strlen(word);
    if (size < n || memcmp(data, word, n) != 0) return false;
    if (size == n) {
        *rest = n;
        return true;
    }
    if (data[n] != ' ') return false;
    *rest = n + 1;
    return true;
}

// Writes at most three bytes, enough for code points up to 0xFFFF: U+2500 becomes E2 94 80.
void append_utf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(char(cp));
    } else if (cp < 0x800) {
        out->push_back(char(0xC0 | cp >> 6));
        out->push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(char(0xE0 | cp >> 12));
        out->push_back(char(0x80 | (cp >> 6 & 0x3F)));
        out->push_back(char(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// Fills in only the fields that belong to the command's kind and resets none, so the caller passes
// a fresh WebCommand.
bool web_parse_command(const uint8_t* data, size_t size, WebCommand* c) {
    if (size == 0 || size > WEB_MAX_COMMAND) return false;
    size_t rest = 0;
    if (size == 4 && memcmp(data, "ping", 4) == 0) {
        c->kind = WEB_CMD_PING;
        return true;
    }
    if (size == 7 && memcmp(data, "history", 7) == 0) {
        c->kind = WEB_CMD_HISTORY;
        return true;
    }
    if (size == 6 && memcmp(data, "detach", 6) == 0) {
        c->kind = WEB_CMD_DETACH;
        return true;
    }
    if (word_is(data, size, "attach", &rest)) {
        std::string target(reinterpret_cast<const char*>(data) + rest, size - rest);
        int node = 0;
        if (!door_target_parse(target, &c->host, &node) || node > 0xFFFF) return false;
        c->kind = WEB_CMD_ATTACH;
        c->node = node;
        return true;
    }
    if (word_is(data, size, "key", &rest)) {
        size_t n = size - rest;
        // Up to four digits fit in 16 bits, so the cast below loses nothing: "key 1E61" gives
        // 0x1E61. A value of zero is refused after the loop.
        if (n == 0 || n > 4) return false;
        unsigned key = 0;
        for (size_t i = rest; i < size; ++i) {
            int d = hex_digit(data[i]);
            if (d < 0) return false;
            key = key << 4 | unsigned(d);
        }
        if (key == 0) return false;
        c->kind = WEB_CMD_KEY;
        c->key = uint16_t(key);
        return true;
    }
    if (word_is(data, size, "text", &rest) && rest < size) {
        c->kind = WEB_CMD_TEXT;
        c->data.assign(reinterpret_cast<const char*>(data) + rest, size - rest);
        return true;
    }
    if (word_is(data, size, "data", &rest) && rest < size) {
        c->kind = WEB_CMD_DATA;
        c->data.assign(reinterpret_cast<const char*>(data) + rest, size - rest);
        return true;
    }
    return false;
}

void web_text_keys(const std::string& utf8, std::vector<uint16_t>* keys) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const unsigned char* end = p + utf8.size();
    while (p < end) {
        uint32_t cp = *p;
        // The lead byte tells how many bytes follow, and the mask below strips its length bits.
        // For E2 94 80 that is two more bytes: 2, then 0x94, then 0x2500.
        int more = cp < 0x80             ? 0
                   : (cp & 0xE0) == 0xC0 ? 1
                   : (cp & 0xF0) == 0xE0 ? 2
                   : (cp & 0xF8) == 0xF0 ? 3
                                         : -1;
        ++p;
        if (more < 0) continue;  // not the start of a character
        if (more > 0) cp &= 0x3F >> more;
        // The length is tested first so that the loop cannot read past the end. A broken sequence
        // costs only its lead byte, since p has moved by one: C3 41 still types the A.
        bool whole = end - p >= more;
        for (int i = 0; whole && i < more; ++i) {
            if ((p[i] & 0xC0) != 0x80) whole = false;
            cp = cp << 6 | (p[i] & 0x3F);
        }
        if (!whole) continue;
        p += more;
        if (cp < 0x20 || cp == 0x7F) continue;
        int code = cp < 0x80 ? int(cp) : cp437_from_unicode(cp);
        if (code < 0) continue;
        // ASCII gets its key's scan code; any other character goes with a zero high byte, so
        // U+00E9 becomes 0x0082.
        keys->push_back(code < 0x80 ? bios_ascii_key(uint8_t(code)) : uint16_t(code));
    }
}

std::string web_json_text(const char* cp437) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(cp437); *p; ++p) {
        if (*p == '"' || *p == '\\') {
            out.push_back('\\');
            out.push_back(char(*p));
        } else if (*p < 0x20 || *p == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", *p);
            out += esc;
        } else if (*p < 0x80) {
            out.push_back(char(*p));
        } else {
            append_utf8(&out, cp437_unicode(*p));
        }
    }
    return out;
}

namespace {

// ,"host":"NAME" when there is one (a host's name needs no escapes).
std::string host_json(const std::string& host) {
    return host.empty() ? "" : ",\"host\":\"" + host + "\"";
}

}  // namespace

// The result has to begin with exactly {"t":"door", because web_bridge_door replaces that prefix
// to make the page message. Caller and reason stay out of the fixed buffers, as escaping can turn
// one byte into six.
std::string web_door_json(const AttachFacts& f, const std::string& host) {
    char head[96];
    snprintf(head, sizeof head, "{\"t\":\"door\",\"node\":%u", unsigned(f.node));
    char rest[96];
    snprintf(rest, sizeof rest, ",\"state\":\"%s\",\"started\":%lld,", attach_state_name(f.state),
             static_cast<long long>(f.started));
    return std::string(head) + host_json(host) + rest + "\"caller\":\"" + web_json_text(f.caller) +
           "\",\"reason\":\"" + web_json_text(f.reason) + "\"}";
}

// Name and host go in unescaped, so they must hold nothing that JSON would need escaped. The text
// is read as code page 437; plain ASCII passes unchanged.
std::string web_event_json(const char* name, int node, const char* text, const std::string& host) {
    std::string out =
        std::string("{\"t\":\"") + name + "\",\"node\":" + std::to_string(node) + host_json(host);
    if (text) out += std::string(",\"text\":\"") + web_json_text(text) + "\"";
    return out + "}";
}

std::string web_screen_frame(const AttachScreen* from, const AttachScreen& to) {
    std::string msg;
    attach_put_screen(&msg, from, to);
    return msg.substr(2);  // the type and its payload, without the length
}

bool web_bridge_door(WebDoorView* v, const AttachMessage& m, bool attached,
                     std::vector<WebOut>* out) {
    uint16_t u16;
    uint8_t u8;
    // A sound or a goodbye may come before any facts; the node from the greeting stands in until
    // then.
    int node = v->have_facts ? v->facts.node : v->hello.node;
    switch (m.type) {
        case ATTACH_HELLO:
            return attach_get_hello(m, &v->hello);
        case ATTACH_FACTS: {
            AttachFacts f;
            if (!attach_get_facts(m, &f)) return false;
            // Has to be read before the facts are overwritten. A page is announced only on the
            // change into paging, so repeated facts, or a move from paging to emergency, do not
            // announce it again.
            bool was = v->have_facts && paging(v->facts.state);
            v->facts = f;
            v->have_facts = true;
            if (attached) return true;
            out->push_back({false, web_door_json(f, v->host)});
            if (paging(f.state) && !was) {
                std::string page = web_door_json(f, v->host);
                page.replace(0, strlen("{\"t\":\"door\""), "{\"t\":\"page\"");
                out->push_back({false, page});
                v->page_open = true;
                // The facts may still carry an earlier page's outcome. If that was 2, further
                // facts with 2 leave this page open, and a 3 ends it.
                v->outcome_before = f.outcome;
            } else if (v->page_open && f.outcome != 0 && f.outcome != v->outcome_before) {
                // How the page ended: chat, answered, aborted, unanswered.
                v->page_open = false;
                out->push_back({false, web_event_json("pageend", f.node,
                                                      attach_outcome_name(f.outcome), v->host)});
            }
            return true;
        }
        case ATTACH_SCREEN:
            if (!attach_get_screen(m, &v->screen)) return false;
            v->screen_changed = true;
            return true;
        case ATTACH_SOUND:
            if (!attach_get_u16(m, &u16)) return false;
            if (!attached) {
                out->push_back({false, "{\"t\":\"sound\",\"node\":" + std::to_string(node) +
                                           host_json(v->host) + ",\"hz\":" + std::to_string(u16) +
                                           "}"});
            }
            return true;
        case ATTACH_SHELL:
            if (!attach_get_u8(m, &u8) || u8 > 1) return false;
            v->in_shell = u8 == 1;
            if (attached)
                out->push_back(
                    {false, web_event_json(u8 ? "shell" : "shellend", node, nullptr, v->host)});
            return true;
        case ATTACH_DATA:
            // Data that comes outside a shell is dropped without an error, since false would mean
            // a message that does not parse.
            if (attached && v->in_shell) {
                std::string frame(1, char(ATTACH_DATA));
                frame.append(reinterpret_cast<const char*>(m.data), m.size);
                out->push_back({true, frame});
            }
            return true;
        case ATTACH_BYE: {
            if (!attach_get_u8(m, &u8)) return false;
            v->ended = true;
            v->exit_code = u8;
            if (!attached) {
                // A page still open is ended first, so browsers get its end before the door is
                // gone.
                if (v->page_open)
                    out->push_back({false, web_event_json("pageend", node, "ended", v->host)});
                out->push_back({false, web_event_json("gone", node, nullptr, v->host)});
            }
            return true;
        }
        default:
            return true;  // a later version's message
    }
}
