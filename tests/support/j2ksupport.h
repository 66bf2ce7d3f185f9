// Fixtures of the JPEG 2000 tests: files made by opj_compress, read back by
// opj_decompress and opj_dump, and the PNM and raw files they exchange.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace j2ktest {

// Runs a tool that must succeed (tools are installed by scripts/deps.sh) and
// returns its standard output.
inline std::string Tool(const std::string& command) {
    auto r = testsupport::RunTool(command);
    EXPECT_EQ(r.exitCode, 0) << command;
    return r.output;
}

// A binary PNM (P5 grey, P6 RGB or P7 with any depth) of any maxval: samples
// row by row, top row first, channels interleaved.
struct TPnm {
    int width = 0, height = 0, channels = 0, maxval = 0;
    std::vector<uint32_t> samples;

    uint32_t At(int x, int y, int c = 0) const { return samples[(size_t(y) * width + x) * channels + c]; }
};

inline TPnm ParsePnm(const std::vector<uint8_t>& bytes) {
    TPnm p;
    size_t i = 0;
    auto token = [&]() {
        std::string t;
        while (i < bytes.size()) {
            if (bytes[i] == '#' && t.empty()) {
                while (i < bytes.size() && bytes[i] != '\n') ++i;
            } else if (std::isspace(bytes[i])) {
                if (!t.empty()) break;
                ++i;
            } else {
                t += char(bytes[i++]);
            }
        }
        return t;
    };
    const std::string magic = token();
    if (magic == "P7") {
        for (std::string key = token(); !key.empty() && key != "ENDHDR"; key = token()) {
            if (key == "TUPLTYPE") {
                (void)token();
                continue;
            }
            const int v = std::stoi(token());
            if (key == "WIDTH") p.width = v;
            if (key == "HEIGHT") p.height = v;
            if (key == "DEPTH") p.channels = v;
            if (key == "MAXVAL") p.maxval = v;
        }
    } else {
        p.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
        p.width = std::stoi(token());
        p.height = std::stoi(token());
        p.maxval = std::stoi(token());
    }
    ++i;  // the one white-space byte before the samples
    const size_t count = size_t(p.width) * p.height * p.channels;
    const int bytesPer = p.maxval > 255 ? 2 : 1;
    EXPECT_GE(bytes.size(), i + count * bytesPer) << "PNM cut short";
    p.samples.resize(count);
    for (size_t k = 0; k < count && i + (k + 1) * bytesPer <= bytes.size(); ++k)
        p.samples[k] = bytesPer == 2 ? (uint32_t(bytes[i + 2 * k]) << 8) | bytes[i + 2 * k + 1] : bytes[i + k];
    return p;
}

inline TPnm ReadPnm(const std::filesystem::path& path) {
    return ParsePnm(testsupport::ReadFileBytes(path));
}

// opj_decompress into a PNM (P5 for one component or the first of two, P6
// for three, P7 for four).
inline TPnm Decompress(const std::filesystem::path& in, const std::filesystem::path& out) {
    Tool("opj_decompress -quiet -i " + testsupport::Quote(in) + " -o " + testsupport::Quote(out));
    return ReadPnm(out);
}

// What opj_dump prints about a file.
inline std::string Dump(const std::filesystem::path& in) {
    return Tool("opj_dump -i " + testsupport::Quote(in) + " 2>/dev/null");
}

// A picture of smooth gradients and a few sharp edges, as P6 or P5.
inline std::filesystem::path MakePicture(const testsupport::TempDir& dir, const std::string& name, int w, int h,
                                         bool grey = false, int depth = 8) {
    const auto path = dir / name;
    Tool("convert -size " + std::to_string(w) + "x" + std::to_string(h) +
         " gradient:'#1040e0'-'#f0c020' -fill '#20a040' -draw 'rectangle " + std::to_string(w / 4) + "," +
         std::to_string(h / 3) + " " + std::to_string(w / 2) + "," + std::to_string(h / 2) + "'" +
         (grey ? " -colorspace Gray" : "") + " -depth " + std::to_string(depth) + " " + testsupport::Quote(path));
    return path;
}

