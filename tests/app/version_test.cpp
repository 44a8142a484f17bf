// --version: the project's version, and the git revision when the program was built from a
// checkout (this source tree, when it is one).
#include <regex>

#include "program.h"

namespace retrace::testing {
namespace {

TEST(Version, PrintsTheProjectVersionAndTheRevisionItWasBuiltFrom) {
    ScratchFolder folder;
    const ProgramRun run = run_retrace(folder.path(), "--version");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        run.out, match, std::regex("retrace ([0-9.]+)( \\(git [0-9a-f]{10}(-dirty)?\\))?\n")))
        << run.out;
    EXPECT_EQ(match[1].str(), RETRACE_PROJECT_VERSION);
    const bool checkout =
        std::filesystem::exists(std::filesystem::path(RETRACE_SOURCE_DIR) / ".git") &&
        std::system("git --version > /dev/null 2>&1") == 0;
    EXPECT_EQ(match[2].matched, checkout) << run.out;
    // The version is what the person asked for even beside other options.
    EXPECT_EQ(run_retrace(folder.path(), "--headless --version").out, run.out);
}

} // namespace
} // namespace retrace::testing
