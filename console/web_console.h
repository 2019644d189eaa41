// The --web side of yarrow-console: its options and its start.
#pragma once

// True when the command line asks for the web console (an option --web...).
bool web_console_wanted(int argc, char** argv);
int web_console_main(int argc, char** argv, const char* version);
