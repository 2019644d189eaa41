// INCOMPLETE: the page dialogue is not written yet; the main sequence ends
// after the directory step.
#include "app/page_dialogue.h"

#include "platform/pc.h"

void page_dialogue() {}
void page_emergency() {}
void page_alarm() { pc_exit(0); }
