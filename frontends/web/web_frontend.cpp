// The web front end: the show in a browser page. The show runs on the page's main thread;
// its retrace wait hands the scanned-out picture to the page and suspends (Asyncify) until
// the next animation frame. Time: once the page's sound runs, the audio worklet's
// consumption is the clock. Every retrace the machine is advanced by exactly the frames the
// worklet has played since, plus a fixed lead that keeps its queue from running dry between
// two animation frames, and those frames go to the worklet; the page shows each picture
// when the sound of its time reaches the loudspeaker. Without sound the page's clock moves
// time. Page side (canvas, keys, the worklet): page.js.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/options.h"
#include "frontends/session.h"
#include "frontends/web/chip_sound.h"
#include "pc/machine.h"
#include "runner/show.h"

// clang-format off
EM_ASYNC_JS(int, web_wait_start, (), { return await Module.retraceWeb.waitStart(); });
EM_ASYNC_JS(void, web_next_frame, (), { await Module.retraceWeb.nextFrame(); });
EM_JS(void, web_present, (const uint8_t* rgba, int width, int height, double show_seconds), {
    Module.retraceWeb.present(rgba, width, height, show_seconds);
});
EM_JS(int, web_take_key, (), { return Module.retraceWeb.takeKey(); });
EM_JS(double, web_audio_consumed, (), { return Module.retraceWeb.audioConsumed(); });
EM_JS(int, web_audio_lead_frames, (), { return Module.retraceWeb.audioLeadFrames(); });
EM_JS(void, web_audio_push, (const float* samples, int frames), { Module.retraceWeb.audioPush(samples, frames); });
EM_JS(void, web_frame_done, (double show_ms, double present_ms, double advance_ms), {
    Module.retraceWeb.frameDone(show_ms, present_ms, advance_ms);
});
EM_JS(void, web_show_ended, (int code), { Module.retraceWeb.showEnded(code); });
// clang-format on

namespace retrace::frontends::web {

namespace {

class Page final : public pc::RetraceDriver {
public:
    explicit Page(uint32_t audio_rate_hz) : audio_rate_hz_(audio_rate_hz) {}
    void wait_retrace(Host& machine) override;

private:
    void present(const Host& machine);
    void take_keys(Host& machine);
    void advance(Host& machine);

    uint32_t audio_rate_hz_;
    std::unique_ptr<ChipSound> sound_;
    std::vector<Pixel> picture_ = std::vector<Pixel>(page_pixels);
    std::vector<uint32_t> rgba_ = std::vector<uint32_t>(page_pixels);
    std::vector<float> samples_;
    uint64_t frames_sent_ = 0;
    double resumed_ms_ = -1; // when the show got control back from the last wait
    bool clock_started_ = false;
    double clock_origin_ms_ = 0;
    uint64_t machine_origin_ = 0;
};

// RGB565 to the canvas's RGBA bytes, each channel widened by repeating its top bits.
void to_rgba(const Pixel* in, uint32_t* out) {
    for (size_t i = 0; i < page_pixels; ++i) {
        const uint32_t p = in[i];
        const uint32_t r = (p >> 11) & 31;
        const uint32_t g = (p >> 5) & 63;
        const uint32_t b = p & 31;
        out[i] = 0xFF000000u | (((b << 3) | (b >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((r << 3) | (r >> 2));
    }
}

void Page::present(const Host& machine) {
    pc::vga_scanout(machine.vga, picture_.data());
    to_rgba(picture_.data(), rgba_.data());
    web_present(reinterpret_cast<const uint8_t*>(rgba_.data()), page_width, page_height,
                static_cast<double>(machine.now) / pc::timer_clock_hz);
}

void Page::take_keys(Host& machine) {
    for (int key = web_take_key(); key >= 0; key = web_take_key()) {
        std::lock_guard lock(machine.interrupt_lock);
        pc::keyboard_event(machine.keyboard, static_cast<uint8_t>(key & 0x7F), (key & 0x100) != 0);
    }
}

void Page::advance(Host& machine) {
    if (audio_rate_hz_ == 0) {
        // No sound: the page's clock is the timeline.
        const double now = emscripten_get_now();
        if (!clock_started_) {
            clock_started_ = true;
            clock_origin_ms_ = now;
            machine_origin_ = machine.now;
        }
        machine.advance_to(machine_origin_ + static_cast<uint64_t>((now - clock_origin_ms_) / 1000.0 * pc::timer_clock_hz));
        return;
    }
    if (!sound_) sound_ = std::make_unique<ChipSound>(machine, audio_rate_hz_);
    // What the worklet has played for real, plus the lead: the frames the timeline owns now.
    const uint64_t consumed = static_cast<uint64_t>(web_audio_consumed());
    const uint64_t target = consumed + static_cast<uint64_t>(web_audio_lead_frames());
    if (target <= frames_sent_) return;
    const uint64_t frames = target - frames_sent_;
    machine.advance_to(std::max(machine.now, sound_->clock_for(frames_sent_ + frames)));
    samples_.resize(2 * frames);
    sound_->pull(samples_.data(), frames);
    web_audio_push(samples_.data(), static_cast<int>(frames));
    frames_sent_ += frames;
}

void Page::wait_retrace(Host& machine) {
    const double entered = emscripten_get_now();
    present(machine);
    const double presented = emscripten_get_now();
    web_next_frame();
    const double woken = emscripten_get_now();
    take_keys(machine);
    advance(machine);
    const double advanced = emscripten_get_now();
    // The show's own drawing; the scanout, conversion and hand-over of the picture; running
    // the machine over the frame's time (interrupts, the chip, the resampler, the worklet's
    // message).
    if (resumed_ms_ >= 0) web_frame_done(entered - resumed_ms_, presented - entered, advanced - woken);
    resumed_ms_ = emscripten_get_now();
}

} // namespace

} // namespace retrace::frontends::web

int main() {
    using namespace retrace;
    const int audio_rate = web_wait_start();
    // The machine the program gives the show by default: its memory, the sound card.
    const app::CommandLine defaults;
    pc::MachineConfig config;
    config.memory_limit_bytes = uint64_t{defaults.memory_kib} * 1024;
    config.retrace_hz = defaults.fps;
    config.environment.push_back(app::default_card_setting);
    auto machine = std::make_unique<Host>(config);
    auto page = std::make_unique<frontends::web::Page>(static_cast<uint32_t>(std::max(0, audio_rate)));
    machine->retrace_driver = page.get();
    auto show = std::make_unique<Show>(*machine);
    const int code = frontends::run_program(*show, frontends::RunOptions{});
    machine->retrace_driver = nullptr;
    web_show_ended(code);
    return code;
}
