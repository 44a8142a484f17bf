#include "frontends/png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frontends/output_file.h"

namespace retrace::frontends {

bool write_png(const std::string& path, const uint16_t* pixels, int width, int height,
               int stride_pixels, std::string& error, const std::string& named) {
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const uint16_t* row = pixels + static_cast<size_t>(y) * stride_pixels;
        uint8_t* out = &rgb[static_cast<size_t>(y) * width * 3];
        for (int x = 0; x < width; ++x) {
            // Each field widened by repeating its top bits, so full intensity stays 255.
            const unsigned p = row[x], r = p >> 11, g = (p >> 5) & 63, b = p & 31;
            out[3 * x + 0] = static_cast<uint8_t>((r << 3) | (r >> 2));
            out[3 * x + 1] = static_cast<uint8_t>((g << 2) | (g >> 4));
            out[3 * x + 2] = static_cast<uint8_t>((b << 3) | (b >> 2));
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
