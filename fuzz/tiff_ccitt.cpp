// CCITT strips. The first two bytes give the width (1 to 8,192, bits 0-12),
// the third the coding (bits 0-1: compression 2, Group 3 1-D, Group 3 2-D,
// Group 4) and the fill order (bit 2); the rest is the strip, decoded row by
// row as the TIFF reader calls the decoders. The decoded rows must then encode
// and decode back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/iestream.h"
#include "formats/tiff/tifccitt.h"

using namespace ie;

namespace {

constexpr int32_t kMaxRows = 512;

std::vector<uint8_t> DecodeRows(const std::vector<uint8_t>& strip, int32_t width, int32_t coding,
                                int32_t fillOrder, int32_t maxRows) {
    const size_t bytes = size_t(width + 7) / 8;
    std::vector<uint8_t> out, row(bytes), reference(bytes, 0xFF);
    const int64_t length = int64_t(strip.size());
    int64_t position = 0;
    for (int32_t y = 0; y < maxRows && (y == 0 || position < length * 8); ++y) {
        int64_t next;
        if (coding == 0) {
            const int64_t at = std::min(position, length);
            next = position + DecodeCcittHuffmanStrip(row.data(), strip.data() + at, length - at, fillOrder, width);
        } else if (coding == 1) {
            next = DecodeCcittRow1D(row.data(), strip.data(), length, fillOrder, position, width);
        } else {
            next = DecodeCcittRow2D(row.data(), strip.data(), length, coding == 2, fillOrder, position,
                                    reference.data(), width);
        }
        if (next < position) abort();
        position = next;
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int32_t width = 1 + (data[0] | (data[1] & 0x1F) << 8);
    const int32_t coding = data[2] & 3;
    const int32_t fillOrder = (data[2] & 4) ? 2 : 1;
    // An exact-size copy, so that a read past the strip meets the sanitizer.
    const std::vector<uint8_t> strip(data + 3, data + size);
    const std::vector<uint8_t> decoded = DecodeRows(strip, width, coding, fillOrder, kMaxRows);

    // Decoded rows have 1 = white, the encoders take 1 = black.
    const size_t bytes = size_t(width + 7) / 8;
    const int32_t rows = int32_t(decoded.size() / bytes);
    TMemoryStream out;
    TCcittStripState state;
    bool aborting = false;
    std::vector<uint8_t> row(bytes);
    for (int32_t y = 0; y < rows; ++y) {
        for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t(~decoded[size_t(y) * bytes + i]);
        if (coding == 0)
            EncodeCcittMHRow(row.data(), width, out, fillOrder, &aborting);
        else if (coding == 1)
            EncodeCcittRow1D(row.data(), width, out, fillOrder, &aborting, state);
        else if (coding == 2)
            EncodeCcittG3Strip(row.data(), width, out, fillOrder, &aborting, state);
        else
            EncodeCcittG4Strip(row.data(), width, out, fillOrder, &aborting, state);
    }
    if (coding == 1)
        EncodeCcittRow1D(nullptr, width, out, fillOrder, &aborting, state);
    else if (coding == 2)
        EncodeCcittG3Strip(nullptr, width, out, fillOrder, &aborting, state);
    else if (coding == 3)
        EncodeCcittG4Strip(nullptr, width, out, fillOrder, &aborting, state);
    if (aborting) abort();
    if (DecodeRows(out.Bytes(), width, coding, fillOrder, rows) != decoded) abort();
    return 0;
}
