// The attach protocol between a running door and the sysop's consoles
// (yarrow-console) on the door's Unix-domain socket. Pure encoding and
// decoding, no I/O.
//
// Every message is a 16-bit little-endian body length, then the body: a type
// byte and its payload. Both sides say hello first with their version; a
// message of a type a side does not know is skipped, so later versions can
// add messages. A length of 0 or above ATTACH_MAX_BODY, or a known message
// whose payload does not parse, ends the connection.
//
// The screen travels as cell changes: a full screen on attach (changes from
// a blank grey-on-black screen), then only what changed since the last
// screen the console was sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/pc_facts.h"

constexpr uint8_t ATTACH_VERSION = 1;
constexpr size_t ATTACH_MAX_BODY = 16384;
constexpr int ATTACH_CELLS = PC_ROWS * PC_COLS;
constexpr int ATTACH_TEXT = 81;  // caller's name, reason: 80 bytes and a NUL

enum AttachType : uint8_t {
    ATTACH_HELLO = 1,   // both: version; door: node; console: role, its size
    ATTACH_FACTS = 2,   // door: node, state, start time, caller, reason, page outcome
    ATTACH_SCREEN = 3,  // door: cursor and cell changes
    ATTACH_SOUND = 4,   // door: speaker frequency in Hz, 0 for off
    ATTACH_KEY = 5,     // console: a BIOS key, scan << 8 | ascii
    ATTACH_SHELL = 6,   // door: 1 a shell starts on this console, 0 it ended
    ATTACH_DATA = 7,    // both: bytes to and from that shell's terminal
    ATTACH_BYE = 8,     // door: it ends, with its exit code
    ATTACH_RESIZE = 9,  // console: its terminal's new size
};

// What a console wants: the screen, keys and sound, or only the facts and
// sound (a watcher or a listing).
enum AttachRole : uint8_t { ATTACH_ROLE_ATTACH = 1, ATTACH_ROLE_WATCH = 2 };
// What kind of console it is: a terminal's (yarrow-console) or the web's.
enum AttachClient : uint8_t { ATTACH_CLIENT_TERMINAL = 0, ATTACH_CLIENT_WEB = 1 };

struct AttachHello {
    uint8_t version = ATTACH_VERSION;
    uint16_t node = 0;                        // from the door
    uint8_t role = ATTACH_ROLE_ATTACH;        // from a console
    uint16_t rows = 25, cols = 80;            // from a console
    uint8_t client = ATTACH_CLIENT_TERMINAL;  // from a console; added later
};

struct AttachFacts {
    uint16_t node = 0;
    uint8_t state = 0;    // PcSessionState
    int64_t started = 0;  // Unix time the session began
    char caller[ATTACH_TEXT] = {};
    char reason[ATTACH_TEXT] = {};  // while a page runs
    // How the session's last page ended (PcPageOutcome), PC_PAGE_STARTED (0)
    // while none has; a door that does not send it has sent none.
    uint8_t outcome = 0;
};

// A screen as the protocol carries it.
struct AttachScreen {
    uint8_t cells[ATTACH_CELLS * 2];  // character, attribute
    uint8_t cursor_row0 = 0, cursor_col0 = 0;
    bool cursor_visible = true;
};
// Blank grey on black, cursor top left: what changes of a full screen start from.
void attach_screen_blank(AttachScreen* s);

// ---- encoders: each appends one whole message to *out

void attach_put_hello(std::string* out, const AttachHello& h);
void attach_put_facts(std::string* out, const AttachFacts& f);
// The changes that turn `from` into `to`; a null `from` is a full screen.
void attach_put_screen(std::string* out, const AttachScreen* from, const AttachScreen& to);
void attach_put_sound(std::string* out, unsigned hz);
void attach_put_key(std::string* out, uint16_t key);
void attach_put_shell(std::string* out, bool started);
void attach_put_data(std::string* out, const uint8_t* data, size_t size);
void attach_put_bye(std::string* out, int exit_code);
void attach_put_resize(std::string* out, uint16_t rows, uint16_t cols);

// ---- decoding

struct AttachMessage {
    uint8_t type = 0;
    const uint8_t* data = nullptr;  // the payload, after the type byte
    size_t size = 0;
};

// Cuts messages out of a byte stream that arrives in any pieces.
struct AttachReader {
    std::string buffer;
    size_t used = 0;  // bytes of buffer already handed out
};
void attach_reader_feed(AttachReader* r, const uint8_t* data, size_t size);
// 1: *m is the next message (valid until the next call); 0: more bytes are
// needed; -1: the stream is malformed (bad length).
int attach_reader_next(AttachReader* r, AttachMessage* m);

// Each is false when the payload does not parse.
bool attach_get_hello(const AttachMessage& m, AttachHello* h);
bool attach_get_facts(const AttachMessage& m, AttachFacts* f);
// Applies the changes to *s; false (and *s partly changed) when malformed.
bool attach_get_screen(const AttachMessage& m, AttachScreen* s);
bool attach_get_u16(const AttachMessage& m, uint16_t* value);  // SOUND, KEY
bool attach_get_u8(const AttachMessage& m, uint8_t* value);    // SHELL, BYE
bool attach_get_resize(const AttachMessage& m, uint16_t* rows, uint16_t* cols);

// The state's name as consoles show it: waiting, paging, emergency, chat, shell.
const char* attach_state_name(uint8_t state);
// A page's outcome as notifications and consoles name it: chat, answered,
// aborted, unanswered; "" for none.
const char* attach_outcome_name(uint8_t outcome);
