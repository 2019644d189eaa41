// Asking the sysop at the terminal for a secret without showing it.
#pragma once

#include <string>

// The prompt on the controlling terminal, echo off, one line read; asked a
// second time with `again`. False when there is no terminal, input ends, or
// the two answers differ.
bool linux_ask_secret(const char* prompt, const char* again, std::string* answer);
