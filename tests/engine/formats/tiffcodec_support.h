// What the TIFF codec tests share: the strips of a TIFF file taken out through
// the TIFF directory accessors, strips of our own wrapped as a little-endian
// TIFF for libtiff to read, raw netpbm files, and a small bit packer for
// hand-made code streams.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/iebytes.h"
#include "core/iestream.h"
#include "meta/tiff/tiffread.h"
#include "testsupport.h"

namespace tiffcodec {

struct Strips {
    int32_t width = 0, height = 0, rowsPerStrip = 0, bitsPerSample = 1, samples = 1;
    int32_t compression = 1, fillOrder = 1, predictor = 1, t4Options = 0, photometric = 0;
    // Each strip in a buffer of its own exact size, so that a read past its
    // end meets the address sanitizer.
    std::vector<std::vector<uint8_t>> strips;
};

// The first page's strips and the tags that say how to decode them.
inline Strips ReadStrips(const std::filesystem::path& path) {
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(path);
    ie::TMemoryStream stream(bytes);
    ie::TIFFDirectory dir;
    dir.Stream = &stream;
    dir.IsIntel = ie::LoadLE16(bytes.data()) == 0x4949;
    const uint32_t first = dir.IsIntel ? ie::LoadLE32(&bytes[4]) : ie::LoadBE32(&bytes[4]);
    int32_t pages = 0;
    Strips s;
    if (!ie::ReadTiffDirectory(0, first, dir, pages)) {
        ADD_FAILURE() << "no directory in " << path;
        return s;
    }
    s.width = int32_t(dir.GetTagIntegerAt(256, 0, 0));
    s.height = int32_t(dir.GetTagIntegerAt(257, 0, 0));
    s.rowsPerStrip = int32_t(dir.GetTagIntegerAt(278, 0, s.height));
    s.bitsPerSample = int32_t(dir.GetTagIntegerAt(258, 0, 1));
    s.samples = int32_t(dir.GetTagIntegerAt(277, 0, 1));
    s.compression = int32_t(dir.GetTagIntegerAt(259, 0, 1));
    s.fillOrder = int32_t(dir.GetTagIntegerAt(266, 0, 1));
    s.predictor = int32_t(dir.GetTagIntegerAt(317, 0, 1));
    s.t4Options = int32_t(dir.GetTagIntegerAt(292, 0, 0));
    s.photometric = int32_t(dir.GetTagIntegerAt(262, 0, 0));
    const std::vector<uint32_t> offsets = dir.ReadTagIntegerArray(273);
    const std::vector<uint32_t> counts = dir.ReadTagIntegerArray(279);
    EXPECT_EQ(offsets.size(), counts.size());
    for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i) {
        std::vector<uint8_t> strip(counts[i]);
        EXPECT_TRUE(dir.ReadAt(offsets[i], strip.data(), counts[i])) << "strip " << i;
        s.strips.push_back(std::move(strip));
    }
    return s;
}

