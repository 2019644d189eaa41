// yarrow-mkbbs: writes the BBS files that the door reads (SYSDAT1.DAT, the
// MWORK files, each node's SYSDAT2.DAT, NODE.DAT and NWORK\DOORS.TMP) and a
// door.cfg per node, for a BBS that keeps none of its own. Nothing that
// exists is ever written over.
#pragma once

// The program: its options and the BBS directory; the exit code (0 written,
// 1 something there already or not written, 2 a wrong option).
int mkbbs_main(int argc, char** argv, const char* version);
