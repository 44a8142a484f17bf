// The window's library is opened only when a window is: the program itself does not link it,
// and a missing library is one line that says what to install.
#include <gtest/gtest.h>

#include <string>

#include "program.h"

#if RETRACE_HAVE_SDL
// The functions by their table names, not the front end's.
#define RETRACE_SDL_LOADER
#include "frontends/sdl/sdl_library.h"
#endif

namespace retrace::testing {
namespace {

TEST(SdlLibrary, TheProgramStartsWithoutMappingIt) {
    // What the dynamic loader maps before main (ldd's way of asking).
    const std::string loaded = shell_output("LD_TRACE_LOADED_OBJECTS=1 '" RETRACE_PROGRAM "'");
    ASSERT_NE(loaded.find("libc.so"), std::string::npos) << loaded;
    EXPECT_EQ(loaded.find("libSDL2"), std::string::npos) << loaded;
}

#if RETRACE_HAVE_SDL
TEST(SdlLibrary, MissingIsOneLineNamingItAndLoadedHasEveryFunction) {
    std::string error;
    EXPECT_FALSE(frontends::load_sdl(error, "libretrace-no-such-sdl.so.0"));
    EXPECT_NE(error.find("libretrace-no-such-sdl.so.0"), std::string::npos) << error;
    EXPECT_NE(error.find("--headless"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;

    error.clear();
    ASSERT_TRUE(frontends::load_sdl(error)) << error;
#define RETRACE_SDL_FOUND(name) EXPECT_NE(frontends::sdl_functions.name, nullptr) << #name;
    RETRACE_SDL_FUNCTIONS(RETRACE_SDL_FOUND)
#undef RETRACE_SDL_FOUND
    EXPECT_NE(frontends::sdl_functions.SDL_GetError(), nullptr);
}
#endif

} // namespace
} // namespace retrace::testing
