# Run as a script: turns INPUT into a C++ header declaring SYMBOL as a constexpr byte array.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the initialiser into lines of 32 bytes so compilers and editors stay comfortable.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
set(array_size ${size})
if(size EQUAL 0)
  set(bytes "0")
  set(array_size 1)
endif()
file(WRITE ${OUTPUT}.tmp
  "// SPDX-License-Identifier: MIT\n// Generated from ${INPUT}; do not edit.\n#pragma once\n#include <cstddef>\n"
  "inline constexpr unsigned char ${SYMBOL}[${array_size}] = {\n${bytes}\n};\n"
  "inline constexpr std::size_t ${SYMBOL}_size = ${size};\n")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
