// The PNG stream behind --frames: its files are write_png's to the byte whatever the number of
// threads and however full its queue (and the frames' packing the same pictures as the
// standard one), and a failure is reported by the first file queued that
// failed, not by whichever thread failed first.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontends/files/output_file.h"
#include "frontends/files/png_writer.h"

namespace retrace::frontends {
namespace {

namespace fs = std::filesystem;

constexpr int width = 320;
constexpr int height = 240;

// A picture that differs from frame to frame, so that a file written from the wrong
// picture (a buffer reused too early) shows.
std::vector<uint16_t> picture(int frame) {
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] =
            static_cast<uint16_t>((i * 2654435761u >> 7) + static_cast<size_t>(frame) * 977u);
    return pixels;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> decoded(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned char> rgb;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return rgb;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) rgb.clear();
    png_image_free(&image);
    return rgb;
}

class PngStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("png_stream_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(PngStreamTest, FilesAreWritePngsToTheByte) {
    constexpr int frames = 24; // more than any queue here holds: write() has to wait
    std::vector<std::string> expected;
    for (int f = 0; f < frames; ++f) {
        std::string error;
        const std::string path = file("one_" + std::to_string(f) + ".png");
        ASSERT_TRUE(
            write_png(path, picture(f).data(), width, height, width, error, {}, PngPacking::frames))
            << error;
        expected.push_back(contents(path));
        // The frames' packing is another encoding of the same picture.
        const std::string standard = file("standard.png");
        ASSERT_TRUE(write_png(standard, picture(f).data(), width, height, width, error)) << error;
        ASSERT_NE(contents(standard), expected.back());
        ASSERT_EQ(decoded(path).size(), static_cast<size_t>(width) * height * 3);
        ASSERT_EQ(decoded(standard), decoded(path)) << f;
    }
    for (unsigned threads : {1u, 3u, 0u}) {
        SCOPED_TRACE(threads);
        {
            PngStream stream(threads);
            ASSERT_GE(stream.threads(), 1u);
            for (int f = 0; f < frames; ++f) {
                // The stream copies: the caller's buffer is gone as soon as write() returns.
                std::vector<uint16_t> pixels = picture(f);
                stream.write(pixels.data(), width, height, file("many_" + std::to_string(f)));
                pixels.assign(pixels.size(), 0);
            }
            stream.finish();
        }
        for (int f = 0; f < frames; ++f)
            ASSERT_EQ(contents(dir_ / ("many_" + std::to_string(f))), expected[f]) << f;
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir_))
            files += entry.path().filename().string().find(".part") != std::string::npos ||
                     entry.path().filename().string().rfind("many_", 0) == 0;
        EXPECT_EQ(files, static_cast<size_t>(frames)) << "temporary files left";
        for (int f = 0; f < frames; ++f) fs::remove(dir_ / ("many_" + std::to_string(f)));
    }
}

TEST_F(PngStreamTest, TheFirstFileQueuedThatFailedIsTheOneReported) {
    // Frames 5 and 6 go to a folder that is not there; 6 may fail first on another thread.
    const std::vector<uint16_t> pixels = picture(0);
    PngStream stream(4);
    std::string message;
    try {
        for (int f = 0; f < 40; ++f) {
            const bool missing = f == 5 || f == 6;
            const std::string name = "f" + std::to_string(f) + ".png";
            stream.write(pixels.data(), width, height, missing ? file("gone/" + name) : file(name),
                         missing ? "shown/" + name : std::string{});
        }
        stream.finish();
    } catch (const OutputError& e) {
        message = e.what();
    }
    EXPECT_EQ(message.rfind("cannot write shown/f5.png: ", 0), 0u) << message;
}

} // namespace
} // namespace retrace::frontends
