// Chat mode. Both loops poll the keyboard and the receive ring and tell the
// machine that nothing is due until a key comes (or until the next look at
// the sysop's side is due), so that polls that keep finding nothing become
// one sleep until input: an idle chat costs nothing. A sysop's console lost
// in the chat is told to the caller after a few seconds, and its return; a
// chat with nobody on the sysop's side for --chat-unattended minutes ends.
#include "door/door_chat.h"

#include <cstring>

#include "comm/com.h"
#include "door/door.h"
#include "door/door_input.h"
#include "door/door_output.h"
#include "door/door_page.h"
#include "door/door_status.h"
#include "platform/pc.h"
#include "screen/scr.h"

namespace {

constexpr int kSysopColour = 15;
constexpr int kCallerColour = 11;
constexpr int kNoticeColour = 14;
// A console lost in the chat is told to the caller after this long (a phone
// that loses its connection for a moment is often back by then).
constexpr long kLostNoticeMs = 5000;

const char kLostText[] = "The sysop's connection dropped; please wait a moment.";
const char kBackText[] = "The sysop is back.";
const char kEndText[] = "The sysop has not come back; the chat has ended.";

uint8_t chat_screen[4000];  // the local screen as it was when the chat began
uint8_t chat_rows[640];     // four rows, for the scroll and the word wrap

// One half of the split screen: its cursor and where it scrolls.
struct ChatSide {
    int row, col;
    int colour;
    int scroll_row;  // reaching this row scrolls the half
    int resume_row;  // where typing goes on after the scroll
};

struct Noted {
    int col, row, fg, bg;
};

// Whether anyone is on the sysop's side: the consoles attached elsewhere,
// and the sysop's keys (from the door's own terminal or a console).
struct Attendance {
    long since_ms;      // the last sysop key, the last console's leaving, or the start
    long lost_ms = -1;  // when the last console left; -1 while one is attached or none was
    bool told = false;  // the caller was told it left
    bool had = false;   // a console was attached during the chat
};

enum AttendEvent { ATTEND_NONE, ATTEND_LOST, ATTEND_BACK, ATTEND_END };

long now_ms() {
    return long(double(pc_clock()) * 1000.0 / PC_CLK_TCK);
}

long unattended_ms() {
    return long(pc_chat_unattended_minutes()) * 60000L;
}

// What changed on the sysop's side since the last look; gives the machine
// the time until the next thing that may change without input.
AttendEvent attend(Attendance& a) {
    long now = now_ms();
    if (pc_sysop_consoles() > 0) {
        a.had = true;
        bool told = a.told;
        a.lost_ms = -1;
        a.told = false;
        a.since_ms = now;
        pc_wait_hint(-1);  // a console that leaves wakes the machine
        return told ? ATTEND_BACK : ATTEND_NONE;
    }
    if (a.had && a.lost_ms < 0) a.lost_ms = a.since_ms = now;
    AttendEvent e = ATTEND_NONE;
    if (a.lost_ms >= 0 && !a.told && now - a.lost_ms >= kLostNoticeMs) {
        a.told = true;
        e = ATTEND_LOST;
    }
    long next = -1;
    if (a.lost_ms >= 0 && !a.told) next = a.lost_ms + kLostNoticeMs - now;
    if (unattended_ms() > 0) {
        long end = a.since_ms + unattended_ms() - now;
        if (end <= 0) return ATTEND_END;
        if (next < 0 || end < next) next = end;
    }
    pc_wait_hint(next);
    return e;
}

const char* attend_text(AttendEvent e) {
    return e == ATTEND_LOST ? kLostText : e == ATTEND_BACK ? kBackText : kEndText;
}

// A control character the caller typed in the chat: the caller's terminal
// gets it as typed (a Unicode caller's as its glyph), as every character
// the caller types is echoed; every screen of the sysop's (the door's
// terminal, attached consoles, the web) shows its glyph in the caller's
// half instead of obeying it, so that nothing the caller types can clear
// or move into the sysop's half.
void put_callers_control(int k, int attribute) {
    if (door_caller_unicode()) {
        const uint8_t glyph[2] = {0, uint8_t(k)};
        com_send_block(glyph, 2);
    } else if (door_remote()) {
        com_send(k);
    }
    int row = scr_cursor_row(), col = scr_cursor_col();
    scr_put_cell(row, col, k, attribute);
    if (col < 80) scr_cursor_move(row, col + 1);
}

bool callers_control(int k, bool sysop) {
    return !sysop && k > 0 && k < 32 && k != 8 && k != 13;
}

// Text of the caller's half again (a word carried to the next row), its
// control characters shown as on the first time.
void put_callers_text(const char* text, int attribute) {
    for (const char* p = text; *p; ++p) {
        int k = static_cast<unsigned char>(*p);
        if (callers_control(k, false))
            put_callers_control(k, attribute);
        else
            door_put_char(k);
    }
}

void new_line(ChatSide& s) {
    s.row += 1;
    s.col = 1;
    if (s.row == s.scroll_row) {
        door_chat_scroll(s.colour);
        s.row = s.resume_row;
    }
    door_goto_xy(s.col, s.row);
}

// A key for one side; false when the sysop ended the chat.
bool side_key(ChatSide& s, int& last_side, int k, bool sysop) {
    if (k == 12 || (sysop && k == 0)) return true;
    if (last_side != s.colour) {
        last_side = s.colour;
        door_set_color(s.colour, 0);
        door_goto_xy(s.col, s.row);
    }
    if (sysop && k == 27) return false;
    if (k == 13 || (k == 32 && s.col == 79)) {
        new_line(s);
    } else if (k == 8) {
        if (s.col != 1) {
            door_puts("\b \b");
            s.col -= 1;
        }
    } else if (s.col != 80) {
        if (callers_control(k, sysop))
            put_callers_control(k, s.colour);
        else
            door_put_char(k);
        s.col += 1;
    } else {
        char text[256], carry[256];
        scr_save(s.row, 1, s.row, 80, chat_rows);
        for (int c = 0; c < 79; ++c) text[c] = char(chat_rows[c * 2]);
        text[79] = '\0';
        door_chat_wrap(text, carry, k);
        new_line(s);
        if (sysop)
            door_puts(carry);
        else
            put_callers_text(carry, s.colour);
        s.col = int(strlen(carry)) + 1;
    }
    return true;
}

// A line of the door's own in the sysop's half, on a row of its own.
void side_notice(ChatSide& s, int& last_side, const char* text) {
    if (s.col != 1) new_line(s);
    door_set_color(kNoticeColour, 0);
    door_goto_xy(s.col, s.row);
    door_puts(text);
    last_side = kNoticeColour;
    new_line(s);
}

void split_screen_chat(const Noted& noted) {
    door_put_char(12);
    // A form feed clears a BBS terminal's screen; today's terminals take it
    // as a line feed.
    door_puts(DOOR_ANSI_CLEAR);
    door_goto_xy(1, 11);
    door_set_color(14, 0);
    for (int i = 0; i < 80; ++i) door_put_char(0xCD);
    door_goto_xy(33, 11);
    door_puts("[");
    door_set_color(10, 0);
    door_puts(" Chat Mode ");
    door_set_color(14, 0);
    door_puts("]");
    door_goto_xy(1, 1);
    door_set_color(15, 0);

    ChatSide sysop{1, 1, kSysopColour, 11, 5};
    ChatSide caller{12, 1, kCallerColour, 22, 16};
    int last_side = kSysopColour;
    Attendance attendance{now_ms()};
    for (;;) {
        AttendEvent e = attend(attendance);  // else nothing changes here until somebody types
        if (e != ATTEND_NONE) side_notice(sysop, last_side, attend_text(e));
        if (e == ATTEND_END) {
            pc_delay(3000);  // for the caller to read it before the screen comes back
            break;
        }
        door_watch_carrier();
        if (scr_key_peek()) {
            attendance.since_ms = now_ms();
            if (!side_key(sysop, last_side, door_get_key(), true)) break;
        } else if (door_remote() && com_rx_waiting()) {
            side_key(caller, last_side, door_get_key(), false);
        }
    }

    DoorSession.chat_active = 0;
    door_state_leave();
    door_set_color(noted.fg, noted.bg);
    door_clear_screen();
    door_resend_screen(chat_screen, noted.fg, noted.bg, noted.col, noted.row);
}

constexpr int kLineCallerColour = 11;

// A key of the line chat, from either side; false on the sysop's ESC.
bool line_key(int k, bool sysop) {
    if (sysop && k == 0) return true;
    if (sysop && k == 27) return false;
    if (k == 8)
        door_puts("\b \b");
    else if (k == 13)
        door_printf("\n\n");
    else if (k == ' ')
        door_put_char(k);
    else if (callers_control(k, sysop))
        put_callers_control(k, kLineCallerColour);
    else
        door_chat_line_put(k);
    return true;
}

void line_chat(const Noted& noted) {
    door_set_color(13, 0);
    door_printf("\nChat mode entered..........\n");
    bool remote = door_remote();
    Attendance attendance{now_ms()};
    for (;;) {
        AttendEvent e = attend(attendance);  // else nothing changes here until somebody types
        if (e != ATTEND_NONE) {
            door_set_color(kNoticeColour, 0);
            door_printf("\n%s\n", attend_text(e));
        }
        if (e == ATTEND_END) break;
        door_watch_carrier();
        if (scr_key_peek()) {
            attendance.since_ms = now_ms();
            door_set_color(15, 0);
            if (!line_key(door_get_key(), true)) break;
        }
        if (remote && com_rx_waiting()) {
            door_set_color(kLineCallerColour, 0);
            line_key(door_get_key(), false);
        }
    }

    DoorSession.chat_active = 0;
    door_state_leave();
    door_printf("\nChat mode ended..........\n");
    pc_delay(1000);
    door_clear_screen();
    // The text before the cursor is sent again, so the caller's cursor ends
    // where it was.
    for (int row = 1; row <= SCR_CALLER_ROWS; ++row) {
        int last = row == SCR_CALLER_ROWS ? 78 : 80;
        for (int col = 1; col <= last; ++col) {
            door_put_glyph(chat_screen[((row - 1) * 80 + (col - 1)) * 2]);
            if (row == noted.row && col == noted.col) goto done;
        }
    }
done:
    door_puts("\b \b");
}

}  // namespace

