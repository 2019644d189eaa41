// The door's own files as yarrow --check finds them: the configuration file
// and its lines, the drop file (read by the door's own readers, in a copy of
// the process, since they end the program on an error), the node's BBS
// files, the lists of the start directory, the door directory's texts and
// page log, and the page cooldown file.
#include "app/page_check.h"

#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/page.h"
#include "bbsdata/bbs.h"
#include "bbsdata/bbs_presence.h"
#include "door/door.h"
#include "door/dropfile.h"
#include "platform/pc.h"

namespace {

// Falls back to the name as given when it cannot be mapped, so a message built from the result
// still names something. A caller cannot tell the two cases apart by the result.
std::string host_of(const char* name) {
    char path[PC_PATH_MAX];
    return pc_map_path(name, path, sizeof path) ? path : name;
}

// The directory the machine is in, as the host names it.
std::string current_dir() {
    // Mapping "." gives a host path that enter() can take later, which is how the checks save a
    // place and come back to it.
    return host_of(".");
}

// Takes a host path, as current_dir() returns it, while is_directory() hands pc_chdir a DOS name.
// The directory is shared by all the checks, so each one that uses relative names enters its own
// directory first.
bool enter(const std::string& host_dir) {
    return pc_chdir(host_dir.c_str()) == 0;
}

// What a step run apart said on its way out, as one line: the door's
// messages without their 0xFE, bells and "yarrow: " prefixes.
std::string one_line(const char* text) {
    // Line ends become "; " and runs of spaces shrink to one. For example "yarrow: a\nyarrow: b\n"
    // gives "a", then "a;" at the line end, then "a; b", and the last semicolon is trimmed after
    // the loop, leaving "a; b".
    std::string out;
    bool line_start = true;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        // These bytes are dropped before the prefix test and leave line_start alone, so "yarrow: "
        // is still recognised when one of them stands in front of it.
        if (c == 0xFE || c == '\a' || c == '\r') continue;
        if (line_start && strncmp(p, "yarrow: ", 8) == 0) {
            // Seven, not eight: the loop's own ++p steps over the last character of the prefix.
            p += 7;
            continue;
        }
        line_start = false;
        if (c == '\n') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            // An empty line adds no second semicolon, and nothing is added before the first text.
            if (!out.empty() && out.back() != ';') out += ';';
            line_start = true;
            continue;
        }
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        // The space after a semicolon waits for the next visible character, so none is left
        // hanging when no more text follows.
        if (!out.empty() && out.back() == ';' && c != ' ') out += ' ';
        out += char(c);
    }
    while (!out.empty() && (out.back() == ';' || out.back() == ' ')) out.pop_back();
    return out;
}

// Whether a DOS name is a directory the door can enter; *problem says why
// not. The machine comes back to where it was.
bool is_directory(const char* name, std::string* host, std::string* problem) {
    // Saved before the attempt, since entering the directory is itself the test. *host first holds
    // the mapped name, so that a failure can still be reported with a path; on success it becomes
    // the path the machine really arrived at. *problem is written only on failure.
    std::string here = current_dir();
    *host = host_of(name);
    bool ok = pc_chdir(name) == 0;
    if (ok) *host = current_dir();
    // Done before pc_file_problem is asked, so a relative name is judged from the directory the
    // caller was in.
    enter(here);
    if (ok) return true;
    // When pc_file_problem finds nothing wrong with a name that could not be entered, the name is
    // taken to be a plain file.
    char path[PC_PATH_MAX], reason[320];
    if (pc_file_problem(name, path, sizeof path, reason, sizeof reason))
        *problem = reason;
    else
        *problem = "a file, not a directory";
    return false;
}

// ---------------------------------------------------------------- the steps run apart

struct ApartArgs {
    // The arguments travel through the single void* that pc_run_apart passes to a step.
    int argc;
    char** argv;
};

// A step runs in a copy of the process, so what it stores in DoorSession or in a PageCheckRun
// would be lost to the caller. Text is its way back: run_apart() splits it at the newlines and
// reads the first character of each line as the verdict.
void say_apart(const std::string& line) {
    std::string text = line + "\n";
    pc_console_write(text.data(), text.size());
}

