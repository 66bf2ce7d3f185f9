// Fixtures of the JPEG tests: pictures made by ImageMagick, JPEGs made by
// cjpeg and friends, and the PNM files djpeg writes for comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iestream.h"
#include "testsupport.h"

namespace jpegtest {

// A binary PNM (P5 grey or P6 RGB, maxval 255).
struct TPnm {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;  // rows top first, R, G, B or grey
};

inline TPnm ParsePnm(const std::vector<uint8_t>& bytes) {
    TPnm p;
    size_t i = 0;
    auto token = [&]() {
        std::string t;
        while (i < bytes.size()) {
            if (bytes[i] == '#') {
                while (i < bytes.size() && bytes[i] != '\n') ++i;
            } else if (isspace(bytes[i])) {
                if (!t.empty()) break;
                ++i;
            } else {
                t += char(bytes[i++]);
            }
        }
        return t;
    };
    const std::string magic = token();
    p.channels = magic == "P6" ? 3 : magic == "P5" ? 1 : 0;
    p.width = std::stoi(token());
    p.height = std::stoi(token());
    (void)token();  // maxval
    ++i;            // the one white-space byte before the pixels
    p.pixels.assign(bytes.begin() + long(i), bytes.end());
    return p;
}

// Runs a tool that must succeed (tools are installed by scripts/deps.sh).
inline std::string Tool(const std::string& command) {
    auto r = testsupport::RunTool(command);
    EXPECT_EQ(r.exitCode, 0) << command;
    return r.output;
}

inline TPnm Djpeg(const std::filesystem::path& jpeg, const std::string& options = "") {
    testsupport::TempDir dir;
    Tool("djpeg " + options + " -pnm -outfile " + testsupport::Quote(dir / "out.pnm") + " " + testsupport::Quote(jpeg));
    return ParsePnm(testsupport::ReadFileBytes(dir / "out.pnm"));
}

// The largest difference between the bitmap (ie24RGB B, G, R or ie8g) and the
// PNM; -1 when the sizes or channel counts differ.
inline int MaxDifference(ie::TIEBitmap& bmp, const TPnm& pnm) {
    const int channels = bmp.PixelFormat() == ie::ie8g ? 1 : 3;
    if (bmp.Width() != pnm.width || bmp.Height() != pnm.height || channels != pnm.channels) return -1;
    int worst = 0;
    for (int y = 0; y < pnm.height; ++y) {
        const uint8_t* row = bmp.RowPointer(y);
        const uint8_t* ref = pnm.pixels.data() + size_t(y) * size_t(pnm.width) * size_t(channels);
        for (int x = 0; x < pnm.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const int ours = channels == 3 ? row[3 * x + 2 - c] : row[x];
                worst = std::max(worst, std::abs(ours - int(ref[channels * x + c])));
            }
        }
    }
    return worst;
}

inline std::vector<uint8_t> StreamBytes(ie::TMemoryStream& s) {
    return s.Bytes();
}

// Offset of the first marker of that code after the start of image, or 0.
inline size_t FindMarker(const std::vector<uint8_t>& jpeg, uint8_t code) {
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        if (jpeg[i + 1] == code) return i;
        if (jpeg[i + 1] == 0xDA) break;
        i += 2 + ((size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]);
    }
    return 0;
}

// The marker segment (FF, code, length, payload) of a payload.
inline std::vector<uint8_t> Segment(uint8_t code, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> s = {0xFF, code, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// Inserts segments right after the start of image.
inline std::vector<uint8_t> InsertAfterSOI(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& segments) {
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    return jpeg;
}

// The codes of every marker segment before the first scan, in file order.
inline std::vector<uint8_t> MarkerCodes(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> codes;
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] != 0xDA) {
        codes.push_back(jpeg[i + 1]);
        i += 2 + ((size_t(jpeg[i + 2]) << 8) | jpeg[i + 3]);
    }
    return codes;
}

}  // namespace jpegtest
