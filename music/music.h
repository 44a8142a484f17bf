// The music's face to the rest of the show: set-up at start-up, the music clock that paces
// the scenes, and the stop at shut-down. Everything else of the player (module loader,
// pattern player, voice driver, timer interrupt) is declared in music/player.h.
#pragma once

#include <cstdint>

namespace retrace {

struct Show;
struct MusicState;

// Takes the music work area, looks for the wavetable card in the environment, loads the
// embedded module and starts the song on the timer interrupt. Without a card (or without the
// work area, or with a module that does not load) s.pacer.music_plays becomes 0.
void music_setup(Show& s);
// Timer clocks (1193180 per second) since the first row sounded, modulo 2^32; negative as
// signed before that.
uint32_t music_clock(Show& s);
// Gives the timer and the card back.
void music_stop(Show& s);

// After every player tick, inside the timer interrupt, the music calls the watchers of
// s.observe.music_ticks (runner/show.h) with the state just computed (the music trace).

} // namespace retrace
