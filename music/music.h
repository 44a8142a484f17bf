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

// Called after every player tick, inside the timer interrupt, with the state just computed
// (the music trace). Set it after music_setup and before time moves on; returns false when
// no music plays.
using MusicTickHook = void (*)(const MusicState& music, void* context);
bool set_music_tick_hook(Show& s, MusicTickHook hook, void* context);

} // namespace retrace