void door_chat() {
    DoorSession.chat_active = 1;
    door_state_enter(PC_SESSION_CHAT);
    Noted noted{scr_cursor_col(), scr_cursor_row(), scr_fg, scr_bg};
    scr_save(1, 1, PC_ROWS, PC_COLS, chat_screen);
    if (DoorSession.ansi) {
        split_screen_chat(noted);
    } else if (door_detect_ansi()) {
        // The terminal answered the position query: it takes ANSI, and the
        // split screen needs its cursor moves, whatever the drop file said.
        DoorSession.ansi = 1;
        split_screen_chat(noted);
        DoorSession.ansi = 0;
    } else {
        line_chat(noted);
    }
}

void door_chat_wrap(const char* text, char* carry, int key) {
    carry[0] = '\0';
    if (key == ' ') return;
    int space = 0;
    for (int c = 79; c >= 1; --c) {
        if (text[c - 1] == ' ') {
            space = c;
            break;
        }
    }
    if (space == 0) {
        door_printf("\n");
        door_str_append_char(carry, char(key));
        return;
    }
    for (int i = 0; i < 80 - space; ++i) door_puts("\b \b");
    int n = 0;
    for (int c = space + 1; c <= 79; ++c) carry[n++] = text[c - 1];
    carry[n] = '\0';
    door_str_append_char(carry, char(key));
}

