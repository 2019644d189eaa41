// The page itself: a row of coloured dots on both screens while the
// speaker alternates 550 Hz and 300 Hz, a second each, for ten cycles or
// until a key arrives. A hang-up ends it within a pause, on any line. The
// sysop's F10 ends it within the second and answers the caller with a chat.
#include <cstdio>

#include "app/page.h"
#include "app/page_dialogue.h"
#include "door/door.h"
#include "door/door_input.h"
#include "door/door_output.h"
#include "door/door_page.h"
#include "platform/pc.h"

namespace {

constexpr int kCycles = 10;
constexpr unsigned kHighHz = 550;
constexpr unsigned kLowHz = 300;

// A key found at the start of a cycle makes it the last one; the key
// stays unread.
void end_on_key(int* cycle) {
    if (door_key_pressed() == 1) *cycle = kCycles;
}

void dot(int colour) {
    door_set_color(colour, 0);
    door_printf(". ");
}

// One second of the alarm; true when the sysop's F10 came meanwhile (or
// waits already), which ends the alarm then and there.
bool second_answered() {
    door_pause(1);
    return door_page_chat_key_waiting() == 1;
}

// Each returns true when the sysop's F10 ended the alarm.
bool audible_alarm() {
    bool answered = door_page_chat_key_waiting() == 1;
    for (int cycle = 0; cycle < kCycles && !answered; ++cycle) {
        end_on_key(&cycle);
        pc_sound(kHighHz);
        dot(cycle);
        answered = second_answered();
        if (!answered) {
            pc_sound(kLowHz);
            dot(cycle + 2);
            answered = second_answered();
        }
        pc_nosound();
    }
    return answered;
}

// The colour is set before the key test, so the first dot of a cycle
// ended by a key keeps that cycle's own colour.
bool silent_alarm() {
    bool answered = door_page_chat_key_waiting() == 1;
    for (int cycle = 0; cycle < kCycles && !answered; ++cycle) {
        door_set_color(cycle, 0);
        end_on_key(&cycle);
        door_printf(". ");
        answered = second_answered();
        if (!answered) {
            dot(cycle + 2);
            answered = second_answered();
        }
    }
    return answered;
}

// The sysop learns as the alarm starts, not after it, that nobody will hear
// it, and which option would make it heard.
void say_when_unheard() {
    char why[400];
    if (!pc_speaker_unheard(why, sizeof why)) return;
    char line[480];
    snprintf(line, sizeof line, "the alarm has started and sounds nowhere: %s", why);
    page_tell_sysop(line, "Silent!", "The alarm sounds nowhere here");
}

}  // namespace

void page_alarm() {
    page_cooldown();  // may end the door instead
    door_set_color(15, 0);
    door_printf("\nPressing Any Key Aborts Page.\n");
    door_printf("\nPaging %s. \b\b", DoorSession.sysop_name);
    door_page_started(PageState.sysop_available == 1 ? DOOR_PAGE_AVAILABLE
                      : PageState.is_good_user       ? DOOR_PAGE_TRUSTED
                                                     : DOOR_PAGE_EMERGENCY,
                      PageState.is_bad_user);
    if (!PageState.is_bad_user) say_when_unheard();
    bool answered = PageState.is_bad_user ? silent_alarm() : audible_alarm();
    if (answered)
        door_page_chat();  // returns when the sysop's ESC ends the chat
    else
        door_page_ended();
    door_printf("\n%s has been paged.\n", DoorSession.sysop_name);
    page_enter_dir(PageState.node_dir_cmd);
    pc_exit(0);
}