// The configuration file's five lines, read as the door reads them.
void read_config_apart(void* arg) {
    auto* a = static_cast<ApartArgs*>(arg);
    // Comes before the reader, which is the door's own and gets no arguments from here.
    door_keep_arguments(a->argc, a->argv);
    char bbs_type[DOOR_LINE_SIZE];
    door_read_config_lines(bbs_type);
    door_str_upper(bbs_type);
    const char* drop = door_drop_file_name(bbs_type);
    char words[400];
    door_bbs_type_words(words, sizeof words);
    say_apart("+line 3: free text, not read");
    if (drop)
        say_apart(std::string("+line 1: BBS type ") + bbs_type + ", the drop file " + drop);
    else
        say_apart(std::string("-line 1: \"") + bbs_type + "\" is no BBS type; fix: one of " +
                  words + " (door.cfg(5))");
    if (DoorSession.sysop_name[0])
        say_apart(std::string("+line 4: the sysop's name, \"") + DoorSession.sysop_name + "\"");
    else
        say_apart(
            "-line 4: the sysop's name is empty; the caller is asked \"Why do you wish to speak "
            "to ?\"; fix: your name on line 4");
    // Zero means no speed is locked and is shown as such, not as "0 bit/s".
    say_apart("+line 5: locked speed " + (DoorSession.locked_speed
                                              ? std::to_string(DoorSession.locked_speed) + " bit/s"
                                              : std::string("0 (the drop file's speed)")));
}

// The drop file, read by the door's own reader for line 1's type.
void read_drop_file_apart(void* arg) {
    auto* a = static_cast<ApartArgs*>(arg);
    door_keep_arguments(a->argc, a->argv);
    // If the configuration or the drop file is bad this call ends the process, and nothing below
    // runs. run_apart() then sees a code other than zero and makes the door's last words the wrong
    // line, so reaching the next statement means the read succeeded.
    door_read_config();
    std::string facts = "+drop file: " + host_of(door_drop_facts.path) + ": caller \"" +
                        DoorSession.user_name + "\", node " + std::to_string(DoorSession.node) +
                        ", " + std::to_string(DoorSession.time_limit) + " minutes left, ";
    if (!door_remote())
        facts += "a local logon (no caller on a line)";
    else
        facts += "COM" + std::to_string(DoorSession.com_port) + " at " +
                 std::to_string(ComSession.baud_rate) + " bit/s (see the COM line below)";
    say_apart(facts);
}

// Runs a step apart; its lines ("+" ok, "-" wrong) join the run, and what it
// said when it ended the program is one wrong line for `thing`.
bool run_apart(PageCheckRun* run, void (*step)(void*), const std::string& thing,
               const std::string& fix) {
    // The return value tells whether the step could be carried through, not whether all its lines
    // were right: a "-" line for an unknown BBS type still returns true, and the checks go on.
    // Only an ended program without the handle message gives false.
    ApartArgs args = {run->argc, run->argv};
    static char text[16384];
    int code = pc_run_apart(step, &args, text, sizeof text);
    // A DOOR32.SYS handle is open only while the BBS runs the door.
    const char* handle = strstr(text, "No connection on handle ");
    // Tested before the general failure below, which would report this expected case as wrong. The
    // 24 is the length of the searched text, so "No connection on handle 5!" yields "5", cut at
    // the "!" or at the line end.
    if (code != 0 && handle) {
        page_check_ok(run, thing + ": it names the connection on handle " +
                               std::string(handle + 24, strcspn(handle + 24, "!\n")) +
                               ", which the BBS opens for the door when it starts it (not "
                               "open here)");
        return true;
    }
    if (code != 0) {
        page_check_wrong(run, thing + ": " + one_line(text) + (fix.empty() ? "" : "; fix: " + fix));
        return false;
    }
    // strtok cuts the buffer in place and skips empty lines. A line that starts with neither sign
    // is ignored, so stray console output of a successful step does not become a finding.
    for (char* line = strtok(text, "\n"); line; line = strtok(nullptr, "\n")) {
        if (line[0] == '+') page_check_ok(run, line + 1);
        if (line[0] == '-') page_check_wrong(run, line + 1);
    }
    return true;
}

// ---------------------------------------------------------------- the checks

