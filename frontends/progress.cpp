/*
 * Draws a progress line that is overwritten in place. Each update records the show time reached
 * and, unless there is no sink or the last drawing is too recent, works out the fraction, speed
 * and time left and hands the line to the sink. finish wipes that line and puts a summary in its
 * place.
 */
#include "frontends/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runner/runner.h"

namespace retrace::frontends {

Progress::Progress(Sink sink, double total_show_seconds, Clock::time_point started)
    : sink_(std::move(sink)), total_show_seconds_(total_show_seconds), started_(started) {}

Progress::Sink Progress::terminal_sink(bool quiet) {
    // The empty sink makes update and finish return without writing, so a redirected standard
    // error gets no control sequences.
    if (quiet || !isatty(STDERR_FILENO)) return {};
    return [](const std::string& text) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    };
}

std::string Progress::clock_text(double seconds) {
    // Rounded before it is split, so 59.6 gives 1:00 and not 0:60.
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string Progress::bar_text(double fraction, int scene, double show_seconds, double speed,
                               double seconds_left) {
    constexpr int width = 24;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Truncated: 0.99 fills 23 of the 24 cells, and the last one waits for 1.0.
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '-');
    char text[160];
    std::snprintf(text, sizeof text, "[%s] %3d%%  %-3s  show %s  %.1fx  %s left", bar.c_str(),
                  static_cast<int>(fraction * 100), scene >= 1 && scene <= 13 ? scene_names[scene] : "--",
                  clock_text(show_seconds).c_str(), speed,
                  speed > 0 ? clock_text(seconds_left).c_str() : "?:??");
    return text;
}

double Progress::wall_seconds(Clock::time_point now) const {
    return std::chrono::duration<double>(now - started_).count();
}

double Progress::speed(Clock::time_point now) const {
    const double wall = wall_seconds(now);
    // Counted from the first update: a render that began at 60 and stands at 90 has shown 30
    // seconds, which over 10 of wall time is 3.0x.
    const double shown = last_show_seconds_ - std::max(0.0, first_show_seconds_);
    return wall > 0 && shown > 0 ? shown / wall : 0;
}

void Progress::update(double show_seconds, int scene, Clock::time_point now) {
    if (first_show_seconds_ < 0) first_show_seconds_ = show_seconds;
    last_show_seconds_ = show_seconds;
    if (!sink_) return;
    // The times are stored before this return, so speed() stays current between drawings.
    if (drawn_ && now - last_drawn_ < redraw_interval) return;
    drawn_ = true;
    last_drawn_ = now;
    const double span = total_show_seconds_ - first_show_seconds_;
    // The total is an estimate: the bar stops short of full until the render says it is done.
    const double fraction = span > 0 ? std::min(0.99, (show_seconds - first_show_seconds_) / span) : 0;
    const double rate = speed(now);
    const double left = rate > 0 ? std::max(0.0, total_show_seconds_ - show_seconds) / rate : 0;
    std::string line = "\r";
    line += bar_text(fraction, scene, show_seconds, rate, left);
    line += "\x1b[K"; // clears what a longer line before left
    sink_(line);
}

void Progress::finish(const std::string& summary) {
    if (!sink_) return;
    std::string text = drawn_ ? "\r\x1b[K" : "";
    text += summary;
    text += '\n';
    sink_(text);
    drawn_ = false;
}

} // namespace retrace::frontends
