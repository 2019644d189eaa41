// The virtual PC: every service the door takes from DOS, the BIOS and the PC
// hardware, as small typed functions. This is the only face of the platform
// that the modules above it use; nothing above platform/ touches Linux.
//
// Every call here is also a point where the machine catches up with the world:
// host input is taken in (keys into the BIOS buffer, line bytes into the
// UARTs), pending hardware interrupts are delivered when the CPU flag allows,
// and the local screen is redrawn when due.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/base/pc_facts.h"

// ---------------------------------------------------------------- CPU, ports

inline uint8_t pc_inp(uint16_t port);
void pc_outp(uint16_t port, uint8_t value);
// REP OUTSB: the bytes to one port in turn, as that many pc_outp calls do
// (a UART's transmit register takes them as one FIFO load).
inline void pc_outsb(uint16_t port, const uint8_t* data, size_t count);
inline void pc_disable();  // CLI
inline void pc_enable();   // STI
bool pc_interrupts_enabled();

// Interrupt vectors (DOS INT 21h functions 35h and 25h). A handler is a plain
// function; the machine saves and restores everything around it, clears the
// CPU flag while it runs and restores the flag when it returns (IRET).
using PcIsr = void (*)();
PcIsr pc_getvect(uint8_t vector);
void pc_setvect(uint8_t vector, PcIsr handler);

// Software interrupts that are about the interrupt itself (multitasker probes,
// the file-sharing check). Only the registers those calls use are modelled.
struct PcRegs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};
void pc_int(uint8_t number, PcRegs* regs);
// The OS/2 2.1 idle request: DX=0, AX=1, STI, HLT followed by 35h CAh.
void pc_os2_idle();

// ---------------------------------------------------------------- time

struct PcTime {
    uint8_t hour, minute, second, hundredths;
};
void pc_gettime(PcTime* t);  // DOS time of day
int64_t pc_time();           // the run time's time(): seconds since 1970, UTC
uint16_t pc_bios_ticks();    // low word of the tick count at 0040:006C
long pc_clock();             // run-time clock: ticks since start
constexpr double PC_CLK_TCK = 18.2;
void pc_delay(unsigned milliseconds);
// Gives the rest of the time slice away: waits briefly for host input.
void pc_idle();
// A waiting loop says when it next has something to do if no input comes:
// `milliseconds` from now, or never (a negative value) until a key or a
// byte arrives. Until then the machine's idle calls and the polls that find
// nothing sleep on the host's inputs instead of waking to look; any input
// or output ends the promise, so a loop gives it again on every pass.
void pc_wait_hint(long milliseconds);

// ---------------------------------------------------------------- video

// Text video memory at segment 0xB800 (colour) or 0xB000 (monochrome);
// 4000 bytes of page 0, character then attribute per cell.
uint8_t* pc_video_memory(uint16_t segment);

int pc_video_mode();                     // INT 10h AH=0Fh: AL
void pc_video_set_mode(int mode);        // INT 10h AH=00h
void pc_video_set_page(int page);        // INT 10h AH=05h
uint8_t pc_video_ega_info(uint8_t bl);   // INT 10h AH=12h: BL on return
void pc_cursor_set(int row0, int col0);  // INT 10h AH=02h, page 0, 0-based
struct PcCursor {
    int row0, col0;      // DH, DL
    uint8_t start, end;  // CH, CL: shape; start bit 5 (20h) hides it
};
PcCursor pc_cursor_get();                          // INT 10h AH=03h
void pc_cursor_shape(uint8_t start, uint8_t end);  // INT 10h AH=01h
uint8_t pc_bios_byte(uint16_t offset);             // BIOS data area 0040:offset

// CGA ports (status 3DAh, mode control 3D8h) are reached with pc_inp/pc_outp.

// ---------------------------------------------------------------- keyboard

// INT 16h AH=01h: true when a key waits; *key gets scan << 8 | ascii.
bool pc_key_peek(uint16_t* key);
// INT 16h AH=00h: waits for a key and removes it.
uint16_t pc_key_read();

// ---------------------------------------------------------------- speaker

// Timer channel 2 and the gate bits of port 61h, as the run time's
// sound()/nosound() program them.
void pc_sound(unsigned hz);
void pc_nosound();
// Whether the speaker's tones would be heard nowhere here (no console tone
// generator, no sound card, no terminal for the bell), and then why and the
// option that would make them heard; false when they sound or the sysop
// chose silence.
bool pc_speaker_unheard(char* why, size_t size);