// The lines of the configuration file in their order, whichever step said them.
void sort_config_lines(PageCheckRun* run, size_t from) {
    auto number = [](const PageCheckLine& l) {
        return l.text.compare(0, 5, "line ") == 0 ? l.text[5] - '0' : 0;
    };
    // Only the lines from `from` on are moved. The step says 3, 1, 4, 5 and the parent adds 2 and
    // 6 later; after the sort they read 1 to 6. Being stable, it keeps lines with equal numbers in
    // the order they were said.
    std::stable_sort(
        run->lines.begin() + long(from), run->lines.end(),
        [&](const PageCheckLine& a, const PageCheckLine& b) { return number(a) < number(b); });
}

void check_config_lines(PageCheckRun* run);

// A wrapper, because check_config_lines() returns early at many points and the lines gathered up
// to then must be sorted whichever way it leaves.
void check_config(PageCheckRun* run) {
    size_t from = run->lines.size();
    check_config_lines(run);
    sort_config_lines(run, from);
}

void check_config_lines(PageCheckRun* run) {
    // argv[1] is the configuration file and argv[2] the optional LOCAL, so fewer than two
    // arguments means no file was named.
    if (run->argc < 2) {
        page_check_wrong(run,
                         "configuration file: none named; fix: yarrow --check [MACHINE OPTION]... "
                         "CONFIG-FILE [LOCAL]");
        return;
    }
    const char* name = run->argv[1];
    char path[PC_PATH_MAX], reason[320];
    // On success path is filled as well, and the ok line below prints it.
    if (pc_file_problem(name, path, sizeof path, reason, sizeof reason)) {
        page_check_wrong(run, std::string("configuration file: ") + path + ": " + reason +
                                  "; fix: the path of door.cfg (a host path, or a DOS name "
                                  "with --drive)");
        return;
    }
    page_check_ok(run, std::string("configuration file: ") + path);
    if (!run_apart(run, read_config_apart, "configuration file",
                   "the five lines of door.cfg(5), and a sixth for the door directory"))
        return;
    // Lines 2 and 6 as the door reads them again for its directories.
    strncpy(PageState.config_path, name, sizeof PageState.config_path - 1);
    PcFile* f = pc_fopen(name, "rt");
    // Sized seven so that the index is the line number; lines[0] stays unused. The array starts
    // zeroed, so a line the file does not have reads as an empty string.
    char lines[7][PC_PATH_MAX] = {};
    int count = 0;
    for (int i = 1; f && i <= 6; ++i) {
        int n = door_read_whole_line(f, lines[i], PC_PATH_MAX);
        if (n == -1) break;
        if (n == DOOR_LINE_TOO_LONG) {
            page_check_wrong(run, "line " + std::to_string(i) +
                                      ": too long for a path; fix: a shorter directory name");
            pc_fclose(f);
            return;
        }
        count = i;
    }
    if (f) pc_fclose(f);
    run->config_read = true;
    page_read_directories();  // the node directory is current after it
    std::string host, problem;
    enter(run->start_dir);
    // The first three characters of the command are skipped; the rest is the directory name.
    if (!is_directory(PageState.node_dir_cmd + 3, &host, &problem)) {
        page_check_wrong(run, std::string("line 2: the node directory ") + lines[2] + " is " +
                                  host + ": " + problem +
                                  "; fix: the node's directory as the BBS names it (a host "
                                  "path, or a DOS name with --drive)");
        // node_dir and door_dir both stay empty here, which makes check_bbs_files() and
        // check_door_dir() say nothing.
        return;
    }
    enter(host);
    run->node_dir = host;
    page_check_ok(run, std::string("line 2: the node directory ") + lines[2] + " is " +
                           run->node_dir +
                           (pc_drop_dir()[0] ? " (the drop file is read from --drop-dir)"
                                             : " (the BBS files, and the drop file)"));
    if (count < 6 || !lines[6][0]) {
        run->door_dir = run->node_dir;
        page_check_ok(run,
                      "line 6: none: the door directory is the node directory " + run->node_dir);
        return;
    }
    if (!is_directory(PageState.door_dir_cmd + 3, &host, &problem)) {
        run->door_dir = run->node_dir;
        page_check_wrong(run, std::string("line 6: the door directory ") + lines[6] + " is " +
                                  host + ": " + problem +
                                  "; the door would keep its page log and read emergenc.txt "
                                  "in the node directory instead; fix: the directory that "
                                  "holds emergenc.txt");
        return;
    }
    run->door_dir = host;
    page_check_ok(run, std::string("line 6: the door directory ") + lines[6] + " is " + host +
                           " (emergenc.txt, the page log 1.bbs)");
}

