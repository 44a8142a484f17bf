// How the page's machine moves on at an animation frame. The page wants the machine's time
// at the sound heard plus a lead, an estimate that moves by about a frame's time each frame
// with some noise. Moved straight there, the machine makes 0 or 2 retraces in a frame
// whenever that time lies near a retrace, and the page shows a retrace twice or not at all.
#pragma once

#include <cstdint>

namespace retrace::frontends::web {

// The retraces to move on, with the wanted time `ahead_retraces` retraces past the last one
// the machine passed: one while that is within three quarters of a retrace of one, else as
// many as it is rounded to (none when it is behind): catching up after a stall, waiting while
// the sound stands still, and taking up a slow drift a retrace at a time.
uint64_t retraces_to_move(double ahead_retraces);

} // namespace retrace::frontends::web