// ---------------------------------------------------------------- files

// A buffered stream in the run time's manner. Mode letters: r w a, +, b
// (binary) or t (text, the default). Text mode turns CR LF on disk into one
// line feed and ends a read at Ctrl-Z; a line feed written becomes CR LF.
struct PcFile;

enum PcShare : int {
    PC_SH_COMPAT = 0x00,
    PC_SH_DENYRW = 0x10,
    PC_SH_DENYWR = 0x20,
    PC_SH_DENYRD = 0x30,
    PC_SH_DENYNO = 0x40,
};

// Error numbers of the run time, kept by the last failed file call.
enum PcErrno : int {
    PC_EOK = 0,
    PC_ENOENT = 2,
    PC_EMFILE = 4,
    PC_EACCES = 5,
    PC_EINVAL = 19,
    PC_ENOSPC = 28,
    // Another process holds the file or the region (DOS's sharing and lock
    // violations): the one refusal that may end when that process lets go.
    // PC_EACCES is a lack of access that waiting does not change.
    PC_ESHARE = 32,
    // The name is a symbolic link, which the door's own files never follow.
    PC_ELINK = 40,
};
int pc_errno();

PcFile* pc_fopen(const char* name, const char* mode);
PcFile* pc_fsopen(const char* name, const char* mode, int share);
// For a file that must not hold the program up (start-up files): opened for
// reading, a FIFO or a device neither waits to open nor waits in a read; a
// read that would wait is the end of the file.
PcFile* pc_fopen_nowait(const char* name, const char* mode);
// A record file of the door's own in the BBS's tree, opened for reading and
// writing, binary and unbuffered for sharing: never through a symbolic link
// (PC_ELINK), and, when missing, made only as a new file, so that no name
// planted between the look and the making is written through.
PcFile* pc_fopen_own(const char* name);
int pc_fclose(PcFile* f);
int pc_fcloseall();  // every stream opened with pc_fopen/pc_fsopen
// A stream that belongs to a program object (the page door's file streams):
// the run time's close-all leaves it open for the object to close.
PcFile* pc_fopen_kept(const char* name, const char* mode);
int pc_fgetc(PcFile* f);
char* pc_fgets(char* buffer, int size, PcFile* f);
size_t pc_fread(void* buffer, size_t size, size_t count, PcFile* f);
size_t pc_fwrite(const void* buffer, size_t size, size_t count, PcFile* f);
int pc_fputc(int c, PcFile* f);
int pc_fputs(const char* s, PcFile* f);
int pc_vfprintf(PcFile* f, const char* format, va_list args);
int pc_fseek(PcFile* f, long offset, int whence);  // SEEK_SET/CUR/END
long pc_ftell(PcFile* f);
int pc_feof(PcFile* f);
int pc_ferror(PcFile* f);
int pc_fflush(PcFile* f);
long pc_filelength(PcFile* f);
// DOS region lock (INT 21h 5Ch): 0 when granted, -1 when another process holds
// an overlapping region. Locks belong to the stream's open file.
int pc_lock(PcFile* f, long offset, long length);
int pc_unlock(PcFile* f, long offset, long length);

// The longest host path name, terminator included (the host's PATH_MAX).
constexpr int PC_PATH_MAX = 4096;

// The directory the machine's settings name for the BBS's drop file (a host
// path or a DOS name), or "" when they name none.
const char* pc_drop_dir();
// The node the machine's settings give the door (--node), or 0 when they
// give none and the drop file's holds.
int pc_node_setting();
// Existence test of a DOS name (no access rights checked).
bool pc_file_exists(const char* name);
// Whether this process may write the file or directory a DOS name maps to
// (a directory: create files in it); false, with the host path and the
// system's reason, when not. Nothing is opened or changed.
bool pc_file_writable(const char* name, char* host_path, size_t path_size, char* reason,
                      size_t reason_size);
// Why a DOS name cannot be read, as the host tells it: the host path tried
// and the system's reason ("no such file or directory", "permission
// denied", "is a directory", "a FIFO, not a regular file"), with the machine
// option to give when the name's drive is mapped to no directory of its
// own. False when the file opens and is a regular one (or /dev/null).
bool pc_file_problem(const char* name, char* host_path, size_t path_size, char* reason,
                     size_t reason_size);