void check_drop_file(PageCheckRun* run) {
    // Without a readable configuration there is no BBS type or directory to look with, and
    // check_config() has already said why.
    if (!run->config_read) return;
    if (run->local) {
        page_check_ok(run,
                      "LOCAL: a local logon: the door asks for the caller's name and reads no "
                      "drop file");
        return;
    }
    // check_config() may leave the machine in the node directory. The step reads the configuration
    // file again by the name in argv, which can be relative to the start directory.
    enter(run->start_dir);
    run_apart(run, read_drop_file_apart, "drop file",
              "the directory the BBS writes its drop file in on line 2 (or --drop-dir=DIR), "
              "and line 1 the BBS type it writes; docs/remote.md says which each BBS writes");
}

// Global because the library's handler is a plain function that receives only a format and its
// values, with no place for a context.
std::string g_bbs_message;  // the library's first message of one check

void keep_bbs_message(const char* format, ...) {
    // Unlike a handler that ends the program, this one returns, so one call may report more than
    // once. The first message is kept; later ones until the next clear are dropped.
    if (!g_bbs_message.empty()) return;
    char text[640];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_bbs_message = text;
}

// One library call; false after its wrong line.
template <typename Call>
bool bbs_step(PageCheckRun* run, const std::string& thing, const std::string& fix, Call call) {
    // Success is judged by silence: the message is emptied, the call is made, and any text found
    // afterwards means it failed. Without the clear, an old failure would be blamed on this file.
    g_bbs_message.clear();
    call();
    if (g_bbs_message.empty()) return true;
    page_check_wrong(run, thing + ": " + g_bbs_message + "; fix: " + fix);
    return false;
}

void check_bbs_files(PageCheckRun* run) {
    if (run->node_dir.empty()) return;
    enter(run->node_dir);
    // The handler and the wait count belong to the library as a whole, so they are saved here and
    // put back at the end. An early return added between the two points would leave them changed.
    // These reads happen in this process, which is possible because the replaced handler does not
    // end it.
    BbsErrorHandler handler = bbs_error_handler;
    int attempts = bbs_wait_attempts;
    bbs_error_handler = keep_bbs_message;
    bbs_wait_attempts = 3;
    bbs_detect_share();
    const std::string remake = "yarrow-mkbbs makes the BBS files of a new BBS (yarrow-mkbbs(1))";
    if (bbs_step(run, "SYSDAT2.DAT", remake, [] { bbs_read_sysdat2(); })) {
        // The length stops at one less than the size of bbs_dir, which leaves room for the
        // terminator written after the copy.
        size_t n = strnlen(bbs_sysdat2.bbs_dir, sizeof bbs_dir - 1);
        memcpy(bbs_dir, bbs_sysdat2.bbs_dir, n);
        bbs_dir[n] = '\0';
        std::string host, problem;
        if (is_directory(bbs_dir, &host, &problem)) {
            // Recorded only after the directory was entered; check_cooldown() relies on that.
            run->bbs_dir = host;
            page_check_ok(
                run, std::string("SYSDAT2.DAT: the BBS main directory ") + bbs_dir + " is " + host);
            if (bbs_step(run, "SYSDAT1.DAT", remake, [] { bbs_read_sysdat1(); }))
                page_check_ok(run, "SYSDAT1.DAT: " + host + "/SYSDAT1.DAT");
        } else {
            page_check_wrong(run, std::string("SYSDAT2.DAT: the BBS main directory ") + bbs_dir +
                                      " is " + host + ": " + problem + "; fix: " + remake);
        }
    }
    if (bbs_step(run, "NODE.DAT", remake, [] { bbs_read_node(); })) {
        // 1 means available and 49 silent; any other value, such as 0, is reported as away. The
        // stale watcher is tested before the plain 1, since it also has a 1 in the file, and
        // `earlier` then holds the state the door goes by. Each state is a valid one, so the line
        // is an ok line whichever it is.
        int16_t word = bbs_node.sysop_available, earlier = 0;
        std::string text = "NODE.DAT: the sysop is ";
        if (word == 1 && bbs_presence_check(BBS_PRESENCE_FILE, &earlier) == BBS_PRESENCE_STALE)
            text += "available, left so by a watcher that is gone: the door takes it as " +
                    std::to_string(earlier) + "; yarrow-console --presence=STATE " + run->node_dir +
                    " sets it";
        else if (word == 1)
            text += "available (1): a caller's page sounds the alarm at once";
        else if (word == 49)
            text += "silent (49): a caller gives a reason and is not paged";
        else
            text += "away (" + std::to_string(word) +
                    "): a caller gets emergenc.txt and the emergency question; yarrow-console "
                    "--watch --present=" +
                    run->node_dir + " makes the sysop available while it runs";
        page_check_ok(run, text);
    }
    // Reading it is not enough, because the door also writes it: the second test asks for write
    // access. Both names are relative to the node directory entered at the top.
    if (bbs_step(run, "DOORS.TMP", remake, [] { bbs_read_doors_tmp("NWORK"); })) {
        char path[PC_PATH_MAX], reason[320];
        if (pc_file_writable("NWORK\\DOORS.TMP", path, sizeof path, reason, sizeof reason))
            page_check_ok(run, std::string("DOORS.TMP: ") + path + ", the door may write it");
        else
            page_check_wrong(run, std::string("DOORS.TMP: ") + path + ": " + reason +
                                      "; the door marks it on every run; fix: let the door's "
                                      "user write it");
    }
    bbs_error_handler = handler;
    bbs_wait_attempts = attempts;
}