void door_chat_scroll(int colour) {
    bool sysop = colour == kSysopColour;
    int first = sysop ? 7 : 18;
    int top = sysop ? 1 : 12;
    scr_save(first, 1, first + 3, 80, chat_rows);
    door_goto_xy(1, top);
    for (int i = 0; i < 10; ++i) door_puts("\x1b[K\n");
    door_goto_xy(1, top);
    door_set_color(colour, 0);
    // Each row in its place: a terminal wider than 80 columns does not wrap.
    for (int row = 0; row < 4; ++row) {
        if (row > 0) door_goto_xy(1, top + row);
        for (int i = 0; i < 80; ++i) door_put_glyph(chat_rows[(row * 80 + i) * 2]);
    }
}

void door_chat_line_put(int key) {
    if (scr_cursor_col() == 80) {
        uint8_t row[160];
        scr_save(scr_cursor_row(), 1, scr_cursor_row(), 79, row);
        int space = 0;
        for (int c = 79; c >= 2; --c) {
            if (row[(c - 1) * 2] == ' ') {
                space = c;
                break;
            }
        }
        if (space) {
            for (int i = 0; i < 79 - space; ++i) door_puts("\b \b");
            door_printf(" \n");
            for (int c = space + 1; c <= 79; ++c) door_put_char(row[(c - 1) * 2]);
        }
    }
    door_put_char(key);
}