// DOS findfirst/findnext over one directory: the names (8.3, at most 12
// characters) that match the pattern's last component, with * and ?,
// ignoring case, in the host's spelling and sorted ignoring case. Fills up to `max` names
// and returns how many match in all.
constexpr int PC_NAME_SIZE = 13;
int pc_find_files(const char* pattern, char (*names)[PC_NAME_SIZE], int max);
// Turns a DOS name into the host path the machine uses for it: backslashes
// separate components, a drive letter maps to its host directory, and a
// component missing in its exact spelling is matched ignoring case; ".."
// never climbs above the drive's directory. A name that starts with "/" is a
// host path, matched the same way from the host's root. False when the
// result does not fit.
bool pc_map_path(const char* name, char* host_path, size_t size);

// ---------------------------------------------------------------- directories

int pc_chdir(const char* path);  // 0 or -1
int pc_getdisk();                // 0 = A:
void pc_setdisk(int drive);
// Current directory of a drive (0 = current, 1 = A:), without drive letter
// and leading backslash, as DOS getcurdir gives it; 0 or -1.
int pc_getcurdir(int drive, char* buffer, size_t size);
// DOS mkdir (INT 21h 39h): a new directory, mode 0777 less the umask; 0, or
// -1 with pc_errno (PC_EACCES when the name exists, as on DOS).
int pc_mkdir(const char* path);
// DOS truename (INT 21h 60h) of an existing file or directory: the full host
// path, links resolved. False when it does not exist or does not fit.
bool pc_truename(const char* name, char* host_path, size_t size);

// ---------------------------------------------------------------- programs

// Runs a program and waits, like spawnlp(P_WAIT, name, name, NULL): the name
// is looked up in the current directory, then along PATH. Returns the
// child's result or -1 when it could not be started.
int pc_spawn(const char* program);

// ---------------------------------------------------------------- serial lines

// The host line behind a COM port when the machine's own settings name none:
// a BBS may hand the caller's connection over as an inherited descriptor
// (plain or telnet) instead of standard input and output, which is the
// default. A line named in the machine's settings wins. False, with the
// reason in the buffer, when the descriptor cannot be used.
enum PcComLine : int { PC_COM_STDIO, PC_COM_FD, PC_COM_TELNET_FD };
bool pc_com_line(int port, PcComLine kind, int fd, char* reason, size_t size);
// True when the caller on the port's line reads UTF-8 (--caller-charset):
// the line then sends the door's CP437 as UTF-8, and NUL followed by a code
// as that code's glyph, which is how a control code's picture (01h, a
// smiling face) is shown. False for CP437 and for a port with no line.
bool pc_com_unicode(int port);
// Why standard input and output can carry no caller ("standard input is
// /dev/null"), or null when they can: a BBS that passes the caller's socket
// by number may leave them so.
const char* pc_stdio_without_caller();

// ---------------------------------------------------------------- console

// Standard output and input of the DOS console.
void pc_console_write(const char* text, size_t length);
int pc_console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int pc_console_vprintf(const char* format, va_list args);
// Reads one line from standard input, without its line end, cut to size - 1.
// Returns its length, or -1 at end of input.
int pc_console_getline(char* buffer, int size);

// ---------------------------------------------------------------- the sysop

// Where the sysop will see it: one line (or a few) for the sysop, "yarrow: "
// and the text, about a fault the door goes on past or ends at. It goes to
// standard error when that is free, and else to syslog at LOG_WARNING (ident
// yarrow): standard error is not free when it is the caller's line, nor at
// all while the caller is on the door's standard streams, since a BBS that
// runs a stdio door may relay a pipe on standard error to the caller too.
// A sysop at a terminal of their own that the door took for the caller's
// line still reads it there (platform/linux/sysop_place.h has the rule).
// With a mark (up to 7 characters) and a brief text (up to 34), the status
// bar shows those too, where the program draws one (pc_set_sysop_notice).
void pc_tell_sysop(const char* text, size_t length, const char* mark = nullptr,
                   const char* brief = nullptr);
// The same for a NUL-terminated text.
void pc_tell_sysop(const char* text);
// How the program shows a mark and a brief text on its status bar; null for
// none. Marks the host raises itself (a silent speaker) are shown at the
// program's next idle moment, never from inside a device.
void pc_set_sysop_notice(void (*show)(const char* mark, const char* brief));

// ---------------------------------------------------------------- session

// What the sysop's consoles are told (see platform/base/pc_facts.h).
void pc_session_caller(int node, const char* caller);
// The reason is the caller's page reason while a page runs, else null.
void pc_session_state(PcSessionState state, const char* reason);

// ---------------------------------------------------------------- pages