// Where a list the start directory lacks is found instead, or "".
std::string found_elsewhere(PageCheckRun* run, const char* name) {
    // The door directory is tried first, so it is the one named when both hold the file. Empty
    // entries and the start directory itself are skipped.
    for (const std::string& dir : {run->door_dir, run->node_dir}) {
        if (dir.empty() || dir == run->start_dir) continue;
        enter(dir);
        bool there = pc_file_exists(name);
        // Back after every look, since the caller goes on to open names relative to the start
        // directory.
        enter(run->start_dir);
        if (there) return dir;
    }
    return "";
}

void check_start_dir(PageCheckRun* run) {
    // The names below are relative, and the check before this one may have left the machine in the
    // node directory.
    enter(run->start_dir);
    page_check_ok(run, "start directory: " + run->start_dir +
                           ": the door reads password.txt, gooduser.txt and baduser.txt in "
                           "the directory it is started in; the BBS must start it here");
    if (!pc_file_exists("password.txt")) {
        std::string elsewhere = found_elsewhere(run, "password.txt");
        page_check_wrong(
            run,
            "password.txt: not in " + run->start_dir +
                ": with the sysop away no password pages; fix: " +
                (elsewhere.empty() ? "the emergency password on its first line there (yarrow-mkbbs "
                                     "--door-dir=DIR writes one)"
                                   : "it is in " + elsewhere + ": start the door there (cd " +
                                         elsewhere + " in the BBS's command), or move it"));
    } else {
        // A leading newline means the first line is empty. password_matches() measures the
        // password up to the first newline and refuses a length of zero, so such a file lets no
        // one through.
        page_read_list("password.txt", PageState.password, sizeof PageState.password);
        if (PageState.password[0] == '\n')
            page_check_wrong(run, "password.txt: " + host_of("password.txt") +
                                      ": its first line is empty, and an empty password pages "
                                      "nobody; fix: the emergency password on line 1");
        else
            page_check_ok(run, "password.txt: " + host_of("password.txt") +
                                   ": the emergency password is its first line");
    }
    // Both lists are optional, so a list found nowhere is an ok line with its effect. One that
    // lies in the door or node directory is wrong, since it was evidently meant to be read and is
    // not.
    struct List {
        const char* name;
        const char* none;
    } lists[] = {{"gooduser.txt", "nobody is paged without the password"},
                 {"baduser.txt", "nobody is paged silently"}};
    for (const List& l : lists) {
        if (!pc_file_exists(l.name)) {
            std::string elsewhere = found_elsewhere(run, l.name);
            if (elsewhere.empty())
                page_check_ok(run,
                              std::string(l.name) + ": none in " + run->start_dir + ": " + l.none);
            else
                page_check_wrong(run, std::string(l.name) + ": not in " + run->start_dir +
                                          " but in " + elsewhere +
                                          ", which the door does not read; fix: start the door "
                                          "in " +
                                          elsewhere + ", or move it");
            continue;
        }
        // Only what page_read_list() puts into these 800 bytes is counted.
        char list[800];
        page_read_list(l.name, list, sizeof list);
        // A newline counts when it ends a line with something on it: "Ann\n\nBob\n" gives 2, the
        // empty line in the middle adding none. The p > list test keeps p[-1] inside the buffer.
        int names = 0;
        for (const char* p = list; *p; ++p)
            if (*p == '\n' && p > list && p[-1] != '\n') ++names;
        page_check_ok(run, std::string(l.name) + ": " + host_of(l.name) + ", " +
                               std::to_string(names) + (names == 1 ? " name" : " names"));
    }
}

