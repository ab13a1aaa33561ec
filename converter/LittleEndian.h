/*
 * Assembles values byte by byte, so the integer results depend neither on the host's byte order
 * nor on the alignment of p.
 */
#pragma once
// Decoding of the little-endian fields of the model file.

#include <cstdint>
#include <cstring>

namespace meshdump {

inline std::uint16_t U16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t U32(const unsigned char* p) {
    // Widening before the shift keeps a high top byte out of the sign bit of int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline float F32(const unsigned char* p) {
    std::uint32_t bits = U32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace meshdump
