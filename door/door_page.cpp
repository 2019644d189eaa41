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

// The page notification: the alarm begins, or is over with its outcome.
void notify(PcPageOutcome outcome) {
    static const PcPageKind kKinds[] = {PC_PAGE_AVAILABLE, PC_PAGE_EMERGENCY, PC_PAGE_TRUSTED};
    char caller[DOOR_TEXT], reason[sizeof DoorPage.reason];
    copy_without_controls(caller, sizeof caller, DoorSession.user_name);
    copy_without_controls(reason, sizeof reason, DoorPage.reason);
    PcPageEvent event{kKinds[DoorPage.kind], outcome, node(), caller, reason, DoorSession.bbs_type};
    pc_page_event(event);
}

// The page's end with its outcome, told once.
void end_page() {
    DoorPage.running = false;
    static const PcPageOutcome kOutcomes[] = {PC_PAGE_UNANSWERED, PC_PAGE_ANSWERED, PC_PAGE_ABORTED,
                                              PC_PAGE_CHAT};
    notify(kOutcomes[DoorPage.outcome]);
}

// A door that ends while its alarm runs (the caller hung up, the door was
// told to end) ends the page as aborted.
void end_running_page() {
    if (!DoorPage.running) return;
    DoorPage.running = false;
    notify(PC_PAGE_ABORTED);
}

}  // namespace

void door_page_reset() {
    DoorPage = DoorPageRecord{};
    g_page_state = PC_SESSION_WAITING;
}

void door_page_session_known() {
    pc_session_caller(node(), DoorSession.user_name);
}

void door_page_reason(const char* reason) {
    strncpy(DoorPage.reason, reason, sizeof DoorPage.reason - 1);
    DoorPage.reason[sizeof DoorPage.reason - 1] = '\0';
}

void door_page_emergency() {
    g_page_state = PC_SESSION_EMERGENCY;
    tell(g_page_state);
}

void door_page_started(DoorPageKind kind) {
    DoorPage.kind = kind;
    DoorPage.running = true;
    g_page_state = PC_SESSION_PAGING;
    tell(g_page_state);
    // Runs before the kit's own exit handler, which was registered earlier.
    pc_atexit(end_running_page);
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
    // The chat tells the consoles it runs, and the state after it.
    g_page_state = PC_SESSION_WAITING;
    door_sysop_key();
}

void door_state_enter(PcSessionState state) {
    tell(state);
}

void door_state_leave() {
    tell(g_page_state);
}
