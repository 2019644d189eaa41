// yarrow-console's list of the running doors, and its watch for pages.
#pragma once

#include "console/console_link.h"

// The list, refreshed as doors come and go until q (once, when stdout is
// no terminal). The exit status.
int console_run_list(DoorFolders* folders);

// Waits for pages from every node until q: the bell in the alarm's rhythm,
// the node, caller and reason, a line at the page's end; c or F10 answers
// the last page with a chat, Enter attaches to it. The exit status.
int console_run_watch(DoorFolders* folders);
