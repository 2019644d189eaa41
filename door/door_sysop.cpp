// The sysop's function keys, the DOS shell, and sending a saved screen back
// to the caller.
#include <cstring>

#include "door/door.h"
#include "door/door_chat.h"
#include "door/door_output.h"
#include "door/door_page.h"
#include "door/door_status.h"
#include "platform/pc.h"
#include "screen/scr.h"

namespace {

constexpr int kAltD = 256 + 0x20;
constexpr int kF6 = 256 + 0x40;
constexpr int kF7 = 256 + 0x41;
constexpr int kF9 = 256 + 0x43;
constexpr int kF10 = 256 + 0x44;
constexpr int kHome = 256 + 0x47;
// Ctrl-C on the sysop's keyboard ends the door as F9 does: what a sysop
// expects of a program at its prompt. A caller's Ctrl-C is the caller's key.
constexpr int kCtrlC = 3;

constexpr int kDirSize = 80;  // drive letter and path
uint8_t door_shell_screen[PC_ROWS * PC_COLS * 2];

void dos_shell() {
    int fg = scr_fg, bg = scr_bg;
    int row = scr_cursor_row(), col = scr_cursor_col();
    scr_save(1, 1, PC_ROWS, PC_COLS, door_shell_screen);
    door_set_color(14, 0);
    door_printf("\nYour sysop has dropped to DOS.....\n");

    int drive = pc_getdisk();
    // "C:\" and the path below the root, as DOS getcwd gives it.
    char saved_dir[kDirSize];
    saved_dir[0] = char('A' + drive);
    saved_dir[1] = ':';
    saved_dir[2] = '\\';
    bool have_dir = pc_getcurdir(drive + 1, saved_dir + 3, sizeof saved_dir - 3) == 0;

    scr_fill(1, 1, PC_ROWS, PC_COLS, ' ', 7);
    scr_cursor_move(1, 1);
    pc_console_printf("Type EXIT to return to the door.....\n");
    door_state_enter(PC_SESSION_SHELL);
    pc_spawn("COMMAND.COM");  // its result, or a failure to start it, changes nothing
    door_state_leave();

    pc_setdisk(drive);
    // A directory too deep for the buffer is left as the shell left it.
    if (have_dir) pc_chdir(saved_dir);

    scr_restore(1, 1, PC_ROWS, PC_COLS, door_shell_screen);
    scr_cursor_move(row, col);
    door_clear_screen();
    door_resend_screen(door_shell_screen, fg, bg, col, row);
}

}  // namespace

int door_sysop_key() {
    int key = scr_key_get();
    if (key == kCtrlC) pc_exit(0);
    if (key < 256) return key;
    switch (key) {
        case kF6:
        case kF7:
            DoorSession.time_limit =
                door_clamp_minutes(int32_t(DoorSession.time_limit) + (key == kF7 ? 5 : -5));
            door_status_line();
            return 0;
        case kHome:
            DoorSession.status_help = DoorSession.status_help == 0 ? 1 : 0;
            door_status_line();
            return 0;
        case kF9:
            pc_exit(0);
        case kF10:
            if (DoorSession.chat_active == 0) door_chat();
            return 0;
        case kAltD:
            dos_shell();
            return 0;
        default:
            return key;
    }
}

void door_resend_screen(const uint8_t* buffer, int fg, int bg, int col, int row) {
    int last_attribute = 0;
    char sequence[32];
    for (int r = 1; r <= SCR_CALLER_ROWS; ++r) {
        // Each row in its place: a terminal wider than 80 columns does not
        // wrap after the 80th.
        door_goto_xy(1, r);
        // Row 23 stops short of the corner, so the caller's screen never
        // scrolls.
        int last_col = r == SCR_CALLER_ROWS ? 78 : 80;
        for (int c = 1; c <= last_col; ++c) {
            const uint8_t* cell = buffer + ((r - 1) * PC_COLS + (c - 1)) * 2;
            if (DoorSession.ansi && cell[1] != last_attribute) {
                last_attribute = cell[1];
                door_puts(ansi_color_sequence(last_attribute, sequence));
            }
            door_put_glyph(cell[0]);
        }
    }
    door_set_color(fg, bg);
    door_puts(" \b");
    door_goto_xy(col, row);
}