// Once when a page's alarm starts and once with its outcome; returns at once.
void pc_page_event(const PcPageEvent& event);
// Minutes a caller must let pass between two pages (--page-cooldown); 0: no
// limit.
int pc_page_cooldown_minutes();
// Minutes a chat may go on with no sysop's console attached and no key from
// the sysop (--chat-unattended); 0: without end.
int pc_chat_unattended_minutes();
// How many of the sysop's consoles elsewhere are attached to the door's
// screen and keys now (watchers and listings not counted).
int pc_sysop_consoles();

// ---------------------------------------------------------------- program end

// Makes a file readable and writable by its owner alone (mode 0600); 0 or
// -1 with pc_errno.
int pc_make_private(const char* name);

// Runs fn(arg) in a process of its own, a copy of this one, whose console
// output (pc_console_write and pc_console_error) is kept in text: a step
// that may end the program (a start-up error) ends only that copy, and this
// one reads what it said. Returns the copy's exit code (0 when fn returned),
// or -1 when it could not be run.
int pc_run_apart(void (*fn)(void* arg), void* arg, char* text, size_t size);

int pc_atexit(void (*handler)());
// Runs the exit handlers in reverse order of registration, then ends the
// program with the code. Never returns.
[[noreturn]] void pc_exit(int code);

// ---------------------------------------------------------------- port calls inline

// While a driver sends steadily on one UART, the machine keeps here its
// answers to the driver's status reads between FIFO loads (and to its look
// at the modem control lines before a block), and a place for the loads:
// its send lane. The port calls that the lane answers are taken inline,
// without a call into the machine: each still counts as a call towards
// the machine's next look at the host, and any other call goes to the
// machine, which closes the lane first.
struct PcPortLane {
    int quiet_calls = 0;       // calls that may pass before the machine's next service
    int lsr = -1, msr = -1;    // the open lane's status ports; -1 while it is closed
    int thr = -1;              // its transmit register
    int mcr = -1;              // its modem control register
    uint8_t modem_status = 0;  // what the modem status reads give
    uint8_t modem_control = 0;
    int polls_left = 0;       // modem status reads it answers before the next load
    uint8_t* next = nullptr;  // where the next load goes
    uint8_t* end = nullptr;
    bool* interrupts = nullptr;  // the CPU's interrupt flag, while the lane is open
};
extern PcPortLane pc_port_lane;
// The modem status reads the lane answers after a load: one fewer than the
// empty polls after which the machine waits.
constexpr int PC_LANE_POLLS_PER_LOAD = 63;
uint8_t pc_inp_machine(uint16_t port);
void pc_outsb_machine(uint16_t port, const uint8_t* data, size_t count);
void pc_disable_machine();
void pc_enable_machine();

// No interrupt is asking while the lane is open (it opens only then, and
// nothing that could raise one happens without closing it): CLI and STI
// around a load only set the flag.
inline void pc_disable() {
    if (pc_port_lane.interrupts) {
        *pc_port_lane.interrupts = false;
        return;
    }
    pc_disable_machine();
}

inline void pc_enable() {
    PcPortLane& lane = pc_port_lane;
    if (lane.interrupts && lane.quiet_calls > 0) {
        --lane.quiet_calls;
        *lane.interrupts = true;
        return;
    }
    pc_enable_machine();
}

inline uint8_t pc_inp(uint16_t port) {
    PcPortLane& lane = pc_port_lane;
    if (lane.quiet_calls > 0) {
        if (port == lane.lsr) {
            --lane.quiet_calls;
            return 0x60;  // THRE and TEMT: the FIFO took the last load whole
        }
        if (port == lane.msr && lane.polls_left > 0) {
            --lane.quiet_calls;
            --lane.polls_left;
            return lane.modem_status;
        }
        if (port == lane.mcr) {
            --lane.quiet_calls;
            return lane.modem_control;
        }
    }
    return pc_inp_machine(port);
}

inline void pc_outsb(uint16_t port, const uint8_t* data, size_t count) {
    PcPortLane& lane = pc_port_lane;
    // A whole load, between two calls' worth of quiet (the call and the look
    // after it).
    if (lane.quiet_calls > 1 && port == lane.thr && count == 16 && lane.end - lane.next >= 16) {
        lane.quiet_calls -= 2;
        std::memcpy(lane.next, data, 16);
        lane.next += 16;
        lane.polls_left = PC_LANE_POLLS_PER_LOAD;
        return;
    }
    pc_outsb_machine(port, data, count);
}
