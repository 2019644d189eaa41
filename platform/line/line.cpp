// A host line is a transport composed with a codec. The line gathers the
// door's output and writes it in runs (when enough has gathered, when the
// machine is about to wait, or shortly after the last byte), never a system
// call per byte. While the peer takes each run at once the door writes it
// itself; when the peer falls behind, a thread of the line's own takes the
// rest and waits on the peer, so that the door goes on meanwhile, and it
// sleeps whenever nothing is handed to it. Carrier is up while the peer is
// connected and drops for good at end of file, a closed socket or a read or
// write error; dropping DTR hangs up a socket or pty line by closing it.
#include "platform/line/line.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/base/monotonic.h"
#include "platform/line/line_take.h"

namespace {

constexpr size_t kWriteRun = 32768;                // gathered output goes out at this size
constexpr size_t kMaxQueued = 64 * 1024;           // beyond this the UART waits for the line
constexpr int64_t kRetryReadUs = 1000;             // unprompted read attempts at most this often
constexpr int kFinalFlushMs = 2000;                // what program end waits for the peer
constexpr size_t kResumeBacklog = kMaxQueued / 4;  // a held-up UART goes on from here

// An eventfd's count: raised by one, or taken back to zero.
void raise_event(int fd) {
    uint64_t one = 1;
    ssize_t put = write(fd, &one, sizeof one);
    (void)put;
}
void take_event(int fd) {
    uint64_t count;
    ssize_t got = read(fd, &count, sizeof count);
    (void)got;
}

// The write calls of one line, made by a thread of its own. The line hands
// it what it has gathered; the thread writes it in order, sleeping in the
// kernel while the peer does not take it. done_fd becomes readable each
// time some of the backlog has gone out.
class LineWriter {
public:
    explicit LineWriter(LineTransport* transport) : transport_(transport) {
        done_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        stop_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        usable_ = done_fd_ >= 0 && stop_fd_ >= 0;
    }
    ~LineWriter() {
        stop();
        if (done_fd_ >= 0) close(done_fd_);
        if (stop_fd_ >= 0) close(stop_fd_);
    }
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // False when no thread can be had: the caller then writes itself.
    bool hand(std::string* data) {
        if (!usable_) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!started_ && !start()) {
            usable_ = false;
            return false;
        }
        backlog_ += data->size();
        // Nothing waits: the buffers change hands, and the line keeps the
        // room the writer had used.
        if (pending_.empty())
            pending_.swap(*data);
        else
            pending_.append(*data);
        data->clear();
        lock.unlock();
        wake_.notify_one();
        return true;
    }
    bool usable() const { return usable_; }
    // Bytes handed over and not yet written.
    size_t backlog() const { return backlog_.load(); }
    // The peer was found gone while writing.
    bool gone() const { return gone_.load(); }
    int done_fd() const { return done_fd_; }
    // Forgets earlier progress, before the backlog is looked at and done_fd
    // waited on; done_fd then becomes readable once the backlog is down to
    // kResumeBacklog, so that a door held up behind the line wakes once
    // for a good share of the backlog rather than at every write.
    void clear_done() {
        take_event(done_fd_);
        want_done_.store(true);
    }
    // Waits until the backlog is written, the peer is gone, or the deadline
    // (monotonic microseconds) passes; true when it is written.
    bool wait_written(int64_t deadline_us) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (backlog_.load() > 0 && !gone_.load()) {
            int64_t left = deadline_us - pc_monotonic_us();
            if (left <= 0) return false;
            wake_.wait_for(lock, std::chrono::microseconds(left));
        }
        return backlog_.load() == 0;
    }
    // Ends the thread; what it cannot write without waiting is dropped.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!started_) return;
            stopping_.store(true);
        }
        raise_event(stop_fd_);
        wake_.notify_all();
        pthread_join(thread_, nullptr);
        started_ = false;
    }

