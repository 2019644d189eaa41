// yarrow-console --web: the sysop's console in a web browser. An HTTP and
// WebSocket server (libwebsockets, on one poll loop) that is a client of
// the doors' console sockets like the terminal console.
#pragma once

#include <string>
#include <vector>

#include "console/door_folders.h"

struct WebOptions {
    std::vector<DoorFolder> folders;  // the doors' socket folders, each with its host
    std::string address = "127.0.0.1";
    int port = 0;
    std::string token_file;
    std::string cert, key;             // TLS, both or neither
    bool insecure = false;             // plain HTTP on an address other than loopback
    bool shell = false;                // Alt+D from the web
    std::vector<std::string> origins;  // more origins let in (a reverse proxy's)
    int session_days = 30;             // a sign-in's life
    std::string page_history;          // the History view's file; empty: none
};

// True for 127.0.0.0/8, ::1 and localhost.
bool web_is_loopback(const std::string& address);

// An address the console can listen on: an IPv4 or IPv6 address (bound as
// it is, that address only), or localhost (127.0.0.1 and ::1).
bool web_address_usable(const std::string& address);

// yarrow-console --web-new-token: a new token in the file, every session
// signed in with the old one ended (a running console closes their
// browsers within a second). The exit status.
int web_new_token(const std::string& token_file);

// Runs until SIGTERM, SIGINT or SIGHUP; the exit status.
int web_server_run(const WebOptions& o, const char* version);

// The files of the page, built into the program.
struct WebAsset {
    const char* path;
    const char* type;
    const unsigned char* data;
    unsigned size;
};
const WebAsset* web_asset(const std::string& path);  // null when there is none
