// yarrow-console attached to one door: its screen drawn by the same
// terminal console the door uses on its own terminal, its speaker as the
// bell, the sysop's keys for it, and a shell on the door's side in raw mode.
#pragma once

#include <cstdint>

#include "console/console_link.h"

// The session on a door that has greeted this console, and what the sysop
// is told at its end; first_key, when not 0, is pressed at once. The exit
// status: 0 at a detach or the door's end, 1 when the link was lost.
int console_attach_greeted(ConsoleLink* link, int node, uint16_t first_key = 0);

// Attaches to the first door of the node that lets this console in: its
// nodeN.sock, then a second door's, in every folder (only the host's, when
// host is not ""); a socket that a dead door left is passed over. The exit
// status.
int console_attach_to(DoorFolders* folders, const std::string& host, int node,
                      uint16_t first_key = 0);
