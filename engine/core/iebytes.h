// Little- and big-endian loads and stores. Everything goes through memcpy, so a
// misaligned pointer into a file buffer is never dereferenced as a wider type.
#pragma once

#include <cstdint>
#include <cstring>

namespace ie {

inline uint16_t LoadLE16(const void* p) {
    uint8_t b[2];
    std::memcpy(b, p, 2);
    // The value is built by shifts, so the host's own byte order does not matter: bytes 0x34, 0x12
    // give 0x1234.
    return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t LoadLE32(const void* p) {
    uint8_t b[4];
    std::memcpy(b, p, 4);
    // Each byte is widened to uint32_t before its shift, because a top byte of 128 or more shifted
    // by 24 does not fit a signed int.
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t LoadLE64(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // The low half comes first, at p, and the high half four bytes later.
    return uint64_t(LoadLE32(b)) | (uint64_t(LoadLE32(b + 4)) << 32);
}
inline uint16_t LoadBE16(const void* p) {
    uint8_t b[2];
    std::memcpy(b, p, 2);
    return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t LoadBE32(const void* p) {
    uint8_t b[4];
    std::memcpy(b, p, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t LoadBE64(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    // Here the high half comes first, the reverse of LoadLE64.
    return (uint64_t(LoadBE32(b)) << 32) | uint64_t(LoadBE32(b + 4));
}

inline void StoreLE16(void* p, uint16_t v) {
    // The casts keep the low 8 bits, so 0x1234 is stored as 0x34, 0x12, which LoadLE16 reads back
    // as 0x1234.
    uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::memcpy(p, b, 2);
}
inline void StoreLE32(void* p, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::memcpy(p, b, 4);
}
inline void StoreLE64(void* p, uint64_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    StoreLE32(b, uint32_t(v));
    StoreLE32(b + 4, uint32_t(v >> 32));
}
inline void StoreBE16(void* p, uint16_t v) {
    uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    std::memcpy(p, b, 2);
}
inline void StoreBE32(void* p, uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    std::memcpy(p, b, 4);
}

// Floats and doubles in a given byte order, through their bit patterns.
inline float LoadLEFloat(const void* p) {
    uint32_t u = LoadLE32(p);
    float f;
    // Copying the bits avoids reading an integer through a float pointer, which the aliasing rules
    // forbid.
    std::memcpy(&f, &u, 4);
    return f;
}
inline double LoadLEDouble(const void* p) {
    uint64_t u = LoadLE64(p);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
}
inline void StoreLEFloat(void* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    StoreLE32(p, u);
}
inline void StoreLEDouble(void* p, double d) {
    // The bits are taken over unconverted, so LoadLEDouble restores the same value.
    uint64_t u;
    std::memcpy(&u, &d, 8);
    StoreLE64(p, u);
}

}  // namespace ie
