// Small camera files for the camera RAW tests: an uncompressed 16-bit RGGB
// sensor picture in the DNG layout, optionally followed by an 8-bit RGB
// thumbnail page. No Debian tool writes such a file; the raw decoder's own
// tools (raw-identify, dcraw_emu) accept what this writes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bytebuilder.h"

namespace testsupport {

struct TDngSpec {
    // The decoder refuses DNG pictures under 22 pixels a side.
    int32_t Width = 32, Height = 32;
    std::string Make = "Tarkol", Model = "Zkusebni 1";
    // The sensor value at a position (its colour by the RGGB pattern: red at
    // even row and column, blue at odd row and column).
    std::function<uint16_t(int32_t x, int32_t y)> Sample = [](int32_t x, int32_t y) {
        return uint16_t(400 + 40 * x + 60 * y + ((x & 1) == (y & 1) ? ((x & 1) ? 300 : 900) : 500));
    };
    uint16_t WhiteLevel = 4095;
    // A second page of ThumbWidth x ThumbHeight in one colour (R, G, B), when
    // ThumbWidth > 0.
    int32_t ThumbWidth = 0, ThumbHeight = 0;
    uint8_t ThumbColour[3] = {200, 120, 40};
};

inline std::vector<uint8_t> MakeDng(const TDngSpec& spec) {
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> value;  // little-endian bytes
    };
    auto u16s = [](std::initializer_list<uint32_t> v) {
        std::vector<uint8_t> out;
        for (uint32_t x : v) out.insert(out.end(), {uint8_t(x), uint8_t(x >> 8)});
        return out;
    };
    auto u32s = [](std::initializer_list<int64_t> v) {
        std::vector<uint8_t> out;
        for (int64_t x : v) out.insert(out.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
        return out;
    };
    auto text = [](const std::string& s) {
        std::vector<uint8_t> out(s.begin(), s.end());
        out.push_back(0);
        return out;
    };
    const uint32_t rawBytes = uint32_t(spec.Width * spec.Height * 2);
    const uint32_t thumbBytes = uint32_t(spec.ThumbWidth * spec.ThumbHeight * 3);
    // Offsets of the strips, fixed up below.
    std::vector<Entry> ifd0 = {
        {254, 4, 1, u32s({0})},
        {256, 4, 1, u32s({spec.Width})},
        {257, 4, 1, u32s({spec.Height})},
        {258, 3, 1, u16s({16})},
        {259, 3, 1, u16s({1})},
        {262, 3, 1, u16s({32803})},
        {271, 2, uint32_t(spec.Make.size() + 1), text(spec.Make)},
        {272, 2, uint32_t(spec.Model.size() + 1), text(spec.Model)},
        {273, 4, 1, u32s({0})},
        {277, 3, 1, u16s({1})},
        {278, 4, 1, u32s({spec.Height})},
        {279, 4, 1, u32s({rawBytes})},
        {284, 3, 1, u16s({1})},
        {33421, 3, 2, u16s({2, 2})},
        {33422, 1, 4, {0, 1, 1, 2}},
        {50706, 1, 4, {1, 4, 0, 0}},
        {50708, 2, uint32_t(spec.Model.size() + 1), text(spec.Model)},
        {50717, 3, 1, u16s({spec.WhiteLevel})},
        // XYZ to camera: the inverse of the sRGB primaries, in ten-thousandths.
        {50721, 10, 9,
         u32s({32406, 10000, -15372, 10000, -4986, 10000, -9689, 10000, 18758, 10000, 415, 10000, 557, 10000, -2040,
               10000, 10570, 10000})},
        {50728, 5, 3, u32s({1, 2, 1, 1, 4, 5})},
    };
    std::vector<Entry> ifd1;
    if (spec.ThumbWidth > 0)
        ifd1 = {
            {254, 4, 1, u32s({1})},
            {256, 4, 1, u32s({spec.ThumbWidth})},
            {257, 4, 1, u32s({spec.ThumbHeight})},
            {258, 3, 3, u16s({8, 8, 8})},
            {259, 3, 1, u16s({1})},
            {262, 3, 1, u16s({2})},
            {273, 4, 1, u32s({0})},
            {277, 3, 1, u16s({3})},
            {278, 4, 1, u32s({spec.ThumbHeight})},
            {279, 4, 1, u32s({thumbBytes})},
            {284, 3, 1, u16s({1})},
        };

    // Layout: header, IFD 0 with its values, IFD 1 with its values, the
    // sensor strip, the thumbnail strip.
    auto ifdSize = [](const std::vector<Entry>& ifd) {
        size_t n = 2 + 12 * ifd.size() + 4;
        for (const Entry& e : ifd)
            if (e.value.size() > 4) n += (e.value.size() + 1) & ~size_t(1);
        return n;
    };
    const size_t ifd0At = 8, ifd1At = ifd0At + ifdSize(ifd0);
    const size_t rawAt = ifd1At + (ifd1.empty() ? 0 : ifdSize(ifd1));
    const size_t thumbAt = rawAt + rawBytes;
    for (Entry& e : ifd0)
        if (e.tag == 273) e.value = u32s({int64_t(rawAt)});
    for (Entry& e : ifd1)
        if (e.tag == 273) e.value = u32s({int64_t(thumbAt)});

    ByteBuilder b(true);
    b.raw("II").u16(42).u32(uint32_t(ifd0At));
    auto writeIfd = [&](const std::vector<Entry>& ifd, size_t at, size_t next) {
        size_t values = at + 2 + 12 * ifd.size() + 4;
        b.u16(uint16_t(ifd.size()));
        std::vector<uint8_t> outOfLine;
        for (const Entry& e : ifd) {
            b.u16(e.tag).u16(e.type).u32(e.count);
            if (e.value.size() <= 4) {
                std::vector<uint8_t> v = e.value;
                v.resize(4, 0);
                b.raw(v);
            } else {
                b.u32(uint32_t(values + outOfLine.size()));
                outOfLine.insert(outOfLine.end(), e.value.begin(), e.value.end());
                if (outOfLine.size() & 1) outOfLine.push_back(0);
            }
        }
        b.u32(uint32_t(next));
        b.raw(outOfLine);
    };
    writeIfd(ifd0, ifd0At, ifd1.empty() ? 0 : ifd1At);
    if (!ifd1.empty()) writeIfd(ifd1, ifd1At, 0);
    for (int32_t y = 0; y < spec.Height; ++y)
        for (int32_t x = 0; x < spec.Width; ++x) b.u16(spec.Sample(x, y));
    for (int32_t i = 0; i < spec.ThumbWidth * spec.ThumbHeight; ++i)
        b.u8(spec.ThumbColour[0]).u8(spec.ThumbColour[1]).u8(spec.ThumbColour[2]);
    return b.b;
}

}  // namespace testsupport
