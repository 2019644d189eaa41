// The speaker behind the virtual PC's timer channel 2 on Linux.
//
// The console's tone generator (KIOCSOUND) is a square wave in hardware and
// needs nothing but an ioctl. The sound card needs a stream of samples for
// as long as a tone lasts; the door is single-threaded and sleeps for whole
// seconds during a page, so a small thread owns the stream. It touches
// nothing of the door: it reads only the frequency handed over under its
// own lock, sleeps on a condition variable while silent, opens the device
// at the first tone and lets it go after a few silent seconds. The sound
// library itself is opened at the first tone too, by the door's thread:
// most sessions never sound the alarm through the card.
#include "platform/linux/linux_speaker.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/pc_facts.h"
#include "platform/linux/linux_speaker_testing.h"

#ifdef YARROW_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "platform/base/dynload.h"

namespace {

class SilentSpeaker : public HostSpeaker {
public:
    void tone(unsigned) override {}
    const char* kind() const override { return "none"; }
};

// The host rings the sysop's terminal itself (the terminal console's bell).
class BellSpeaker : public SilentSpeaker {
public:
    const char* kind() const override { return "bell"; }
};

class ConsoleSpeaker : public HostSpeaker {
public:
    explicit ConsoleSpeaker(int fd) : fd_(fd) {}
    ~ConsoleSpeaker() override {
        ioctl(fd_, KIOCSOUND, 0);
        close(fd_);
    }
    void tone(unsigned hz) override {
        unsigned long divisor = hz ? PC_PIT_HZ / hz : 0;
        ioctl(fd_, KIOCSOUND, divisor);
    }
    const char* kind() const override { return "console"; }

private:
    int fd_;
};

// The controlling terminal when it is a Linux virtual console that lets
// this process sound its bell; -1 otherwise.
int open_virtual_console() {
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    char type = 0;
    if (ioctl(fd, KDGKBTYPE, &type) == 0 && ioctl(fd, KIOCSOUND, 0) == 0) return fd;
    close(fd);
    return -1;
}

#ifdef YARROW_HAVE_ALSA

void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// Laid out by hand: the formatter folds this list differently each run.
// clang-format off
#define ALSA_FUNCTIONS(F)        \
    F(snd_lib_error_set_handler) \
    F(snd_pcm_open)              \
    F(snd_pcm_set_params)        \
    F(snd_pcm_drop)              \
    F(snd_pcm_close)             \
    F(snd_pcm_prepare)           \
    F(snd_pcm_writei)            \
    F(snd_pcm_recover)           \
    F(snd_strerror)
// clang-format on

PC_DYNLOAD_LIBRARY(Alsa, "libasound.so.2", ALSA_FUNCTIONS)

class AlsaSpeaker : public HostSpeaker {
public:
    AlsaSpeaker(std::string device, std::string option, void (*warn)(const char*))
        : device_(std::move(device)), option_(std::move(option)), warn_(warn) {}

    ~AlsaSpeaker() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
        say_failure();
    }

