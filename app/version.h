// The program's version (the CMake project's) and the git revision it was built from.
#pragma once

namespace retrace::app {

const char* version();
// Empty when built outside a git checkout; "-dirty" at the end with uncommitted changes.
const char* revision();

} // namespace retrace::app
