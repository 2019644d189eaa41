// What the virtual PC and the hosts behind it both speak of: the text
// screen's size and colours, the session's state and the page events that
// the machine passes on to its host.
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- the timer

// The timer's input clock: 14.31818 MHz / 12. A speaker tone is this
// divided by the timer's divisor, on the PC and on a Linux console alike.
constexpr uint32_t PC_PIT_HZ = 1193182;

// ---------------------------------------------------------------- the screen

constexpr int PC_COLS = 80;
constexpr int PC_ROWS = 25;
// The PC numbers its colours blue 1, green 2, red 4; ANSI's SGR colours are
// red 1, green 2, blue 4. The one table turns either order into the other.
constexpr uint8_t PC_ANSI_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// ---------------------------------------------------------------- session

// What the sysop's consoles are told about the session: who is on which
// node, and what the door is doing. Nothing of the PC; the machine passes
// it on to its host.
enum PcSessionState : uint8_t {
    PC_SESSION_WAITING,
    PC_SESSION_PAGING,
    PC_SESSION_EMERGENCY,
    PC_SESSION_CHAT,
    PC_SESSION_SHELL,
};

// ---------------------------------------------------------------- pages

// A page as notifications tell it: once when its alarm starts and once more
// with the outcome when it ends. The machine hands it to the host, which
// sends it on (a program, a broker, syslog) and never waits for it.
enum PcPageKind : int {
    PC_PAGE_AVAILABLE,  // the sysop is available: paged at once
    PC_PAGE_EMERGENCY,  // the emergency password was given
    PC_PAGE_TRUSTED,    // a caller on the trusted list said it is an emergency
};
enum PcPageOutcome : int {
    PC_PAGE_STARTED,     // not ended yet: the alarm begins
    PC_PAGE_CHAT,        // the sysop answered with F10: a chat runs
    PC_PAGE_ABORTED,     // the caller's key ended it, or the caller left during it
    PC_PAGE_UNANSWERED,  // the alarm ran its full length
    PC_PAGE_ANSWERED,    // another key on the sysop's side ended it, without a chat
    // Told to the page history only, not as notifications:
    PC_PAGE_NOT_PAGED,  // the caller wanted the sysop and was not paged (why says why)
    PC_PAGE_CHAT_OVER,  // the chat that answered the page ended (seconds: its length)
};
// Why a caller who wanted the sysop was not paged.
enum PcPageWhy : int {
    PC_WHY_NONE,
    PC_WHY_AWAY,            // the node record says the sysop takes no pages
    PC_WHY_NO_EMERGENCY,    // the sysop is away and the caller said it is no emergency
    PC_WHY_WRONG_PASSWORD,  // the emergency password was wrong (or none is set)
    PC_WHY_COOLDOWN,        // the caller paged too recently
    PC_WHY_SILENT,          // the caller gave the reason and left without an answer
};
// Where the key that answered a page came from; the host fills it in.
enum PcPageFrom : int {
    PC_FROM_NONE,
    PC_FROM_TERMINAL,  // the door's own terminal
    PC_FROM_CONSOLE,   // a yarrow-console attached to the door
    PC_FROM_WEB,       // the web console
};
struct PcPageEvent {
    PcPageKind kind;
    PcPageOutcome outcome;
    int node;
    const char* caller;  // the caller's texts, without control characters
    const char* reason;
    const char* bbs;  // the configuration file's BBS type keyword, or "LOCAL"
    PcPageWhy why = PC_WHY_NONE;
    bool silent = false;  // the alarm is silent (a caller on the bad-user list)
    PcPageFrom from = PC_FROM_NONE;
    // A page's end: seconds from its start to the sysop's answer (-1: not
    // answered); the chat's end: the chat's length.
    int seconds = -1;
};

// What the machine knows of the session, for the sysop's consoles.
struct PcSessionFacts {
    int node = 0;
    char caller[81] = {};
    PcSessionState state = PC_SESSION_WAITING;
    char reason[81] = {};  // while a page runs
    // How the session's last page ended: PC_PAGE_STARTED while none has.
    PcPageOutcome page_outcome = PC_PAGE_STARTED;
};
