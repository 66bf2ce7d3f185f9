#include "formats/dicom/losslessjpeg.h"

#include <cstring>
#include <vector>

#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/iestream.h"

namespace ie {

namespace {

constexpr uint16_t kNoEntry = 0xFFFF;

// One Huffman table of difference categories (T.81 Annex C, F.2.2.3).
struct THuffTable {
    bool Defined = false;
    uint8_t Symbols[17] = {};
    int32_t MaxLength = 0;
    uint8_t LastSymbol = 0;
    int32_t MinCode[17] = {};
    int32_t MaxCode[17] = {};  // -1: no code of that length
    int32_t ValPtr[17] = {};
    // For each 8-bit prefix: symbol | (code length << 8) of the code of at
    // most 8 bits that begins it, or kNoEntry.
    uint16_t Lookup[256] = {};
};

// Builds the table from its 16 counts and symbols; false when the counts do
// not describe a prefix code.
bool BuildTable(THuffTable& t, const uint8_t counts[16], const uint8_t* symbols, int32_t symbolCount) {
    t = THuffTable{};
    std::memcpy(t.Symbols, symbols, size_t(symbolCount));
    t.LastSymbol = symbolCount > 0 ? symbols[symbolCount - 1] : 0;
    for (int32_t i = 0; i < 256; ++i) t.Lookup[i] = kNoEntry;
    int32_t code = 0, k = 0;
    for (int32_t len = 1; len <= 16; ++len) {
        const int32_t n = counts[len - 1];
        t.MaxCode[len] = -1;
        if (n > 0) {
            t.ValPtr[len] = k;
            t.MinCode[len] = code;
            for (int32_t i = 0; i < n; ++i, ++k, ++code) {
                // Codes of this length must fit in len bits, or the look-up
                // would be filled past its 256 entries.
                if (code >= (1 << len)) return false;
                if (len <= 8) {
                    const int32_t shift = 8 - len;
                    for (int32_t e = code << shift; e < (code + 1) << shift; ++e)
                        t.Lookup[e] = uint16_t(symbols[k] | (len << 8));
                }
            }
            t.MaxCode[len] = code - 1;
            t.MaxLength = len;
        }
        code <<= 1;
    }
    t.Defined = true;
    return true;
}

// Bits of the unstuffed scan data, most significant first; past the end of
// the data every bit is 0.
class TBitReader {
public:
    void Reset(const uint8_t* begin, const uint8_t* end) {
        p_ = begin;
        end_ = end;
        acc_ = 0;
        bits_ = 0;
    }
    uint32_t Peek(int32_t n) {
        if (bits_ < n) Fill();
        return uint32_t(acc_ >> (64 - n));
    }
    void Skip(int32_t n) {
        acc_ <<= n;
        bits_ -= n;
    }
    uint32_t Get(int32_t n) {
        const uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    const uint8_t* Position() const { return p_; }

private:
    void Fill() {
        while (bits_ <= 56) {
            const uint8_t b = p_ < end_ ? *p_++ : 0;
            acc_ |= uint64_t(b) << (56 - bits_);
            bits_ += 8;
        }
    }
    const uint8_t* p_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t acc_ = 0;
    int32_t bits_ = 0;
};

int32_t DecodeDifference(TBitReader& br, const THuffTable& t) {
    const uint32_t look = br.Peek(8);
    int32_t symbol;
    const uint16_t e = t.Lookup[look];
    if (e != kNoEntry) {
        br.Skip(e >> 8);
        symbol = e & 0xFF;
    } else {
        br.Skip(8);
        int32_t code = int32_t(look);
        symbol = t.LastSymbol;
        for (int32_t len = 9; len <= t.MaxLength; ++len) {
            code = (code << 1) | int32_t(br.Get(1));
            if (t.MaxCode[len] >= 0 && code >= t.MinCode[len] && code <= t.MaxCode[len]) {
                symbol = t.Symbols[t.ValPtr[len] + code - t.MinCode[len]];
                break;
            }
        }
    }
    if (symbol == 0) return 0;
    if (symbol == 16) return 32768;
    const int32_t v = int32_t(br.Get(symbol));
    return v >= (1 << (symbol - 1)) ? v : v - ((1 << symbol) - 1);
}

int32_t Predict(int32_t selection, int32_t ra, int32_t rb, int32_t rc) {
    switch (selection) {
        case 2:
            return rb;
        case 3:
            return rc;
        case 4:
            return ra + rb - rc;
        case 5:
            return ra + ((rb - rc) >> 1);
        case 6:
            return rb + ((ra - rc) >> 1);
        case 7:
            return (ra + rb) >> 1;
        default:
            return ra;
    }
}

bool IsFrameMarker(uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// What the marker segments before the image data say of the scan.
struct TScan {
    THuffTable tables[4];
    int32_t components = 0;
    int32_t table[4] = {};
    int32_t selection = 1;
    int32_t pointTransform = 0;
    int32_t restartInterval = 0;
    size_t start = 0;  // the first byte of the image data
    bool found = false;
};

// The Huffman tables of one table segment.
bool ReadHuffmanTables(const uint8_t* seg, size_t segLength, THuffTable* tables) {
    size_t p = 0;
    while (segLength - p > 17) {
        const int32_t id = seg[p] & 0x0F;
        if (id > 3) return false;
        int32_t total = 0;
        for (int32_t i = 0; i < 16; ++i) total += seg[p + 1 + size_t(i)];
        // Categories run from 0 to 16: no table of differences holds more.
        if (total > 17 || p + 17 + size_t(total) > segLength) return false;
        const uint8_t* symbols = seg + p + 17;
        for (int32_t i = 0; i < total; ++i)
            if (symbols[i] > 16) return false;
        if (!BuildTable(tables[id], seg + p + 1, symbols, total)) return false;
        p += 17 + size_t(total);
    }
    return true;
}

// Marker segments up to the start of scan; the start-of-image marker is
// passed over unchecked. False for a segment that breaks the syntax.
bool ReadMarkers(const std::vector<uint8_t>& data, TLosslessJpegFrame& frame, TScan& scan) {
    const size_t size = data.size();
    size_t pos = 2;
    while (pos + 1 < size && !scan.found) {
        if (data[pos] != 0xFF) return false;
        const uint8_t code = data[pos + 1];
        pos += 2;
        if (code == 0x00 || code == 0x01 || code == 0xFF || code == 0xD8 || (code >= 0xD0 && code <= 0xD7))
            continue;
        if (code == 0xD9) break;
        if (pos + 2 > size) return false;
        const size_t length = LoadBE16(&data[pos]);
        if (length < 2 || pos + length > size) return false;
        const uint8_t* seg = &data[pos + 2];
        const size_t segLength = length - 2;
        if (IsFrameMarker(code)) {
            if (segLength < 6) return false;
            frame.Precision = seg[0];
            frame.Height = LoadBE16(seg + 1);
            frame.Width = LoadBE16(seg + 3);
            frame.Components = seg[5];
            if (code == 0xC3) frame.Lossless = true;
        } else if (code == 0xC4) {
            if (!ReadHuffmanTables(seg, segLength, scan.tables)) return false;
        } else if (code == 0xDA) {
            if (segLength < 1) return false;
            scan.components = seg[0];
            if (scan.components < 1 || scan.components > 4 || segLength < 1 + 2 * size_t(scan.components) + 3)
                return false;
            for (int32_t k = 0; k < scan.components; ++k) scan.table[k] = seg[2 + 2 * k] >> 4;
            scan.selection = seg[1 + 2 * scan.components];
            scan.pointTransform = seg[3 + 2 * scan.components] & 0x0F;
            scan.start = pos + length;
            scan.found = true;
        } else if (code == 0xDD) {
            if (segLength < 2) return false;
            scan.restartInterval = LoadBE16(seg);
        }
        pos += length;
    }
    return true;
}

// The image data unstuffed once, in place, from scan.start on; returns where
// each restart interval's data starts, and last where the data ends.
std::vector<size_t> UnstuffScan(std::vector<uint8_t>& data, size_t scanStart) {
    const size_t size = data.size();
    std::vector<size_t> intervalStart{scanStart};
    size_t w = scanStart;
    for (size_t r = scanStart; r < size;) {
        const uint8_t b = data[r];
        if (b != 0xFF) {
            data[w++] = b;
            ++r;
            continue;
        }
        if (r + 1 >= size) break;
        const uint8_t next = data[r + 1];
        if (next == 0x00) {
            data[w++] = 0xFF;
            r += 2;
        } else if (next >= 0xD0 && next <= 0xD7) {
            intervalStart.push_back(w);
            r += 2;
        } else if (next == 0xFF) {
            ++r;  // a fill byte
        } else {
            break;  // end of image or another marker: the scan is over
        }
    }
    intervalStart.push_back(w);
    return intervalStart;
}

// The samples, row by row, into buffer8 or buffer16: each predicted from its
// neighbours and corrected by its coded difference.
void DecodeSamples(const std::vector<uint8_t>& data, const std::vector<size_t>& intervalStart,
                   const TLosslessJpegFrame& frame, const TScan& scan, const THuffTable* const* componentTable,
                   uint16_t* buffer16, uint8_t* buffer8, TObject* sender, const TIEProgressEvent* progress,
                   int64_t byteCount) {
    const int32_t n = frame.Components;
    const int32_t precision = frame.Precision;
    const int32_t pointTransform = scan.pointTransform, restartInterval = scan.restartInterval;
    const int64_t rowSamples = int64_t(frame.Width) * n;
    const bool eightBit = precision == 8;
    const size_t scanEnd = intervalStart.back();
    const size_t segments = intervalStart.size() - 1;

    TBitReader br;
    size_t interval = 0;
    br.Reset(&data[intervalStart[0]], &data[intervalStart[1]]);

    const int32_t initial = 1 << (precision - pointTransform - 1);
    const int32_t outMask = (1 << precision) - 1;
    std::vector<int32_t> rows(size_t(rowSamples) * 2, 0);
    int32_t* prev = rows.data();
    int32_t* cur = rows.data() + rowSamples;
    int64_t mcusLeft = restartInterval;
    int32_t intervalRow = 0;  // the row in which the running interval began
    bool intervalFirst = true;
    int32_t lastPercent = -1;

    for (int32_t y = 0; y < frame.Height; ++y) {
        for (int32_t x = 0; x < frame.Width; ++x) {
            if (restartInterval > 0 && mcusLeft == 0) {
                // T.81 H.1.2.1: each interval starts over as if it began the image.
                ++interval;
                const uint8_t* empty = data.data() + scanEnd;
                if (interval < segments)
                    br.Reset(&data[intervalStart[interval]], &data[intervalStart[interval + 1]]);
                else
                    br.Reset(empty, empty);
                mcusLeft = restartInterval;
                intervalRow = y;
                intervalFirst = true;
            }
            for (int32_t c = 0; c < n; ++c) {
                const int32_t i = x * n + c;
                int32_t prediction;
                if (intervalFirst)
                    prediction = initial;
                else if (y == intervalRow)
                    prediction = cur[i - n];
                else if (x == 0)
                    prediction = prev[i];
                else
                    prediction = Predict(scan.selection, cur[i - n], prev[i], prev[i - n]);
                cur[i] = (prediction + DecodeDifference(br, *componentTable[c])) & 0xFFFF;
            }
            intervalFirst = false;
            if (restartInterval > 0) --mcusLeft;
        }
        const int64_t at = int64_t(y) * rowSamples;
        if (eightBit) {
            for (int64_t i = 0; i < rowSamples; ++i) buffer8[at + i] = uint8_t(cur[i] << pointTransform);
        } else {
            for (int64_t i = 0; i < rowSamples; ++i) buffer16[at + i] = uint16_t((cur[i] << pointTransform) & outMask);
        }
        std::swap(prev, cur);
        if (progress && *progress) {
            const int32_t percent = int32_t((br.Position() - data.data()) * 100 / byteCount);
            if (percent != lastPercent) {
                lastPercent = percent;
                (*progress)(sender, percent);
            }
        }
    }
}

}  // namespace

bool DecodeLosslessJpeg(TStream& stream, uint16_t* buffer16, uint8_t* buffer8, int64_t bufferSamples,
                        TObject* sender, const TIEProgressEvent* progress, int64_t byteCount,
                        TLosslessJpegFrame* frameOut) {
    TLosslessJpegFrame frame;
    if (frameOut) *frameOut = frame;
    if (byteCount < 32) return false;
    // The count comes from the caller's file: never allocate for bytes the
    // stream does not have.
    if (stream.Size() - stream.Position() < byteCount) throw EReadError("Stream read error");
    std::vector<uint8_t> data(static_cast<size_t>(byteCount));
    stream.ReadBuffer(data.data(), byteCount);

    TScan scan;
    if (!ReadMarkers(data, frame, scan)) return false;
    if (frameOut) *frameOut = frame;
    if (!frame.Lossless) return true;

    const int32_t n = frame.Components;
    const int32_t precision = frame.Precision;
    if (!scan.found || n < 1 || n > 4 || scan.components != n) return false;
    if (precision < 2 || precision > 16 || scan.pointTransform >= precision) return false;
    if (frame.Width < 1 || frame.Height < 1) return false;
    if (int64_t(frame.Width) * n * frame.Height > bufferSamples) return false;
    if (precision == 8 ? buffer8 == nullptr : buffer16 == nullptr) return false;

    // A component whose table was never defined takes the first one that was.
    const THuffTable* componentTable[4] = {};
    const THuffTable* firstDefined = nullptr;
    for (const THuffTable& t : scan.tables)
        if (t.Defined) {
            firstDefined = &t;
            break;
        }
    if (!firstDefined) return false;
    for (int32_t k = 0; k < n; ++k)
        componentTable[k] =
            scan.table[k] < 4 && scan.tables[scan.table[k]].Defined ? &scan.tables[scan.table[k]] : firstDefined;

    const std::vector<size_t> intervalStart = UnstuffScan(data, scan.start);
    DecodeSamples(data, intervalStart, frame, scan, componentTable, buffer16, buffer8, sender, progress, byteCount);
    return true;
}

}  // namespace ie
