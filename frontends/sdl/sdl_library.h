// The SDL library, loaded when a window is opened rather than when the program starts: a
// headless run, a render or --help then never maps SDL and the fifty libraries it brings
// (about 10 ms of dynamic loading before main). The window front end calls the SDL functions
// by their usual names; this header, included after <SDL.h>, turns each name into the
// pointer looked up in the loaded library. A function the front end starts to use goes into
// the list below (the program does not link SDL, so a missing entry fails to link).
#pragma once

#include <SDL.h>

#include <string>

namespace retrace::frontends {

// Applies the macro X to each name, so that whatever is built from the list stays in step with it.
// The #defines at the end of the header are written by hand, because a macro cannot produce a
// #define: a function added here needs its line there too, or calls to it still mean the function
// the program does not link.
#define RETRACE_SDL_FUNCTIONS(X)                                                                   \
    X(SDL_CloseAudioDevice)                                                                        \
    X(SDL_CreateRenderer)                                                                          \
    X(SDL_CreateTexture)                                                                           \
    X(SDL_CreateWindow)                                                                            \
    X(SDL_DestroyRenderer)                                                                         \
    X(SDL_DestroyTexture)                                                                          \
    X(SDL_DestroyWindow)                                                                           \
    X(SDL_GetCurrentDisplayMode)                                                                   \
    X(SDL_GetCurrentVideoDriver)                                                                   \
    X(SDL_GetDisplayBounds)                                                                        \
    X(SDL_GetDisplayUsableBounds)                                                                  \
    X(SDL_GetError)                                                                                \
    X(SDL_GetGlobalMouseState)                                                                     \
    X(SDL_GetNumVideoDisplays)                                                                     \
    X(SDL_GetRendererOutputSize)                                                                   \
    X(SDL_Init)                                                                                    \
    X(SDL_InitSubSystem)                                                                           \
    X(SDL_LockAudioDevice)                                                                         \
    X(SDL_OpenAudioDevice)                                                                         \
    X(SDL_PauseAudioDevice)                                                                        \
    X(SDL_PollEvent)                                                                               \
    X(SDL_Quit)                                                                                    \
    X(SDL_RenderClear)                                                                             \
    X(SDL_RenderCopy)                                                                              \
    X(SDL_RenderFillRect)                                                                          \
    X(SDL_RenderPresent)                                                                           \
    X(SDL_RenderSetLogicalSize)                                                                    \
    X(SDL_SetHint)                                                                                 \
    X(SDL_SetRenderDrawBlendMode)                                                                  \
    X(SDL_SetRenderDrawColor)                                                                      \
    X(SDL_SetWindowFullscreen)                                                                     \
    X(SDL_SetWindowTitle)                                                                          \
    X(SDL_ShowCursor)                                                                              \
    X(SDL_UnlockAudioDevice)                                                                       \
    X(SDL_UpdateTexture)                                                                           \
    X(SDL_WaitEventTimeout)                                                                        \
    X(SDL_getenv)

// Holds one pointer for each listed function, typed from SDL's own declaration, so that arguments
// are checked as in a direct call. The pointers are null until they are looked up, so load_sdl has
// to succeed before the first SDL call made through the names below.
struct SdlFunctions {
// The leading :: takes the type from SDL's global function and not from the member of the same
// name. SDL_Quit, for example, becomes a void (*)() member called SDL_Quit.
#define RETRACE_SDL_POINTER(name) decltype(&::name) name = nullptr;
    // Expanded above the #defines on purpose: below them each name would already be replaced by
    // its table entry, and the members could not be declared.
    RETRACE_SDL_FUNCTIONS(RETRACE_SDL_POINTER)
#undef RETRACE_SDL_POINTER
};

// The library's name as the Debian package libsdl2-2.0-0 installs it.
inline constexpr const char* sdl_library_name = "libSDL2-2.0.so.0";

// Loads the library (once; later calls return what the first found) and looks up every
// function. False, with a one-line reason in `error`, when it or a function is missing.
bool load_sdl(std::string& error, const char* library = sdl_library_name);

// The one table that the names below go through. They use its pointers without a test, so a call
// made before loading would go through null.
extern SdlFunctions sdl_functions;

} // namespace retrace::frontends

