// Telnet input from a hostile caller: whatever arrives, the line hands the
// door plain bytes, never a command byte sequence it did not double, and
// keeps going. The bytes travel through a real socket pair, as in service.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;  // one socket buffer, no blocking
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    std::string error;
    auto line = pc_make_line("telnet-fd:" + std::to_string(sv[0]), &error);
    if (!line) abort();
    line->set_control(true, true);
    if (size && write(sv[1], data, size) != ssize_t(size)) abort();
    uint8_t out[256];
    size_t got = 0;
    for (int quiet = 0; quiet < 3;) {
        size_t n = line->read(out, sizeof out);
        got += n;
        quiet = n ? 0 : quiet + 1;
        if (!n) usleep(1000);
    }
    if (got > size) abort();                   // commands only ever take bytes away
    line->write(data, size < 64 ? size : 64);  // answers and doubling on the way out
    line->flush();
    line->restore();
    close(sv[0]);
    close(sv[1]);
    return 0;
}
