/*
 * Opens the SDL library at run time, gathers its function addresses in a local table, and
 * publishes that table only when it is complete. The define must precede the include: it keeps the
 * header from rewriting the SDL names that the lookup uses as members and strings.
 */
#define RETRACE_SDL_LOADER
#include "frontends/sdl/sdl_library.h"

#include <dlfcn.h>

namespace retrace::frontends {

// Every pointer is null until load_sdl succeeds, so that call must come before any SDL call.
SdlFunctions sdl_functions;

bool load_sdl(std::string& error, const char* library) {
    // Set only on success, so a failed load can be tried again; after success, `library` is
    // ignored.
    static void* handle = nullptr;
    if (handle != nullptr) return true;
    void* opened = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) {
        const char* why = dlerror();
        error = std::string("the window needs the SDL 2 library (") + (why ? why : library) +
                "); install libsdl2-2.0-0, or run with --headless";
        return false;
    }
    SdlFunctions found;
    bool complete = true;
// After the first miss the remaining lookups are skipped, so `error` names the first missing
// function.
#define RETRACE_SDL_LOOK_UP(name)                                                                  \
    if (complete) {                                                                                \
        found.name = reinterpret_cast<decltype(found.name)>(dlsym(opened, #name));                 \
        if (found.name == nullptr) {                                                               \
            error = std::string("the SDL 2 library ") + library + " has no " #name;                \
            complete = false;                                                                      \
        }                                                                                          \
    }
    RETRACE_SDL_FUNCTIONS(RETRACE_SDL_LOOK_UP)
#undef RETRACE_SDL_LOOK_UP
    if (!complete) {
        dlclose(opened);
        return false;
    }
    // The handle stays open from here on, because these pointers lead into the mapped library.
    sdl_functions = found;
    handle = opened;
    return true;
}

} // namespace retrace::frontends
