// --version: the project's version, and the git revision when the program was built from a
// checkout (this source tree, when it is one).
#include <cctype>
#include <string>

#include "program.h"

namespace retrace::testing {
namespace {

TEST(Version, PrintsTheProjectVersionAndTheRevisionItWasBuiltFrom) {
    ScratchFolder folder;
    const ProgramRun run = run_retrace(folder.path(), "--version");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    // "retrace VERSION\n" or "retrace VERSION (git 0123456789[-dirty])\n", read by hand (GCC 12
    // warns inside std::regex when optimised with the sanitizers).
    const std::string prefix = "retrace " + std::string(RETRACE_PROJECT_VERSION);
    ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
    ASSERT_FALSE(run.out.empty());
    ASSERT_EQ(run.out.back(), '\n') << run.out;
    std::string rest = run.out.substr(prefix.size(), run.out.size() - prefix.size() - 1);
    bool revision = false;
    if (!rest.empty()) {
        ASSERT_EQ(rest.rfind(" (git ", 0), 0u) << run.out;
        ASSERT_EQ(rest.back(), ')') << run.out;
        std::string hash = rest.substr(6, rest.size() - 7);
        if (hash.size() > 6 && hash.compare(hash.size() - 6, 6, "-dirty") == 0)
            hash.resize(hash.size() - 6);
        ASSERT_EQ(hash.size(), 10u) << run.out;
        for (char c : hash)
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) &&
                        !std::isupper(static_cast<unsigned char>(c)))
                << run.out;
        revision = true;
    }
    const bool checkout =
        std::filesystem::exists(std::filesystem::path(RETRACE_SOURCE_DIR) / ".git") &&
        std::system("git --version > /dev/null 2>&1") == 0;
    EXPECT_EQ(revision, checkout) << run.out;
    // The version is what the person asked for even beside other options.
    EXPECT_EQ(run_retrace(folder.path(), "--headless --version").out, run.out);
}

} // namespace
} // namespace retrace::testing
