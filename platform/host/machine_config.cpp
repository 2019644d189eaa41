/*
 * Turns the door's command line into a MachineConfig, driven by one table that also yields the
 * help text. machine_parse_options() looks an option up in kOptions, finds its value and calls the
 * row's setter, which writes to the config and returns false for a bad value. The error text then
 * comes from the setter or, failing that, from the row. Options with a fixed set of words go
 * through pick(), and the COM port options share machine_parse_line(). Settings are stored as they
 * are read, so after a failure the config may be partly changed and should not be used.
 */
#include "platform/host/machine_config.h"

#include <cctype>
#include <cstring>

#include "platform/sysop/notify.h"

namespace {

// Pairs the word written on the command line with its enum value; the tables below are lists of
// these for pick().
template <typename Enum>
struct Choice {
    const char* word;
    Enum value;
};

// Takes the table's length from the array type, so a row can be added without changing a count.
// The match is exact, upper and lower case included, and *out keeps its old value when no word
// fits.
template <typename Enum, size_t N>
bool pick(const Choice<Enum> (&choices)[N], const std::string& word, Enum* out) {
    for (const Choice<Enum>& c : choices) {
        if (word == c.word) {
            *out = c.value;
            return true;
        }
    }
    return false;
}

const Choice<ConsoleChoice> kConsoles[] = {
    {"auto", ConsoleChoice::Auto},
    {"terminal", ConsoleChoice::Terminal},
    {"none", ConsoleChoice::None},
};

const Choice<CallerCharset> kCharsets[] = {
    {"cp437", CallerCharset::Cp437},
    {"utf8", CallerCharset::Utf8},
    {"auto", CallerCharset::Auto},
};

const Choice<SpeakerChoice> kSpeakers[] = {
    {"auto", SpeakerChoice::Auto}, {"console", SpeakerChoice::Console},
    {"alsa", SpeakerChoice::Alsa}, {"bell", SpeakerChoice::Bell},
    {"none", SpeakerChoice::None},
};

// How each kind of line is written: a word alone, or a prefix and its
// argument (a descriptor number, text, or [HOST:]PORT to connect to).
enum class LineArg { Nothing, Descriptor, Text, Endpoint };
// For a kind with an argument, word includes the colon, since the parser takes what follows word
// as the argument.
struct LineSyntax {
    const char* word;
    LineKind kind;
    LineArg arg;
};
// Rows are tried from the top and the first match wins. No prefix here begins another ("telnet:"
// and "telnet-fd:" part at the seventh character), so the order is free; a prefix that did begin
// another would have to come after the longer one.
const LineSyntax kLines[] = {
    {"stdio", LineKind::Stdio, LineArg::Nothing},
    {"fd:", LineKind::Fd, LineArg::Descriptor},
    {"telnet-fd:", LineKind::TelnetFd, LineArg::Descriptor},
    {"tty:", LineKind::Tty, LineArg::Text},
    {"pty", LineKind::Pty, LineArg::Nothing},
    {"telnet:", LineKind::TelnetListen, LineArg::Text},
    {"connect:", LineKind::Connect, LineArg::Endpoint},
    {"telnet-connect:", LineKind::TelnetConnect, LineArg::Endpoint},
    {"none", LineKind::None, LineArg::Nothing},
};
// Shown in the error for an unknown line. It is written by hand, so a new row in kLines needs its
// form added here too.
const char kLineList[] =
    "stdio, fd:N, telnet-fd:N, tty:DEVICE, pty, telnet:[ADDRESS:]PORT, connect:[HOST:]PORT, "
    "telnet-connect:[HOST:]PORT, none";

// Setters share one signature so that they fit the option table. This one leaves the error
// parameter unnamed and unset, and the parser then falls back on the message in the option's row.
bool set_console(MachineConfig* c, const std::string& v, std::string*) {
    return pick(kConsoles, v, &c->console);
}

bool set_charset(MachineConfig* c, const std::string& v, std::string*) {
    return pick(kCharsets, v, &c->caller_charset);
}

bool set_speaker(MachineConfig* c, const std::string& v, std::string*) {
    // The device name is free text, so this form cannot be a row in kSpeakers. A bare "alsa:"
    // fails the length test, goes on to pick() and is refused there as an unknown word.
    if (v.compare(0, 5, "alsa:") == 0 && v.size() > 5) {
        c->speaker = SpeakerChoice::Alsa;
        c->speaker_device = v.substr(5);
        return true;
    }
    // Resets what an earlier option may have set: after --speaker=alsa:X, a later --speaker=alsa
    // goes back to the default device.
    c->speaker_device = "default";
    return pick(kSpeakers, v, &c->speaker);
}

bool set_drive(MachineConfig* c, const std::string& v, std::string*) {
    // C=/srv/bbs
    if (v.size() < 3 || v[1] != '=' || !isalpha(static_cast<unsigned char>(v[0]))) return false;
    // The letter gives the index whatever its case: c=/srv/bbs puts /srv/bbs into entry 2. The
    // length test above means that the directory has at least one character.
    c->drive_root[toupper(static_cast<unsigned char>(v[0])) - 'A'] = v.substr(2);
    return true;
}

bool set_drop_dir(MachineConfig* c, const std::string& v, std::string*) {
    c->drop_dir = v;
    return !v.empty();
}

bool set_node(MachineConfig* c, const std::string& v, std::string*) {
    // Checking for one to three digits first means that std::stoi cannot throw on the value, whose
    // largest reading is 999. Leading zeros are accepted, so 007 is node 7.
    if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos)
        return false;
    c->node = std::stoi(v);
    // The range is tested after the number is stored: 0 and 256 are refused, yet remain in
    // c->node.
    return c->node >= 1 && c->node <= 255;
}