// Bytes of a pseudo-random sequence, the same on every run.
inline std::vector<uint8_t> Noise(size_t n, uint32_t seed = 12345) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return v;
}

inline void PutBig32(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}
inline void PutBig16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
inline void PutBox(std::vector<uint8_t>& v, const char* type, const std::vector<uint8_t>& content) {
    PutBig32(v, uint32_t(8 + content.size()));
    v.insert(v.end(), type, type + 4);
    v.insert(v.end(), content.begin(), content.end());
}

// A code stream made by hand, for what no encoder writes: SOC, SIZ, the main
// header's extra segments, COD, QCD, then tile-parts of tiles 0, 1, ... each
// with one byte of data (an empty packet), and EOC. A few hundred bytes at most.
struct THandMade {
    uint32_t width = 64, height = 64;
    uint32_t tileWidth = 0, tileHeight = 0;  // 0: one tile
    int components = 1;
    int sampling = 1;  // of every component, both ways
    int levels = 5;
    int layers = 1;
    int codeBlock = 6;   // exponent of both sides
    int precinct = -1;   // exponent of every resolution's precincts; -1: the default
    int tileParts = 1;
    std::vector<uint8_t> mainExtra;      // segments between SIZ and COD
    std::vector<uint8_t> tilePartExtra;  // segments of every tile-part header
};

inline void PutSegment(std::vector<uint8_t>& v, uint32_t marker, const std::vector<uint8_t>& content) {
    PutBig16(v, marker);
    PutBig16(v, uint32_t(content.size() + 2));
    v.insert(v.end(), content.begin(), content.end());
}

// A COD segment: LRCP, the reversible wavelet, code-blocks of 2^codeBlock.
inline std::vector<uint8_t> CodSegment(int levels, int layers, int codeBlock, int precinct = -1, bool mct = false) {
    std::vector<uint8_t> c{uint8_t(precinct >= 0 ? 1 : 0), 0};
    PutBig16(c, uint32_t(layers));
    c.push_back(mct ? 1 : 0);
    c.insert(c.end(), {uint8_t(levels), uint8_t(codeBlock - 2), uint8_t(codeBlock - 2), 0, 1});
    if (precinct >= 0)
        for (int r = 0; r <= levels; ++r) c.push_back(uint8_t(precinct | (precinct << 4)));
    std::vector<uint8_t> v;
    PutSegment(v, 0xFF52, c);
    return v;
}

inline std::vector<uint8_t> HandMadeCodestream(const THandMade& h) {
    std::vector<uint8_t> v{0xFF, 0x4F};
    std::vector<uint8_t> siz;
    PutBig16(siz, 0);
    for (uint32_t x : {h.width, h.height, 0u, 0u, h.tileWidth ? h.tileWidth : h.width,
                       h.tileHeight ? h.tileHeight : h.height, 0u, 0u})
        PutBig32(siz, x);
    PutBig16(siz, uint32_t(h.components));
    for (int c = 0; c < h.components; ++c) siz.insert(siz.end(), {7, uint8_t(h.sampling), uint8_t(h.sampling)});
    PutSegment(v, 0xFF51, siz);
    v.insert(v.end(), h.mainExtra.begin(), h.mainExtra.end());
    const auto cod = CodSegment(h.levels, h.layers, h.codeBlock, h.precinct, h.components >= 3);
    v.insert(v.end(), cod.begin(), cod.end());
    std::vector<uint8_t> qcd{0x40};
    for (int b = 0; b < 3 * h.levels + 1; ++b) qcd.push_back(10 << 3);
    PutSegment(v, 0xFF5C, qcd);
    for (int t = 0; t < h.tileParts; ++t) {
        PutBig16(v, 0xFF90);
        PutBig16(v, 10);
        PutBig16(v, uint32_t(t));
        PutBig32(v, uint32_t(12 + h.tilePartExtra.size() + 2 + 1));
        v.insert(v.end(), {0, 1});
        v.insert(v.end(), h.tilePartExtra.begin(), h.tilePartExtra.end());
        v.insert(v.end(), {0xFF, 0x93, 0x00});
    }
    v.insert(v.end(), {0xFF, 0xD9});
    return v;
}

}  // namespace j2ktest
