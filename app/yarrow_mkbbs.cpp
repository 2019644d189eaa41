// The yarrow-mkbbs executable: the BBS files the door reads, for a new BBS.
#include <cstdio>
#include <string>

#include "app/mkbbs.h"
#include "platform/linux/linux_ask.h"
#include "platform/machine/power.h"

int main(int argc, char** argv) {
    // The files are written through the virtual PC's DOS files.
    std::string error;
    if (!pc_power_on_quiet(&error)) {
        fprintf(stderr, "yarrow-mkbbs: %s\n", error.c_str());
        return 2;
    }
    return mkbbs_main(argc, argv, YARROW_VERSION, linux_ask_secret);
}