bool set_attach(MachineConfig* c, const std::string& v, std::string*) {
    // Absolute, since the door changes its directory before it ends.
    if (v.empty() || (v != "none" && v[0] != '/')) return false;
    // Both fields are written each time a value is accepted, so the last --attach wins completely:
    // none after a folder also clears the folder.
    c->attach = v != "none";
    c->attach_dir = v == "none" ? "" : v;
    return true;
}

// The notification options set the notification part of the settings.
template <bool (*Set)(NotifySettings*, const std::string&, std::string*)>
bool set_notify(MachineConfig* c, const std::string& v, std::string* error) {
    // The setter is a template argument, not a parameter, so each instance is a plain function
    // with the signature the table needs. It passes the error on, which lets the notification code
    // give its own reason.
    return Set(&c->notify, v, error);
}

// The page history's options set the history part of the settings.
template <bool (*Set)(HistorySettings*, const std::string&, std::string*)>
bool set_history(MachineConfig* c, const std::string& v, std::string* error) {
    return Set(&c->history, v, error);
}

// A number of minutes from 0 to 1440 into the field.
template <int MachineConfig::*Field>
bool set_minutes(MachineConfig* c, const std::string& v, std::string*) {
    // Four digits are enough for 1440, the minutes in a day, and keep std::stoi within range. The
    // field comes from the template argument, so one body serves both minute options.
    if (v.empty() || v.size() > 4 || v.find_first_not_of("0123456789") != std::string::npos)
        return false;
    c->*Field = std::stoi(v);
    return c->*Field <= 1440;
}

// Index counts from 0, so --com1 uses set_com<0> and fills com[0]. The rows need no message of
// their own because machine_parse_line() sets the error whenever it fails.
template <int Index>
bool set_com(MachineConfig* c, const std::string& v, std::string* error) {
    return machine_parse_line(v, &c->com[Index], error);
}

