// The messages between the web console and a browser, and how a door's
// console socket turns into them. Pure: no I/O.
//
// From the browser, text frames of one command each:
//   attach N     the door on node N: its screen and the sysop's keys
//   attach H:N   the same on host H (a folder given as --attach=H=DIR)
//   detach       back to the list; the door runs on
//   key HHHH     a BIOS key (scan << 8 | ascii) in hex, for the attached door
//   text TEXT    characters typed (UTF-8), as the keys that type them
//   data TEXT    bytes for the shell on the attached door's console
//   ping         answered with {"t":"pong"}
//   history      answered with {"t":"history","rows":[...]}: the contacts of
//                the last 30 days, newest first (history_json's objects)
// To the browser, text frames of JSON (the field "t" names the kind) and
// binary frames: the attach protocol's screen message (type 3 and its
// payload) or its shell data (type 7 and the bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sysop/attach_proto.h"

constexpr size_t WEB_MAX_COMMAND = 4096;  // a longer frame from a browser ends its connection

enum WebCommandKind {
    WEB_CMD_ATTACH,
    WEB_CMD_DETACH,
    WEB_CMD_KEY,
    WEB_CMD_TEXT,
    WEB_CMD_DATA,
    WEB_CMD_PING,
    WEB_CMD_HISTORY,
};

struct WebCommand {
    WebCommandKind kind = WEB_CMD_PING;
    int node = -1;     // attach
    std::string host;  // attach NAME:N: the host of the folder, "" for any
    uint16_t key = 0;  // key
    std::string data;  // text, data
};

// False when the frame is no command (the browser's connection then ends).
bool web_parse_command(const uint8_t* data, size_t size, WebCommand* c);

// The BIOS keys that type a text (UTF-8): code page 437's characters with
// their keys' scan codes; what the code page lacks, and control
// characters, are left out.
void web_text_keys(const std::string& utf8, std::vector<uint16_t>* keys);

// Alt+D, the key that opens a shell on the sysop's console.
constexpr uint16_t WEB_SHELL_KEY = 0x2000;

// A message for the browser.
struct WebOut {
    bool binary = false;
    std::string data;
};

// What the web console knows of one door from its socket.
struct WebDoorView {
    std::string host;  // the name of its folder's host, "" for none
    AttachHello hello;
    AttachFacts facts;
    bool have_facts = false;
    bool ended = false;
    int exit_code = 0;
    bool in_shell = false;
    AttachScreen screen;
    bool screen_changed = false;  // since the screen was last taken
    // A page runs, and the outcome the facts held when it began: its end is
    // the outcome that comes after.
    bool page_open = false;
    uint8_t outcome_before = 0;
    WebDoorView() { attach_screen_blank(&screen); }
};

// Takes one message from the door into the view; appends what the browsers
// are told (for a watching socket: facts, pages and their ends, sound, the
// door's end; for an attached one: the shell's start, end and data). False
// when the message does not parse.
bool web_bridge_door(WebDoorView* v, const AttachMessage& m, bool attached,
                     std::vector<WebOut>* out);

// The binary frame that brings a browser's screen `from` (null: the blank
// screen) to `to`.
std::string web_screen_frame(const AttachScreen* from, const AttachScreen& to);

// {"t":"door",...}: node, host (when there is one), state, caller, reason,
// start time.
std::string web_door_json(const AttachFacts& f, const std::string& host = "");
// {"t":NAME,"node":N}, "host":HOST when there is one, and, when text is not
// null, "text":TEXT.
std::string web_event_json(const char* name, int node, const char* text,
                           const std::string& host = "");

// A caller's text as JSON string content: code page 437 as Unicode, with
// quotes, backslashes and control characters escaped.
std::string web_json_text(const char* cp437);
