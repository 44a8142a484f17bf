// Little-endian loads and stores at any byte offset. Records in buffers (path tables, object
// stores, span lists, the module) sit at offsets that need not be aligned, so they are read
// and written through memcpy, never through a cast pointer.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "the show's records are little-endian");

namespace retrace {

inline uint16_t load_u16(const void* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline int16_t load_i16(const void* p) {
    return static_cast<int16_t>(load_u16(p));
}
inline uint32_t load_u32(const void* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline int32_t load_i32(const void* p) {
    return static_cast<int32_t>(load_u32(p));
}
// 24-bit little-endian field (the module's card addresses).
inline uint32_t load_u24(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return b[0] | (b[1] << 8) | (static_cast<uint32_t>(b[2]) << 16);
}

inline void store_u8(void* p, uint8_t v) {
    *static_cast<uint8_t*>(p) = v;
}
inline void store_u16(void* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
inline void store_i16(void* p, int16_t v) {
    std::memcpy(p, &v, 2);
}
inline void store_u32(void* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void store_i32(void* p, int32_t v) {
    std::memcpy(p, &v, 4);
}

} // namespace retrace