#ifndef RETRACE_SDL_LOADER
// A source that defines RETRACE_SDL_LOADER before the include keeps the plain names, which it
// needs to use the list's entries as member names. A macro is not expanded again inside itself, so
// the name after the dot stays the member. Macros ignore scope: in a file that includes this
// header, a member or local variable with one of these names is rewritten too.
#define SDL_CloseAudioDevice (::retrace::frontends::sdl_functions.SDL_CloseAudioDevice)
#define SDL_CreateRenderer (::retrace::frontends::sdl_functions.SDL_CreateRenderer)
#define SDL_CreateTexture (::retrace::frontends::sdl_functions.SDL_CreateTexture)
#define SDL_CreateWindow (::retrace::frontends::sdl_functions.SDL_CreateWindow)
// Destroying a renderer frees its textures as well, so SDL_DestroyTexture belongs before this call
// and not after it.
#define SDL_DestroyRenderer (::retrace::frontends::sdl_functions.SDL_DestroyRenderer)
#define SDL_DestroyTexture (::retrace::frontends::sdl_functions.SDL_DestroyTexture)
#define SDL_DestroyWindow (::retrace::frontends::sdl_functions.SDL_DestroyWindow)
#define SDL_GetCurrentDisplayMode (::retrace::frontends::sdl_functions.SDL_GetCurrentDisplayMode)
// Gives null when no video driver is running, which run_sdl tests before it compares the name.
#define SDL_GetCurrentVideoDriver (::retrace::frontends::sdl_functions.SDL_GetCurrentVideoDriver)
#define SDL_GetDisplayBounds (::retrace::frontends::sdl_functions.SDL_GetDisplayBounds)
#define SDL_GetDisplayUsableBounds (::retrace::frontends::sdl_functions.SDL_GetDisplayUsableBounds)
// Cannot explain a failed load, since this pointer comes from the library itself; load_sdl reports
// its own reason. The text is in SDL's buffer and a later error may overwrite it, so callers copy
// it into a string at once.
#define SDL_GetError (::retrace::frontends::sdl_functions.SDL_GetError)
#define SDL_GetGlobalMouseState (::retrace::frontends::sdl_functions.SDL_GetGlobalMouseState)
#define SDL_GetNumVideoDisplays (::retrace::frontends::sdl_functions.SDL_GetNumVideoDisplays)
#define SDL_GetRendererOutputSize (::retrace::frontends::sdl_functions.SDL_GetRendererOutputSize)
#define SDL_Init (::retrace::frontends::sdl_functions.SDL_Init)
// run_sdl starts only video and events; Audio::open adds the sound through this call, so a run
// with no card configured does not start it there.
#define SDL_InitSubSystem (::retrace::frontends::sdl_functions.SDL_InitSubSystem)
#define SDL_LockAudioDevice (::retrace::frontends::sdl_functions.SDL_LockAudioDevice)
// A device opens paused, and its callback delivers no sound until SDL_PauseAudioDevice is called
// with 0, as Audio::start does.
#define SDL_OpenAudioDevice (::retrace::frontends::sdl_functions.SDL_OpenAudioDevice)
#define SDL_PauseAudioDevice (::retrace::frontends::sdl_functions.SDL_PauseAudioDevice)
// SDL expects events to be taken on the thread that started the video, so this and
// SDL_WaitEventTimeout belong there.
#define SDL_PollEvent (::retrace::frontends::sdl_functions.SDL_PollEvent)
#define SDL_Quit (::retrace::frontends::sdl_functions.SDL_Quit)
#define SDL_RenderClear (::retrace::frontends::sdl_functions.SDL_RenderClear)
#define SDL_RenderCopy (::retrace::frontends::sdl_functions.SDL_RenderCopy)
#define SDL_RenderFillRect (::retrace::frontends::sdl_functions.SDL_RenderFillRect)
#define SDL_RenderPresent (::retrace::frontends::sdl_functions.SDL_RenderPresent)
#define SDL_RenderSetLogicalSize (::retrace::frontends::sdl_functions.SDL_RenderSetLogicalSize)
#define SDL_SetHint (::retrace::frontends::sdl_functions.SDL_SetHint)
#define SDL_SetRenderDrawBlendMode (::retrace::frontends::sdl_functions.SDL_SetRenderDrawBlendMode)
#define SDL_SetRenderDrawColor (::retrace::frontends::sdl_functions.SDL_SetRenderDrawColor)
#define SDL_SetWindowFullscreen (::retrace::frontends::sdl_functions.SDL_SetWindowFullscreen)
#define SDL_SetWindowTitle (::retrace::frontends::sdl_functions.SDL_SetWindowTitle)
#define SDL_ShowCursor (::retrace::frontends::sdl_functions.SDL_ShowCursor)
#define SDL_UnlockAudioDevice (::retrace::frontends::sdl_functions.SDL_UnlockAudioDevice)
#define SDL_UpdateTexture (::retrace::frontends::sdl_functions.SDL_UpdateTexture)
#define SDL_WaitEventTimeout (::retrace::frontends::sdl_functions.SDL_WaitEventTimeout)
// Needs the loaded library like the rest, although it only reads the environment. It gives null
// for a variable that is not set, so run_sdl tests the pointer before it looks at the first
// character.
#define SDL_getenv (::retrace::frontends::sdl_functions.SDL_getenv)
#endif
