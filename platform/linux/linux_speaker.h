// The PC speaker on the Linux host: the console's tone generator when the
// door runs on a Linux virtual console, the sound card through ALSA, or
// silence; or the terminal bell, which the host rings on the sysop's
// terminal. Chosen with --speaker=auto|console|alsa[:DEVICE]|bell|none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/machine_config.h"

class HostSpeaker {
public:
    virtual ~HostSpeaker() = default;
    // A continuous tone until the next call; 0 is silence. Never blocks.
    virtual void tone(unsigned hz) = 0;
    // "console", "alsa", "bell" or "none": what the choice came to.
    virtual const char* kind() const = 0;
};

// Null with *error set when an explicit choice cannot be had here. The
// device is the sound card's for SpeakerChoice::Alsa. A sound library that
// cannot be loaded at the first tone is one line through warn, and silence.
std::unique_ptr<HostSpeaker> pc_make_host_speaker(SpeakerChoice choice, const std::string& device,
                                                  std::string* error,
                                                  void (*warn)(const char* line) = nullptr);

// Whether the choice sounds on this host, tried now (the sound card opened
// and closed again): *said tells what sounds (the console's tone generator,
// the sound card DEVICE, the terminal's bell), or why the alarm would be
// silent and the option that would make it sound.
bool pc_speaker_will_sound(SpeakerChoice choice, const std::string& device, std::string* said);

// Fills frames of a square wave at hz for the sample rate; the phase (0-1)
// carries over from call to call so that tone changes do not click.
void pc_square_wave(int16_t* out, size_t frames, unsigned hz, unsigned rate, double* phase,
                    int16_t amplitude);