private:
    bool start() {
        // A writer stopped before starts afresh.
        stopping_.store(false);
        take_event(stop_fd_);
        // Signals are the door's thread's: the writer takes none of them.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        int r = pthread_create(
            &thread_, nullptr,
            [](void* self) -> void* {
                static_cast<LineWriter*>(self)->loop();
                return nullptr;
            },
            this);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        started_ = r == 0;
        return started_;
    }

    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !pending_.empty() || stopping_.load(); });
            // Stopping, what is handed over still goes as far as the kernel
            // takes it without waiting.
            if (pending_.empty()) break;
            run_.clear();
            run_.swap(pending_);
            lock.unlock();
            bool done = write_out(run_);
            lock.lock();
            if (!done) break;
        }
        // Stopped, or the peer is gone: nothing more goes out.
        pending_.clear();
        backlog_ = 0;
        raise_event(done_fd_);
        wake_.notify_all();
    }

    // False when the writer stops or the peer is gone.
    bool write_out(const std::string& run) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(run.data());
        size_t at = 0;
        while (at < run.size()) {
            ssize_t w = transport_->write(data + at, run.size() - at);
            if (w > 0) {
                at += size_t(w);
                if (backlog_ -= size_t(w); backlog_ <= kResumeBacklog && want_done_.exchange(false))
                    raise_event(done_fd_);
                // Through the mutex, so that a waiter that has just looked
                // at the backlog is already asleep and sees this.
                { std::lock_guard<std::mutex> lock(mutex_); }
                wake_.notify_all();
            } else if (w == 0) {
                if (stopping_.load()) return false;
                pollfd p[2] = {{transport_->out_fd(), POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
                poll(p, 2, -1);
            } else {
                gone_ = true;
                return false;
            }
        }
        return true;
    }

    LineTransport* transport_;
    int done_fd_ = -1, stop_fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    pthread_t thread_{};
    std::string pending_;
    std::string run_;  // the writer's own: what it is writing now
    bool started_ = false, usable_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> backlog_{0};
    std::atomic<bool> gone_{false};
    std::atomic<bool> want_done_{false};  // the line waits on done_fd
};

class Line : public PcLine {
public:
    Line(std::unique_ptr<LineTransport> transport, std::unique_ptr<LineCodec> codec)
        : transport_(std::move(transport)),
          codec_(std::move(codec)),
          plain_(codec_->passes_through()) {
        codec_->start(&out_);
        flush();
    }
    ~Line() override { Line::restore(); }

    size_t read(uint8_t* buffer, size_t size) override {
        if (in_pos_ >= in_.size() && connected_) fill();
        return line_take(&in_, &in_pos_, buffer, size);
    }

    void write(const uint8_t* data, size_t size) override {
        if (!connected_) return;
        if (!plain_) {
            codec_->encode(data, size, &out_);
        } else if (size <= sizeof stage_) {
            // A FIFO load at a time: gathered here, and moved on in KiBs.
            if (staged_ + size > sizeof stage_) settle();
            if (size == 16)
                memcpy(stage_ + staged_, data, 16);  // a full load: a copy of known size
            else
                memcpy(stage_ + staged_, data, size);
            staged_ += size;
        } else {
            settle();
            out_.append(reinterpret_cast<const char*>(data), size);
        }
        if (queued() >= kWriteRun) flush();
    }

    bool can_write() override {
        if (!connected_) return true;
        if (queued() + writer_.backlog() < kMaxQueued) {
            waiting_writer_ = false;
            return true;
        }
        writer_.clear_done();
        flush();
        bool room = !connected_ || queued() + writer_.backlog() < kMaxQueued;
        // Held up behind the writer: the host wakes when some has gone out.
        waiting_writer_ = !room && writer_.usable();
        return room;
    }

    void flush() override {
        if (!connected_) return;
        if (writer_.gone()) {
            lost();
            return;
        }
        settle();
        if (queued() == 0) return;
        if (out_pos_ > 0) {
            out_.erase(0, out_pos_);
            out_pos_ = 0;
        }
        // While the peer takes what is written at once, the door writes it
        // itself: a hand-over would cost the writer's wakeup and the
        // door's. What the peer does not take goes to the writer, which
        // waits for it, and everything after it too, to keep the order.
        if (writer_.backlog() == 0) {
            flush_now();
            if (!connected_ || queued() == 0 || !writer_.usable()) return;
            if (out_pos_ > 0) {
                out_.erase(0, out_pos_);
                out_pos_ = 0;
            }
        }
        blocked_ = false;
        if (!writer_.hand(&out_)) flush_now();
    }

    // Writes here and now, as far as the descriptor takes it.
    void flush_now() {
        settle();
        while (connected_ && queued() > 0) {
            ssize_t w = transport_->write(reinterpret_cast<const uint8_t*>(out_.data()) + out_pos_,
                                          queued());
            if (w > 0) {
                out_pos_ += size_t(w);
            } else if (w == 0) {
                blocked_ = true;
                return;
            } else {
                lost();
            }
        }
        out_.clear();
        out_pos_ = 0;
        blocked_ = false;
    }

