// Text files shown to the caller with a more-prompt every 22 lines.
#pragma once

void door_show_file(const char* name);
// The same, and the caller may stop it: a space while it runs, S at the prompt.
void door_show_file_stoppable(const char* name);
