/*
 * Runs a scene on counted time in place of the real clock and display. The constructor swaps in a
 * clock made of whole tick periods, a present that does nothing, and a watcher that copies the
 * wanted pages and ends the scene by throwing. The clock hook finds its driver through one shared
 * pointer, so only one driver may live at a time.
 */
#include "scene_driver.h"

#include <algorithm>
#include <stdexcept>

namespace retrace::testing {
namespace {
SceneDriver* current = nullptr; // the clock hook takes only the Show
void present_nothing(Show&) {}
} // namespace

SceneDriver::SceneDriver(Show& s, TickRoutine tick, int32_t rate,
                         std::function<uint32_t(uint64_t)> ticks_after_frame)
    : s_(s), rate_(rate), ticks_after_frame_(std::move(ticks_after_frame)) {
    current = this;
    set_tick_routine(s, tick, rate);
    s.pacer.music_plays = 1;
    s.pacer.music_clock_last = 0;
    s.pacer.read_music_clock = &SceneDriver::clock;
    s.display.present_frame = &present_nothing;
    presents_ = s.observe.presents.add([this](Show& shown) { presented(shown); });
    s.observe.frames_presented = 0;
}

SceneDriver::~SceneDriver() {
    presents_.reset();
    current = nullptr;
}

uint32_t SceneDriver::clock(Show& s) {
    // Read once per paced frame, since every frame is at least one period on.
    (void)s;
    // At rate 22 a period is 1193180 / 22 = 54235, so a total of 3 ticks reads as 162705.
    const uint32_t period = 1193180 / static_cast<uint32_t>(current->rate_);
    return period * current->ticks_after_frame_(++current->paces_);
}

void SceneDriver::presented(Show& s) {
    const uint64_t n = s.observe.frames_presented;
    // Copying comes before the stop test, so the frame that ends the scene can be kept too.
    if (std::find(wanted_.begin(), wanted_.end(), n) != wanted_.end())
        kept_.emplace_back(
            n, std::vector<Pixel>(s.buffers.back_buffer, s.buffers.back_buffer + page_pixels));
    if (n == stop_after_) throw StopScene{};
    // A scene that misses its end value would run for ever; fail the test instead.
    if (n >= 10000) throw std::runtime_error("the scene did not end within 10000 frames");
}

const std::vector<Pixel>& SceneDriver::frame(uint64_t number) const {
    // The reference points into kept_, which may reallocate when a later frame is kept.
    for (const auto& [n, pixels] : kept_)
        if (n == number) return pixels;
    throw std::out_of_range("frame not kept");
}

void fill_pattern(Pixel* pixels, int count, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 12345;
    for (int i = 0; i < count; ++i) {
        // A zero state would stay zero through these shifts.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        pixels[i] = static_cast<Pixel>(x >> 8);
    }
}

Pixel saturating_sum(Pixel a, Pixel b) {
    // Clamping each channel stops a carry into its neighbour: red 20 + 15 gives 31.
    const int red = std::min(31, (a >> 11) + (b >> 11));
    const int green = std::min(63, ((a >> 5) & 63) + ((b >> 5) & 63));
    const int blue = std::min(31, (a & 31) + (b & 31));
    return static_cast<Pixel>(red << 11 | green << 5 | blue);
}

} // namespace retrace::testing
