// The host lines behind the COM ports: standard input and output, an
// inherited descriptor, a serial device, a pty the door opens, and telnet.
//
// Every line gathers its output and writes it in runs (when enough has
// gathered, when the machine is about to wait, or shortly after the last
// byte), never a system call per byte. Carrier is up while the peer is
// connected and drops for good at end of file, a closed socket or a read or
// write error; dropping DTR hangs up a socket or pty line by closing it.
#include "platform/lines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t kWriteRun = 8192;        // gathered output goes out at this size
constexpr size_t kMaxQueued = 64 * 1024;  // beyond this the UART waits for the line
constexpr int64_t kRetryReadUs = 1000;    // unprompted read attempts at most this often
constexpr int64_t kModemPollUs = 10000;   // modem status lines read at most this often
constexpr int kFinalFlushMs = 2000;       // what program end waits for the peer

int64_t mono_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// For the rate limits, asked for on every service of the machine: the
// coarse clock costs next to nothing, and a few milliseconds of resolution
// are enough, since the host's wait reports input at once by itself.
int64_t coarse_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool is_socket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void raw_mode(termios* t) {
    t->c_iflag &= tcflag_t(
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY));
    t->c_oflag &= tcflag_t(~OPOST);
    t->c_lflag &= tcflag_t(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
    t->c_cflag &= tcflag_t(~(CSIZE | PARENB));
    t->c_cflag |= CS8 | CREAD;
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

// A descriptor's terminal mode and file status flags, as found, so that
// they can be given back at every end.
struct SavedFd {
    int fd = -1;
    int flags = -1;
    bool tty = false;
    termios mode{};

    void take(int f, bool make_raw) {
        fd = f;
        flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        if (make_raw && isatty(fd) && tcgetattr(fd, &mode) == 0) {
            tty = true;
            termios t = mode;
            raw_mode(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    void give_back() {
        if (fd < 0) return;
        if (tty) tcsetattr(fd, TCSANOW, &mode);
        if (flags >= 0) fcntl(fd, F_SETFL, flags);
        fd = -1;
    }
};

bool same_file(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A byte stream on one or two descriptors.
class FdLine : public PcLine {
public:
    FdLine(int in_fd, int out_fd, bool owned, bool make_raw)
        : in_fd_(in_fd), out_fd_(out_fd), owned_(owned) {
        saved_in_.take(in_fd, make_raw);
        // One terminal behind both descriptors gets its mode set once.
        if (out_fd != in_fd) saved_out_.take(out_fd, make_raw && !same_file(in_fd, out_fd));
        if (is_socket(out_fd)) {
            int one = 1;
            setsockopt(out_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }
    ~FdLine() override { FdLine::restore(); }

    size_t read(uint8_t* buffer, size_t size) override {
        if (in_pos_ >= in_.size() && connected_) fill();
        size_t n = in_.size() - in_pos_;
        if (n > size) n = size;
        memcpy(buffer, in_.data() + in_pos_, n);
        in_pos_ += n;
        if (in_pos_ == in_.size()) {
            in_.clear();
            in_pos_ = 0;
        }
        return n;
    }

    void write(const uint8_t* data, size_t size) override {
        if (!connected_) return;
        encode(data, size);
        if (queued() >= kWriteRun) flush();
    }

    bool can_write() override {
        if (!connected_ || queued() < kMaxQueued) return true;
        flush();
        return queued() < kMaxQueued;
    }

    void flush() override {
        while (connected_ && queued() > 0) {
            ssize_t w = ::write(out_fd_, out_.data() + out_pos_, queued());
            if (w > 0) {
                out_pos_ += size_t(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                blocked_ = true;
                return;
            }
            lost();
        }
        out_.clear();
        out_pos_ = 0;
        blocked_ = false;
    }

    void set_control(bool dtr, bool rts) override {
        (void)rts;
        if (dtr_ && !dtr && connected_) hang_up();
        dtr_ = dtr;
    }
    bool cts() override { return true; }
    bool dcd() override {
        // End of file shows at the next read; look even when the door is
        // not reading, so that a hang-up is seen while it only sends.
        if (connected_ && in_pos_ >= in_.size()) fill();
        return connected_;
    }
    int poll_fd() override { return connected_ ? in_fd_ : -1; }
    int output_fd() override { return connected_ && blocked_ ? out_fd_ : -1; }
    void input_ready() override { hint_ = true; }

    void restore() override {
        if (restored_) return;
        restored_ = true;
        final_flush();
        // In reverse: both may be one open file, whose flags were found once.
        saved_out_.give_back();
        saved_in_.give_back();
        if (owned_) close_fds();
    }

protected:
    size_t queued() const { return out_.size() - out_pos_; }

    // What the line puts on the wire for the door's bytes, and what it makes
    // of the bytes that come in; plain lines pass them unchanged.
    virtual void encode(const uint8_t* data, size_t size) {
        out_.append(reinterpret_cast<const char*>(data), size);
    }
    virtual void decode(const uint8_t* data, size_t size) {
        in_.append(reinterpret_cast<const char*>(data), size);
    }
    void put_raw(const char* data, size_t size) { out_.append(data, size); }
    void put_input(char c) { in_ += c; }

    // A read error other than "nothing now" on this line means the peer is
    // gone (a pty master reads EIO once its terminal has closed).
    void fill() {
        int64_t now = coarse_us();
        if (!hint_ && now - last_try_us_ < kRetryReadUs) return;
        last_try_us_ = now;
        uint8_t buffer[4096];
        ssize_t r = ::read(in_fd_, buffer, sizeof buffer);
        if (r > 0) {
            decode(buffer, size_t(r));
            hint_ = true;  // there may be more
        } else if (r == 0) {
            lost();
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            hint_ = false;
        } else {
            lost();
        }
    }

    void lost() {
        connected_ = false;
        out_.clear();
        out_pos_ = 0;
        blocked_ = false;
    }

    virtual void hang_up() {
        flush();
        if (is_socket(in_fd_)) shutdown(in_fd_, SHUT_RDWR);
        if (out_fd_ != in_fd_ && is_socket(out_fd_)) shutdown(out_fd_, SHUT_RDWR);
        lost();
        // In reverse: both may be one open file, whose flags were found once.
        saved_out_.give_back();
        saved_in_.give_back();
        close_fds();
        restored_ = true;
    }

    void close_fds() {
        // Standard streams are pointed at /dev/null rather than closed, so
        // that their numbers are never reused for something else.
        auto drop = [](int fd) {
            if (fd < 0) return;
            if (fd <= 2) {
                int null = open("/dev/null", O_RDWR);
                if (null >= 0) {
                    dup2(null, fd);
                    if (null != fd) close(null);
                }
            } else {
                close(fd);
            }
        };
        drop(in_fd_);
        if (out_fd_ != in_fd_) drop(out_fd_);
        in_fd_ = out_fd_ = -1;
    }

    void final_flush() {
        int64_t deadline = mono_us() + kFinalFlushMs * 1000;
        for (;;) {
            flush();
            if (!connected_ || queued() == 0) return;
            int64_t left = deadline - mono_us();
            if (left <= 0) return;
            pollfd p{out_fd_, POLLOUT, 0};
            poll(&p, 1, int(left / 1000) + 1);
        }
    }

    int in_fd_, out_fd_;
    bool owned_;
    bool connected_ = true;
    bool dtr_ = false;
    bool hint_ = true;
    bool blocked_ = false;
    bool restored_ = false;
    int64_t last_try_us_ = 0;
    std::string in_, out_;
    size_t in_pos_ = 0, out_pos_ = 0;
    SavedFd saved_in_, saved_out_;
};

// A serial device: carrier and CTS from the modem status lines, DTR and RTS
// set on the device, speed and format from the UART's divisor and line
// control. The modem hangs up on its own when DTR drops.
class TtyLine : public FdLine {
public:
    explicit TtyLine(int fd) : FdLine(fd, fd, true, false) {
        if (tcgetattr(fd, &original_) == 0) {
            have_mode_ = true;
            termios t = original_;
            raw_mode(&t);
            // Modem lines are the door's business: reads do not wait for
            // carrier, closing does not drop DTR, no flow control by the
            // driver.
            t.c_cflag |= CLOCAL;
            t.c_cflag &= tcflag_t(~(HUPCL | CRTSCTS));
            tcsetattr(fd, TCSANOW, &t);
        }
    }

    void set_control(bool dtr, bool rts) override {
        int bits = TIOCM_DTR;
        ioctl(in_fd_, dtr ? TIOCMBIS : TIOCMBIC, &bits);
        bits = TIOCM_RTS;
        ioctl(in_fd_, rts ? TIOCMBIS : TIOCMBIC, &bits);
        dtr_ = dtr;
    }
    bool cts() override { return modem(TIOCM_CTS); }
    bool dsr() override { return modem(TIOCM_DSR); }
    bool dcd() override { return connected_ && modem(TIOCM_CAR); }
    bool ri() override { return modem(TIOCM_RNG); }
    // The carrier of a device opened with CLOCAL drops without a hang-up on
    // the descriptor: a waiting door looks at it once a second.
    int64_t status_wait_us() override { return 1000000; }

    void set_format(uint32_t bps, uint8_t lcr) override {
        if (!have_mode_) return;
        termios t;
        if (tcgetattr(in_fd_, &t) != 0) return;
        static const struct {
            uint32_t bps;
            speed_t code;
        } speeds[] = {{50, B50},        {75, B75},       {110, B110},     {134, B134},
                      {150, B150},      {200, B200},     {300, B300},     {600, B600},
                      {1200, B1200},    {1800, B1800},   {2400, B2400},   {4800, B4800},
                      {9600, B9600},    {19200, B19200}, {38400, B38400}, {57600, B57600},
                      {115200, B115200}};
        speed_t code = B50;
        for (const auto& s : speeds)
            if (s.bps <= bps) code = s.code;  // the nearest speed not above
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
        static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
        t.c_cflag &= tcflag_t(~(CSIZE | CSTOPB | PARENB | PARODD));
        t.c_cflag |= sizes[lcr & 3];
        if (lcr & 0x04) t.c_cflag |= CSTOPB;
        if (lcr & 0x08) {
            t.c_cflag |= PARENB;
            if (!(lcr & 0x10)) t.c_cflag |= PARODD;
        }
        tcsetattr(in_fd_, TCSANOW, &t);
    }

    void restore() override {
        if (restored_) return;
        final_flush();
        if (have_mode_) {
            // Given back as found, except that closing must not drop DTR:
            // the BBS keeps the call.
            termios t = original_;
            t.c_cflag &= tcflag_t(~HUPCL);
            tcsetattr(in_fd_, TCSANOW, &t);
        }
        FdLine::restore();
    }

private:
    bool modem(int bit) {
        int64_t now = coarse_us();
        if (now - status_at_us_ >= kModemPollUs) {
            status_at_us_ = now;
            int s = 0;
            status_ok_ = ioctl(in_fd_, TIOCMGET, &s) == 0;
            status_ = s;
        }
        // A device without modem lines (a pty used for testing) is taken as
        // a straight connection: carrier and CTS up while it is open.
        if (!status_ok_) return bit != TIOCM_RNG;
        return status_ & bit;
    }

    termios original_{};
    bool have_mode_ = false;
    int64_t status_at_us_ = -kModemPollUs;
    int status_ = 0;
    bool status_ok_ = false;
};

// A socket that speaks telnet, as a server door does: we echo and suppress
// go-ahead, and both sides send binary. 0xFF is doubled on the way out;
// commands are taken out of what comes in, and CR LF or CR NUL is the one CR
// that the door's input expects.
class TelnetLine : public FdLine {
public:
    TelnetLine(int fd, bool owned) : FdLine(fd, fd, owned, false) {
        telnet_ = telnet_init(kOptions, on_event, 0, this);
        if (!telnet_) return;
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
        flush();
    }
    ~TelnetLine() override {
        FdLine::restore();
        if (telnet_) telnet_free(telnet_);
        telnet_ = nullptr;
    }

protected:
    void encode(const uint8_t* data, size_t size) override {
        if (!telnet_) return;
        if (binary_out_) {
            telnet_send(telnet_, reinterpret_cast<const char*>(data), size);
            return;
        }
        // Outside binary mode a bare CR is sent as CR NUL.
        size_t start = 0;
        for (size_t i = 0; i < size; ++i) {
            if (data[i] != '\r') continue;
            telnet_send(telnet_, reinterpret_cast<const char*>(data + start), i + 1 - start);
            telnet_send(telnet_, "", 1);
            start = i + 1;
        }
        if (start < size)
            telnet_send(telnet_, reinterpret_cast<const char*>(data + start), size - start);
    }

    void decode(const uint8_t* data, size_t size) override {
        if (telnet_) telnet_recv(telnet_, reinterpret_cast<const char*>(data), size);
    }

private:
    static constexpr telnet_telopt_t kOptions[] = {
        {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
        {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
        {-1, 0, 0},
    };

    static void on_event(telnet_t*, telnet_event_t* ev, void* user) {
        auto* self = static_cast<TelnetLine*>(user);
        switch (ev->type) {
            case TELNET_EV_DATA:
                self->take_data(ev->data.buffer, ev->data.size);
                break;
            case TELNET_EV_SEND:
                self->put_raw(ev->data.buffer, ev->data.size);
                break;
            case TELNET_EV_DO:
                if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->binary_out_ = true;
                break;
            case TELNET_EV_DONT:
                if (ev->neg.telopt == TELNET_TELOPT_BINARY) self->binary_out_ = false;
                break;
            default:
                break;  // other commands, warnings and errors: dropped
        }
    }

    void take_data(const char* data, size_t size) {
        for (size_t i = 0; i < size; ++i) {
            char c = data[i];
            if (after_cr_ && (c == '\n' || c == '\0')) {
                after_cr_ = false;
                continue;
            }
            after_cr_ = c == '\r';
            put_input(c);
        }
    }

    telnet_t* telnet_ = nullptr;
    bool binary_out_ = false;
    bool after_cr_ = false;
};

// A pty whose far end a terminal program opens; its name goes to standard
// error and the door waits until someone has it open.
std::unique_ptr<PcLine> make_pty(std::string* error) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        *error = std::string("cannot open a pty: ") + strerror(errno);
        if (master >= 0) close(master);
        return nullptr;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    const char* name = ptsname(master);
    std::string path = name ? name : "?";
    int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        termios t;
        if (tcgetattr(slave, &t) == 0) {
            raw_mode(&t);
            tcsetattr(slave, TCSANOW, &t);
        }
        close(slave);
    }
    fprintf(stderr, "yarrow: serial line on %s; waiting for a terminal program to open it\n",
            path.c_str());
    // While nobody has the far end open the master reports a hang-up.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        int r = poll(&p, 1, 100);
        if (r < 0 && errno != EINTR) break;
        if (r >= 0 && !(p.revents & POLLHUP)) break;
        usleep(100000);
    }
    return std::make_unique<FdLine>(master, master, true, false);
}

// "telnet:PORT" or "telnet:ADDRESS:PORT": waits for one caller, then serves
// that caller alone.
std::unique_ptr<PcLine> make_telnet_listener(const std::string& where, std::string* error) {
    std::string host = "127.0.0.1", port = where;
    size_t colon = where.rfind(':');
    if (colon != std::string::npos) {
        host = where.substr(0, colon);
        port = where.substr(colon + 1);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        *error = "telnet:" + where + ": " + gai_strerror(rc);
        return nullptr;
    }
    int ls = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
    int one = 1;
    if (ls >= 0) setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (ls < 0 || bind(ls, found->ai_addr, found->ai_addrlen) != 0 || listen(ls, 1) != 0) {
        *error = "telnet:" + where + ": " + strerror(errno);
        if (ls >= 0) close(ls);
        freeaddrinfo(found);
        return nullptr;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(ls, reinterpret_cast<sockaddr*>(&bound), &len);
    char shown[INET6_ADDRSTRLEN] = "?";
    int shown_port = 0;
    if (bound.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&bound);
        inet_ntop(AF_INET, &a->sin_addr, shown, sizeof shown);
        shown_port = ntohs(a->sin_port);
    } else if (bound.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
        inet_ntop(AF_INET6, &a->sin6_addr, shown, sizeof shown);
        shown_port = ntohs(a->sin6_port);
    }
    fprintf(stderr, "yarrow: waiting for a telnet caller on %s port %d\n", shown, shown_port);
    int s;
    do {
        s = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    close(ls);
    if (s < 0) {
        *error = std::string("telnet: accept: ") + strerror(errno);
        return nullptr;
    }
    return std::make_unique<TelnetLine>(s, true);
}

// The caller's connection is the door's alone: a program the sysop runs from
// the door (the shell) must not inherit it. The flag belongs to this
// descriptor only, so the BBS's own copy is untouched.
void keep_from_children(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

std::unique_ptr<PcLine> pc_make_line(const LineSetting& setting, std::string* error) {
    int fd = setting.fd;
    switch (setting.kind) {
        case LineKind::Default:
        case LineKind::None:
            return nullptr;
        case LineKind::Stdio:
            return std::make_unique<FdLine>(0, 1, false, true);
        case LineKind::Fd:
        case LineKind::TelnetFd:
            if (fcntl(fd, F_GETFD) < 0) {
                *error = setting.text + ": not an open descriptor";
                return nullptr;
            }
            keep_from_children(fd);
            if (setting.kind == LineKind::Fd) return std::make_unique<FdLine>(fd, fd, false, true);
            return std::make_unique<TelnetLine>(fd, false);
        case LineKind::Tty:
            fd = open(setting.address.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                *error = setting.text + ": " + strerror(errno);
                return nullptr;
            }
            return std::make_unique<TtyLine>(fd);
        case LineKind::Pty:
            return make_pty(error);
        case LineKind::TelnetListen:
            return make_telnet_listener(setting.address, error);
    }
    return nullptr;
}

std::unique_ptr<PcLine> pc_make_line(const std::string& setting, std::string* error) {
    LineSetting parsed;
    if (!machine_parse_line(setting, &parsed, error)) return nullptr;
    return pc_make_line(parsed, error);
}
