// What the tests may ask of the Linux host's speakers.
#pragma once

#include <cstdint>

#include "platform/linux/linux_speaker.h"

// Frames the sound-card speaker has handed to its device so far.
uint64_t pc_speaker_frames_played(HostSpeaker* speaker);
