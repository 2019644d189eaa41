// The yarrow executable: the machine's own options first, then the door.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/page.h"
#include "app/page_check.h"
#include "platform/line/lines.h"
#include "platform/linux/linux_check.h"
#include "platform/linux/linux_host.h"
#include "platform/machine/power.h"
#include "platform/pc.h"

namespace {

// The synopsis is kept apart from the long help because main also prints it, to stderr, when no
// argument was given.
constexpr char kUsage[] =
    "Usage: yarrow [MACHINE OPTION]... CONFIG-FILE [LOCAL | IRQ]\n"
    "       yarrow --check [MACHINE OPTION]... CONFIG-FILE [LOCAL]\n";

void print_help() {
    // Written with fputs, not printf, so a percent sign in these texts or in the machine options'
    // part would be printed as it stands.
    fputs(kUsage, stdout);
    fputs(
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
        "  --version, -v\n"
        "      Show the version and exit.\n"
        "  --check\n"
        "      Read what the door would read with these options and arguments, and\n"
        "      print one line per thing: ok, or what is wrong and the fix. Changes\n"
        "      nothing. Run it as the BBS's user, in the directory the BBS starts the\n"
        "      door in. Exit status 0 when all is ok, 1 otherwise.\n"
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
    // Only the form is judged, not the range: "-7" passes, while "7x" fails because the character
    // after the digits has to be the terminator. Blanks or a sign alone leave no digits and fail
    // too.
    s += strspn(s, " \t");
    if (*s == '+' || *s == '-') ++s;
    size_t digits = strspn(s, "0123456789");
    return digits > 0 && s[digits] == '\0';
}

// Mistakes in the door's arguments that still leave it something to run:
// one line each for the sysop, and the arguments are read as always.
void warn_about_arguments(PcHost* host, int argc, char** argv) {
    // The mistakes are gathered first and told in one call; with none, the sysop is told nothing.
    std::string line;
    // Starts at 2, since argv[1] is CONFIG-FILE itself.
    for (int i = 2; i < argc; ++i) {
        if (strncmp(argv[i], "--", 2) == 0)
            line += std::string("yarrow: ") + argv[i] +
                    " after CONFIG-FILE is not read as a machine option; machine options go "
                    "before CONFIG-FILE\n";
    }
    // An argument with two dashes was told by the loop above, so it is left out here and not told
    // twice.
    if (argc >= 3 && strncmp(argv[2], "--", 2) != 0 && strcasecmp(argv[2], "LOCAL") != 0 &&
        !is_number(argv[2]))
        line += std::string("yarrow: ") + argv[2] +
                " is neither LOCAL nor an interrupt line 0-15: the drop file is read, with the "
                "port's standard interrupt line\n";
    if (!line.empty()) host->tell_sysop(line.data(), line.size());
}

// --check: every line, then the count; 0 when all is ok.
int check(int argc, char** argv, MachineConfig& config) {
    // Copied before the lines are blanked: the blanking changes the machine's own configuration,
    // while linux_check_machine has to judge the settings that were asked for.
    MachineConfig wanted = config;
    // The quiet machine reads files only: no line is opened or waited on.
    for (LineSetting& line : config.com) line = LineSetting{};
    std::string error;
    // Has to come after the blanking. A failure gives 2, which keeps it apart from 1, the status
    // for a check that ran and found something wrong.
    if (!pc_power_on_quiet(&error)) {
        fprintf(stderr, "yarrow: %s\n", error.c_str());
        return 2;
    }
    // The door's findings and the host's go into one list, so that one count and one exit status
    // cover both.
    std::vector<PageCheckLine> lines = page_check(argc, argv);
    for (const HostCheckLine& l : linux_check_machine(wanted))
        lines.push_back(PageCheckLine{l.ok, l.text});
    int wrong = 0;
    for (const PageCheckLine& l : lines) {
        // "ok" is padded to five columns, the width of WRONG, so the texts line up.
        printf("%-5s %s\n", l.ok ? "ok" : "WRONG", l.text.c_str());
        if (!l.ok) ++wrong;
    }
    if (wrong)
        printf("yarrow --check: %d wrong, %d ok\n", wrong, int(lines.size()) - wrong);
    else
        printf("yarrow --check: all %d ok\n", int(lines.size()));
    return wrong ? 1 : 0;
}

// Takes --check out of the arguments; true when it was there.
bool take_check_option(int* argc, char** argv) {
    bool found = false;
    // The index moves on only past an argument that stays. After a removal the next one has slid
    // into slot i and must be looked at too, so a repeated --check goes as well.
    for (int i = 1; i < *argc && strcmp(argv[i], "--") != 0;) {
        if (strcmp(argv[i], "--check") != 0) {
            ++i;
            continue;
        }
        found = true;
        // The last step moves the null pointer at argv[argc] down, so the shortened list still
        // ends in null.
        for (int j = i; j < *argc; ++j) argv[j] = argv[j + 1];
        --*argc;
    }
    return found;
}

}  // namespace

// Each stage relies on the one before: --check is taken out, the machine options are parsed, and
// only then are the door's arguments looked at by position. A check run branches off before any
// host is made.
int main(int argc, char** argv) {
    pc_lines_note_inherited();
    if (argc < 2) {
        fprintf(stderr, "%sTry yarrow --help, or yarrow --check CONFIG-FILE to check a setup.\n",
                kUsage);
        return 2;
    }
    // Searched before the options are parsed, so help and version are given even beside a wrong
    // machine option. A "--" ends the search.
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            print_help();
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0 || strcmp(argv[i], "-v") == 0) {
            printf("yarrow %s\n", YARROW_VERSION);
            return 0;
        }
    }
    bool checking = take_check_option(&argc, argv);
    // A reference, not a copy: the parsed options and the interrupt line set below land in the
    // machine's configuration itself.
    MachineConfig& config = pc_config();
    std::string error;
    if (!machine_parse_options(&argc, argv, &config, &error)) {
        fprintf(stderr, "yarrow: %s\n", error.c_str());
        return 2;
    }
    if (checking) return check(argc, argv, config);
    // This status stands unless linux_make_host writes another through the pointer.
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
        // LOCAL converts to 0, which is below the range, so a local logon leaves the wiring alone;
        // "5" sets each entry of com_irq to 5. This is done before pc_power_on, so the machine
        // starts with it.
        long irq = strtol(argv[2], nullptr, 10);
        if (irq >= 1 && irq <= 15)
            for (int& line : config.com_irq) line = int(irq);
    }
    // Only a bare pointer is passed on; main keeps the ownership, so host must stay alive while
    // the door runs.
    pc_power_on(host.get());
    page_main(argc, argv);
    // Reached only when page_main returns; a page that ran its course leaves through the pc_exit
    // in page_alarm.
    pc_exit(0);
}
