// --module FILE: a module from outside the program, in the show's own format or as XM
// (converted on loading). It is read and checked here, before the show starts, so that a
// bad file is refused with one line and nothing plays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace retrace::frontends {

// Reads a module file's bytes, bounded: a regular file, or a pipe or a device (<(cat f),
// /dev/stdin) whose every piece must come within a few seconds, so that a pipe nobody writes
// to is refused rather than waited on. A folder, and a file longer than the largest module
// (/dev/zero), are refused. Returns false with a one-line reason naming `path` in `error`.
bool read_module_bytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// Reads, converts when it is XM, and checks the module. Returns true with the module in
// `module`; false with a one-line reason in `error` (naming the field and its value).
// Features of an XM that the show's player does not keep are printed to stderr (the first
// twenty, then their count); they do not refuse the file.
bool read_module_file(const std::string& path, std::vector<uint8_t>& module, std::string& error);

} // namespace retrace::frontends
