/*
 * Delivers a text either to standard error, ending it with a line end if it has none, or to
 * syslog, one entry per non-empty line; an empty text gives a bare line end on the first and
 * nothing on the second.
 */
#include "platform/sysop/sysop_line.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

void sysop_line_write(const char* text, size_t length, bool stderr_free) {
    if (stderr_free) {
        std::string line(text, length);
        if (line.empty() || line.back() != '\n') line += '\n';
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            // A write may take only part, so the loop resumes after it; failures other than EINTR
            // drop the rest.
            ssize_t w = write(2, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            p += w;
            left -= size_t(w);
        }
        return;
    }
    // A text of several lines is several syslog lines.
    std::string all(text, length);
    size_t at = 0;
    openlog("yarrow", LOG_PID, LOG_USER);
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(at, end - at);
        // For "a\nb" at goes 0, 2, 4, and 4 is past the size of 3, which ends the loop.
        at = end + 1;
        if (line.compare(0, 8, "yarrow: ") == 0) line.erase(0, 8);
        // Passing the line through "%s" keeps percent signs in it from being read as conversions.
        if (!line.empty()) syslog(LOG_WARNING, "%s", line.c_str());
    }
    closelog();
}
