/*
 * Converts RGB565 pixels to packed 8-bit RGB and hands them to libpng, and supplies the folder
 * such pictures go to.
 */
#include "support/png.h"

#include <png.h>

#include <filesystem>
#include <vector>

namespace retrace::testing {

bool write_png_rgb565(const std::string& path, const uint16_t* pixels, int width, int height,
                      int stride_pixels) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Source rows step by stride_pixels, which may exceed width, while output rows are
            // packed at width * 3 bytes.
            const uint16_t p = pixels[static_cast<size_t>(y) * stride_pixels + x];
            uint8_t* out = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            // Widen each field by repeating its top bits, so white stays 255.
            const int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
            // A 5-bit 16 becomes 128 | 4 = 132.
            out[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
            out[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
            out[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
        }
    }
    // libpng's simplified API needs the structure zeroed before its version and format are set.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const bool ok =
        png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), width * 3, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

std::string picture_path(const std::string& file_name) {
    const std::filesystem::path dir = std::filesystem::current_path() / "pictures";
    // An existing folder is no error, but a failure to create it throws.
    std::filesystem::create_directories(dir);
    return (dir / file_name).string();
}

} // namespace retrace::testing