void check_door_dir(PageCheckRun* run) {
    if (run->door_dir.empty()) return;
    enter(run->door_dir);
    if (pc_file_exists("emergenc.txt"))
        page_check_ok(run, "emergenc.txt: " + host_of("emergenc.txt") +
                               ": shown to a caller when the sysop is away");
    else
        page_check_wrong(run, "emergenc.txt: not in " + run->door_dir +
                                  ": with the sysop away a caller sees no text before \"Is it "
                                  "an Emergency?\"; fix: write it there (yarrow-mkbbs "
                                  "--door-dir=DIR writes a sample)");
    char path[PC_PATH_MAX], reason[320];
    // Since a check writes nothing, a log that does not exist yet cannot be tried out. The
    // directory is asked for write access in its place, as that is what making the file needs.
    bool exists = pc_file_exists("1.bbs");
    if (pc_file_writable(exists ? "1.bbs" : ".", path, sizeof path, reason, sizeof reason))
        page_check_ok(run, "page log: " + host_of("1.bbs") +
                               (exists ? ", the door appends to it" : ", made at the first page"));
    else
        page_check_wrong(run, "page log: " + host_of("1.bbs") + ": " + path + ": " + reason +
                                  "; a page is then one line on standard error instead; fix: "
                                  "let the door's user write there");
}

void check_cooldown(PageCheckRun* run) {
    int minutes = pc_page_cooldown_minutes();
    if (minutes == 0) {
        page_check_ok(run, "page cooldown: none (--page-cooldown=MINUTES)");
        return;
    }
    // Needs the directory check_bbs_files() found, so it must run after that check. When there is
    // none, an earlier line has already said so.
    if (run->bbs_dir.empty()) return;
    enter(run->bbs_dir);
    char path[PC_PATH_MAX], reason[320];
    // As with the page log: the file itself when it is there, otherwise the directory it would be
    // made in.
    bool exists = pc_file_exists("YARROWPG.DAT");
    std::string what = "page cooldown: " + std::to_string(minutes) + " minutes, kept in " +
                       host_of("YARROWPG.DAT");
    if (pc_file_writable(exists ? "YARROWPG.DAT" : ".", path, sizeof path, reason, sizeof reason))
        page_check_ok(run, what + (exists ? "" : " (made at the first page)"));
    else
        page_check_wrong(
            run, what + ": " + path + ": " + reason + "; fix: let the door's user write there");
}

using PageCheck = void (*)(PageCheckRun*);
// In the order a caller meets them; a check that needs what an earlier one
// found says nothing when that was wrong (its line said why).
const PageCheck kChecks[] = {
    check_config, check_drop_file, check_bbs_files, check_start_dir, check_door_dir, check_cooldown,
};

}  // namespace

// Lines are kept in the order they are added. Neither this nor page_check_wrong() stops a check;
// the check decides itself whether to return.
void page_check_ok(PageCheckRun* run, const std::string& text) {
    run->lines.push_back(PageCheckLine{true, text});
}

void page_check_wrong(PageCheckRun* run, const std::string& text) {
    run->lines.push_back(PageCheckLine{false, text});
}

std::vector<PageCheckLine> page_check(int argc, char** argv) {
    PageCheckRun run;
    run.argc = argc;
    run.argv = argv;
    // The count is tested first, so argv[2] is read only when it was given; "local" in any case is
    // accepted.
    run.local = argc >= 3 && strcasecmp(argv[2], "LOCAL") == 0;
    // Taken before the first check, because the checks change directory and come back to this
    // path.
    run.start_dir = current_dir();
    // Every check is called even after a wrong line; each one looks in `run` for what it needs and
    // returns quietly when that is empty.
    for (PageCheck check : kChecks) check(&run);
    enter(run.start_dir);
    return run.lines;
}
