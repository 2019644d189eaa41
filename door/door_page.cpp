#include "door/door_page.h"

#include <cstring>

#include "comm/com.h"
#include "door/door.h"
#include "screen/scr.h"

DoorPageRecord DoorPage;

namespace {

// What the door does apart from chat and the shell.
PcSessionState g_page_state = PC_SESSION_WAITING;

void tell(PcSessionState state) {
    pc_session_state(state, state == PC_SESSION_PAGING ? DoorPage.reason : nullptr);
}

}  // namespace

void door_page_reset() {
    DoorPage = DoorPageRecord{};
    g_page_state = PC_SESSION_WAITING;
}

void door_page_session_known() {
    // A local logon, and a drop file without one, run as node 1.
    pc_session_caller(DoorSession.node > 0 ? DoorSession.node : 1, DoorSession.user_name);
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
}

void door_page_ended() {
    if (scr_key_peek())
        DoorPage.outcome = DOOR_PAGE_ANSWERED;
    else if (DoorSession.baud_rate != 0 && com_rx_waiting())
        DoorPage.outcome = DOOR_PAGE_ABORTED;
    else
        DoorPage.outcome = DOOR_PAGE_UNANSWERED;
    DoorPage.running = false;
    g_page_state = PC_SESSION_WAITING;
    tell(g_page_state);
}

void door_state_enter(PcSessionState state) {
    tell(state);
}

void door_state_leave() {
    tell(g_page_state);
}
