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

// Why a caller who wanted the sysop was not paged.
enum DoorPageWhy : int {
    DOOR_WHY_AWAY,            // the node record says the sysop takes no pages
    DOOR_WHY_NO_EMERGENCY,    // the sysop is away and the caller said it is no emergency
    DOOR_WHY_WRONG_PASSWORD,  // the emergency password was wrong
    DOOR_WHY_COOLDOWN,        // the caller paged too recently
};

struct DoorPageRecord {
    char reason[81];  // as the caller typed it
    DoorPageKind kind;
    DoorPageOutcome outcome;
    bool running;
    bool silent;         // the alarm is silent
    bool contact;        // the caller gave a reason: the contact is told when it ends
    bool concluded;      // it has been: paged, or not paged with why
    int64_t started;     // calendar seconds: the alarm began
    int64_t chat_since;  // calendar seconds: the chat that answered began; -1: none
    bool watched;        // the exit handler that ends the contact is registered
};
extern DoorPageRecord DoorPage;

// The caller's reason, as soon as it is given.
void door_page_reason(const char* reason);
// The sysop is away and the emergency question is asked.
void door_page_emergency();
// The alarm begins; silent: without sound.
void door_page_started(DoorPageKind kind, bool silent);
// The caller wanted the sysop and is not paged. A caller who gave the reason
// and leaves without either is told as not paged, the caller silent.
void door_page_not_paged(DoorPageWhy why);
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
