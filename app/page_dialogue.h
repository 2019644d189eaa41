// The page dialogue, the emergency branch and the alarm.
#pragma once

void page_dialogue();
void page_emergency();
[[noreturn]] void page_alarm();
