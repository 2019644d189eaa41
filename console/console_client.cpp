/*
 * Turns the command line into one job: printing the page history, attaching to one door, watching
 * for pages, or listing the running doors. console_client_main first goes through the arguments,
 * then turns down combinations that do not fit together, and only after that settles the folders
 * and starts the job. The history listing leaves before the folders are checked. Stop signals do
 * no more than set one shared flag, which other code reads through console_stop_requested to end
 * its waits and leave in the normal way.
 */
#include "console/console_client.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console_history.h"
#include "console/console_link.h"
#include "console/console_session.h"
#include "console/console_watch.h"
#include "console/door_folders.h"
#include "platform/sysop/attach_place.h"
#include "platform/sysop/history.h"

namespace {

// Goes to standard output for --help and to standard error after an unknown argument. Both print
// it as data, not as a format string, so a percent sign added here needs no doubling.
const char kUsage[] =
    "Usage: yarrow-console [--attach=[NAME=]DIR...] [[NAME:]NODE | --watch\n"
    "                      [--present=NODEDIR...] [--page-history=FILE]]\n"
    "       yarrow-console --history=FILE [--since=DATE] [--node=N] [--missed]\n"
    "                      [--json | --csv]\n"
    "       yarrow-console --presence[=STATE] NODEDIR...\n"
    "       yarrow-console --web=[ADDRESS:]PORT [OPTION...]   (--web --help lists them)\n"
    "       yarrow-console --web=[ADDRESS:]PORT --web-link [--png=FILE]\n"
    "\n"
    "The sysop's console for running yarrow doors.\n"
    "\n"
    "  (no argument)   list the running doors (node, caller, time in the door,\n"
    "                  state), refreshed as they come and go; q ends\n"
    "  NODE            attach to the door on that node: its screen, its speaker\n"
    "                  (the bell) and the sysop's keys (F6, F7, F9, F10, Home,\n"
    "                  Alt+D); Ctrl-] detaches and leaves the door running;\n"
    "                  sockets left by doors that died are passed over\n"
    "  NAME:NODE       the same on the host of --attach=NAME=DIR\n"
    "  --watch         wait for pages from every node: the bell rings in the\n"
    "                  alarm's rhythm and the node, caller and reason are shown,\n"
    "                  and a line with the outcome when the page ends (chat,\n"
    "                  answered, aborted, unanswered); c or F10 attaches to the\n"
    "                  node that paged last and answers with F10, the chat;\n"
    "                  Enter attaches without answering; q ends (keys act at\n"
    "                  once, without Enter, here and in the list; r looks\n"
    "                  again at once at sockets that did not answer)\n"
    "  --present=NODEDIR[,NODEDIR...]\n"
    "                  with --watch: the sysop is there while it runs; each\n"
    "                  node's NODE.DAT says available (1) and gets exactly its\n"
    "                  earlier value back when the watcher ends; a watcher\n"
    "                  killed leaves it in YARROWPR.DAT beside NODE.DAT, which\n"
    "                  the door and the next watcher go by\n"
    "  --page-history=FILE\n"
    "                  with --watch: first says how many pages were missed\n"
    "                  since the last one answered, and which (FILE as given to\n"
    "                  yarrow --page-history)\n"
    "  --history=FILE  who paged, newest first, one contact a line: the time,\n"
    "                  node, caller, how it ended in words and the reason;\n"
    "                  also the callers who wanted the sysop and were not\n"
    "                  paged, with why\n"
    "  --since=DATE    with --history: from DATE on (YYYY-MM-DD, local time,\n"
    "                  or YYYY-MM-DDTHH:MM[:SS][+HH:MM])\n"
    "  --node=N        with --history: that node's only\n"
    "  --missed        with --history: only what the sysop did not answer\n"
    "  --json          with --history: one JSON object a line (time, node,\n"
    "                  caller, reason, bbs, kind, outcome, why, answered_from,\n"
    "                  seconds_to_answer, chat_seconds, missed)\n"
    "  --csv           with --history: CSV with a header line\n"
    "  --presence[=available|away|silent] NODEDIR...\n"
    "                  sets the sysop-available word of each node's NODE.DAT\n"
    "                  (1, 0, 49) and prints each node's state before and\n"
    "                  after; without a state it only prints\n"
    "  --attach=DIR    the doors' socket folder, as given to yarrow --attach\n"
    "                  (default: $XDG_RUNTIME_DIR/yarrow, ~/.cache/yarrow/run,\n"
    "                  where a door started without a login session, as a\n"
    "                  service, puts its socket, and yarrow-UID in the\n"
    "                  temporary directory, for a user without a home)\n"
    "  --attach=NAME=DIR\n"
    "                  a folder of the host NAME (the far end of an ssh\n"
    "                  forward, say); given once per host, every line says\n"
    "                  NAME node N. A socket there that does not answer with\n"
    "                  a door is tried again after 1, 2, 4 ... up to 60 s,\n"
    "                  and at once when the folder changes\n"
    "  --web=[ADDRESS:]PORT\n"
    "                  the console in a web browser instead, served there\n"
    "  --web-link      with the web console's --web: a link, and its QR code,\n"
    "                  that signs one phone in within five minutes\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Exit status: 0 at a detach or a door's end, 1 when the door cannot be\n"
    "reached, runs as another user, or the connection is lost (--presence: a\n"
    "NODE.DAT that cannot be read or written; --history: a file that cannot\n"
    "be read), 2 on a bad command line.\n";

// Written by the signal handler and read by ordinary code, hence volatile and sig_atomic_t.
// Nothing sets it back to 0, so a stop request holds until the process ends.
volatile sig_atomic_t g_stop = 0;

// Stores the flag and nothing else, because very few library calls are allowed inside a signal
// handler; the real clean-up is left to the code that sees the flag.
void on_stop(int) {
    g_stop = 1;
}

// The zeroed structure leaves sa_flags at 0, which is what keeps SA_RESTART off. A blocked read or
// poll then fails with EINTR, and its loop gets a chance to look at g_stop.
void catch_stop_signals() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop;  // no SA_RESTART: waits end at once
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // With SIGPIPE ignored, writing to a socket whose door has gone fails with EPIPE instead of
    // killing the console, and console_write_all simply returns.
    signal(SIGPIPE, SIG_IGN);
}

}  // namespace

