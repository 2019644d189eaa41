// The page dialogue: the reason for the page, the page log, and the
// emergency question with its password.
#include "app/page_dialogue.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "app/page.h"
#include "app/page_streams.h"
#include "door/door.h"
#include "door/door_file.h"
#include "door/door_input.h"
#include "door/door_output.h"
#include "door/door_page.h"
#include "door/door_status.h"
#include "platform/pc.h"

namespace {

constexpr int16_t kPageAtOnce = 1;
constexpr int16_t kNoPage = 49;  // the character '1', not the number
constexpr char kLogName[] = "1.bbs";

// The reason comes from the caller and the log is read in a terminal: a
// control character is written in caret form (^J for a line feed, ^[ for
// ESC, ^? for DEL), so one page is always one plain line and nothing in it
// acts on the sysop's terminal.
void append_visible(char* out, size_t size, const char* text) {
    size_t n = strlen(out);
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool control = c < 32 || c == 127;
        if (n + (control ? 2 : 1) >= size) break;
        if (control) {
            out[n++] = '^';
            out[n++] = c == 127 ? '?' : char(c + '@');
        } else {
            out[n++] = char(c);
        }
    }
    out[n] = '\0';
}

const char* error_text(int error) {
    switch (error) {
        case PC_EACCES:
            return "permission denied";
        case PC_ENOSPC:
            return "disk full";
        case PC_ENOENT:
            return "no such directory";
        default:
            return "write failed";
    }
}

// The page goes on; the sysop learns that its line is not in the log, and
// what the line was, so that nothing of it is lost.
void report_log_failure(const char* line) {
    char path[512];
    if (!pc_map_path(kLogName, path, sizeof path)) snprintf(path, sizeof path, "%s", kLogName);
    const char* why = error_text(log_stream.error());
    char text[sizeof path + 2 * DOOR_TEXT + 2 * sizeof PageState.input_line + 96];
    int n =
        snprintf(text, sizeof text, "yarrow: page log %s not written (%s): %s", path, why, line);
    char notice[80];
    snprintf(notice, sizeof notice, "Log not written: %s", why);
    if (n > 0) pc_tell_sysop(text, size_t(n) < sizeof text ? size_t(n) : sizeof text - 1);
    door_status_notice("No log!", notice);
}

// One write per page, so nodes sharing the log never tear each other's lines.
// The caller's name comes from the drop file and is shown like the reason.
void log_reason() {
    char line[2 * DOOR_TEXT + 2 + 2 * sizeof PageState.input_line + 2];
    line[0] = '\0';
    append_visible(line, sizeof line - 1, DoorSession.user_name);
    strncat(line, ": ", sizeof line - strlen(line) - 1);
    append_visible(line, sizeof line - 1, PageState.input_line);
    strcat(line, "\n");
    if (!log_stream.write_line(line)) report_log_failure(line);
}

// The password is the first line of password.txt. An empty one accepts
// nothing, the empty line included.
bool password_matches() {
    const char* end = strchr(PageState.password, '\n');
    size_t length = end ? size_t(end - PageState.password) : strlen(PageState.password);
    return length > 0 && strlen(PageState.input_line) == length &&
           memcmp(PageState.input_line, PageState.password, length) == 0;
}

}  // namespace

void page_dialogue() {
    page_enter_dir(PageState.door_dir_cmd);
    log_stream.open(kLogName);  // a failure is reported when the line is written
    door_set_color(10, 0);
    door_printf("\nWhy do you wish to speak to %s? ", DoorSession.sysop_name);
    door_set_color(14, 0);
    door_get_line(PageState.input_line, sizeof PageState.input_line);
    door_page_reason(PageState.input_line);
    log_reason();
    // The watcher may have gone while the caller typed.
    page_check_presence();
    if (PageState.sysop_available == kPageAtOnce) page_alarm();
    log_stream.close();
}

void page_emergency() {
    if (PageState.sysop_available == kNoPage) {
        door_page_not_paged(DOOR_WHY_AWAY);
        return;
    }
    door_page_emergency();
    door_set_color(11, 0);
    door_show_file("emergenc.txt");
    door_set_color(15, 0);
    door_printf("\nIs it an Emergency?\n ");
    // The low byte is upper-cased, so an extended key counts as the
    // character of its scan code.
    int answer;
    do {
        answer = toupper(door_get_key() & 0xFF);
    } while (answer != 'Y' && answer != 'N');
    PageState.answer = int16_t(answer);

    if (!PageState.is_good_user) {
        if (answer == 'N') {
            door_page_not_paged(DOOR_WHY_NO_EMERGENCY);
            page_enter_dir(PageState.node_dir_cmd);
            pc_exit(0);
        }
        door_set_color(10, 0);
        door_printf("\n\nEnter Emergency Password: ");
        door_set_color(14, 0);
        // A secret: the caller sees a star for each character typed.
        door_get_secret_line(PageState.input_line, sizeof PageState.input_line);
        door_set_color(12, 8);
        if (password_matches()) page_alarm();
        door_printf("\nSorry Wrong Password!\n");
        door_page_not_paged(DOOR_WHY_WRONG_PASSWORD);
    } else if (answer == 'Y') {
        page_alarm();
    } else {
        door_page_not_paged(DOOR_WHY_NO_EMERGENCY);
    }
}
