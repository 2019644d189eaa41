// The speaker on the Linux host: the choice of device, the tone the sound
// card plays, and the multitasking host the Linux machine presents.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mtask/mt.h"
#include "platform/linux/linux_host.h"
#include "platform/linux/linux_speaker_testing.h"
#include "support/sim_fixture.h"

namespace {

using PlatformSpeaker = SimPcTest;

// Counts how often neighbouring samples change between positive and not positive. Zero counts as
// not positive, so silence gives 0, as does a stream of fewer than two samples.
int sign_changes(const std::vector<int16_t>& s) {
    int n = 0;
    for (size_t i = 1; i < s.size(); ++i) n += (s[i] > 0) != (s[i - 1] > 0);
    return n;
}

}  // namespace

TEST_F(PlatformSpeaker, TheSquareWaveHasTheToneAndKeepsItsPhaseAcrossChunks) {
    for (unsigned hz : {550u, 300u}) {
        SCOPED_TRACE(hz);
        std::vector<int16_t> whole(48000), chunked(48000);
        double phase = 0;
        pc_square_wave(whole.data(), whole.size(), hz, 48000, &phase, 6000);
        // The buffer is one second at 48000 samples, and a square wave changes sign twice a cycle:
        // 550 Hz gives 1100 changes. One is allowed either way for where the second begins and
        // ends.
        EXPECT_NEAR(sign_changes(whole), int(2 * hz), 1);
        phase = 0;
        // 200 chunks of 240 samples make up the same second. Only phase links them, so a restart
        // at a chunk's beginning would make the two buffers differ.
        for (size_t at = 0; at < chunked.size(); at += 240)
            pc_square_wave(chunked.data() + at, 240, hz, 48000, &phase, 6000);
        EXPECT_EQ(whole, chunked);
    }
    std::vector<int16_t> quiet(100);
    double phase = 0;
    pc_square_wave(quiet.data(), quiet.size(), 0, 48000, &phase, 6000);
    EXPECT_EQ(sign_changes(quiet), 0);
}

TEST_F(PlatformSpeaker, TheChoiceIsCheckedAndAnExplicitDeviceMustExist) {
    // Builds a command line as main() would get it. The strings live in writable local arrays
    // because argv holds char pointers, and the null at the end follows the usual argv form
    // without being counted in argc.
    auto parse = [](const char* choice, MachineConfig* config, std::string* error) {
        std::string opt = std::string("--speaker=") + choice;
        char prog[] = "yarrow", cfg[] = "door.cfg";
        char* argv[] = {prog, opt.data(), cfg, nullptr};
        int argc = 3;
        return machine_parse_options(&argc, argv, config, error);
    };
    std::string error;
    for (const char* good : {"auto", "console", "alsa", "alsa:null", "bell", "none"}) {
        MachineConfig config;
        EXPECT_TRUE(parse(good, &config, &error)) << good;
    }
    MachineConfig null_card;
    ASSERT_TRUE(parse("alsa:null", &null_card, &error));
    // The part before the colon picks the kind and the rest becomes the device name.
    EXPECT_EQ(null_card.speaker, SpeakerChoice::Alsa);
    EXPECT_EQ(null_card.speaker_device, "null");
    for (const char* bad : {"", "beep", "alsa:", "ALSA", "console:1", "loud"}) {
        MachineConfig config;
        // Cleared each time, so that the message of an earlier bad choice cannot satisfy the check
        // below.
        error.clear();
        EXPECT_FALSE(parse(bad, &config, &error)) << bad;
        EXPECT_NE(error.find("--speaker"), std::string::npos);
    }

    EXPECT_STREQ(pc_make_host_speaker(SpeakerChoice::None, "default", &error)->kind(), "none");
    EXPECT_STREQ(pc_make_host_speaker(SpeakerChoice::Bell, "default", &error)->kind(), "bell");
    // Away from a Linux virtual console the console's tone generator is
    // refused when asked for, and passed over by auto.
    error.clear();
    auto console = pc_make_host_speaker(SpeakerChoice::Console, "default", &error);
    auto chosen = pc_make_host_speaker(SpeakerChoice::Auto, "default", &error);
    ASSERT_NE(chosen, nullptr);
    // The outcome depends on where the test runs, so both are accepted as long as they agree: if
    // the console can be had, auto takes it; if not, auto must settle on something else and still
    // return a speaker.
    if (console) {
        EXPECT_STREQ(chosen->kind(), "console");
    } else {
        EXPECT_NE(error.find("virtual console"), std::string::npos);
        EXPECT_STRNE(chosen->kind(), "console");
    }
}

