// Fixtures of the JPEG tests: JPEGs made by cjpeg and friends, djpeg's
// decoding for comparison, and marker segments built by hand.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iestream.h"
#include "codeckit.h"
#include "testsupport.h"

namespace jpegtest {

// The picture as djpeg decodes it (P5 grey as ie8g, P6 as ie24RGB).
inline std::unique_ptr<ie::TIEBitmap> Djpeg(const std::filesystem::path& jpeg, const std::string& options = "") {
    return testsupport::DecodeWithTool(testsupport::TRefDecoder::Djpeg, jpeg, options);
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
