// Where a line's bytes come from and go to: one or two descriptors (standard
// streams, an inherited socket, a pty, a connection), or a serial device with
// modem lines. A transport takes its descriptors over as it finds them and
// gives them back as they were when it is restored or destroyed, whichever
// comes first.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <memory>

class LineTransport {
public:
    virtual ~LineTransport() = default;
    // Bytes read (0: none now); -1 when the peer is gone.
    virtual ssize_t read(uint8_t* buffer, size_t size) = 0;
    // Bytes written (0: the descriptor would block); -1 when the peer is gone.
    virtual ssize_t write(const uint8_t* data, size_t size) = 0;
    virtual int in_fd() const = 0;
    virtual int out_fd() const = 0;

    // Modem control and status. A plain descriptor has no modem lines: it
    // hangs up when DTR drops, and is a straight connection otherwise.
    virtual bool hangs_up_on_dtr() const { return true; }
    virtual void set_control(bool dtr, bool rts) {
        (void)dtr;
        (void)rts;
    }
    virtual bool cts() { return true; }
    virtual bool dsr() { return true; }
    virtual bool dcd() { return true; }
    virtual bool ri() { return false; }
    // How long a waiting host may go before the modem status is looked at
    // again, when its changes do not show on the descriptor; -1 when they do.
    virtual int64_t status_wait_us() const { return -1; }
    virtual void set_format(uint32_t bps, uint8_t lcr) {
        (void)bps;
        (void)lcr;
    }

    // Ends the connection: sockets shut down, descriptors given back and
    // closed. Implies restore().
    virtual void hang_up() = 0;
    // Gives the descriptors back as they were; closes them if they are the
    // transport's own. Once only; the destructor does it if nobody did.
    virtual void restore() = 0;
};

// in_fd and out_fd may be one descriptor. owned: closed at the end (standard
// streams are pointed at /dev/null instead, so that their numbers are never
// reused). make_raw: a terminal found there is put in raw mode meanwhile.
std::unique_ptr<LineTransport> line_make_fd_transport(int in_fd, int out_fd, bool owned,
                                                      bool make_raw);
// A serial device, opened by the caller and owned by the transport: raw,
// CLOCAL, no HUPCL while in use, and given back without HUPCL, so that
// closing it never drops the BBS's call.
std::unique_ptr<LineTransport> line_make_tty_transport(int fd);
