// Pictures as R, G, B bytes, for comparing what a reader decoded with what a
// tool no one here wrote decodes (ImageMagick, netpbm, PIL).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "testsupport.h"

namespace picturecompare {

struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Where two pictures first differ; empty when they are equal.
inline std::string Diff(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height)
        return "size " + std::to_string(a.width) + " x " + std::to_string(a.height) + " against " +
               std::to_string(b.width) + " x " + std::to_string(b.height);
    for (size_t i = 0; i < a.rgb.size() && i < b.rgb.size(); ++i)
        if (a.rgb[i] != b.rgb[i])
            return "pixel " + std::to_string(i / 3 % a.width) + "," + std::to_string(i / 3 / a.width) + " channel " +
                   std::to_string(i % 3) + ": " + std::to_string(a.rgb[i]) + " against " + std::to_string(b.rgb[i]);
    if (a.rgb.size() != b.rgb.size()) return "byte counts differ";
    return "";
}

// P5 or P6 with a maxval of 255; grey becomes R = G = B.
inline Picture ReadPnm(const std::filesystem::path& path) {
    const std::vector<uint8_t> b = testsupport::ReadFileBytes(path);
    size_t at = 0;
    auto token = [&] {
        std::string t;
        while (at < b.size()) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else if (std::isspace(b[at]))
                ++at;
            else
                break;
        }
        while (at < b.size() && !std::isspace(b[at])) t += char(b[at++]);
        return t;
    };
    const std::string magic = token();
    Picture p;
    if (magic != "P6" && magic != "P5") {
        ADD_FAILURE() << path << " is not P5 or P6";
        return p;
    }
    p.width = std::stoi(token());
    p.height = std::stoi(token());
    EXPECT_EQ(token(), "255") << path;
    ++at;
    const int channels = magic == "P6" ? 3 : 1;
    const size_t need = at + size_t(p.width) * size_t(p.height) * size_t(channels);
    if (b.size() < need) {
        ADD_FAILURE() << path << " is cut short";
        return p;
    }
    for (int64_t i = 0; i < int64_t(p.width) * p.height; ++i)
        for (int c = 0; c < 3; ++c) p.rgb.push_back(b[at + size_t(i) * channels + (channels == 3 ? c : 0)]);
    return p;
}

inline Picture FromBitmap(ie::TIEBitmap& bitmap) {
    Picture p{bitmap.Width(), bitmap.Height(), {}};
    std::vector<ie::TRGB> row(size_t(std::max(p.width, 1)));
    for (int32_t y = 0; y < p.height; ++y) {
        ie::ReadRowAsRGB(bitmap, y, row.data());
        for (int32_t x = 0; x < p.width; ++x) p.rgb.insert(p.rgb.end(), {row[x].r, row[x].g, row[x].b});
    }
    return p;
}

// The alpha channel as grey R = G = B (255 without one).
inline Picture AlphaOf(ie::TIEBitmap& bitmap) {
    Picture p{bitmap.Width(), bitmap.Height(), {}};
    ie::TIEBitmap* alpha = bitmap.AlphaChannel();
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const uint8_t a = alpha ? alpha->RowPointer(y)[x] : 255;
            p.rgb.insert(p.rgb.end(), {a, a, a});
        }
    return p;
}

// Runs a shell command that must succeed.
inline void Sh(const std::string& command) {
    const auto r = testsupport::RunTool(command + " 2>/dev/null");
    ASSERT_EQ(r.exitCode, 0) << command;
}

// The picture as a tool decodes it, through a scratch file beside it.
// ImageMagick keeps a TGA's rows as stored and names their order apart: they
// are turned upright here.
inline Picture Magick(const std::filesystem::path& file, const std::string& frame = "") {
    const std::filesystem::path ref = file.string() + ".ref.ppm";
    Sh("convert " + testsupport::Quote(file.string() + frame) + " -auto-orient -alpha off -depth 8 ppm:" + testsupport::Quote(ref));
    return ReadPnm(ref);
}
inline Picture MagickAlpha(const std::filesystem::path& file) {
    const std::filesystem::path ref = file.string() + ".ref.pgm";
    Sh("convert " + testsupport::Quote(file) + " -auto-orient -alpha extract -depth 8 pgm:" + testsupport::Quote(ref));
    return ReadPnm(ref);
}
inline Picture Pil(const std::filesystem::path& file, const char* mode = "RGB") {
    const std::filesystem::path ref = file.string() + ".pil.ppm";
    Sh(std::string("/usr/bin/python3 -c 'import sys; from PIL import Image; ") + "im = Image.open(sys.argv[1]).convert(\"" +
       mode + "\"); im.convert(\"RGB\").save(sys.argv[2], \"PPM\")' " + testsupport::Quote(file) + " " +
       testsupport::Quote(ref));
    return ReadPnm(ref);
}

}  // namespace picturecompare
