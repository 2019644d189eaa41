// The virtual PC's configuration: what the PC is (drives, adapter, DOS, IRQ
// wiring) and what stands behind it on the host (console, speaker, lines).
// The machine's command-line options are read once, here, into these values;
// nothing else compares option strings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sysop/history.h"
#include "platform/sysop/notify.h"

// Where the local screen is drawn.
enum class ConsoleChoice {
    Auto,      // the terminal, unless the caller is on standard input and output
    Terminal,  // the sysop's terminal, or an error
    None,      // nowhere
};

// How the PC speaker sounds.
enum class SpeakerChoice {
    Auto,     // the console's tone generator, else the sound card, else silence
    Console,  // the Linux virtual console's tone generator, or an error
    Alsa,     // the sound card (MachineConfig::speaker_device)
    Bell,     // the terminal bell on the sysop's terminal, at each tone
    None,     // silence
};

// The caller's character set on the line.
enum class CallerCharset {
    Cp437,  // the bytes as they are: what BBS terminals expect
    Utf8,   // CP437 out as UTF-8, UTF-8 in as CP437
    Auto,   // decided at start-up from TERM and a probe of the terminal
};

// What stands behind a COM port.
enum class LineKind {
    Default,        // not given: a remote session's port is standard input and output
    None,           // "none": nothing attached
    Stdio,          // "stdio"
    Fd,             // "fd:N", an inherited descriptor
    TelnetFd,       // "telnet-fd:N", an inherited descriptor speaking telnet
    Tty,            // "tty:DEVICE"
    Pty,            // "pty", a pty for a terminal program to open
    TelnetListen,   // "telnet:[ADDRESS:]PORT", waits for one telnet caller
    Connect,        // "connect:[HOST:]PORT", connects to a BBS that listens
    TelnetConnect,  // "telnet-connect:[HOST:]PORT", the same speaking telnet
};

struct LineSetting {
    LineKind kind = LineKind::Default;
    int fd = -1;          // Fd, TelnetFd
    std::string address;  // Tty: the device; TelnetListen, Connect: [HOST:]PORT
    std::string text;     // the setting as written, for messages
};

struct MachineConfig {
    // ---- the PC
    // Host directory of each drive letter A-Z; empty means "/".
    std::string drive_root[26];
    // Where the BBS leaves the drop file, when that is not the node's
    // directory of the configuration file's line 2 (--drop-dir); empty: there.
    std::string drop_dir;
    // The BBS node the door runs on, from the BBS's command line (--node);
    // 0: the drop file's.
    int node = 0;
    // Drive that is current at start (2 = C:).
    int boot_drive = 2;
    // Display adapter: 0 CGA, 1 monochrome (MDA), 2 VGA.
    int adapter = 2;
    // What the machine answers to the door's multitasker probes. Plain DOS is
    // version 6.22, no DESQview, and 0 from the Windows enhanced-mode check.
    int dos_major = 6, dos_minor = 22;
    bool desqview = false;
    uint8_t windows_check_al = 0;
    // IRQ line each COM port's UART drives (standard: 4, 3, 4, 3).
    int com_irq[4] = {4, 3, 4, 3};

    // ---- the host behind it
    ConsoleChoice console = ConsoleChoice::Auto;
    SpeakerChoice speaker = SpeakerChoice::Auto;
    std::string speaker_device = "default";  // the ALSA device for Alsa
    LineSetting com[4];
    CallerCharset caller_charset = CallerCharset::Cp437;
    // The console socket for the sysop's consoles elsewhere: off, or in
    // attach_dir (empty: the default place).
    bool attach = true;
    std::string attach_dir;
    NotifySettings notify;
    HistorySettings history;  // --page-history, --page-history-keep

    // ---- the door's own settings
    // A caller who paged less than this many minutes ago is not paged
    // again; 0: no limit.
    int page_cooldown_min = 0;
    // A chat with no sysop's console attached and no key from the sysop for
    // this many minutes ends; 0: never.
    int chat_unattended_min = 3;
};

// One machine option of the command line. The table of them (in
// machine_config.cpp) is the one place that names an option, says what it
// takes, describes it for --help and words its error.
struct MachineOption {
    const char* name;   // without the leading "--"
    const char* value;  // what it takes, as --help shows it; null for a flag
    // Help text, its default included; null: described with the row above.
    const char* help;
    // Stores the value; false when it is not one the option takes (then
    // *error is set, or the row's message is used).
    bool (*set)(MachineConfig* config, const std::string& value, std::string* error);
    const char* message;  // the error for a value it does not take
};

// The table, ended by a row with a null name.
const MachineOption* machine_options();

// Reads the machine's options ("--name=value" or "--name value") from the
// front of the command line into *config and removes them, leaving the
// program name and the door's arguments; "--" ends the options. False with
// *error set on an option it does not know or a value it does not take.
bool machine_parse_options(int* argc, char** argv, MachineConfig* config, std::string* error);

// A line setting such as "fd:3" or "tty:/dev/ttyS0". False with *error set
// when it names no kind of line.
bool machine_parse_line(const std::string& text, LineSetting* line, std::string* error);

// The options' part of --help: one entry per option, from the table.
std::string machine_options_help();