    void set_control(bool dtr, bool rts) override {
        if (transport_->hangs_up_on_dtr()) {
            if (dtr_ && !dtr && connected_) hang_up();
        } else {
            transport_->set_control(dtr, rts);
        }
        dtr_ = dtr;
    }
    bool cts() override { return transport_->cts(); }
    bool dsr() override { return transport_->dsr(); }
    bool dcd() override {
        // End of file shows at the next read; look even when the door is
        // not reading, so that a hang-up is seen while it only sends.
        if (connected_ && writer_.gone()) lost();
        if (connected_ && in_pos_ >= in_.size()) fill();
        return connected_ && transport_->dcd();
    }
    bool ri() override { return transport_->ri(); }
    void set_format(uint32_t bps, uint8_t lcr) override { transport_->set_format(bps, lcr); }
    int poll_fd() override { return connected_ ? transport_->in_fd() : -1; }
    int output_fd() override { return connected_ && blocked_ ? transport_->out_fd() : -1; }
    int output_done_fd() override { return connected_ && waiting_writer_ ? writer_.done_fd() : -1; }
    int64_t status_wait_us() override { return transport_->status_wait_us(); }
    void input_ready() override { hint_ = true; }

    void drain() override {
        if (restored_) return;
        int64_t deadline = pc_monotonic_us() + kFinalFlushMs * 1000;
        wait_writer(deadline);
        write_out_by(deadline);
    }

    void restore() override {
        if (restored_) return;
        restored_ = true;
        final_flush();
        transport_->restore();
    }

private:
    size_t queued() const { return out_.size() - out_pos_ + staged_; }
    // The gathered loads join the queue.
    void settle() {
        if (staged_ == 0) return;
        out_.append(reinterpret_cast<const char*>(stage_), staged_);
        staged_ = 0;
    }

    void fill() {
        int64_t now = pc_monotonic_coarse_us();
        if (!hint_ && now - last_try_us_ < kRetryReadUs) return;
        last_try_us_ = now;
        uint8_t buffer[4096];
        ssize_t r = transport_->read(buffer, sizeof buffer);
        if (r > 0) {
            settle();  // what the door sent goes before any reply
            codec_->decode(buffer, size_t(r), &in_, &out_);
            // A full buffer may have left more behind; a short read took all
            // there was, and the host's wait tells when more comes.
            hint_ = size_t(r) == sizeof buffer;
        } else if (r == 0) {
            hint_ = false;
        } else {
            lost();
        }
    }

    void lost() {
        connected_ = false;
        out_.clear();
        out_pos_ = 0;
        staged_ = 0;
        blocked_ = false;
    }

    void hang_up() {
        // What the writer cannot finish without waiting goes with the call.
        writer_.stop();
        flush_now();
        lost();
        transport_->hang_up();
        restored_ = true;
    }

    void final_flush() {
        int64_t deadline = pc_monotonic_us() + kFinalFlushMs * 1000;
        // The writer's run, then the rest through it, in the time given.
        wait_writer(deadline);
        writer_.stop();
        waiting_writer_ = false;
        write_out_by(deadline);
    }

    void wait_writer(int64_t deadline) {
        flush();
        if (connected_ && writer_.usable()) {
            writer_.wait_written(deadline);
            if (writer_.gone()) lost();
        }
    }

    // Writes what is queued here, waiting on the peer until the deadline.
    void write_out_by(int64_t deadline) {
        for (;;) {
            flush_now();
            if (!connected_ || queued() == 0) return;
            int64_t left = deadline - pc_monotonic_us();
            if (left <= 0) return;
            pollfd p{transport_->out_fd(), POLLOUT, 0};
            poll(&p, 1, int(left / 1000) + 1);
        }
    }

    std::unique_ptr<LineTransport> transport_;
    std::unique_ptr<LineCodec> codec_;
    const bool plain_;                     // the codec passes bytes through: no call per load
    LineWriter writer_{transport_.get()};  // after the transport: it goes first
    bool connected_ = true;
    bool waiting_writer_ = false;  // output is held up behind the writer's backlog
    bool dtr_ = false;
    bool hint_ = true;
    bool blocked_ = false;
    bool restored_ = false;
    int64_t last_try_us_ = 0;
    std::string in_, out_;
    size_t in_pos_ = 0, out_pos_ = 0;
    uint8_t stage_[1024];  // small writes that have not yet joined out_, in order
    size_t staged_ = 0;
};

}  // namespace

std::unique_ptr<PcLine> pc_make_line_of(std::unique_ptr<LineTransport> transport,
                                        std::unique_ptr<LineCodec> codec) {
    return std::make_unique<Line>(std::move(transport), std::move(codec));
}
