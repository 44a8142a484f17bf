// --module FILE: a module from outside the program, in the show's own format or as XM
// (converted on loading). It is read and checked here, before the show starts, so that a
// bad file is refused with one line and nothing plays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace retrace::frontends {

// Reads, converts when it is XM, and checks the module. Returns true with the module in
// `module`; false with a one-line reason in `error` (naming the field and its value).
// Features of an XM that the show's player does not keep are printed to stderr (the first
// twenty, then their count); they do not refuse the file.
bool read_module_file(const std::string& path, std::vector<uint8_t>& module, std::string& error);

} // namespace retrace::frontends
