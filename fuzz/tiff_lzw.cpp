// TIFF LZW strips. The first two bytes choose the row length (1 to 4,096,
// bits 0-11) and the fill order (bit 15); the rest is the strip, decoded row
// by row until the decoder gives up. The whole-strip decoder must agree where
// it fills the rows, and what was decoded must compress and decode back to
// itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/iestream.h"
#include "formats/tiff/tiflzw.h"

using namespace ie;

namespace {

// Rows of one strip; stops at a null row, after maxRows, or past 64 KiB (room
// for every decoder state; longer rows of an ended strip only slow the run).
std::vector<uint8_t> DecodeRows(const std::vector<uint8_t>& strip, int32_t rowLength, int32_t fillOrder,
                                int32_t maxRows) {
    static const uint8_t kNothing = 0;
    const uint8_t* data = strip.empty() ? &kNothing : strip.data();
    std::vector<uint8_t> out;
    TTiffLzwDecoderState* state = nullptr;
    for (int32_t y = 0; y < maxRows && out.size() < (size_t(1) << 16); ++y) {
        const uint8_t* row = DecodeTiffLzw(data, int64_t(strip.size()), rowLength, state, fillOrder);
        if (!row) break;
        out.insert(out.end(), row, row + rowLength);
    }
    DecodeTiffLzw(nullptr, 0, rowLength, state, fillOrder);
    if (state) abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t rowLength = 1 + (data[0] | (data[1] & 0x0F) << 8);
    const int32_t fillOrder = (data[1] & 0x80) ? 2 : 1;
    // An exact-size copy, so that a read past the strip meets the sanitizer.
    const std::vector<uint8_t> strip(data + 2, data + size);
    const std::vector<uint8_t> decoded = DecodeRows(strip, rowLength, fillOrder, 4096);
    if (decoded.empty()) return 0;

    // The whole-strip decoder, where the codes fill the rows, gives the same rows.
    std::vector<uint8_t> whole(decoded.size() + IETiffLzwStripSlack);
    if (DecodeTiffLzwStrip(strip.data(), int64_t(strip.size()), whole.data(), int64_t(decoded.size()), fillOrder) &&
        !std::equal(decoded.begin(), decoded.end(), whole.begin()))
        abort();

    TMemoryStream out;
    TTiffLzwEncoderState* state = nullptr;
    for (size_t at = 0; at < decoded.size(); at += size_t(rowLength))
        EncodeTiffLzw(decoded.data() + at, rowLength, out, state);
    EncodeTiffLzw(nullptr, 0, out, state);
    const int32_t rows = int32_t(decoded.size() / size_t(rowLength));
    if (DecodeRows(out.Bytes(), rowLength, 1, rows) != decoded) abort();
    return 0;
}