// Gives code outside this file the same handlers. A repeated call installs them again and leaves a
// stop request that has already come in place.
void console_catch_stop_signals() {
    catch_stop_signals();
}

// Reading does not clear the request, so nested loops can each test it and all of them see the
// same answer.
bool console_stop_requested() {
    return g_stop != 0;
}

// Returns the exit status: 2 for a bad command line, 1 when the folders cannot be started,
// otherwise whatever the chosen job returns. version must be a real string, as --version appends
// it to the program's name.
int console_client_main(int argc, char** argv, const char* version) {
    DoorFolders folders;
    bool watch = false;
    int node = -1;
    std::string host;
    ConsoleHistoryOptions history;
    std::string page_history;
    // Remembers that a listing option was given at all. The values in history cannot tell, since
    // an option may set a field to something it could also hold by default.
    bool history_filters = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i], value;
        // Matches an option by its prefix and leaves the rest in value: "--node=12" with the
        // 7-character name "--node=" gives "12". An option with nothing after the equals sign does
        // not match, so "--node=" falls through to the later branches.
        auto takes = [&](const char* name) {
            size_t n = strlen(name);
            if (a.compare(0, n, name) != 0 || a.size() == n) return false;
            value = a.substr(n);
            return true;
        };
        // Answered as soon as it is met: a mistake in an earlier argument has already returned 2,
        // while later arguments are not looked at.
        if (a == "--help" || a == "-h") {
            console_say(kUsage);
            return 0;
        }
        if (a == "--version") {
            console_say(std::string("yarrow-console ") + version + "\n");
            return 0;
        }
        if (a == "--watch") {
            watch = true;
        } else if (takes("--history=")) {
            history.file = value;
        } else if (takes("--page-history=")) {
            page_history = value;
        } else if (takes("--since=")) {
            history_filters = true;
            if (!history_parse_date(value, &history.since)) {
                fprintf(stderr,
                        "yarrow-console: --since takes YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], not "
                        "%s\n",
                        value.c_str());
                return 2;
            }
        } else if (takes("--node=")) {
            history_filters = true;
            // Only digits, and at most five of them, reach atoi, so the result cannot overflow an
            // int. "99999" passes; "123456", "-1" and "1a" become 0 and are turned down together
            // with a plain 0.
            history.node =
                value.find_first_not_of("0123456789") == std::string::npos && value.size() < 6
                    ? atoi(value.c_str())
                    : 0;
            if (history.node < 1) {
                fprintf(stderr, "yarrow-console: --node takes a node number from 1\n");
                return 2;
            }
        } else if (a == "--missed" || a == "--json" || a == "--csv") {
            history_filters = true;
            // --json and --csv write the same field, so the later one on the command line wins.
            // --missed is separate and combines with either.
            if (a == "--missed") history.missed = true;
            if (a == "--json") history.form = ConsoleHistoryOptions::kJson;
            if (a == "--csv") history.form = ConsoleHistoryOptions::kCsv;
        } else if ((a.compare(0, 9, "--attach=") == 0 && a.size() > 9) ||
                   (a == "--attach" && i + 1 < argc)) {
            // Both "--attach=DIR" and "--attach DIR" arrive here. The second form steps i on to
            // take the next argument, which the condition above has shown to exist; a final
            // "--attach" without a folder does not enter this branch. Each folder is appended, so
            // the option may be repeated.
            DoorFolder f;
            std::string error;
            if (!door_folder_parse(a == "--attach" ? argv[++i] : a.substr(9), &f, &error)) {
                fprintf(stderr, "yarrow-console: %s\n", error.c_str());
                return 2;
            }
            folders.folders.push_back(f);
        } else if (node < 0 && door_target_parse(a, &host, &node)) {
        } else {
            // A second door target ends here too: the branch above tries to parse one only while
            // node is still negative.
            fprintf(stderr, "yarrow-console: unknown argument %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // This has to wait until the loop is over, because NODE and --watch may come in either order.
    if (watch && node >= 0) {
        fprintf(stderr, "yarrow-console: NODE and --watch do not go together\n");
        return 2;
    }
    // This test comes before the one for the filters, because a listing returns from inside it.
    // The filter check below is therefore reached only when no history file was named.
    if (!history.file.empty()) {
        if (watch || node >= 0) {
            fprintf(stderr,
                    "yarrow-console: --history goes alone (--watch takes --page-history)\n");
            return 2;
        }
        // Returns before catch_stop_signals is called below, so the listing does not depend on
        // anyone polling the stop flag.
        return console_history_list(history);
    }
    if (history_filters) {
        fprintf(stderr,
                "yarrow-console: --since, --node, --missed, --json and --csv go with "
                "--history=FILE\n");
        return 2;
    }
    if (!page_history.empty() && !watch) {
        fprintf(stderr, "yarrow-console: --page-history goes with --watch\n");
        return 2;
    }
    std::string error;
    // Looks at the folders named on the command line, before the defaults are added. A fault here
    // counts as a bad command line and gives 2, while a failure to start the folders further down
    // gives 1.
    if (!door_folders_check(folders.folders, &error)) {
        fprintf(stderr, "yarrow-console: %s\n", error.c_str());
        return 2;
    }
    // The default folders are used only when no --attach was given; a single --attach replaces
    // them all. Their host name is empty.
    if (folders.folders.empty())
        for (const std::string& dir : attach_default_dirs())
            folders.folders.push_back(DoorFolder{"", dir, true});
    // Has to come before the jobs below, which can run for a long time; from here on a signal asks
    // for an orderly end instead of killing the process.
    catch_stop_signals();
    // Attaching to a single door returns here, without the door_folders_start and
    // door_folders_stop pair that surrounds the watch and the list.
    if (node >= 0) return console_attach_to(&folders, host, node);
    if (!door_folders_start(&folders, &error)) {
        fprintf(stderr, "yarrow-console: %s\n", error.c_str());
        return 1;
    }
    // Printed before the watch begins. A history file that cannot be read yields just a line of
    // text here, so it does not keep the watcher from running.
    if (watch && !page_history.empty()) console_say(console_history_greeting(page_history));
    // The status is kept in code so that door_folders_stop can run after either job and before the
    // return.
    int code = watch ? console_run_watch(&folders) : console_run_list(&folders);
    door_folders_stop(&folders);
    return code;
}