TEST_F(PlatformSpeaker, TheSoundCardPlaysATonesStreamAndStopsCleanly) {
    std::string error;
    auto speaker = pc_make_host_speaker(SpeakerChoice::Alsa, "null", &error);
    ASSERT_NE(speaker, nullptr) << error;
    // Without ALSA the choice still gives a speaker, but of another kind, and there is no stream
    // to measure.
    if (std::string(speaker->kind()) != "alsa") GTEST_SKIP() << "built without ALSA";
    speaker->tone(550);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Frames are played by the sound thread, not inside tone(), so the count is polled; ten
    // seconds is only the limit for a slow machine.
    while (pc_speaker_frames_played(speaker.get()) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(pc_speaker_frames_played(speaker.get()), 0u);
    speaker->tone(300);
    speaker->tone(0);
    uint64_t stopped = pc_speaker_frames_played(speaker.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The count may still grow by up to 480 frames after it was taken, 10 ms at 48000 a second. A
    // stream running on through the 50 ms sleep would add about 2400.
    EXPECT_LE(pc_speaker_frames_played(speaker.get()), stopped + 480) << "silence stops the stream";
    speaker.reset();  // joins the sound thread
}

// Global because the reporting callback is a plain function without a context argument. It
// outlives a test, so the test clears it before use.
std::vector<std::string> g_speaker_lines;
void collect_speaker_line(const char* line) {
    g_speaker_lines.push_back(line);
}

TEST_F(PlatformSpeaker, ASoundCardThatCannotBeOpenedIsOneLineAndSilence) {
    std::string error;
    g_speaker_lines.clear();
    auto speaker =
        pc_make_host_speaker(SpeakerChoice::Alsa, "no-such-card", &error, collect_speaker_line);
    ASSERT_NE(speaker, nullptr) << error;
    if (std::string(speaker->kind()) != "alsa") GTEST_SKIP() << "built without ALSA";
    // The alarm's rhythm: the failure is said at a tone after the first.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    unsigned hz = 550;
    // Keeps sounding tones until the failure has been reported, since it is said at a later tone
    // and not when the speaker is made.
    while (g_speaker_lines.empty() && std::chrono::steady_clock::now() < deadline) {
        speaker->tone(hz);
        hz = hz == 550 ? 300 : 550;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Twenty more tones must add no second line, or a long alarm would repeat the same complaint.
    for (int i = 0; i < 20; ++i) speaker->tone(i % 2 ? 550 : 300);
    EXPECT_EQ(pc_speaker_frames_played(speaker.get()), 0u);
    // The speaker is destroyed before the lines are counted, so anything said while shutting down
    // would count too.
    speaker.reset();
    ASSERT_EQ(g_speaker_lines.size(), 1u);
    const std::string& line = g_speaker_lines[0];
    EXPECT_EQ(line.rfind("--speaker=alsa: no sound device no-such-card (", 0), 0u) << line;
    EXPECT_NE(line.find("): the alarm is silent"), std::string::npos) << line;
}

TEST_F(PlatformSpeaker, TheLinuxHostPresentsWindowsEnhancedMode) {
    // As the program does it: the host is made from the machine's own
    // configuration, which it completes with a Linux host's answers.
    MachineConfig& options = pc_config();
    // options refers to the machine's live configuration, so these choices are in force when the
    // host is made; they keep the test off the real console and sound device.
    options.console = ConsoleChoice::None;
    options.speaker = SpeakerChoice::None;
    std::string error;
    std::unique_ptr<PcHost> linux_host = linux_make_host(options, &error);
    ASSERT_NE(linux_host, nullptr) << error;
    // The machine must run on the new host before mt_reset(), so that the detection after it asks
    // this host and not the simulated one.
    pc_power_on(linux_host.get());
    mt_reset();
    EXPECT_EQ(mt_detect(), 2);
    // A released slice sleeps on the host's inputs for a moment.
    int64_t before = linux_host->now_us();
    mt_release_slice();
    EXPECT_GT(linux_host->now_us(), before);
    // Puts the fixture's simulated host back while linux_host still exists; it is destroyed at the
    // end of this test, and the machine must not go on using it.
    pc_power_on(&host);
}
