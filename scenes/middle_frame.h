// Pieces of the frame loop shared by the middle scenes' units (not for other folders).
#pragma once

#include "runner/show.h"
#include "scenes/scenes.h"

namespace retrace::middle {

// path_time := scene_clock, path_offset := fx_phase: once a frame, before any 3D drawing.
void copy_clock_to_path(Show& s);
// A layer is drawn with back_buffer on the second page, and back_buffer put back at once.
void begin_layer(Show& s);
void end_layer(Show& s);
// text_ptr on to the poem's next line.
void next_line(Show& s);

} // namespace retrace::middle
