/*
 * Turns the show time a render has reached into one line of text, redrawn in place through a sink.
 * Each update() first records its time and scene, then draws unless the sink is empty or the last
 * drawing is too recent. finish() builds the closing line from that record, so updates that drew
 * nothing still count. Whether a bar is on screen is shared state: finish() and clear() end or
 * erase a line only if one was drawn.
 */
#include "frontends/files/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runner/runner.h"

namespace retrace::frontends {

Progress::Progress(Sink sink, double total_show_seconds, Clock::time_point started, int columns)
    : sink_(std::move(sink)), total_show_seconds_(total_show_seconds), started_(started),
      columns_(columns) {}

int Progress::terminal_columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

Progress::Sink Progress::terminal_sink(bool quiet) {
    // The empty sink tests false, which is how the other methods know to write nothing.
    if (quiet || !isatty(STDERR_FILENO)) return {};
    return [](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    };
}

std::string Progress::clock_text(double seconds) {
    // Rounded before the split, so 59.6 becomes 60 and gives "1:00", never "0:60".
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string Progress::bar_text(double fraction, int scene, double show_seconds, double speed,
                               double seconds_left, int columns) {
    constexpr int widest_bar = 24, narrowest_bar = 8;
    fraction = std::clamp(fraction, 0.0, 1.0);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    char rest[128];
    std::snprintf(rest, sizeof rest, "  %-3s  show %s  %.1fx  %s left",
                  scene >= 1 && scene <= 13 ? scene_names[scene] : "--",
                  clock_text(show_seconds).c_str(), speed,
                  speed > 0 ? clock_text(seconds_left).c_str() : "?:??");
    // The last column stays empty: a line that fills it wraps on some terminals, and the next
    // redraw would then start on a new line.
    const int room = columns - 1;
    const int text = static_cast<int>(std::strlen(percent) + std::strlen(rest));
    // The 3 is for the brackets and the space. With 37 characters of text, 50 columns leave a bar
    // of 49 - 37 - 3 = 9; 48 would leave 7, so the bar goes.
    const int bar_width = std::min(widest_bar, room - text - 3);
    if (bar_width < narrowest_bar)
        return text <= room ? std::string(percent) + rest : std::string(percent);
    const int filled = static_cast<int>(fraction * bar_width);
    std::string line = "[";
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(bar_width - filled), '-');
    line += "] ";
    return line + percent + rest;
}

double Progress::wall_seconds(Clock::time_point now) const {
    return std::chrono::duration<double>(now - started_).count();
}

double Progress::speed(Clock::time_point now) const {
    const double wall = wall_seconds(now);
    // Before the first update the start is still -1, counted here as 0, so the speed is 0.
    const double shown = last_show_seconds_ - std::max(0.0, first_show_seconds_);
    return wall > 0 && shown > 0 ? shown / wall : 0;
}

void Progress::update(double show_seconds, int scene, Clock::time_point now) {
    // A negative start means no update yet, so show times must not be negative.
    if (first_show_seconds_ < 0) first_show_seconds_ = show_seconds;
    last_show_seconds_ = show_seconds;
    last_scene_ = scene;
    last_update_ = now;
    if (!sink_) return;
    if (drawn_ && now - last_drawn_ < redraw_interval) return;
    drawn_ = true;
    last_drawn_ = now;
    const double span = total_show_seconds_ - first_show_seconds_;
    // The total is an estimate: the bar stops short of full until the render says it is done.
    const double fraction =
        span > 0 ? std::min(0.99, (show_seconds - first_show_seconds_) / span) : 0;
    const double rate = speed(now);
    // Started at 60 of 180 and now at 90, the bar is at 30 / 120 = 25%; at 3x, the remaining 90
    // show seconds take 30.
    const double left = rate > 0 ? std::max(0.0, total_show_seconds_ - show_seconds) / rate : 0;
    std::string line = "\r";
    line += bar_text(fraction, scene, show_seconds, rate, left,
                     columns_ > 0 ? columns_ : terminal_columns());
    line += "\x1b[K"; // clears what a longer line before left
    sink_(line);
}

void Progress::finish(const std::string& summary) {
    if (!sink_) return;
    std::string text;
    if (drawn_) {
        // Appended rather than "\r" + the bar: GCC 12 at -O3 sees a false overlap in the latter.
        text = "\r";
        // Speed is taken at the last update, so time spent after it does not lower the figure.
        text += bar_text(1.0, last_scene_, last_show_seconds_, speed(last_update_), 0,
                         columns_ > 0 ? columns_ : terminal_columns());
        text += "\x1b[K\n";
    }
    text += summary;
    text += '\n';
    sink_(text);
    // The summary now stands under the bar, and a later clear() must write nothing.
    drawn_ = false;
}

void Progress::clear() {
    if (!sink_ || !drawn_) return;
    sink_("\r\x1b[K");
    drawn_ = false;
}

} // namespace retrace::frontends
