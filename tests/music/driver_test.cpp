/*
 * Runs the card driver against an emulated GF1 and checks the registers and memory it leaves
 * behind. MusicFixture supplies the song, the player state and the machine, so a test calls a
 * driver function and then reads the result from machine().gf1. The reset and ramp tests call the
 * driver directly; the voice tests first let DriverRun carry a note from the pattern through the
 * channel state to the card. Expected frequencies hold only for the 14 voices these songs play
 * with.
 */
#include <gtest/gtest.h>

#include "music_fixture.h"

namespace retrace::testing {
namespace {

TEST(CardReset, VoiceCountAtLeastFourteen) {
    MusicFixture f(one_pattern_song({looped_instrument()}));
    // Requests below 14 are raised to 14, so asking for 8 gives 14, while 24 and 32 pass
    // unchanged. The player's count and the card's are both checked because they must agree.
    const std::pair<uint32_t, uint32_t> cases[] = {{8, 14}, {14, 14}, {24, 24}, {32, 32}};
    for (auto [asked, active] : cases) {
        card_reset(f.s(), asked);
        EXPECT_EQ(f.p().active_voices, active);
        EXPECT_EQ(f.machine().gf1.active_voices, active);
    }
    card_reset(f.s(), 24);
    // The register reads back the count less one with the two top bits set: 24 - 1 = 0x17, and
    // 0xC0 | 0x17 = 0xD7.
    EXPECT_EQ(read_register(f.s(), gf1_register::read | gf1_register::active_voices), 0xD7);
    // Covers all 32 voices although 24 are active, because the reset must leave the idle ones
    // stopped and silent too.
    for (uint8_t v = 0; v < 32; ++v) {
        select_voice(f.s(), v);
        EXPECT_EQ(read_register(f.s(), gf1_register::read | gf1_register::voice_control) &
                      gf1_voice_stopped,
                  gf1_voice_stopped)
            << "voice " << int(v) << " stopped";
        EXPECT_EQ(read_register_word(f.s(), gf1_register::read | gf1_register::current_volume), 0)
            << "voice " << int(v) << " at volume 0";
        EXPECT_EQ(read_register(f.s(), gf1_register::read | gf1_register::ramp_rate), 0x3F);
    }
}

TEST(RampVolume, SmallChangesAreWrittenLargeOnesRamp) {
    struct Case {
        uint16_t current;
        uint16_t target;
        bool ramps;
        uint8_t start;
        uint8_t end;
        uint8_t direction;
        uint16_t volume_after; // the register right after the call
    };
    // Ramp bounds are high bytes with the lower one in start, whichever way the ramp runs. They
    // are held within limits: 0x0400 gives start 0x10 rather than 0x04, and 0xFF00 gives end 0xFC.
    // Where no ramp starts, the start, end and direction columns are not compared.
    const Case cases[] = {
        {0x0400, 0xEFE0, true, 0x10, 0xEF, 0, 0x0400}, // up
        {0x8000, 0x8800, false, 0, 0, 0, 0x8800},
        {0x8800, 0x8000, false, 0, 0, 0, 0x8000},
        {0xF000, 0x2000, true, 0x20, 0xF0, gf1_ramp_down, 0xF000},
        {0xFF00, 0x0000, true, 0x10, 0xFC, gf1_ramp_down, 0xFF00},
        {0x5000, 0x5000, false, 0, 0, 0, 0x5000},
    };
    for (const Case& c : cases) {
        MusicFixture f(one_pattern_song({looped_instrument()}));
        card_reset(f.s(), 14);
        select_voice(f.s(), 3);
        write_register_word(f.s(), gf1_register::current_volume, c.current);
        ramp_volume(f.s(), c.target);
        const pc::Gf1Voice& v = f.machine().gf1.voices[3];
        EXPECT_EQ(v.volume, c.volume_after) << std::hex << c.current << "->" << c.target;
        if (c.ramps) {
            EXPECT_EQ(v.ramp_start, c.start) << std::hex << c.current << "->" << c.target;
            EXPECT_EQ(v.ramp_end, c.end);
            EXPECT_EQ(v.ramp_control, c.direction);
        } else {
            EXPECT_NE(v.ramp_control & gf1_ramp_stopped, 0) << "no ramp started";
        }
    }
}

// One channel, one note at row 0 of a one-shot or looped sample, with the driver and the
// player run as the timer interrupt runs them.
struct DriverRun {
    explicit DriverRun(Song song) : f(std::move(song)) { f.start(); }
    void tick() {
        // Voices are updated before the player reads on, so a row read in one tick reaches the
        // card in the next.
        update_voices(f.s());
        player_tick(f.s());
    }
    MusicFixture f;
};

TEST(UpdateVoices, NoteStartsAfterTheDeclickAndRampsUp) {
    Song song = one_pattern_song({looped_instrument(64)}, 1);
    song.patterns[0].cells[0][0] = {49, 1, 0, 0, 0};
    DriverRun r(song);
    r.tick(); // the row is read
    // A copy, because the second tick runs the player again and may change the channel.
    const ChannelState ch = r.f.ch(0);
    r.tick(); // and sent
    const pc::Gf1Voice& v = r.f.machine().gf1.voices[0];
    EXPECT_EQ(v.control & (gf1_voice_stopped | gf1_voice_stop), 0) << "playing";
    EXPECT_EQ(v.control & gf1_voice_loop, gf1_voice_loop) << "looping";
    // Voice addresses on the card carry 9 fraction bits, hence the shift by 9.
    EXPECT_EQ(v.loop_start, ch.voice_loop_start << 9);
    EXPECT_EQ(v.loop_end, ch.voice_end << 9);
    EXPECT_EQ(v.frequency, 194); // pitch 0 with 14 voices
    EXPECT_EQ(v.pan, 8);
    EXPECT_EQ(v.ramp_control, 0) << "ramping up to the note's volume";
    EXPECT_EQ(v.ramp_end, 0xEF);
}

TEST(UpdateVoices, RestartPastTheEndStartsOneSampleBefore) {
    Song song = one_pattern_song({looped_instrument()}, 1);
    song.patterns[0].cells[0][0] = {49, 1, 0, 9, 0x80}; // offset 32768, far past the end
    DriverRun r(song);
    r.tick();
    const uint32_t end = r.f.ch(0).voice_end;
    // Look at the voice right after the restart, before it moves: stop the clock's frames by
    // reading the position that update_voices wrote.
    update_voices(r.f.s());
    const pc::Gf1Voice& v = r.f.machine().gf1.voices[0];
    EXPECT_EQ(v.position >> 9, end - 1);
}

TEST(UpdateVoices, FinishedOneShotIsFadedAndGetsNoNewValues) {
    SongSample shot;
    shot.data.assign(40, 100);
    SongInstrument ins;
    ins.samples.push_back(shot);
    Song song = one_pattern_song({ins}, 1, 64);
    song.patterns[0].cells[0][0] = {49, 1, 0, 0, 0};
    DriverRun r(song);
    r.tick();
    r.tick();
    Host& m = r.f.machine();
    // 40 samples at about 0.19 samples per frame: gone within 250 frames (7 ms at 44100).
    m.advance_to(m.now + 20000);
    // Renders up to the new time so that the control register shows the voice as it stands then.
    pc::gf1_render_until(m.gf1, m.now);
    ASSERT_EQ(m.gf1.voices[0].control & gf1_voice_stopped, gf1_voice_stopped)
        << "the one-shot has stopped";
    r.f.ch(0).card_pan = 1; // would be sent to a playing voice
    r.f.ch(0).frequency_control = 1000;
    update_voices(r.f.s());
    // Still the values sent when the note started, not the 1 and 1000 put into the channel above.
    EXPECT_EQ(m.gf1.voices[0].pan, 8);
    EXPECT_EQ(m.gf1.voices[0].frequency, 194);
    EXPECT_EQ(m.gf1.voices[0].ramp_start, 0x04) << "ramped to silence";
    EXPECT_EQ(m.gf1.voices[0].ramp_control, gf1_ramp_down);
}

TEST(Driver, NoCardTouchesNoPort) {
    MusicFixture f(one_pattern_song({looped_instrument()}), 0);
    // A full copy of the card, memory included, so that any later write shows up as a difference.
    const pc::Gf1 before = f.machine().gf1;
    std::vector<uint8_t> block(64, 7);
    card_start(f.s());
    upload_samples(f.s(), block.data(), 64);
    update_voices(f.s());
    card_stop(f.s());
    const pc::Gf1& after = f.machine().gf1;
    EXPECT_EQ(after.register_select, before.register_select);
    EXPECT_EQ(after.voice_select, before.voice_select);
    EXPECT_EQ(after.reset, before.reset);
    EXPECT_EQ(after.mix_control, before.mix_control);
    EXPECT_EQ(after.memory, before.memory);
}

} // namespace
} // namespace retrace::testing