// A little-endian TIFF of one page: the given tags (short or long values) and
// the strips, written after the directory.
inline std::vector<uint8_t> WrapStrips(const std::map<uint16_t, uint32_t>& tags,
                                       const std::vector<std::vector<uint8_t>>& strips) {
    std::map<uint16_t, uint32_t> all = tags;
    all[273] = 0;
    all[279] = 0;
    const uint32_t n = uint32_t(all.size());
    const uint32_t arrays = 8 + 2 + 12 * n + 4;  // the two strip arrays, when they do not fit inline
    const bool inlineArrays = strips.size() == 1;
    uint32_t data = inlineArrays ? arrays : arrays + 8 * uint32_t(strips.size());
    std::vector<uint8_t> out(8);
    out[0] = out[1] = 'I';
    ie::StoreLE16(&out[2], 42);
    ie::StoreLE32(&out[4], 8);
    auto put16 = [&](uint32_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    std::vector<uint32_t> offsets, counts;
    for (const auto& s : strips) {
        offsets.push_back(data);
        counts.push_back(uint32_t(s.size()));
        data += uint32_t(s.size());
    }
    put16(n);
    for (const auto& [tag, value] : all) {
        put16(tag);
        if (tag == 273 || tag == 279) {
            put16(4);
            put32(uint32_t(strips.size()));
            const auto& v = tag == 273 ? offsets : counts;
            put32(inlineArrays ? v[0] : arrays + (tag == 273 ? 0 : 4 * uint32_t(strips.size())));
        } else if (tag == 292 || tag == 293) {
            put16(4);
            put32(1);
            put32(value);
        } else {
            put16(3);
            put32(1);
            put32(value);
        }
    }
    put32(0);
    if (!inlineArrays) {
        for (uint32_t v : offsets) put32(v);
        for (uint32_t v : counts) put32(v);
    }
    for (const auto& s : strips) out.insert(out.end(), s.begin(), s.end());
    return out;
}

// A raw netpbm file: P4 (rows of ceil(width ÷ 8) bytes, 1 = black), P5 or P6
// with a maxval below 256.
struct Pnm {
    char kind = 0;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> data;
    int32_t RowBytes() const { return kind == '4' ? (width + 7) / 8 : kind == '5' ? width : width * 3; }
};

inline Pnm ParsePnm(const std::string& b) {
    Pnm p;
    size_t at = 2;
    auto token = [&] {
        while (at < b.size() && (isspace(uint8_t(b[at])) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else
                ++at;
        }
        std::string t;
        while (at < b.size() && !isspace(uint8_t(b[at]))) t += b[at++];
        return t.empty() ? 0 : std::stoi(t);
    };
    if (b.size() < 2 || b[0] != 'P') {
        ADD_FAILURE() << "not a netpbm file";
        return p;
    }
    p.kind = b[1];
    p.width = token();
    p.height = token();
    if (p.kind != '4') token();
    ++at;
    p.data.assign(b.begin() + std::min(at, b.size()), b.end());
    EXPECT_EQ(p.data.size(), size_t(p.RowBytes()) * size_t(p.height));
    return p;
}

inline Pnm ReadPnm(const std::filesystem::path& path) {
    const std::vector<uint8_t> b = testsupport::ReadFileBytes(path);
    return ParsePnm(std::string(b.begin(), b.end()));
}

// The picture as tifftopnm decodes it.
inline Pnm LibtiffDecode(const std::filesystem::path& tiff) {
    const testsupport::ToolResult r = testsupport::RunTool("tifftopnm -quiet " + testsupport::Quote(tiff));
    EXPECT_EQ(r.exitCode, 0) << "tifftopnm " << tiff;
    return ParsePnm(r.output);
}

inline void WritePbm(const std::filesystem::path& path, int32_t width, int32_t height,
                     const std::vector<uint8_t>& rows) {
    const std::string head = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), rows.begin(), rows.end());
    testsupport::WriteFileBytes(path, bytes);
}

// Codes packed most significant bit first, each at its own width.
class BitPacker {
public:
    void Put(uint32_t code, int32_t width) {
        for (int32_t i = width - 1; i >= 0; --i) {
            if (bits_ % 8 == 0) bytes_.push_back(0);
            if ((code >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
            ++bits_;
        }
    }
    // "0" and "1" characters; blanks are ignored.
    void Put(const std::string& text) {
        for (char c : text)
            if (c == '0' || c == '1') Put(c == '1', 1);
    }
    int64_t Bits() const { return bits_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    int64_t bits_ = 0;
};

inline uint8_t ReverseBits(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) r |= uint8_t(0x80 >> i);
    return r;
}

inline std::vector<uint8_t> ReverseEachByte(std::vector<uint8_t> v) {
    for (uint8_t& b : v) b = ReverseBits(b);
    return v;
}

}  // namespace tiffcodec
