// A folder of outputs (--frames) that loses some of its files during the run fails as a
// whole at its end, saying how many of them went, and takes the rest back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "frontends/files/output_file.h"

namespace retrace::frontends {
namespace {

namespace fs = std::filesystem;

TEST(OutputFolder, FilesRemovedDuringTheRunFailItsEndSayingHowMany) {
    const fs::path top =
        fs::temp_directory_path() / ("output_folder_" + std::to_string(::getpid()));
    fs::create_directories(top);
    struct Case {
        int written, removed;
        const char* says;
    };
    const Case cases[] = {
        {3, 1, "1 of its 3 files was removed during the run"},
        {3, 2, "2 of its 3 files were removed during the run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string path = (top / "frames").string();
        std::string said;
        {
            OutputFolder folder(path);
            for (int i = 0; i < c.written; ++i) {
                const std::string name = "frame_" + std::to_string(i) + ".png";
                std::ofstream(folder.file(name)) << "picture";
                folder.written(name);
            }
            for (int i = 0; i < c.removed; ++i)
                fs::remove(folder.file("frame_" + std::to_string(i) + ".png"));
            try {
                folder.commit();
            } catch (const OutputError& e) {
                said = e.what();
            }
        }
        EXPECT_EQ(said, "cannot write " + path + ": " + c.says);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(fs::is_empty(top));
    }
    fs::remove_all(top);
}

} // namespace
} // namespace retrace::frontends
