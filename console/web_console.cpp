/*
 * Turns the command line of the web console into one WebOptions value and hands it to the code
 * that does the work. web_console_main answers a help request first, then reads every argument in
 * one pass, and only afterwards checks how the options fit together. Those later checks run in a
 * fixed order, because making a new token or a sign-in link returns early and so skips the rules
 * that matter only to a listening server. Nothing is shared between the functions except the
 * options and strings passed by pointer. Errors go to stderr, with status 2 for a bad command line
 * and 1 when no place for the token is found.
 */
#include "console/web_console.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/web_auth.h"
#include "console/web_link_command.h"
#include "console/web_server.h"
#include "platform/sysop/attach_place.h"

namespace {

const char kUsage[] =
    "Usage: yarrow-console --web=[ADDRESS:]PORT [--attach=[NAME=]DIR...] [OPTION...]\n"
    "\n"
    "The sysop's console in a web browser: every running door, its pages with\n"
    "the alarm, and a door's screen with the sysop's keys and chat.\n"
    "\n"
    "  --web=[ADDRESS:]PORT   listen there, on that address only (default\n"
    "                         127.0.0.1; [::1]:PORT for IPv6; localhost is both;\n"
    "                         0.0.0.0 every IPv4 address, [::] every IPv6 one);\n"
    "                         the address to open is printed at start\n"
    "  --web-token-file=FILE  the sysop's token (made on first start, mode 0600;\n"
    "                         default $XDG_CONFIG_HOME/yarrow/web-token, else\n"
    "                         ~/.config/yarrow/web-token)\n"
    "  --web-cert=FILE        TLS certificate chain (PEM), with --web-key\n"
    "  --web-key=FILE         its private key (PEM)\n"
    "  --web-insecure         plain HTTP on an address other than loopback\n"
    "  --web-shell            let the browser open a shell with Alt+D\n"
    "  --web-origin=URL       a page origin to let in besides this server's own\n"
    "                         (a reverse proxy's public address); may repeat;\n"
    "                         from a proxy on loopback, the limits on wrong\n"
    "                         tokens fall on the browser's address it adds last\n"
    "                         to X-Forwarded-For\n"
    "  --web-session-days=N   a sign-in lasts N days (default 30, 1 to 3650);\n"
    "                         sign-ins are kept in FILE.sessions beside the token\n"
    "                         file (digests only, mode 0600) and outlast a restart\n"
    "  --web-new-token        replace the token with a new one and end every\n"
    "                         sign-in (a running console closes their pages)\n"
    "  --page-history=FILE    a History view of the page history of yarrow\n"
    "                         --page-history=FILE: the last pages, the missed ones\n"
    "                         counted on its tab, the last 30 days and the hours\n"
    "  --attach=DIR           the doors' socket folder, as given to yarrow --attach\n"
    "  --attach=NAME=DIR      a folder of the host NAME (an ssh forward's end), once\n"
    "                         per host: its doors are NAME node N\n"
    "\n"
    "       yarrow-console --web=[ADDRESS:]PORT --web-link [--png=FILE] [OPTION...]\n"
    "\n"
    "  --web-link             print a link, and its QR code, that signs one browser\n"
    "                         (a phone's camera) in to the console running with\n"
    "                         the same --web, --web-token-file and --web-origin,\n"
    "                         within five minutes\n"
    "  --png=FILE             with --web-link: the QR code as an image instead\n"
    "\n"
    "Exit status: 0 at SIGTERM, SIGINT or SIGHUP, 1 when it cannot start,\n"
    "2 on a bad command line.\n";

// Matches NAME=VALUE only when the '=' comes right after the name, so --web does not swallow
// --web-cert=FILE: there a[5] is '-'. The size test must come before a[n] is looked at. An empty
// value still counts as a match and is left for the caller to judge; on false, *value is
// untouched.
bool take(const std::string& a, const char* name, std::string* value) {
    size_t n = strlen(name);
    if (a.compare(0, n, name) != 0 || a.size() <= n || a[n] != '=') return false;
    *value = a.substr(n + 1);
    return true;
}

// [ADDRESS:]PORT, [IPV6]:PORT
bool parse_listen(const std::string& s, WebOptions* o) {
    std::string port = s;
    if (!s.empty() && s[0] == '[') {
        // An IPv6 address has colons of its own, so the brackets mark its end. For [::1]:8080 the
        // "]:" is at 4, which gives the address ::1 and the port 8080.
        size_t close = s.find("]:");
        if (close == std::string::npos) return false;
        o->address = s.substr(1, close - 1);
        port = s.substr(close + 2);
    } else if (size_t colon = s.rfind(':'); colon != std::string::npos) {
        // With no colon at all this is skipped: the whole text is the port, and the address
        // already in the options stays.
        o->address = s.substr(0, colon);
        port = s.substr(colon + 1);
    }
    // Five digits at most keep the number small enough for atoi, and the digits-only test refuses
    // signs and spaces. What is left to catch is 65536 to 99999, which the last line refuses.
    if (o->address.empty() || port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    o->port = atoi(port.c_str());
    return o->port <= 65535;
}

// The default token file, when this user has a home (or a config folder)
// to keep it in; false after saying what to do instead.
bool default_token_place(std::string* file) {
    *file = web_default_token_file();
    const char* config = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    // A relative path counts as not set. An absolute XDG_CONFIG_HOME wins even when that folder
    // does not exist; HOME is not tried after it.
    std::string base = config && config[0] == '/' ? config : home && home[0] == '/' ? home : "";
    struct stat st;
    // Only the base folder has to exist; the token file and the folders between are not looked at
    // here.
    if (!base.empty() && stat(base.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    fprintf(stderr,
            "yarrow-console: no folder for the web token: this user's home (%s) does not "
            "exist; give --web-token-file=FILE (the systemd unit keeps it in "
            "/var/lib/yarrow/web-token)\n",
            base.empty() ? "HOME is not set" : base.c_str());
    return false;
}

// Returns the exit status for a bad command line, so that a caller can report and leave in one
// statement.
int bad(const char* what, const std::string& arg) {
    fprintf(stderr, "yarrow-console: %s %s\n", what, arg.c_str());
    return 2;
}

}  // namespace

// Compares only the first five characters, so --web-link or a misspelt --web option also leads
// here, and web_console_main then reports what it does not know.
bool web_console_wanted(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (strncmp(argv[i], "--web", 5) == 0) return true;
    return false;
}

int web_console_main(int argc, char** argv, const char* version) {
    // A pass of its own, so that help is given even when a bad option stands before it.
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
    }
    WebOptions o;
    bool listen = false, link = false, new_token = false;
    std::string png;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], v;
        if (take(a, "--web", &v)) {
            if (!parse_listen(v, &o)) return bad("--web wants [ADDRESS:]PORT, not", v);
            if (!web_address_usable(o.address))
                return bad("--web wants an IP address or localhost, not", o.address);
            listen = true;
        } else if (take(a, "--attach", &v)) {
            DoorFolder f;
            std::string error;
            // The parser's message is already complete, so there is no argument to add.
            if (!door_folder_parse(v, &f, &error)) return bad(error.c_str(), "");
            o.folders.push_back(f);
        } else if (take(a, "--web-token-file", &v)) {
            o.token_file = v;
        } else if (take(a, "--web-cert", &v)) {
            o.cert = v;
        } else if (take(a, "--web-key", &v)) {
            o.key = v;
        } else if (take(a, "--web-origin", &v)) {
            o.origins.push_back(v);
        } else if (a == "--web-link") {
            link = true;
        } else if (take(a, "--png", &v)) {
            png = v;
        } else if (take(a, "--web-session-days", &v)) {
            o.session_days = atoi(v.c_str());
            // atoi stops at the first other character and would read 30x as 30, so the digits are
            // checked too. An empty value becomes 0 and is refused by the lower limit.
            if (v.find_first_not_of("0123456789") != std::string::npos || o.session_days < 1 ||
                o.session_days > 3650)
                return bad("--web-session-days wants 1 to 3650, not", v);
        } else if (a == "--web-new-token") {
            new_token = true;
        } else if (a == "--web-insecure") {
            o.insecure = true;
        } else if (a == "--web-shell") {
            o.shell = true;
        } else if (take(a, "--page-history", &v)) {
            o.page_history = v;
        } else {
            fprintf(stderr, "yarrow-console: unknown argument %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // This comes first because both a new token and a link need the file's path. The status is 1,
    // since the fault lies in the user's environment and not in the options.
    if (o.token_file.empty() && !default_token_place(&o.token_file)) return 1;
    // Needs no --web, so it stands before the test for one.
    if (new_token) return web_new_token(o.token_file);
    if (!listen) return bad("the web options need", "--web=[ADDRESS:]PORT");
    if (!png.empty() && !link) return bad("--png goes with", "--web-link");
    // True when just one of the two is given; neither or both is fine.
    if (o.cert.empty() != o.key.empty()) return bad("TLS needs both", "--web-cert and --web-key");
    if (o.token_file.empty()) o.token_file = web_default_token_file();
    // A link is for a console that is already running, so this returns before the rules on plain
    // HTTP and the door folders.
    if (link) return web_link_command(o, png);
    // Plain HTTP is refused unless the address is loopback or --web-insecure accepts the risk.
    if (o.cert.empty() && !o.insecure && !web_is_loopback(o.address)) {
        fprintf(stderr,
                "yarrow-console: without --web-cert and --web-key, %s would carry the sysop's "
                "token and the doors' screens unencrypted; listen on 127.0.0.1 (behind a TLS "
                "reverse proxy), or add --web-insecure to do it anyway\n",
                o.address.c_str());
        return 2;
    }
    std::string error;
    if (!door_folders_check(o.folders, &error)) return bad(error.c_str(), "");
    // Without any --attach, the default socket folder is the only one. A note about that choice is
    // printed but does not stop the start.
    if (o.folders.empty()) {
        std::string note;
        o.folders.push_back(DoorFolder{"", attach_default_dir(&note)});
        if (!note.empty()) fprintf(stderr, "yarrow-console: %s\n", note.c_str());
    }
    return web_server_run(o, version);
}
