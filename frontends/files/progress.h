// The progress bar of a headless render: percent, the scene being rendered, show time,
// speed as a multiple of real time and the time left, redrawn in place at most ten times a
// second, fitted to the terminal's width (the bar shrinks, then goes, and on a very narrow
// terminal only the percent is left), then its last state at 100% and one summary line. It writes
// only when told to, which the caller decides from
// --quiet and whether standard error is a terminal.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace retrace::frontends {

class Progress {
  public:
    using Clock = std::chrono::steady_clock;
    using Sink = std::function<void(const std::string&)>;

    static constexpr auto redraw_interval = std::chrono::milliseconds(100);

    // `total_show_seconds` is the show time the render ends at (an estimate is fine: the
    // percent stays below 100 until finish()). A null sink writes nothing. `columns` is the
    // width to fit; 0 asks the terminal (standard error) at every redraw.
    Progress(Sink sink, double total_show_seconds, Clock::time_point started = Clock::now(),
             int columns = 0);

    // Standard error, when it is a terminal and the user did not ask for quiet; else none.
    static Sink terminal_sink(bool quiet);

    // The render has reached `show_seconds` in scene `scene` (1..13, 0 before the first).
    void update(double show_seconds, int scene, Clock::time_point now = Clock::now());
    // Draws the bar's last state at 100% and writes `summary` as one line under it.
    void finish(const std::string& summary);
    // Clears the bar (for a message in its place, when the render did not finish).
    void clear();

    // "1:05": minutes and seconds.
    static std::string clock_text(double seconds);
    // One redraw of the bar, without the carriage return, in fewer than `columns` characters.
    static std::string bar_text(double fraction, int scene, double show_seconds, double speed,
                                double seconds_left, int columns = 80);
    // The width of the terminal on standard error (COLUMNS, or 80, when it does not say).
    static int terminal_columns();

    // Where the render ends, when it is known only once it has started (--from).
    void set_total_show_seconds(double seconds) { total_show_seconds_ = seconds; }

    // Speed so far as a multiple of real time (0 before any time has passed), and the wall
    // time since the start.
    double speed(Clock::time_point now = Clock::now()) const;
    double wall_seconds(Clock::time_point now = Clock::now()) const;

  private:
    Sink sink_;
    double total_show_seconds_;
    Clock::time_point started_;
    Clock::time_point last_drawn_{};
    bool drawn_ = false;
    int columns_;
    int last_scene_ = 0;
    Clock::time_point last_update_{};
    double first_show_seconds_ = -1; // show time at the first update: a render may start late
    double last_show_seconds_ = 0;
};

} // namespace retrace::frontends
