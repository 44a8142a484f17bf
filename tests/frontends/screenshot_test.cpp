// Screenshots (F12): pictures saved within the same second each get a file of their own, and
// none replaces a file already there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "frontends/files/png_writer.h"
#include "frontends/observers/screenshot.h"

namespace retrace::observers {
namespace {

namespace fs = std::filesystem;

// Reads the file as raw bytes. One that cannot be opened gives an empty string, which cannot equal
// a written PNG.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Screenshot, PicturesSavedWithinOneSecondEachKeepTheirOwnFile) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir =
        fs::temp_directory_path() / ("retrace_screenshot_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path was = fs::current_path();
    fs::current_path(dir); // pictures go into the current folder
    std::vector<std::vector<Pixel>> pictures;
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        // Each picture is one flat value of its own (0x1234, 0x2468, 0x369C), so a file holding
        // another's picture shows up.
        pictures.emplace_back(page_pixels, static_cast<Pixel>(0x1234 * (i + 1)));
        std::string error;
        names.push_back(save_screenshot(pictures.back().data(), error));
        EXPECT_FALSE(names.back().empty()) << error;
    }
    // The current folder is the whole process's, so it is put back before this one is removed.
    fs::current_path(was);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
        << "a name taken twice";
    // Compared only after all three saves, so that a later save overwriting an earlier file is
    // caught.
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const fs::path expected = dir / ("expected-" + std::to_string(i) + ".png");
        std::string error;
        // A failed write ends the test here, leaving the folder behind.
        ASSERT_TRUE(frontends::write_png(expected.string(), pictures[i].data(), page_width,
                                         page_height, page_width, error))
            << error;
        EXPECT_TRUE(contents(dir / names[i]) == contents(expected)) << "not the picture saved";
    }
    fs::remove_all(dir);
}

} // namespace
} // namespace retrace::observers
