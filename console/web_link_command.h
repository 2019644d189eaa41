// yarrow-console --web-link: a one-time sign-in link for the running web
// console, printed with its QR code (or written as a PNG image).
#pragma once

#include <string>

#include "console/web_server.h"

// The page's address as a browser opens it: the first --web-origin (a
// reverse proxy's public address), else this server's scheme, host and port.
std::string web_page_url(const WebOptions& o, int port);

// Prints the link and its QR code, or writes the code to png_path when it
// is not empty; the exit status.
int web_link_command(const WebOptions& o, const std::string& png_path);
