// The yarrow-console executable: the sysop's console for running doors.
#include "console/console_client.h"

int main(int argc, char** argv) {
    return console_client_main(argc, argv, YARROW_VERSION);
}
