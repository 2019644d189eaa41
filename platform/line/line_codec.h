// What a line puts on the wire for the door's bytes and what it makes of the
// bytes that come in: the bytes as they are, or telnet. A codec does no I/O,
// so tests and the fuzzer drive it with bytes alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class LineCodec {
public:
    virtual ~LineCodec() = default;
    // What the line says before anything else (telnet's offer).
    virtual void start(std::string* wire) { (void)wire; }
    // The door's bytes, appended to *wire as they go out.
    virtual void encode(const uint8_t* data, size_t size, std::string* wire) = 0;
    // Bytes from the wire: what reaches the door is appended to *data, what
    // the line answers the peer to *wire.
    virtual void decode(const uint8_t* bytes, size_t size, std::string* data,
                        std::string* wire) = 0;
    // True while a CR goes out as it is (telnet: once binary is agreed).
    virtual bool binary_out() const { return true; }
    // True when encode appends the bytes as they are, always.
    virtual bool passes_through() const { return false; }
};

std::unique_ptr<LineCodec> line_make_identity_codec();
// A server's telnet: we echo and suppress go-ahead, and ask for binary both
// ways. 0xFF is doubled on the way out, and a bare CR is CR NUL until binary
// is agreed; commands are taken out of what comes in, and CR LF or CR NUL
// is the one CR that the door's input expects.
std::unique_ptr<LineCodec> line_make_telnet_codec();
// Opens libtelnet for the telnet codec; false with *error set (the loader's
// message) when it cannot be had.
bool line_telnet_loaded(std::string* error);