    void tone(unsigned hz) override {
        say_failure();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (hz == hz_) return;
            hz_ = hz;
            if (hz != 0 && !thread_.joinable() && loaded()) start_thread();
        }
        wake_.notify_one();
    }

    const char* kind() const override { return "alsa"; }

    uint64_t frames_played() const { return frames_played_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr unsigned kRate = 48000;
    static constexpr unsigned kLatencyUs = 50000;  // how late a change of tone may be heard
    static constexpr size_t kChunk = kRate / 200;  // 5 ms of samples per write
    static constexpr int16_t kAmplitude = 6000;
    static constexpr auto kKeepOpen = std::chrono::seconds(3);
    static constexpr auto kRetryAfter = std::chrono::seconds(10);

    // Tried once, at the first tone; without the library the speaker is
    // silent, as without a sound card, and says why once.
    bool loaded() {
        if (!tried_) {
            tried_ = true;
            std::string error;
            loaded_ = find_functions(&alsa_, &error);
            if (!loaded_ && warn_) warn_((option_ + ": " + error).c_str());
        }
        return loaded_;
    }

    // The sound thread's first failure to open the card, said once on the
    // door's own thread: one line, and the alarm stays silent.
    void say_failure() {
        std::string line;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failure_said_ || failure_.empty()) return;
            failure_said_ = true;
            line.swap(failure_);
        }
        if (warn_) warn_(line.c_str());
    }

    void start_thread() {
        // Signals stay with the door's own thread, whose handlers end it.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        thread_ = std::thread([this] { run(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    bool open_device() {
        alsa_.snd_lib_error_set_handler(quiet_alsa_errors);
        int rc = alsa_.snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
        if (rc < 0) {
            pcm_ = nullptr;
            note_failure(rc);
            return false;
        }
        rc = alsa_.snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                      kRate, 1, kLatencyUs);
        if (rc < 0) {
            close_device();
            note_failure(rc);
            return false;
        }
        return true;
    }

    void note_failure(int rc) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failure_said_ || !failure_.empty()) return;
        failure_ = option_ + ": no sound device " + device_ + " (" + alsa_.snd_strerror(rc) +
                   "): the alarm is silent";
    }

    void close_device() {
        if (!pcm_) return;
        alsa_.snd_pcm_drop(pcm_);
        alsa_.snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

    // Waits while there is nothing to play; false when the speaker is done.
    bool wait_for_tone(std::unique_lock<std::mutex>& lock) {
        if (hz_ == 0 && pcm_) {
            alsa_.snd_pcm_drop(pcm_);  // silence now, not after the buffered samples
            prepared_ = false;
            if (!wake_.wait_for(lock, kKeepOpen, [this] { return hz_ != 0 || stop_; }))
                close_device();
        }
        wake_.wait(lock, [this] { return hz_ != 0 || stop_; });
        return !stop_;
    }

    void run() {
        int16_t samples[kChunk];
        double phase = 0;
        Clock::time_point failed_at{};
        bool failed = false;
        Clock::time_point started{};
        uint64_t frames_since_start = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        while (wait_for_tone(lock)) {
            unsigned hz = hz_;
            lock.unlock();
            if (!pcm_ && !(failed && Clock::now() - failed_at < kRetryAfter)) {
                failed = !open_device();
                if (failed) failed_at = Clock::now();
                prepared_ = !failed;
                started = Clock::now();
                frames_since_start = 0;
            }
            if (!pcm_) {
                // No sound card to be had: silent until the tone changes.
                lock.lock();
                wake_.wait(lock, [&] { return hz_ != hz || stop_; });
                continue;
            }
            if (!prepared_) {
                alsa_.snd_pcm_prepare(pcm_);
                prepared_ = true;
                started = Clock::now();
                frames_since_start = 0;
            }
            pc_square_wave(samples, kChunk, hz, kRate, &phase, kAmplitude);
            snd_pcm_sframes_t n = alsa_.snd_pcm_writei(pcm_, samples, kChunk);
            if (n < 0) n = alsa_.snd_pcm_recover(pcm_, int(n), 1);
            if (n < 0) {
                close_device();
                failed = true;
                failed_at = Clock::now();
            } else {
                frames_since_start += uint64_t(n);
                frames_played_ += uint64_t(n);
                // A device that takes samples faster than it plays them
                // (the null device, some network sinks) must not make this
                // loop spin: keep at most one latency ahead of the clock.
                auto ahead =
                    std::chrono::microseconds(frames_since_start * 1000000 / kRate) -
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
                if (ahead > std::chrono::microseconds(kLatencyUs))
                    std::this_thread::sleep_for(ahead - std::chrono::microseconds(kLatencyUs));
            }
            lock.lock();
        }
        lock.unlock();
        close_device();
    }

    std::string device_;
    std::string option_;  // as the sysop gave it, for the message
    void (*warn_)(const char*);
    bool tried_ = false;
    bool loaded_ = false;
    std::string failure_;  // under the mutex
    bool failure_said_ = false;
    Alsa alsa_;  // set before the thread starts, then only read
    std::mutex mutex_;
    std::condition_variable wake_;
    unsigned hz_ = 0;
    bool stop_ = false;
    std::thread thread_;
    // Owned by the thread.
    snd_pcm_t* pcm_ = nullptr;
    bool prepared_ = false;
    std::atomic<uint64_t> frames_played_{0};
};

