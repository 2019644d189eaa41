// The last message a caller reads before the door ends with an error.
//
// Several BBSes take the caller's screen back the moment a door ends:
// Synchronet clears it, WWIV's STDIO relay stops reading (only the first
// byte of a last message reaches the caller), a socket BBS shows its menu
// again. So a door that ends at start-up with a message on the caller's
// line first sends it whole (drained), then holds the line for a few
// seconds: long enough for a caller to read a line or two of text (about
// five seconds at an ordinary reading pace, with the BBS's relay long done),
// short enough that a caller who has read it is not kept waiting. A key or a
// hang-up ends the hold at once; what the caller had typed before the
// message came is not such a key.
#pragma once

#include <vector>

#include "platform/host/host.h"

constexpr int kCallerHoldMs = 5000;

// Where the caller may answer: a line of the host's, or a bare descriptor
// (standard input, still the door's own) when line is null.
struct CallerInput {
    PcLine* line = nullptr;
    int fd = -1;
};

// Holds as said above; wake_fd (the host's signal pipe, or -1) ends it too.
void caller_hold(const std::vector<CallerInput>& inputs, int wake_fd, int hold_ms);
