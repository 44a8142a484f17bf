// The start-up texture script: the fractal cloud, three 64x64 paletted pictures enlarged to
// 256x256 with blurring between the doubling steps, two negated copies and the first strip
// of the title.
//
// The blur takes the eight neighbours of a pixel in linear order modulo 65536, so it wraps
// vertically (through the two margin rows of blur_work) and horizontally follows the pixel
// order: the left neighbours of column 0 come from column 255 of the row above. Every
// result therefore tiles.
#include <cstring>
#include <initializer_list>

#include "embedded/pictures_bin.h"
#include "texgen/texgen.h"

namespace retrace {

static_assert(pictures_bin_size == 3 * paletted_image_bytes + title_image_bytes,
              "pictures.bin holds three paletted pictures and the title image");

namespace {

constexpr int side = 256;
constexpr int work_rows = side + 2;
constexpr int work_pixels = work_rows * side; // 66048

constexpr Pixel red_mask = 0xF800;
constexpr Pixel green_mask = 0x07E0;
constexpr Pixel blue_mask = 0x001F;

// A pixel with its green field moved up to bits 21..26, so that the sums of eight red
// (bits 11..18), green (21..29) and blue (0..7) fields cannot run into each other.
inline uint32_t spread_fields(Pixel p) {
    return (static_cast<uint32_t>(p & green_mask) << 16) | (p & (red_mask | blue_mask));
}

// The per-field sum of eight spread pixels divided by 8 (rounded down), packed back.
inline Pixel mean_of_eight(uint32_t sum) {
    return static_cast<Pixel>(((sum >> 3) & (red_mask | blue_mask)) | ((sum >> 19) & green_mask));
}

// blur_work holds the texture at positions 256..65791 with the wrapped rows around it; a
// position one before the start or one past the end is the same pixel 65536 positions on.
inline int wrap_work_position(int p) {
    if (p < 0) return p + texture_pixels;
    if (p >= work_pixels) return p - texture_pixels;
    return p;
}

// The blur pass is compiled twice, for the processors with AVX2 (eight lanes where the
// baseline has four) and for the rest, and picked when the program starts; integer
// arithmetic, so both give the same bytes. Not under the thread sanitizer, whose runtime is
// not up yet when the picking runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define RETRACE_BLUR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RETRACE_BLUR_CLONES
#endif

} // namespace

void negate_texture(const Pixel* source, Pixel* destination) {
    for (int i = 0; i < texture_pixels; ++i) destination[i] = static_cast<Pixel>(0u - source[i]);
}

const uint8_t* paletted_image(int picture) {
    return pictures_bin + picture * paletted_image_bytes;
}
const uint8_t* title_image() {
    return pictures_bin + 3 * paletted_image_bytes;
}

void expand_image(Show& s, int picture) {
    const uint8_t* image = paletted_image(picture);
    const uint8_t* indices = image + 512;
    Pixel* work = s.buffers.texture_work;
    host_charge(s.host, WorkKind::table_entry, texture_pixels);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const int index = indices[y * 64 + x];
            const auto colour = static_cast<Pixel>(image[2 * index] | (image[2 * index + 1] << 8));
            for (int copy_y = 0; copy_y < side; copy_y += 128)
                for (int copy_x = 0; copy_x < side; copy_x += 128) {
                    Pixel* block = work + (copy_y + 2 * y) * side + copy_x + 2 * x;
                    block[0] = colour;
                    block[1] = colour;
                    block[side] = colour;
                    block[side + 1] = colour;
                }
        }
    }
}

void enlarge_quarter(Show& s, Pixel* destination) {
    const Pixel* work = s.buffers.texture_work;
    host_charge(s.host, WorkKind::table_entry, texture_pixels);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const Pixel colour = work[y * side + x];
            Pixel* block = destination + 2 * y * side + 2 * x;
            block[0] = colour;
            block[1] = colour;
            block[side] = colour;
            block[side + 1] = colour;
        }
    }
}

