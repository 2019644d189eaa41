#include "door/door_page.h"

#include <cstring>

#include "comm/com.h"
#include "door/door.h"
#include "door/door_status.h"
#include "screen/scr.h"

DoorPageRecord DoorPage;

namespace {

constexpr uint16_t kChatKey = 0x4400;  // F10: scan code 44h, no character

// A local logon, and a drop file without one, run as node 1.
int node() {
    return DoorSession.node > 0 ? DoorSession.node : 1;
}

// What the door does apart from chat and the shell.
PcSessionState g_page_state = PC_SESSION_WAITING;

void tell(PcSessionState state) {
    pc_session_state(state, state == PC_SESSION_PAGING ? DoorPage.reason : nullptr);
}

// The caller's texts go on to programs, brokers and logs, where a control
// character (a line break, an ESC sequence) would act: it is dropped.
void copy_without_controls(char* out, size_t size, const char* text) {
    size_t n = 0;
    for (const char* p = text; *p && n + 1 < size; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 32 && c != 127) out[n++] = char(c);
    }
    out[n] = '\0';
}

// The page event: the alarm begins, or is over with its outcome, or the
// caller is not paged.
void notify(PcPageOutcome outcome, PcPageWhy why = PC_WHY_NONE, int seconds = -1) {
    static const PcPageKind kKinds[] = {PC_PAGE_AVAILABLE, PC_PAGE_EMERGENCY, PC_PAGE_TRUSTED};
    char caller[DOOR_TEXT], reason[sizeof DoorPage.reason];
    copy_without_controls(caller, sizeof caller, DoorSession.user_name);
    copy_without_controls(reason, sizeof reason, DoorPage.reason);
    PcPageEvent event{kKinds[DoorPage.kind], outcome, node(), caller, reason, DoorSession.bbs_type};
    event.why = why;
    event.silent = DoorPage.silent;
    event.seconds = seconds;
    pc_page_event(event);
}

int seconds_since(int64_t since) {
    int64_t s = pc_time() - since;
    return s < 0 ? 0 : int(s);
}

// The page's end with its outcome, told once.
void end_page() {
    DoorPage.running = false;
    static const PcPageOutcome kOutcomes[] = {PC_PAGE_UNANSWERED, PC_PAGE_ANSWERED, PC_PAGE_ABORTED,
                                              PC_PAGE_CHAT};
    bool answered = DoorPage.outcome == DOOR_PAGE_ANSWERED || DoorPage.outcome == DOOR_PAGE_CHAT;
    notify(kOutcomes[DoorPage.outcome], PC_WHY_NONE,
           answered ? seconds_since(DoorPage.started) : -1);
}

// The chat that answered the page is over: its length.
void end_chat() {
    if (DoorPage.chat_since < 0) return;
    notify(PC_PAGE_CHAT_OVER, PC_WHY_NONE, seconds_since(DoorPage.chat_since));
    DoorPage.chat_since = -1;
}

// A door that ends while its alarm runs (the caller hung up, the door was
// told to end) ends the page as aborted; one that ends in the chat ends the
// chat; a caller who gave the reason and left before anything was decided
// was not paged.
void end_contact() {
    if (DoorPage.running) {
        DoorPage.running = false;
        notify(PC_PAGE_ABORTED);
    }
    end_chat();
    if (DoorPage.contact && !DoorPage.concluded) {
        DoorPage.concluded = true;
        notify(PC_PAGE_NOT_PAGED, PC_WHY_SILENT);
    }
}

// The exit handler is registered once, before the kit's own exit handler
// runs (it was registered earlier).
void watch_contact() {
    if (DoorPage.watched) return;
    DoorPage.watched = true;
    pc_atexit(end_contact);
}

}  // namespace

void door_page_reset() {
    DoorPage = DoorPageRecord{};
    DoorPage.chat_since = -1;
    g_page_state = PC_SESSION_WAITING;
}

void door_page_session_known() {
    pc_session_caller(node(), DoorSession.user_name);
}

void door_page_reason(const char* reason) {
    strncpy(DoorPage.reason, reason, sizeof DoorPage.reason - 1);
    DoorPage.reason[sizeof DoorPage.reason - 1] = '\0';
    DoorPage.contact = true;
    watch_contact();
}

void door_page_not_paged(DoorPageWhy why) {
    static const PcPageWhy kWhys[] = {PC_WHY_AWAY, PC_WHY_NO_EMERGENCY, PC_WHY_WRONG_PASSWORD,
                                      PC_WHY_COOLDOWN};
    if (DoorPage.concluded) return;
    DoorPage.concluded = true;
    notify(PC_PAGE_NOT_PAGED, kWhys[why]);
}

void door_page_emergency() {
    g_page_state = PC_SESSION_EMERGENCY;
    tell(g_page_state);
}

void door_page_started(DoorPageKind kind, bool silent) {
    DoorPage.kind = kind;
    DoorPage.silent = silent;
    DoorPage.running = true;
    DoorPage.concluded = true;
    DoorPage.started = pc_time();
    g_page_state = PC_SESSION_PAGING;
    tell(g_page_state);
    watch_contact();
    notify(PC_PAGE_STARTED);
}

int door_page_chat_key_waiting() {
    uint16_t key = 0;
    return pc_key_peek(&key) && key == kChatKey ? 1 : 0;
}

void door_page_ended() {
    if (scr_key_peek())
        DoorPage.outcome = DOOR_PAGE_ANSWERED;
    else if (door_remote() && com_rx_waiting())
        DoorPage.outcome = DOOR_PAGE_ABORTED;
    else
        DoorPage.outcome = DOOR_PAGE_UNANSWERED;
    end_page();
    g_page_state = PC_SESSION_WAITING;
    tell(g_page_state);
}

void door_page_chat() {
    DoorPage.outcome = DOOR_PAGE_CHAT;
    end_page();
    DoorPage.chat_since = pc_time();
    // The chat tells the consoles it runs, and the state after it.
    g_page_state = PC_SESSION_WAITING;
    door_sysop_key();
    end_chat();
}

void door_state_enter(PcSessionState state) {
    tell(state);
}

void door_state_leave() {
    tell(g_page_state);
}
