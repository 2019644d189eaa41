// yarrow-console: the sysop's side of the doors' console sockets. Lists
// the running doors, attaches to one (its screen drawn by the same
// terminal console the door uses on its own terminal), or watches all of
// them for pages.
#pragma once

int console_client_main(int argc, char** argv, const char* version);

// SIGHUP, SIGTERM and SIGINT end the console's waits, and the console ends
// by its own way out; true once one of them came.
void console_catch_stop_signals();
bool console_stop_requested();
