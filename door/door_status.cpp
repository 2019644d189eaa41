// The status bar: the caller's data or the sysop key help on rows 24-25.
#include "door/door_status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/door_clock.h"
#include "screen/scr.h"

namespace {

constexpr int kTopRow = SCR_STATUS_ROW, kBottomRow = PC_ROWS;
constexpr int kBarAttribute = 112;    // black on light grey
constexpr int kNoticeAttribute = 79;  // bright white on red: it must catch the eye
// The notice's mark on the caller page sits between the security level
// (six characters at most) and the help hint; its text on the help page
// takes the second row's free end.
constexpr int kMarkCol = 25, kMarkWidth = 7;
constexpr int kNoticeCol = 47, kNoticeWidth = PC_COLS - kNoticeCol + 1;
// The time fields start here, and further left when their number is long.
constexpr int kTimeCol = 66;
// Row 24 up to "Time On" and the blank before it belongs to the name and
// the title.
constexpr int kNameCol = 2, kNameLast = kTimeCol - 2;

char g_mark[kMarkWidth + 1];
char g_notice[kNoticeWidth + 1];

// What the bar was last drawn from, and the cells it left: a bar whose
// fields and cells are both unchanged is not drawn again.
struct BarFields {
    char user_name[DOOR_TEXT], door_name[DOOR_TEXT];
    char mark[kMarkWidth + 1], notice[kNoticeWidth + 1];
    int32_t baud_rate;
    int16_t minutes_on, time_limit, security_level, status_help;
    bool remote;
};
constexpr int kBarCells = (kBottomRow - kTopRow + 1) * PC_COLS;
struct DrawnBar {
    bool valid = false;
    BarFields fields;
    uint8_t cells[kBarCells * 2];
};
DrawnBar g_drawn;

void bar_fields(BarFields* f) {
    memset(f, 0, sizeof *f);
    memcpy(f->user_name, DoorSession.user_name, sizeof f->user_name);
    memcpy(f->door_name, DoorSession.door_name, sizeof f->door_name);
    memcpy(f->mark, g_mark, sizeof f->mark);
    memcpy(f->notice, g_notice, sizeof f->notice);
    f->baud_rate = ComSession.baud_rate;
    f->minutes_on = door_minutes_on();
    f->time_limit = DoorSession.time_limit;
    f->security_level = DoorSession.security_level;
    f->status_help = DoorSession.status_help;
    f->remote = door_remote();
}

void write_cut(int row, int col, const char* text, int width) {
    snprintf(door_line_buffer, DOOR_LINE_SIZE, "%.*s", width < 0 ? 0 : width, text);
    scr_write(row, col, door_line_buffer);
}

// A time field ends at column 80 at the latest: a long number moves it left
// rather than being cut.
void write_time(int row, const char* format, long value) {
    int n = snprintf(door_line_buffer, DOOR_LINE_SIZE, format, value);
    int col = n > PC_COLS - kTimeCol + 1 ? PC_COLS + 1 - n : kTimeCol;
    scr_write(row, col, door_line_buffer);
}

void write_notice(int row, int col, int width, const char* text) {
    scr_fill(row, col, row, col + int(strlen(text)) - 1, ' ', kNoticeAttribute);
    write_cut(row, col, text, width);
}

// The title is centred on column 40. A name that would run into it moves
// it to just after the name; when the two do not fit side by side, each
// keeps what the other leaves of the row, or half of it.
void name_and_title() {
    int name = int(strlen(DoorSession.user_name)), title = int(strlen(DoorSession.door_name));
    int at = 40 - title / 2;
    if (name > 0 && kNameCol + name + 1 > at) {
        constexpr int both = kNameLast - kNameCol;  // the row less one blank between
        if (name + title > both) {
            constexpr int half = both / 2;
            if (title <= half)
                name = both - title;
            else if (name <= half)
                title = both - name;
            else
                name = half, title = both - half;
        }
        at = kNameCol + name + 1;
    }
    if (at < kNameCol) at = kNameCol;
    write_cut(kTopRow, kNameCol, DoorSession.user_name, name);
    write_cut(kTopRow, at, DoorSession.door_name, std::min(title, kNameLast + 1 - at));
}

void caller_page() {
    name_and_title();
    int on = door_minutes_on();
    write_time(kTopRow, "Time On  : %3ld", on);
    snprintf(door_line_buffer, DOOR_LINE_SIZE, "Security Level: %ld",
             long(DoorSession.security_level));
    scr_write(kBottomRow, 2, door_line_buffer);
    if (g_mark[0]) write_notice(kBottomRow, kMarkCol, kMarkWidth, g_mark);
    scr_write(kBottomRow, 33, "[HOME] For Help");
    if (!door_remote())
        strcpy(door_line_buffer, "(LOCAL)");
    else
        snprintf(door_line_buffer, DOOR_LINE_SIZE, "(%ld)", long(ComSession.baud_rate));
    scr_write(kBottomRow, 55 - int(strlen(door_line_buffer)) / 2, door_line_buffer);
    write_time(kBottomRow, "Time Left: %3ld", DoorSession.time_limit - on);
}

void help_page() {
    scr_write(kTopRow, 2, "[F6] Take 5 Minutes");
    scr_write(kTopRow, 30, "[ALT]+[D] Drop To DOS");
    scr_write(kTopRow, 65, "[F9] Quit Door");
    scr_write(kBottomRow, 2, "[F7] Give 5 Minutes");
    scr_write(kBottomRow, 30, "[F10] Chat Mode");
    if (g_notice[0]) write_notice(kBottomRow, kNoticeCol, kNoticeWidth, g_notice);
}

}  // namespace

void door_status_notice(const char* mark, const char* text) {
    snprintf(g_mark, sizeof g_mark, "%s", mark ? mark : "");
    snprintf(g_notice, sizeof g_notice, "%s", text ? text : "");
    if (mark || text) door_status_line();
}

void door_status_line() {
    if (DoorSession.status_bar == 0) return;
    BarFields fields;
    bar_fields(&fields);
    uint8_t cells[kBarCells * 2];
    if (g_drawn.valid && scr_cursor_visible() &&
        memcmp(&fields, &g_drawn.fields, sizeof fields) == 0) {
        scr_save(kTopRow, 1, kBottomRow, PC_COLS, cells);
        if (memcmp(cells, g_drawn.cells, sizeof cells) == 0) return;
    }
    scr_cursor_off();
    int row = scr_cursor_row(), col = scr_cursor_col();
    scr_fill(kTopRow, 1, kBottomRow, PC_COLS, ' ', kBarAttribute);
    if (DoorSession.status_help)
        help_page();
    else
        caller_page();
    scr_cursor_move(row, col);
    scr_cursor_on();
    memcpy(&g_drawn.fields, &fields, sizeof fields);
    scr_save(kTopRow, 1, kBottomRow, PC_COLS, g_drawn.cells);
    g_drawn.valid = true;
}