// The columns are name, form of the value, help, setter and message for a bad value. A null value
// means the option takes none. A null help means the row is described by the nearest one above
// that has help, so it must stay right below that group. The row of nulls at the end stops the
// loops over the table and has to remain last.
const MachineOption kOptions[] = {
    {"drive", "C=DIR",
     "The host directory of a DOS drive letter: DOS names such as C:\\BBS\\NODE1 are then found "
     "below DIR. Default: every drive is /.",
     set_drive, "--drive takes LETTER=DIRECTORY, as in --drive C=/srv/bbs"},
    {"drop-dir", "DIR",
     "The directory the drop file is read from, when the BBS writes it somewhere else than the "
     "node directory of the configuration file's line 2 (WWIV's temporary directory, emptied at "
     "every logon); the node's BBS files are still found through line 2. A host path, or a DOS "
     "name. Default: line 2's directory.",
     set_drop_dir, "--drop-dir takes a directory"},
    {"node", "N",
     "The BBS node the door runs on, as the BBS's command line gives it (Synchronet %#, WWIV "
     "%N, ENiGMA {node}). It wins over the drop file's node: DORINFO1.DEF and CHAIN.TXT name "
     "none. Default: the drop file's node (DORINFOn.DEF's from its name), else 1.",
     set_node, "--node takes a node number from 1 to 255"},
    {"console", "auto|terminal|none",
     "Where the local screen is drawn: the sysop's terminal, or nowhere. Default: auto, the "
     "terminal unless the caller is on standard input and output.",
     set_console, "--console takes auto, terminal or none"},
    {"speaker", "auto|console|alsa|alsa:DEVICE|bell|none",
     "How the alarm sounds: the Linux console's tone generator, the sound card, the terminal "
     "bell on the sysop's terminal at each tone (over ssh or in tmux), or silence. Default: "
     "auto, the console when the door runs on a virtual console, else the sound card, else "
     "silence.",
     set_speaker, "--speaker takes auto, console, alsa, alsa:DEVICE, bell or none"},
    {"com1", "LINE",
     "The host line behind a COM port: stdio, fd:N, telnet-fd:N, tty:DEVICE, "
     "telnet:[ADDRESS:]PORT, pty, none, or connect:[HOST:]PORT and telnet-connect:[HOST:]PORT, "
     "with which the door connects to a BBS that listens there (loopback without a HOST). "
     "Default: for a remote session, the drop file's port is the door's standard input and "
     "output, or the descriptor that a DOOR32.SYS handle names.",
     set_com<0>, nullptr},
    {"com2", "LINE", nullptr, set_com<1>, nullptr},
    {"com3", "LINE", nullptr, set_com<2>, nullptr},
    {"com4", "LINE", nullptr, set_com<3>, nullptr},
    {"caller-charset", "cp437|utf8|auto",
     "The character set of the caller's terminal. cp437: the door's bytes as they are, what BBS "
     "terminals (SyncTERM, NetRunner, mTelnet) expect. utf8: box lines, blocks and accented "
     "letters go out as UTF-8 and the caller's UTF-8 typing comes in as CP437, for xterm-like "
     "terminals. auto: decided once at start-up; a TERM naming a BBS terminal (ansi, ansi-bbs, "
     "pcansi, syncterm) on a line the BBS hands over means cp437, else the terminal is asked "
     "for its cursor position before and after one UTF-8 character, and no answer within a "
     "second means cp437. Default: cp437.",
     set_charset, "--caller-charset takes cp437, utf8 or auto"},
    {"attach", "DIR|none",
     "The folder of the console socket (nodeN.sock, for the door's node) through which "
     "yarrow-console shows this door's screen to the sysop and takes the sysop's keys; only the "
     "door's own user and root may connect. none: no socket. Default: $XDG_RUNTIME_DIR/yarrow, "
     "else ~/.cache/yarrow/run (a home of the user's own that no other user can write in), "
     "else yarrow-UID in the system's temporary directory.",
     set_attach, "--attach takes an absolute folder name or none"},
    {"notify", "PROGRAM|syslog",
     "Tells of every page, when its alarm starts and again with its outcome (chat, answered, "
     "aborted, unanswered) when it ends. PROGRAM is run without a shell, split into words as a "
     "shell would split them, with the facts in YARROW_EVENT, YARROW_KIND, YARROW_OUTCOME, "
     "YARROW_NODE, YARROW_HOST, YARROW_CALLER, YARROW_REASON, YARROW_BBS and YARROW_TIME; "
     "syslog: one line at LOG_NOTICE as yarrow. May be given more than once. Default: no "
     "notifications.",
     set_notify<notify_set_target>, nullptr},
    {"notify-timeout", "SECONDS",
     "How long a --notify program may run before it is killed. Default: 30.",
     set_notify<notify_set_timeout>, "--notify-timeout takes a number of seconds from 1 to 3600"},
    {"notify-mqtt", "mqtt://[USER[:PASSWORD]@]HOST[:PORT]/TOPIC",
     "Publishes every page as a JSON object on TOPIC/node/N (QoS 1) through the MQTT broker; "
     "port 1883 unless given. Default: none.",
     set_notify<notify_set_mqtt>, nullptr},
    {"notify-mqtt-password-file", "FILE",
     "The broker password, the first line of FILE, so that it is not on the command line. "
     "Default: the password of --notify-mqtt, or none.",
     set_notify<notify_set_mqtt_password_file>, nullptr},
    {"host-name", "NAME",
     "The host that notifications name (host in the JSON and in syslog, YARROW_HOST), so that "
     "a sysop with doors on several machines knows where a page comes from. Default: the "
     "machine's name.",
     set_notify<notify_set_host_name>, "--host-name takes 1 to 64 printable characters"},
    {"page-cooldown", "MINUTES",
     "A caller who paged less than MINUTES ago is told when they may page again, and the door "
     "ends as after a page, without the alarm or a notification; the reason is logged all the "
     "same. When each caller last paged is kept in YARROWPG.DAT in the BBS main directory, "
     "shared by every node. Default: 0, no limit.",
     set_minutes<&MachineConfig::page_cooldown_min>,
     "--page-cooldown takes a number of minutes from 0 to 1440"},
    {"chat-unattended", "MINUTES",
     "A chat in which no sysop's console has been attached and no key has come from the "
     "sysop for MINUTES ends, with a line to the caller (a console lost in the chat is told "
     "to the caller after a few seconds). Default: 3; 0: never.",
     set_minutes<&MachineConfig::chat_unattended_min>,
     "--chat-unattended takes a number of minutes from 0 to 1440"},
    {"page-history", "FILE",
     "Keeps every contact in the SQLite file FILE, shared by every node (put it in the BBS main "
     "directory): each page with its outcome, who answered it and when, and each caller who "
     "wanted the sysop and was not paged, with why. yarrow-console --history=FILE lists them. "
     "A file that cannot be written costs no page: the door says so where the sysop sees it and "
     "goes on. Default: no history.",
     set_history<history_set_file>, nullptr},
    {"page-history-keep", "DAYS",
     "How long --page-history keeps a contact; older ones are removed after a page. Default: "
     "365.",
     set_history<history_set_keep>, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const MachineOption* find_option(const std::string& name) {
    // Names must match in full; there are no abbreviations. A null name marks the end.
    for (const MachineOption* o = kOptions; o->name; ++o)
        if (name == o->name) return o;
    return nullptr;
}

// Words of text laid into lines of at most width columns after indent.
void wrap(const char* text, size_t indent, size_t width, std::string* out) {
    std::string line;
    const char* p = text;
    while (*p) {
        while (*p == ' ') ++p;
        const char* end = p;
        while (*end && *end != ' ') ++end;
        std::string word(p, end);
        p = end;
        // Only spaces were left at the end of the text, so there is no word to add.
        if (word.empty()) break;
        // The 1 is the space before the word. With an indent of 6 and a width of 79, a line holds
        // up to 73 characters of text. A longer word is not split: it gets a line to itself and
        // runs past the width, and testing for an empty line first avoids a blank line before it.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out->append(indent, ' ').append(line).append("\n");
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    // Puts out the last line, which no following word has pushed out; empty text adds nothing.
    if (!line.empty()) out->append(indent, ' ').append(line).append("\n");
}

}  // namespace

const MachineOption* machine_options() {
    // The table is static, so the pointer stays valid for the whole run. Callers find its end by
    // the null name.
    return kOptions;
}

bool machine_parse_line(const std::string& text, LineSetting* line, std::string* error) {
    for (const LineSyntax& s : kLines) {
        size_t n = strlen(s.word);
        // A kind without an argument must be the whole text, so "stdio2" is not stdio. The others
        // need only begin with their word: "fd:5" matches "fd:" and leaves "5" as the argument.
        bool match = s.arg == LineArg::Nothing ? text == s.word : text.compare(0, n, s.word) == 0;
        if (!match) continue;
        // Built apart and copied to *line only at the end, so a refused setting leaves the port as
        // it was.
        LineSetting l;
        l.kind = s.kind;
        l.text = text;
        std::string arg = text.substr(n);
        if (s.arg == LineArg::Descriptor) {
            // At most six digits, so std::stoi cannot overflow; signs, spaces and an empty
            // argument are refused.
            bool digits = !arg.empty() && arg.size() <= 6;
            for (char c : arg) digits = digits && c >= '0' && c <= '9';
            if (!digits) {
                *error = text + ": not an open descriptor";
                return false;
            }
            l.fd = std::stoi(arg);
        } else if (s.arg == LineArg::Text) {
            l.address = arg;
            // A port beyond 65535 would be cut to some other port.
            size_t colon = arg.rfind(':');
            std::string port = colon == std::string::npos ? arg : arg.substr(colon + 1);
            bool digits = !port.empty() && port.size() <= 5;
            for (char c : port) digits = digits && c >= '0' && c <= '9';
            // tty: also comes through here, but its argument is a device name, so the port test is
            // limited to telnet:. The digits are tested first because std::stoi would throw on
            // other text.
            if (s.kind == LineKind::TelnetListen && (!digits || std::stoi(port) > 65535)) {
                *error = text +
                         ": telnet:[ADDRESS:]PORT takes a port number 0-65535 (0: any "
                         "free port)";
                return false;
            }
        } else if (s.arg == LineArg::Endpoint) {
            size_t colon = arg.rfind(':');
            std::string port = colon == std::string::npos ? arg : arg.substr(colon + 1);
            bool digits = !port.empty() && port.size() <= 5;
            for (char c : port) digits = digits && c >= '0' && c <= '9';
            // Unlike telnet:, port 0 is refused, since it only has a meaning for listening. Five
            // digits can still say 70000, hence the upper limit.
            if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
                *error = text + ": " + s.word + "[HOST:]PORT takes a port number 1-65535";
                return false;
            }
            // Host and port stay together in address; the split above served only to check the
            // port.
            l.address = arg;
        }
        *line = l;
        return true;
    }
    *error = "unknown line " + text + " (" + kLineList + ")";
    return false;
}

bool machine_parse_options(int* argc, char** argv, MachineConfig* config, std::string* error) {
    int i = 1;
    for (; i < *argc; ++i) {
        std::string a = argv[i];
        // The first argument that does not begin with two dashes ends the options. It and all that
        // follow belong to the door, even if a later one looks like an option.
        if (a.compare(0, 2, "--") != 0) break;
        // A bare "--" is dropped and ends the options, so that the door's own first argument can
        // begin with two dashes.
        if (a == "--") {
            ++i;
            break;
        }
        size_t eq = a.find('=');
        // Splits at the first equals sign, so the value may contain more of them:
        // "--drive=C=/srv/bbs" has it at position 7, which gives the name "drive" and the value
        // "C=/srv/bbs".
        std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const MachineOption* o = find_option(name);
        if (!o) {
            *error = "unknown option " + a;
            return false;
        }
        std::string value;
        if (!o->value) {
            if (eq != std::string::npos) {
                *error = "--" + name + " takes no value";
                return false;
            }
        } else if (eq != std::string::npos) {
            value = a.substr(eq + 1);
        } else if (i + 1 < *argc) {
            // The next argument is taken as the value whatever it looks like, and the loop then
            // steps past it. An empty value, as in "--node=", is left for the setter to judge.
            value = argv[++i];
        } else {
            *error = "--" + name + " needs a value: --" + name + "=" + o->value;
            return false;
        }
        std::string why;
        // The setter's own reason comes first because it can name the exact trouble; next comes
        // the row's message, then a general text for a row without one.
        if (!o->set(config, value, &why)) {
            *error = !why.empty() ? why : o->message ? o->message : "--" + name + ": bad value";
            return false;
        }
    }
    // Shift the door's own arguments down behind the program name.
    int kept = 1;
    // The target never lies ahead of the source, so copying upwards loses nothing. For "door
    // --node 2 X", i is 3 here: X moves to argv[1] and the count becomes 2. An error returns
    // before this point and leaves argc and argv unchanged.
    for (; i < *argc; ++i) argv[kept++] = argv[i];
    // Keeps the C rule that argv ends with a null pointer at index argc.
    argv[kept] = nullptr;
    *argc = kept;
    return true;
}

std::string machine_options_help() {
    std::string out;
    for (const MachineOption* o = kOptions; o->name; ++o) {
        // This option was already named in the heading of a row above.
        if (!o->help) continue;
        // The heading gathers the rows without help that follow, up to the next row with help or
        // the table's end, so --com1 to --com4 share one text.
        std::string heading =
            "  --" + std::string(o->name) + (o->value ? "=" : "") + (o->value ? o->value : "");
        // Rows described with this one (--com2 ... --com4).
        for (const MachineOption* n = o + 1; n->name && !n->help; ++n)
            heading +=
                ", --" + std::string(n->name) + (n->value ? "=" : "") + (n->value ? n->value : "");
        out += heading + "\n";
        // Only the help text is wrapped; the heading is put out whole, however long its list of
        // values.
        wrap(o->help, 6, 79, &out);
    }
    return out;
}