void blur_margins(Show& s, const Pixel* texture) {
    Pixel* work = s.buffers.blur_work;
    host_charge(s.host, WorkKind::copy_byte, (texture_pixels + 2 * side) * sizeof(Pixel));
    std::memcpy(work + side, texture, texture_pixels * sizeof(Pixel));
    std::memcpy(work, texture + 255 * side, side * sizeof(Pixel));
    std::memcpy(work + 257 * side, texture, side * sizeof(Pixel));
}

void blur_pass_reference(Show& s, Pixel* texture) {
    const Pixel* work = s.buffers.blur_work;
    static constexpr int offsets[8] = {-257, -256, -255, -1, 1, 255, 256, 257};
    for (int i = 0; i < texture_pixels; ++i) {
        uint32_t red = 0, green = 0, blue = 0;
        for (int offset : offsets) {
            const Pixel p = work[wrap_work_position(i + side + offset)];
            red += p >> 11;
            green += (p >> 5) & 0x3F;
            blue += p & 0x1F;
        }
        texture[i] = static_cast<Pixel>(((red >> 3) << 11) | ((green >> 3) << 5) | (blue >> 3));
    }
}

RETRACE_BLUR_CLONES void blur_pass(Show& s, Pixel* texture) {
    const Pixel* work = s.buffers.blur_work;
    host_charge(s.host, WorkKind::blur_texel, texture_pixels);
    // Rolling over the rows of blur_work: for each row its spread pixels (with the pixel
    // before and after it in linear order at [0] and [257]) and the sums of three
    // horizontally adjacent ones. Output row y takes the triple sums of work rows y and
    // y + 2 and the left and right neighbours from work row y + 1.
    uint32_t spread[3][side + 2];
    uint32_t triple[3][side];
    auto load_row = [&](int row) {
        uint32_t* sp = spread[row % 3];
        const Pixel* source = work + row * side;
        sp[0] = spread_fields(work[wrap_work_position(row * side - 1)]);
        for (int x = 0; x < side; ++x) sp[x + 1] = spread_fields(source[x]);
        sp[side + 1] = spread_fields(work[wrap_work_position(row * side + side)]);
        uint32_t* tr = triple[row % 3];
        for (int x = 0; x < side; ++x) tr[x] = sp[x] + sp[x + 1] + sp[x + 2];
    };
    load_row(0);
    load_row(1);
    for (int y = 0; y < side; ++y) {
        load_row(y + 2);
        const uint32_t* above = triple[y % 3];
        const uint32_t* below = triple[(y + 2) % 3];
        const uint32_t* middle = spread[(y + 1) % 3];
        Pixel* out = texture + y * side;
        for (int x = 0; x < side; ++x)
            out[x] = mean_of_eight(above[x] + below[x] + middle[x] + middle[x + 2]);
    }
}

void blur_texture(Show& s, Pixel* texture) {
    for (int pass = 0; pass < s.random.blur_passes; ++pass) {
        blur_margins(s, texture);
        blur_pass(s, texture);
    }
}

void make_textures(Show& s) {
    Buffers& b = s.buffers;
    make_fractal_texture(s, b.texture_b);
    for (int i = 0; i < 3; ++i) blur_texture(s, b.texture_b);

    // Each picture is blurred while it stands doubled and tiled, so the quarter taken from
    // it already fits its opposite edges.
    struct Step {
        int picture;
        Pixel* destination;
    };
    for (const Step step : {Step{2, b.texture_d}, Step{1, b.texture_a}, Step{0, b.texture_c}}) {
        expand_image(s, step.picture);
        blur_texture(s, b.texture_work);
        enlarge_quarter(s, step.destination);
        blur_texture(s, step.destination);
    }

    negate_texture(b.texture_a, b.texture_a_neg);
    negate_texture(b.texture_b, b.texture_b_neg);
    host_charge(s.host, WorkKind::table_entry, 2 * texture_pixels + title_image_bytes);

    const uint8_t* title = title_image();
    for (int i = 0; i < title_image_bytes; ++i)
        b.title_strip_a[i] = static_cast<Pixel>(title[i] * 256 + 255);
}

} // namespace retrace
