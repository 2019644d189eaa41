// The yarrow-mkbbs executable: the BBS files the door reads, for a new BBS.
#include "app/mkbbs.h"

int main(int argc, char** argv) {
    return mkbbs_main(argc, argv, YARROW_VERSION);
}
