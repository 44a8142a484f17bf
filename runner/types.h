// Types shared by every layer of the show.
#pragma once

#include <cstdint>

namespace retrace {

struct Show;

// 16-bit RGB565: red in bits 15-11, green in 10-5, blue in 4-0. Also the video format of
// every display mode the show uses, so presenting a page is a plain copy.
using Pixel = uint16_t;

inline constexpr int page_width = 320;
inline constexpr int page_height = 240;
inline constexpr int page_pixels = page_width * page_height; // 76800
inline constexpr int page_bytes = page_pixels * 2;           // 153600; the second page follows
inline constexpr int texture_pixels = 256 * 256;

using TickRoutine = void (*)(Show&);
using ShowRoutine = void (*)(Show&);
// A scene's frame routine (scenes/scenes.h): draws one frame, false once the scene has ended.
using FrameRoutine = bool (*)(Show&);

} // namespace retrace
