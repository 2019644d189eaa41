// The moments of a page, which the page door tells the kit, and the kit's
// own moments (chat, the shell): the kit passes them on to the machine for
// the sysop's consoles and to whatever else listens for pages.
#pragma once

#include "platform/pc.h"

enum DoorPageKind : int {
    DOOR_PAGE_AVAILABLE,  // the sysop is available: paged at once
    DOOR_PAGE_EMERGENCY,  // the sysop is away: the emergency password was given
    DOOR_PAGE_TRUSTED,    // the sysop is away: a caller on the good-user list
};

enum DoorPageOutcome : int {
    DOOR_PAGE_UNANSWERED,  // the alarm ran out
    DOOR_PAGE_ANSWERED,    // a local key other than F10 ended it: the sysop is there
    DOOR_PAGE_ABORTED,     // the caller ended it
    DOOR_PAGE_CHAT,        // the sysop's F10 ended it and opened the chat
};

struct DoorPageRecord {
    char reason[81];  // as the caller typed it
    DoorPageKind kind;
    DoorPageOutcome outcome;
    bool running;
};
extern DoorPageRecord DoorPage;

// The caller's reason, as soon as it is given.
void door_page_reason(const char* reason);
// The sysop is away and the emergency question is asked.
void door_page_emergency();
// The alarm begins.
void door_page_started(DoorPageKind kind);
// 1 when the key at the front of the local keyboard is the sysop's chat key
// F10 (from the door's terminal or an attached console; the caller's keys
// never are), else 0; reads nothing.
int door_page_chat_key_waiting();
// The alarm is over; its outcome is read from the key that ended it, which
// stays unread.
void door_page_ended();
// The sysop's F10 ended the alarm: the page ends as answered with a chat,
// and the chat runs with that key, as F10 at a prompt would. Returns when
// the sysop's ESC ends the chat.
void door_page_chat();

// Chat or the shell begins, and ends (the state before comes back).
void door_state_enter(PcSessionState state);
void door_state_leave();

// Tells the machine who the caller is, once the session is known.
void door_page_session_known();

void door_page_reset();
