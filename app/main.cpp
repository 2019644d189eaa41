// The yarrow executable: the machine's own options first, then the door.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/page.h"
#include "platform/line/lines.h"
#include "platform/linux/linux_host.h"
#include "platform/machine/power.h"
#include "platform/pc.h"

namespace {

void print_help() {
    fputs(
        "Usage: yarrow [MACHINE OPTION]... CONFIG-FILE [LOCAL | IRQ]\n"
        "A BBS door that pages the system operator.\n"
        "\n"
        "Door arguments:\n"
        "  CONFIG-FILE  the door configuration file (door.cfg(5))\n"
        "  LOCAL        a local logon, in any letter case: the door asks for a name\n"
        "               instead of reading the BBS's drop file\n"
        "  IRQ          0-15: the serial port's interrupt line when it is not the\n"
        "               standard one\n"
        "\n"
        "The sysop's keys: Home (help), F6/F7 (take/give five minutes), F9 (end the\n"
        "door), F10 (chat), Alt+D (a shell). F10 while the alarm runs, here or from\n"
        "yarrow-console, answers the page: the alarm stops and the chat opens; ESC\n"
        "ends it and the page. A page ends as chat, answered (another sysop key),\n"
        "aborted (the caller's key or hang-up) or unanswered (the alarm ran out).\n"
        "The door pages at once when NODE.DAT says the sysop is available:\n"
        "yarrow-console --presence and yarrow-console --watch --present set it.\n"
        "\n"
        "Machine options (the virtual PC's settings, before the door's arguments;\n"
        "--NAME=VALUE or --NAME VALUE):\n",
        stdout);
    fputs(machine_options_help().c_str(), stdout);
    fputs(
        "  --help, -h\n"
        "      Show this help and exit.\n"
        "  --version\n"
        "      Show the version and exit.\n"
        "\n"
        "Exit status:\n"
        "  0  the door ended after start-up (a page done or refused, the caller hung\n"
        "     up, a time or inactivity limit, the sysop's quit key, SIGHUP, SIGTERM)\n"
        "  1  a start-up error (a BBS to connect to not reached included), a BBS\n"
        "     data-file failure or no memory for a window\n"
        "  2  a wrong machine option, or the host could not be set up\n"
        "\n"
        "See yarrow(1), door.cfg(5) and yarrow-lists(5).\n",
        stdout);
}

// atol's reading of the whole argument: blanks, a sign, digits, nothing else.
bool is_number(const char* s) {
    s += strspn(s, " \t");
    if (*s == '+' || *s == '-') ++s;
    size_t digits = strspn(s, "0123456789");
    return digits > 0 && s[digits] == '\0';
}

// Mistakes in the door's arguments that still leave it something to run:
// one line each for the sysop, and the arguments are read as always.
void warn_about_arguments(PcHost* host, int argc, char** argv) {
    std::string line;
    for (int i = 2; i < argc; ++i) {
        if (strncmp(argv[i], "--", 2) == 0)
            line += std::string("yarrow: ") + argv[i] +
                    " after CONFIG-FILE is not read as a machine option; machine options go "
                    "before CONFIG-FILE\n";
    }
    if (argc >= 3 && strncmp(argv[2], "--", 2) != 0 && strcasecmp(argv[2], "LOCAL") != 0 &&
        !is_number(argv[2]))
        line += std::string("yarrow: ") + argv[2] +
                " is neither LOCAL nor an interrupt line 0-15: the drop file is read, with the "
                "port's standard interrupt line\n";
    if (!line.empty()) host->tell_sysop(line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
    pc_lines_note_inherited();
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            print_help();
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("yarrow %s\n", YARROW_VERSION);
            return 0;
        }
    }
    MachineConfig& config = pc_config();
    std::string error;
    if (!machine_parse_options(&argc, argv, &config, &error)) {
        fprintf(stderr, "yarrow: %s\n", error.c_str());
        return 2;
    }
    int code = 2;
    bool local_logon = argc >= 3 && strcasecmp(argv[2], "LOCAL") == 0;
    std::unique_ptr<PcHost> host = linux_make_host(config, &error, &code, !local_logon);
    if (!host) {
        fprintf(stderr, "yarrow: %s\n", error.c_str());
        return code;
    }
    warn_about_arguments(host.get(), argc, argv);
    // A nonstandard IRQ on the door's command line says where the serial
    // card is jumpered: the machine's UARTs are wired to that line.
    if (argc >= 3) {
        long irq = strtol(argv[2], nullptr, 10);
        if (irq >= 1 && irq <= 15)
            for (int& line : config.com_irq) line = int(irq);
    }
    pc_power_on(host.get());
    page_main(argc, argv);
    pc_exit(0);
}
