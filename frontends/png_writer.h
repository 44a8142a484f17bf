// PNG files of 320x240 RGB565 pictures (frames, screenshots, exported textures).
#pragma once

#include <cstdint>
#include <string>

namespace retrace::frontends {

// Writes `height` rows of `width` RGB565 pixels (row stride `stride_pixels`) as an 8-bit RGB
// PNG, as an OutputFile: it appears under `path` only when complete. Returns false and sets
// `error` (one line naming the file and the reason) on failure; `named` is the name the
// message gives when it is not `path` (see OutputFile).
bool write_png(const std::string& path, const uint16_t* pixels, int width, int height,
               int stride_pixels, std::string& error, const std::string& named = {});

} // namespace retrace::frontends