#endif  // YARROW_HAVE_ALSA

}  // namespace

std::unique_ptr<HostSpeaker> pc_make_host_speaker(SpeakerChoice choice, const std::string& device,
                                                  std::string* error, void (*warn)(const char*)) {
    if (choice == SpeakerChoice::None) return std::make_unique<SilentSpeaker>();
    if (choice == SpeakerChoice::Bell) return std::make_unique<BellSpeaker>();
    if (choice == SpeakerChoice::Auto || choice == SpeakerChoice::Console) {
        int fd = open_virtual_console();
        if (fd >= 0) return std::make_unique<ConsoleSpeaker>(fd);
        if (choice == SpeakerChoice::Console) {
            *error = "--speaker=console: the terminal is not a Linux virtual console";
            return nullptr;
        }
    }
#ifdef YARROW_HAVE_ALSA
    // The card is opened at the first tone; without one the page is silent.
    if (choice == SpeakerChoice::Alsa)
        return std::make_unique<AlsaSpeaker>(device, "--speaker=alsa", warn);
    return std::make_unique<AlsaSpeaker>("default", "--speaker=auto", warn);
#else
    if (choice != SpeakerChoice::Auto) {
        *error = "--speaker=alsa: built without ALSA";
        return nullptr;
    }
    (void)device;
    (void)warn;
    return std::make_unique<SilentSpeaker>();
#endif
}

bool pc_speaker_will_sound(SpeakerChoice choice, const std::string& device, std::string* said) {
    const char* instead =
        "--speaker=bell rings the sysop's terminal where the local screen is drawn";
    if (choice == SpeakerChoice::None) {
        *said = "--speaker=none: the alarm is silent, as asked";
        return true;
    }
    if (choice == SpeakerChoice::Bell) {
        *said = "--speaker=bell: the bell of the terminal the local screen is drawn on";
        return true;
    }
    std::string console_said = "the terminal is not a Linux virtual console";
    if (choice != SpeakerChoice::Alsa) {
        int fd = open_virtual_console();
        if (fd >= 0) {
            close(fd);
            *said = "the Linux virtual console's tone generator";
            return true;
        }
        if (choice == SpeakerChoice::Console) {
            *said = "--speaker=console: " + console_said + ": the door will not start; " + instead;
            return false;
        }
    }
    std::string card = choice == SpeakerChoice::Alsa ? device : "default";
#ifdef YARROW_HAVE_ALSA
    Alsa alsa;
    std::string error;
    if (!find_functions(&alsa, &error)) {
        *said = "no sound library (" + error + "): the alarm is silent; " + instead;
        return false;
    }
    alsa.snd_lib_error_set_handler(quiet_alsa_errors);
    snd_pcm_t* pcm = nullptr;
    int rc = alsa.snd_pcm_open(&pcm, card.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc >= 0) {
        alsa.snd_pcm_close(pcm);
        *said = "the sound card " + card;
        return true;
    }
    *said = (choice == SpeakerChoice::Alsa ? "" : console_said + ", and ") + "no sound device " +
            card + " (" + alsa.snd_strerror(rc) + "): the alarm is silent; " + instead;
#else
    *said = console_said + ", and built without ALSA: the alarm is silent; " + instead;
#endif
    return false;
}

void pc_square_wave(int16_t* out, size_t frames, unsigned hz, unsigned rate, double* phase,
                    int16_t amplitude) {
    double step = rate ? double(hz) / rate : 0;
    for (size_t i = 0; i < frames; ++i) {
        out[i] = *phase < 0.5 ? amplitude : int16_t(-amplitude);
        *phase += step;
        if (*phase >= 1) *phase -= 1;
    }
}

uint64_t pc_speaker_frames_played(HostSpeaker* speaker) {
#ifdef YARROW_HAVE_ALSA
    if (auto* a = dynamic_cast<AlsaSpeaker*>(speaker)) return a->frames_played();
#endif
    (void)speaker;
    return 0;
}
