// The yarrow-console executable: the sysop's console for running doors.
#include "console/web_console.h"
#include "platform/console_client.h"

int main(int argc, char** argv) {
    if (web_console_wanted(argc, argv)) return web_console_main(argc, argv, YARROW_VERSION);
    return console_client_main(argc, argv, YARROW_VERSION);
}
