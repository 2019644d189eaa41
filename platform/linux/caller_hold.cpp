#include "platform/linux/caller_hold.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/monotonic.h"

namespace {

// What one input has for the door now: nothing, a key, or the caller gone.
enum class Heard { Nothing, Key, Gone };

Heard take(const CallerInput& in) {
    uint8_t buffer[512];
    if (!in.line) {
        ssize_t n = read(in.fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return Heard::Nothing;
        return n > 0 ? Heard::Key : Heard::Gone;
    }
    in.line->input_ready();
    bool got = false;
    while (in.line->read(buffer, sizeof buffer) > 0) got = true;
    if (!in.line->dcd()) return Heard::Gone;
    return got ? Heard::Key : Heard::Nothing;
}

// One look at every input, waiting at most timeout_ms; true when the hold
// is over (a key, a hang-up, the wake pipe).
bool look(const std::vector<CallerInput>& inputs, int wake_fd, int timeout_ms, bool typed_before) {
    pollfd fds[8];
    int n = 0;
    for (const CallerInput& in : inputs)
        if (in.fd >= 0 && n < 7) fds[n++] = {in.fd, POLLIN | POLLRDHUP, 0};
    int wake_slot = -1;
    if (wake_fd >= 0) {
        wake_slot = n;
        fds[n++] = {wake_fd, POLLIN, 0};
    }
    int r = poll(fds, nfds_t(n), timeout_ms);
    if (r <= 0) return false;
    if (wake_slot >= 0 && fds[wake_slot].revents) return true;
    bool over = false;
    for (int i = 0; i < n && i < int(inputs.size()); ++i) {
        if (!fds[i].revents) continue;
        Heard h = take(inputs[i]);
        if (h == Heard::Gone || (fds[i].revents & (POLLHUP | POLLRDHUP | POLLERR))) return true;
        if (h == Heard::Key && !typed_before) over = true;
    }
    return over;
}

}  // namespace

void caller_hold(const std::vector<CallerInput>& inputs, int wake_fd, int hold_ms) {
    // What was typed before the message is dropped; a caller already gone
    // ends the hold before it starts.
    for (int i = 0; i < 16; ++i) {
        pollfd p[8];
        int n = 0;
        for (const CallerInput& in : inputs)
            if (in.fd >= 0 && n < 8) p[n++] = {in.fd, POLLIN | POLLRDHUP, 0};
        if (poll(p, nfds_t(n), 0) <= 0) break;
        if (look(inputs, -1, 0, true)) return;
    }
    int64_t end = pc_monotonic_us() + int64_t(hold_ms) * 1000;
    for (;;) {
        int64_t left = end - pc_monotonic_us();
        if (left <= 0) return;
        if (look(inputs, wake_fd, int((left + 999) / 1000), false)) return;
    }
}
