/*
 * Widens RGB565 rows into a packed 8-bit RGB buffer, has libpng's simplified API encode that into
 * an OutputFile's stream, and turns an OutputError into a false return with its text.
 */
#include "frontends/png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frontends/output_file.h"
#include "frontends/rgb.h"

namespace retrace::frontends {

bool write_png(const std::string& path, const uint16_t* pixels, int width, int height,
               int stride_pixels, std::string& error, const std::string& named) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // Source rows start stride_pixels apart but copied rows width * 3 bytes apart, so whatever
        // lies past width in a row is left out.
        const uint16_t* row = pixels + static_cast<size_t>(y) * stride_pixels;
        uint8_t* out = &rgb[static_cast<size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x) {
            const Rgb888 c = widen_rgb565(row[x]);
            out[3 * x + 0] = c.r;
            out[3 * x + 1] = c.g;
            out[3 * x + 2] = c.b;
        }
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    image.flags = PNG_IMAGE_FLAG_FAST; // a frame per retrace: speed matters more than size
    try {
        OutputFile file(path, named);
        // Cleared so that an old value is not taken for the cause of a failed write; while it
        // stays 0, libpng's own message is used.
        errno = 0;
        const bool ok =
            png_image_write_to_stdio(&image, file.stream(), 0, rgb.data(), width * 3, nullptr) != 0;
        const std::string said = image.message;
        png_image_free(&image);
        if (!ok) file.fail(errno ? std::strerror(errno) : said);
        file.commit();
    } catch (const OutputError& e) {
        error = e.what();
        return false;
    }
    return true;
}

} // namespace retrace::frontends
