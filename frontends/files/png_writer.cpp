#include "frontends/files/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "frontends/files/output_file.h"
#include "frontends/files/rgb.h"

namespace retrace::frontends {

namespace {

// libpng reports an error by calling this, which must not return: the reason is kept for the
// message, and the jump goes back to write_packed_frame's setjmp.
void png_failed(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}
void png_warned(png_structp, png_const_charp) {}

// PngPacking::frames, through libpng's own interface (png_image offers no choice of filter or
// strategy), with the same chunks as png_image writes. Returns the reason of a failure, or
// an empty string. Nothing with a destructor may live between the setjmp and its jumps.
std::string write_packed_frame(std::FILE* stream, const uint8_t* rgb, int width, int height) {
    std::string said;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &said, png_failed, png_warned);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return "out of memory";
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return said.empty() ? "write error" : said;
    }
    png_init_io(png, stream);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_strategy(png, Z_RLE);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgb + static_cast<size_t>(y) * static_cast<size_t>(width) * 3);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return {};
}

} // namespace

bool write_png(const std::string& path, const uint16_t* pixels, int width, int height,
               int stride_pixels, std::string& error, const std::string& named,
               PngPacking packing) {
    // Kept from file to file: a fresh buffer's pages, faulted in anew for every frame on
    // every thread, cost more system time than the rows take to convert.
    thread_local std::vector<uint8_t> rgb;
    rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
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
        errno = 0;
        if (packing == PngPacking::frames) {
            const std::string failed = write_packed_frame(file.stream(), rgb.data(), width, height);
            if (!failed.empty()) file.fail(errno ? std::strerror(errno) : failed);
            file.commit();
            return true;
        }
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

namespace {

unsigned stream_threads(unsigned asked) {
    if (asked != 0) return asked;
    // Beyond eight the files come no faster here: the caller's own retraces and the renames in
    // one folder set the pace.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? std::min(cores - 1, 8u) : 1;
}

} // namespace

// Two pictures a thread: one being encoded, one ready for it when it is done.
PngStream::PngStream(unsigned threads, PngPacking packing)
    : packing_(packing),
      queue_(
          stream_threads(threads), 2 * static_cast<std::size_t>(stream_threads(threads)),
          [this](Picture& picture) { encode(picture); },
          [this](Picture&& picture) { spare_.push_back(std::move(picture)); }) {}

PngStream::~PngStream() = default;

void PngStream::encode(const Picture& picture) const {
    std::string error;
    if (!write_png(picture.path, picture.pixels.data(), picture.width, picture.height,
                   picture.width, error, picture.named, packing_))
        throw OutputError(error);
}

void PngStream::write(const uint16_t* pixels, int width, int height, std::string path,
                      std::string named) {
    Picture picture;
    if (!spare_.empty()) {
        picture = std::move(spare_.back());
        spare_.pop_back();
    }
    picture.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height);
    picture.width = width;
    picture.height = height;
    picture.path = std::move(path);
    picture.named = std::move(named);
    queue_.push(std::move(picture));
}

void PngStream::finish() {
    queue_.finish();
}

} // namespace retrace::frontends
