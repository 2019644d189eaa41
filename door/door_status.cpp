// The status bar: the caller's data or the sysop key help on rows 24-25.
#include "door/door_status.h"

#include <cstdio>
#include <cstring>

#include "door/door.h"
#include "door/door_clock.h"
#include "screen/scr.h"

namespace {

constexpr int kTopRow = SCR_STATUS_ROW, kBottomRow = PC_ROWS;
constexpr int kBarAttribute = 112;    // black on light grey
constexpr int kNoticeAttribute = 79;  // bright white on red: it must catch the eye
constexpr int kNoticeCol = 2, kNoticeWidth = 63;

char g_notice[kNoticeWidth + 1];

// The kit's line buffer is the scratch for the formatted fields.
void write_number(int row, int col, const char* format, long value) {
    snprintf(door_line_buffer, DOOR_LINE_SIZE, format, value);
    scr_write(row, col, door_line_buffer);
}

// Texts run into each other when they are long; nothing may run past the
// bottom right corner of the screen.
void write_clipped(int row, int col, const char* text) {
    int room = (PC_ROWS - row) * PC_COLS + (PC_COLS + 1 - col);
    char buffer[DOOR_LINE_SIZE];
    snprintf(buffer, sizeof buffer, "%.*s", room < 0 ? 0 : room, text);
    scr_write(row, col, buffer);
}

// The caller's name ends before "Time On"; a longer one is cut there.
constexpr int kNameWidth = 63;

void caller_page() {
    snprintf(door_line_buffer, DOOR_LINE_SIZE, "%.*s", kNameWidth, DoorSession.user_name);
    scr_write(kTopRow, 2, door_line_buffer);
    int title = int(strlen(DoorSession.door_name));
    write_clipped(kTopRow, 40 - title / 2, DoorSession.door_name);
    int on = door_minutes_on();
    write_number(kTopRow, 66, "Time On  : %3ld", on);
    if (g_notice[0]) {
        scr_fill(kBottomRow, kNoticeCol, kBottomRow, kNoticeCol + kNoticeWidth - 1, ' ',
                 kNoticeAttribute);
        scr_write(kBottomRow, kNoticeCol, g_notice);
    } else {
        write_number(kBottomRow, 2, "Security Level: %ld", DoorSession.security_level);
        scr_write(kBottomRow, 33, "[HOME] For Help");
        if (!door_remote())
            strcpy(door_line_buffer, "(LOCAL)");
        else
            snprintf(door_line_buffer, DOOR_LINE_SIZE, "(%ld)", long(DoorSession.baud_rate));
        scr_write(kBottomRow, 55 - int(strlen(door_line_buffer)) / 2, door_line_buffer);
    }
    write_number(kBottomRow, 66, "Time Left: %3ld", DoorSession.time_limit - on);
}

void help_page() {
    scr_write(kTopRow, 2, "[F6] Take 5 Minutes");
    scr_write(kTopRow, 30, "[ALT]+[D] Drop To DOS");
    scr_write(kTopRow, 65, "[F9] Quit Door");
    scr_write(kBottomRow, 2, "[F7] Give 5 Minutes");
    scr_write(kBottomRow, 30, "[F10] Chat Mode");
}

}  // namespace

void door_status_notice(const char* text) {
    snprintf(g_notice, sizeof g_notice, "%s", text ? text : "");
    if (text) door_status_line();
}

void door_status_line() {
    if (DoorSession.status_bar == 0) return;
    scr_cursor_off();
    int row = scr_cursor_row(), col = scr_cursor_col();
    scr_fill(kTopRow, 1, kBottomRow, PC_COLS, ' ', kBarAttribute);
    if (DoorSession.status_help)
        help_page();
    else
        caller_page();
    scr_cursor_move(row, col);
    scr_cursor_on();
}
