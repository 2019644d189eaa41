// Descriptor and serial-device transports.
#include "platform/line/line_transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/monotonic.h"
#include "platform/base/term_mode.h"

namespace {

constexpr int64_t kModemPollUs = 10000;  // modem status lines read at most this often

bool is_socket(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool same_file(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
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
            pc_termios_raw(&t);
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

class FdTransport : public LineTransport {
public:
    FdTransport(int in_fd, int out_fd, bool owned, bool make_raw)
        : in_fd_(in_fd), out_fd_(out_fd), owned_(owned) {
        saved_in_.take(in_fd, make_raw);
        // One terminal behind both descriptors gets its mode set once.
        if (out_fd != in_fd) saved_out_.take(out_fd, make_raw && !same_file(in_fd, out_fd));
        if (is_socket(out_fd)) {
            int one = 1;
            setsockopt(out_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
    }
    ~FdTransport() override { FdTransport::restore(); }
    FdTransport(const FdTransport&) = delete;
    FdTransport& operator=(const FdTransport&) = delete;

    // A read error other than "nothing now" means the peer is gone (a pty
    // master reads EIO once its terminal has closed).
    ssize_t read(uint8_t* buffer, size_t size) override {
        if (in_fd_ < 0) return -1;
        ssize_t r = ::read(in_fd_, buffer, size);
        if (r > 0) return r;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        return -1;
    }

    ssize_t write(const uint8_t* data, size_t size) override {
        if (out_fd_ < 0) return -1;
        for (;;) {
            ssize_t w = ::write(out_fd_, data, size);
            if (w > 0) return w;
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
            return -1;
        }
    }

    int in_fd() const override { return in_fd_; }
    int out_fd() const override { return out_fd_; }

    void hang_up() override {
        if (in_fd_ >= 0 && is_socket(in_fd_)) shutdown(in_fd_, SHUT_RDWR);
        if (out_fd_ >= 0 && out_fd_ != in_fd_ && is_socket(out_fd_)) shutdown(out_fd_, SHUT_RDWR);
        give_back();
        close_fds();
        restored_ = true;
    }

    void restore() override {
        if (restored_) return;
        restored_ = true;
        give_back();
        if (owned_) close_fds();
    }

protected:
    bool restored() const { return restored_; }

private:
    void give_back() {
        // In reverse: both may be one open file, whose flags were found once.
        saved_out_.give_back();
        saved_in_.give_back();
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

    int in_fd_, out_fd_;
    bool owned_;
    bool restored_ = false;
    SavedFd saved_in_, saved_out_;
};

// Carrier and CTS from the modem status lines, DTR and RTS set on the
// device, speed and format from the UART's divisor and line control. The
// modem hangs up on its own when DTR drops.
class TtyTransport : public FdTransport {
public:
    explicit TtyTransport(int fd) : FdTransport(fd, fd, true, false), fd_(fd) {
        if (tcgetattr(fd, &original_) == 0) {
            have_mode_ = true;
            termios t = original_;
            pc_termios_raw(&t);
            // Modem lines are the door's business: reads do not wait for
            // carrier, closing does not drop DTR, no flow control by the
            // driver.
            t.c_cflag |= CLOCAL;
            t.c_cflag &= tcflag_t(~(HUPCL | CRTSCTS));
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    ~TtyTransport() override { TtyTransport::restore(); }

    bool hangs_up_on_dtr() const override { return false; }

    void set_control(bool dtr, bool rts) override {
        if (restored()) return;
        int bits = TIOCM_DTR;
        ioctl(fd_, dtr ? TIOCMBIS : TIOCMBIC, &bits);
        bits = TIOCM_RTS;
        ioctl(fd_, rts ? TIOCMBIS : TIOCMBIC, &bits);
    }
    bool cts() override { return modem(TIOCM_CTS); }
    bool dsr() override { return modem(TIOCM_DSR); }
    bool dcd() override { return modem(TIOCM_CAR); }
    bool ri() override { return modem(TIOCM_RNG); }
    // The carrier of a device opened with CLOCAL drops without a hang-up on
    // the descriptor: a waiting door looks at it once a second.
    int64_t status_wait_us() const override { return 1000000; }

    void set_format(uint32_t bps, uint8_t lcr) override {
        if (!have_mode_ || restored()) return;
        termios t;
        if (tcgetattr(fd_, &t) != 0) return;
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
        tcsetattr(fd_, TCSANOW, &t);
    }

    void hang_up() override {
        give_mode_back();
        FdTransport::hang_up();
    }

    void restore() override {
        if (restored()) return;
        give_mode_back();
        FdTransport::restore();
    }

private:
    // As found, except that closing must not drop DTR: the BBS keeps the call.
    void give_mode_back() {
        if (!have_mode_ || restored()) return;
        termios t = original_;
        t.c_cflag &= tcflag_t(~HUPCL);
        tcsetattr(fd_, TCSANOW, &t);
    }

    bool modem(int bit) {
        int64_t now = pc_monotonic_coarse_us();
        if (now - status_at_us_ >= kModemPollUs && !restored()) {
            status_at_us_ = now;
            int s = 0;
            status_ok_ = ioctl(fd_, TIOCMGET, &s) == 0;
            status_ = s;
        }
        // A device without modem lines (a pty used for testing) is taken as
        // a straight connection: carrier and CTS up while it is open.
        if (!status_ok_) return bit != TIOCM_RNG;
        return status_ & bit;
    }

    int fd_;
    termios original_{};
    bool have_mode_ = false;
    int64_t status_at_us_ = -kModemPollUs;
    int status_ = 0;
    bool status_ok_ = false;
};

}  // namespace

std::unique_ptr<LineTransport> line_make_fd_transport(int in_fd, int out_fd, bool owned,
                                                      bool make_raw) {
    return std::make_unique<FdTransport>(in_fd, out_fd, owned, make_raw);
}

std::unique_ptr<LineTransport> line_make_tty_transport(int fd) {
    return std::make_unique<TtyTransport>(fd);
}
