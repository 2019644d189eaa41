// yarrow-mkbbs: writes the BBS files that the door reads (SYSDAT1.DAT, the
// MWORK files, each node's SYSDAT2.DAT, NODE.DAT and NWORK\DOORS.TMP) and a
// door.cfg per node, for a BBS that keeps none of its own. Nothing that
// exists is ever written over.
#pragma once

#include <string>

// Asks the sysop at the terminal for a secret, twice, without echo; false
// when there is no terminal to ask at or the two answers differ.
using MkbbsAskSecret = bool (*)(const char* prompt, const char* again, std::string* answer);

// The program: its options and the BBS directory; the exit code (0 written,
// 1 something there already or not written, 2 a wrong option). ask: how the
// emergency password is asked for, or null when it cannot be.
int mkbbs_main(int argc, char** argv, const char* version, MkbbsAskSecret ask);
