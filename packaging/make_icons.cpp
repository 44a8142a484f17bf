// make_icons OUTDIR SIZE...: the program's icon, drawn from the show's own embedded pictures:
// the ring of the title's credit strips (the title image) over the orange flames picture.
// Writes OUTDIR/<n>x<n>/apps/retrace.png for every size n. Each pixel is the mean of 8x8
// samples, so the small sizes stay smooth rather than dropping thin parts of the ring.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "frontends/files/png_writer.h"
#include "texgen/texgen.h"

namespace {

struct Colour {
    double r = 0, g = 0, b = 0;
};

Colour from_rgb565(unsigned p) {
    return {((p >> 11) & 31) * 255.0 / 31, ((p >> 5) & 63) * 255.0 / 63, (p & 31) * 255.0 / 31};
}

uint16_t to_rgb565(const Colour& c) {
    const auto field = [](double v, int top) {
        return static_cast<unsigned>(std::clamp(v * top / 255.0 + 0.5, 0.0, double(top)));
    };
    return static_cast<uint16_t>(field(c.r, 31) << 11 | field(c.g, 63) << 5 | field(c.b, 31));
}

// The flames picture: 256 little-endian RGB565 palette entries, then 64x64 indices.
constexpr int flames_picture = 2;
// The part of the 320x45 title image the icon shows: the ring and the end of its line.
constexpr int crop_left = 196;
constexpr int crop_width = retrace::title_image_width - crop_left;
// The ring's width as a share of the icon's.
constexpr double ring_share = 0.9;

bool title_set(int column, int row) {
    if (column < 0 || row < 0 || column >= crop_width || row >= retrace::title_image_height)
        return false;
    return retrace::title_image()[row * retrace::title_image_width + crop_left + column] != 0;
}

// The colour at (u, v) in 0..1 across the icon.
Colour sample(double u, double v) {
    const uint8_t* picture = retrace::paletted_image(flames_picture);
    const int fx = std::min(63, static_cast<int>(u * 64)),
              fy = std::min(63, static_cast<int>(v * 64));
    const uint8_t index = picture[512 + fy * 64 + fx];
    Colour c = from_rgb565(picture[index * 2] | picture[index * 2 + 1] << 8);

    const double scale = crop_width / ring_share; // title pixels across the icon
    const double top = (scale - retrace::title_image_height) / 2;
    const int column = static_cast<int>(std::floor((u - (1 - ring_share) / 2) * scale));
    const int row = static_cast<int>(std::floor(v * scale - top));
    if (title_set(column, row)) {
        // Blue, lighter towards the strip's edge, as the title's strips are lit.
        const bool edge = !title_set(column - 2, row) || !title_set(column + 2, row) ||
                          !title_set(column, row - 2) || !title_set(column, row + 2);
        c = edge ? Colour{170, 215, 255} : Colour{30, 90, 230};
    } else if (title_set(column - 2, row - 3)) {
        c = {c.r * 0.35, c.g * 0.35, c.b * 0.35}; // a shadow below and to the right
    }
    return c;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: make_icons OUTDIR SIZE...\n";
        return 2;
    }
    const std::filesystem::path out = argv[1];
    for (int a = 2; a < argc; ++a) {
        const int n = std::atoi(argv[a]);
        if (n < 8 || n > 1024) {
            std::cerr << "make_icons: size '" << argv[a] << "' is not 8 to 1024\n";
            return 2;
        }
        constexpr int sub = 8;
        std::vector<uint16_t> pixels(static_cast<size_t>(n) * static_cast<size_t>(n));
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                Colour sum;
                for (int sy = 0; sy < sub; ++sy) {
                    for (int sx = 0; sx < sub; ++sx) {
                        const Colour c =
                            sample((x + (sx + 0.5) / sub) / n, (y + (sy + 0.5) / sub) / n);
                        sum.r += c.r;
                        sum.g += c.g;
                        sum.b += c.b;
                    }
                }
                constexpr double count = sub * sub;
                pixels[static_cast<size_t>(y * n + x)] =
                    to_rgb565({sum.r / count, sum.g / count, sum.b / count});
            }
        }
        const std::string name = std::to_string(n) + "x" + std::to_string(n);
        std::error_code ec;
        std::filesystem::create_directories(out / name / "apps", ec);
        std::string error;
        if (ec || !retrace::frontends::write_png((out / name / "apps" / "retrace.png").string(),
                                                 pixels.data(), n, n, n, error)) {
            std::cerr << "make_icons: " << (ec ? ec.message() : error) << "\n";
            return 1;
        }
    }
    return 0;
}
