// Writes RGB565 pictures as PNG files, for tests and tools that let a person look at output.
#pragma once

#include <cstdint>
#include <string>

namespace retrace::testing {

// `pixels` holds height rows of `stride_pixels` RGB565 values; true when the file was written.
bool write_png_rgb565(const std::string& path, const uint16_t* pixels, int width, int height,
                      int stride_pixels);

// Where tests put the pictures they write for people to look at: <build>/pictures/.
std::string picture_path(const std::string& file_name);

} // namespace retrace::testing
