// The render's progress bar: how often it is drawn and what it says.
#include "frontends/files/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace retrace::frontends {
namespace {

using namespace std::chrono_literals;

TEST(Progress, RedrawsAtMostTenTimesASecondAndEndsWithOneSummaryLine) {
    std::vector<std::string> written;
    const auto t0 = Progress::Clock::time_point{} + 1h;
    Progress progress([&](const std::string& text) { written.push_back(text); }, 100.0, t0, 80);
    // Show time runs at 4x real time, an update per 60 Hz frame's worth of wall time.
    for (int i = 0; i < 60; ++i) {
        const auto wall = std::chrono::microseconds(i * 1000000 / 60);
        progress.update(4.0 * static_cast<double>(i) / 60, i < 30 ? 1 : 2, t0 + wall);
    }
    // Under a second: the first update and one every 100 ms after it.
    ASSERT_EQ(written.size(), 10u);
    for (const std::string& text : written) {
        EXPECT_EQ(text.front(), '\r');
        EXPECT_EQ(text.substr(text.size() - 3), "\x1b[K");
    }
    EXPECT_NE(written.back().find(" S2 "), std::string::npos) << written.back();
    EXPECT_NE(written.back().find("show 0:04"), std::string::npos) << written.back();
    EXPECT_NE(written.back().find("4.0x"), std::string::npos) << written.back();
    EXPECT_NE(written.back().find("0:24 left"), std::string::npos) << written.back(); // 96 s at 4x

    // The last state stays on the terminal at 100%, the summary under it.
    progress.finish("retrace: wrote show.mp4");
    EXPECT_EQ(written.back(),
              "\r[########################] 100%  S2   show 0:04  4.0x  0:00 left\x1b[K\n"
              "retrace: wrote show.mp4\n");
}

// Every redraw fits in the terminal's width short of its last column, or it wraps and each
// redraw becomes a new line: the bar shrinks, then goes, then only the percent is left.
TEST(Progress, FitsTheTerminalsWidth) {
    struct Case {
        int columns;
        const char* line;
    };
    for (const Case& c :
         {Case{80, "[############------------]  50%  S13  show 1:01  12.5x  0:05 left"},
          Case{56, "[#######-------]  50%  S13  show 1:01  12.5x  0:05 left"},
          Case{48, " 50%  S13  show 1:01  12.5x  0:05 left"}, Case{30, " 50%"}}) {
        const std::string line = Progress::bar_text(0.5, 13, 61, 12.5, 5, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LT(line.size(), static_cast<size_t>(c.columns));
    }
}

TEST(Progress, AStoppedRenderClearsItsBarWithoutAFullOne) {
    std::vector<std::string> written;
    const auto t0 = Progress::Clock::time_point{} + 1h;
    Progress progress([&](const std::string& text) { written.push_back(text); }, 10.0, t0, 80);
    progress.update(1, 1, t0);
    progress.clear();
    EXPECT_EQ(written.back(), "\r\x1b[K");
    progress.clear(); // nothing left to clear
    EXPECT_EQ(written.size(), 2u);
}

TEST(Progress, BarStopsShortOfFullUntilTheEnd) {
    struct Case {
        double fraction;
        const char* percent;
        size_t filled;
    };
    for (const Case& c : {Case{0.0, "  0%", 0}, Case{0.5, " 50%", 12}, Case{0.99, " 99%", 23},
                          Case{1.7, "100%", 24}}) {
        const std::string bar = Progress::bar_text(c.fraction, 3, 61, 2.5, 5);
        EXPECT_EQ(std::count(bar.begin(), bar.end(), '#'), static_cast<std::ptrdiff_t>(c.filled))
            << bar;
        EXPECT_NE(bar.find(c.percent), std::string::npos) << bar;
        EXPECT_NE(bar.find("S3   show 1:01  2.5x  0:05 left"), std::string::npos) << bar;
    }
    // The total is only an estimate: past it the bar holds at 99% until finish().
    std::vector<std::string> written;
    const auto t0 = Progress::Clock::time_point{} + 1h;
    Progress progress([&](const std::string& text) { written.push_back(text); }, 10.0, t0, 80);
    progress.update(0, 1, t0);
    progress.update(12, 13, t0 + 1s);
    EXPECT_NE(written.back().find(" 99%"), std::string::npos) << written.back();
}

} // namespace
} // namespace retrace::frontends
