// The lossless JPEG decoder against streams built here by a small encoder of
// T.81's lossless process (restart intervals, point transform, long codes,
// several components), and malformed streams that must fail without reading
// outside the data or the caller's buffer. Streams of an outside encoder
// (dcmtk) are decoded in the DICOM tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/ieexcept.h"
#include "core/iestreams.h"
#include "formats/dicom/losslessjpeg.h"

using namespace ie;

namespace {

// Describes one stream for Encode. The tests fill it by position, so the field order is part of
// its use: {12, 20, 6, 1, 5, 3} is 12-bit, 20 by 6, one component, selection 5, point transform 3.
struct TSpec {
    int precision = 8;
    int width = 0;
    int height = 0;
    int components = 1;
    int selection = 1;
    int pointTransform = 0;
    // Restart interval in MCUs, which here are pixels, since every component is sampled 1x1; 0
    // writes no DRI segment and no restart markers.
    int restart = 0;
    bool longCodes = false;  // codes of 1 to 16 bits instead of 5 bits each
};

// Counts of codes by length (1..16) of the table used; symbols 0..16 in order.
std::vector<uint8_t> TableCounts(bool longCodes) {
    // Both layouts must add up to 17 codes, one for each category 0 to 16, because Encode always
    // writes 17 symbols after the counts. The long layout gives category 0 the code 0, category 1
    // the code 10, and so on to two 16-bit codes, 0xFFFE and 0xFFFF, for categories 15 and 16.
    std::vector<uint8_t> counts(16, 0);
    if (longCodes) {
        for (int i = 0; i < 15; ++i) counts[size_t(i)] = 1;
        counts[15] = 2;
    } else {
        counts[4] = 17;
    }
    return counts;
}

// Packs bits into bytes, highest bit first. Up to seven pending bits sit in acc_, so out is
// complete only after Flush.
class TBitWriter {
public:
    void Put(uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            acc_ = uint8_t(acc_ << 1 | ((bits >> i) & 1));
            if (++count_ == 8) Emit();
        }
    }
    // Pads the last byte with 1 bits, so a pending 101 becomes 10111111. On a byte boundary it
    // adds nothing.
    void Flush() {
        while (count_ != 0) Put(1, 1);
    }
    std::vector<uint8_t> out;

private:
    void Emit() {
        out.push_back(acc_);
        // A 0xFF in entropy-coded data is followed by a zero byte, so that a decoder doesn't take
        // it for the start of a marker.
        if (acc_ == 0xFF) out.push_back(0x00);
        acc_ = 0;
        count_ = 0;
    }
    uint8_t acc_ = 0;
    int count_ = 0;
};

void Segment(std::vector<uint8_t>& out, uint8_t marker, const std::vector<uint8_t>& body) {
    // The length counts its own two bytes but not the marker: the 9-byte frame body of one
    // component is written as 00 0B. The body must stay below 65534 bytes to fit the field.
    out.insert(out.end(), {0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
    out.insert(out.end(), body.begin(), body.end());
}

// Encodes interleaved samples (width × components a row) by T.81 Annex H.
std::vector<uint8_t> Encode(const TSpec& s, const std::vector<uint16_t>& samples) {
    std::vector<uint8_t> out{0xFF, 0xD8};
    std::vector<uint8_t> sof{uint8_t(s.precision), uint8_t(s.height >> 8), uint8_t(s.height),
                             uint8_t(s.width >> 8), uint8_t(s.width), uint8_t(s.components)};
    for (int c = 0; c < s.components; ++c) sof.insert(sof.end(), {uint8_t(c + 1), 0x11, 0});
    Segment(out, 0xC3, sof);
    const std::vector<uint8_t> counts = TableCounts(s.longCodes);
    std::vector<uint8_t> dht{0x00};
    dht.insert(dht.end(), counts.begin(), counts.end());
    for (int v = 0; v <= 16; ++v) dht.push_back(uint8_t(v));
    Segment(out, 0xC4, dht);
    if (s.restart) Segment(out, 0xDD, {uint8_t(s.restart >> 8), uint8_t(s.restart)});
    std::vector<uint8_t> sos{uint8_t(s.components)};
    for (int c = 0; c < s.components; ++c) sos.insert(sos.end(), {uint8_t(c + 1), 0x00});
    sos.insert(sos.end(), {uint8_t(s.selection), 0, uint8_t(s.pointTransform)});
    Segment(out, 0xDA, sos);

    // Canonical codes of the table.
    uint32_t codes[17], lengths[17];
    // Codes count up within a length and gain a zero bit when the length grows. k can stand for
    // the symbol itself because the table lists symbols 0 to 16 in order.
    for (uint32_t len = 1, code = 0, k = 0; len <= 16; ++len, code <<= 1)
        for (int i = 0; i < counts[len - 1]; ++i, ++k, ++code) codes[k] = code, lengths[k] = len;

    const int n = s.components;
    // Prediction and differences both work on samples already shifted by the point transform, so
    // the low bits never enter the stream.
    auto at = [&](int x, int y, int c) -> int32_t { return samples[size_t((y * s.width + x) * n + c)] >> s.pointTransform; };
    TBitWriter bits;
    // intervalRow is the row in which the current restart interval began. The rest of that row
    // predicts from the left only, as the first row of the image does.
    int mcu = 0, intervalRow = 0, marker = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x, ++mcu) {
            bool first = mcu == 0;
            if (s.restart && mcu > 0 && mcu % s.restart == 0) {
                // The pending bits must be padded out first, since a marker starts on a byte
                // boundary. It then goes straight into out, because Put would stuff a zero after
                // its 0xFF. The marker number cycles from D0 to D7.
                bits.Flush();
                bits.out.insert(bits.out.end(), {0xFF, uint8_t(0xD0 + marker++ % 8)});
                first = true;
                intervalRow = y;
            }
            for (int c = 0; c < n; ++c) {
                int32_t p;
                // The first pixel of the image or of an interval has no neighbour to use, so each
                // of its components is predicted as half the shifted range: 12 bits with point
                // transform 3 gives 1 << 8 = 256.
                if (first)
                    p = 1 << (s.precision - s.pointTransform - 1);
                else if (y == intervalRow)
                    p = at(x - 1, y, c);
                else if (x == 0)
                    p = at(x, y - 1, c);
                else {
                    const int32_t a = at(x - 1, y, c), b = at(x, y - 1, c), d = at(x - 1, y - 1, c);
                    // Indexed by the selection value, 1 to 7; entry 0 only fills the place. The
                    // shifts round down, so a half of -3 is -2, and the decoder has to round the
                    // same way to stay in step.
                    const int32_t table[8] = {a, a, b, d, a + b - d, a + ((b - d) >> 1), b + ((a - d) >> 1), (a + b) >> 1};
                    p = table[s.selection];
                }
                // Differences are taken modulo 65536 and brought into -32768 to 32767. A sample of
                // 65535 predicted as 0 thus costs a difference of -1, not 65535.
                int32_t diff = (at(x, y, c) - p) & 0xFFFF;
                if (diff >= 32768) diff -= 65536;
                int category = 0;
                // Category 16 stands for this one value and carries no extra bits, so it is kept
                // apart from the bit count below.
                if (diff == -32768)
                    category = 16;
                else
                    for (int32_t m = diff < 0 ? -diff : diff; m; m >>= 1) ++category;
                bits.Put(codes[category], int(lengths[category]));
                // The extra bits of a negative difference are the low bits of diff - 1. For -5 the
                // category is 3 and the bits are -6 & 7 = 010, while +5 gives 101; a leading 0
                // therefore marks a negative value.
                if (category > 0 && category < 16)
                    bits.Put(uint32_t(diff > 0 ? diff : diff - 1) & ((1u << category) - 1), category);
            }
        }
    bits.Flush();
    out.insert(out.end(), bits.out.begin(), bits.out.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

std::vector<uint16_t> RandomSamples(const TSpec& s, uint32_t seed) {
    // The generator is seeded by the caller, so a failing case repeats with the same samples.
    std::mt19937 gen(seed);
    std::vector<uint16_t> v(size_t(s.width * s.height * s.components));
    const int max = (1 << s.precision) - 1;
    // A smooth ramp with noise, so that every category from small to large occurs.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = uint16_t(std::clamp<int>(int(i * 7 % (max + 1)) + int(gen() % 64) - 32, 0, max));
    return v;
}

struct TDecoded {
    bool ok = false;
    TLosslessJpegFrame frame;
    std::vector<uint16_t> samples;
};

// Runs the decoder on bytes held in memory. capacity counts samples, not bytes, and sizes both
// buffers; give8 and give16 choose which of them the decoder is handed.
TDecoded Decode(const std::vector<uint8_t>& bytes, int64_t capacity, bool give8 = true, bool give16 = true) {
    TIEMemStream stream(bytes.data(), int64_t(bytes.size()));
    TDecoded d;
    // Both buffers start with a known pattern, so tests can tell samples that were never written.
    std::vector<uint8_t> b8(size_t(capacity), 0xEE);
    std::vector<uint16_t> b16(size_t(capacity), 0xEEEE);
    d.ok = DecodeLosslessJpeg(stream, give16 ? b16.data() : nullptr, give8 ? b8.data() : nullptr, capacity, nullptr,
                              nullptr, int64_t(bytes.size()), &d.frame);
    // The caller gets the buffer that matches the frame's precision, widened to 16 bits if it was
    // the 8-bit one.
    if (d.frame.Precision == 8)
        d.samples.assign(b8.begin(), b8.end());
    else
        d.samples = b16;
    return d;
}

TEST(LosslessJpeg, DecodesWhatTheEncoderWrote) {
    struct Case {
        const char* name;
        TSpec spec;
    };
    const Case cases[] = {
        {"8-bit, selection 1", {8, 31, 17, 1, 1}},
        {"8-bit, selection 2", {8, 31, 17, 1, 2}},
        {"8-bit, selection 3", {8, 31, 17, 1, 3}},
        {"8-bit, selection 4", {8, 31, 17, 1, 4}},
        {"8-bit, selection 5", {8, 31, 17, 1, 5}},
        {"8-bit, selection 6", {8, 31, 17, 1, 6}},
        {"8-bit, selection 7", {8, 31, 17, 1, 7}},
        {"12-bit, selection 7", {12, 40, 9, 1, 7}},
        {"16-bit, selection 4", {16, 40, 9, 1, 4}},
        {"16-bit, long codes", {16, 40, 9, 1, 6, 0, 0, true}},
        {"8-bit colour, selection 1", {8, 13, 11, 3, 1}},
        {"8-bit colour, selection 7", {8, 13, 11, 3, 7}},
        {"12-bit, point transform 3", {12, 20, 6, 1, 5, 3}},
        {"8-bit, point transform 2", {8, 20, 6, 1, 1, 2}},
        {"restart every row", {12, 23, 7, 1, 1, 0, 23}},
        {"restart every two rows, selection 6", {12, 23, 7, 1, 6, 0, 46}},
        {"restart every row, colour, selection 4", {8, 9, 8, 3, 4, 0, 9}},
        {"restart inside rows", {8, 10, 6, 1, 7, 0, 7}},
        {"many restarts, markers wrapping past D7", {16, 4, 30, 1, 2, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> samples = RandomSamples(c.spec, uint32_t(c.spec.selection * 31 + c.spec.restart));
        const TDecoded d = Decode(Encode(c.spec, samples), int64_t(samples.size()));
        ASSERT_TRUE(d.ok);
        EXPECT_TRUE(d.frame.Lossless);
        EXPECT_EQ(d.frame.Width, c.spec.width);
        EXPECT_EQ(d.frame.Height, c.spec.height);
        const int mask = c.spec.precision == 16 ? 0xFFFF : (1 << c.spec.precision) - 1;
        for (size_t i = 0; i < samples.size(); ++i) {
            // The point transform loses the low bits for good: with a transform of 3, a sample of
            // 1005 comes back as 1000.
            const int expected = (samples[i] >> c.spec.pointTransform << c.spec.pointTransform) & mask;
            ASSERT_EQ(d.samples[i], expected) << "sample " << i;
        }
    }
}

TEST(LosslessJpeg, CategorySixteenAddsHalfTheRange) {
    const TSpec spec{16, 4, 2, 1, 1};
    // Each of the eight differences is 32768 modulo 65536, including the first against the default
    // prediction of 32768 and the first of row two against the 0 above it. The whole scan is
    // therefore made of category 16 codes.
    const std::vector<uint16_t> samples{0, 32768, 0, 32768, 32768, 0, 32768, 0};
    const TDecoded d = Decode(Encode(spec, samples), 8);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.samples, samples);
}

TEST(LosslessJpeg, RefusesWhatItCannotDecode) {
    const TSpec spec{8, 8, 4, 1, 1};
    const std::vector<uint8_t> good = Encode(spec, RandomSamples(spec, 1));
    // Overwrites bytes in place, so the length and all later offsets stay as they were; the patch
    // must fit inside the stream.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + long(at));
        return b;
    };
    // Offsets in the stream the encoder writes: SOI 0, SOF3 2 (P 6, components
    // 11), DHT 15 (length 17, class and id 19, counts 20, symbols 36).
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t capacity;
        bool give8, give16;
    };
    // Each case breaks one thing and leaves the rest plausible. The counts 3, 0, 0, 0, 14 still
    // total 17, but three codes of one bit can't exist. Five components of 32 samples would fit
    // the capacity of 1000, so the buffer size can't be the reason for refusal. The good frame
    // needs 32 samples and is offered 31.
    const Case cases[] = {
        {"no marker where one must stand", patched(15, {0x12}), 32, true, true},
        {"a segment past the data", patched(17, {0xFF, 0xF0}), 32, true, true},
        {"a table of 18 symbols", patched(24, {18}), 32, true, true},
        {"a symbol of category 17", patched(36, {17}), 32, true, true},
        {"codes that do not fit their lengths", patched(20, {3, 0, 0, 0, 14}), 32, true, true},
        {"a table numbered past four", patched(19, {0x04}), 32, true, true},
        {"five components", patched(11, {5}), 1000, true, true},
        {"a frame larger than the buffer", good, 31, true, true},
        {"8-bit samples with only a 16-bit buffer", good, 32, false, true},
        {"12-bit samples with only an 8-bit buffer", patched(6, {12}), 32, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TDecoded d = Decode(c.bytes, c.capacity, c.give8, c.give16);
        EXPECT_FALSE(d.ok);
        // Refusal must come before any output, so the returned buffer has to hold its fill pattern
        // throughout.
        for (size_t i = 0; i < d.samples.size(); ++i)
            if (d.samples[i] != (d.frame.Precision == 8 ? 0xEE : 0xEEEE)) FAIL() << "sample " << i << " written";
    }

    // No table at all: the define-table segment becomes an application segment.
    EXPECT_FALSE(Decode(patched(16, {0xE1}), 32).ok);
}

TEST(LosslessJpeg, ShortAndForeignStreams) {
    // Fewer than 32 bytes: false, without reading.
    std::vector<uint8_t> tiny(31, 0xFF);
    TIEMemStream stream(tiny.data(), 31);
    EXPECT_FALSE(DecodeLosslessJpeg(stream, nullptr, nullptr, 0, nullptr, nullptr, 31));
    EXPECT_EQ(stream.Position(), 0);

    // A byte count past the stream's end raises before anything is allocated.
    std::vector<uint8_t> some(40, 0);
    TIEMemStream shortStream(some.data(), 40);
    uint8_t b8[4];
    EXPECT_THROW(DecodeLosslessJpeg(shortStream, nullptr, b8, 4, nullptr, nullptr, int64_t(1) << 40), EReadError);

    // A baseline frame: nothing decoded, nothing written, true.
    std::vector<uint8_t> baseline = Encode(TSpec{8, 8, 4, 1, 1}, std::vector<uint16_t>(32, 9));
    // Byte 3 is the second half of the frame marker, so SOF3 becomes SOF0 while the rest of the
    // stream stays the same.
    baseline[3] = 0xC0;
    const TDecoded d = Decode(baseline, 32);
    EXPECT_TRUE(d.ok);
    EXPECT_FALSE(d.frame.Lossless);
    for (uint16_t v : d.samples) EXPECT_EQ(v, 0xEE);

    // Scan data cut short: the missing bits are zeros, every sample is written.
    const TSpec spec{12, 16, 16, 1, 7};
    std::vector<uint8_t> cut = Encode(spec, RandomSamples(spec, 5));
    // Half the stream is still past the headers: they take 63 bytes, and 256 samples at 5 bits or
    // more add at least 160, so the cut falls inside the scan data.
    cut.resize(cut.size() / 2);
    const TDecoded half = Decode(cut, 256);
    EXPECT_TRUE(half.ok);
}

TEST(LosslessJpeg, ReportsProgress) {
    const TSpec spec{8, 64, 64, 1, 1};
    const std::vector<uint8_t> bytes = Encode(spec, RandomSamples(spec, 3));
    TIEMemStream stream(bytes.data(), int64_t(bytes.size()));
    std::vector<uint8_t> b8(64 * 64);
    std::vector<int> seen;
    TIEProgressEvent event = [&](TObject*, int per) { seen.push_back(per); };
    ASSERT_TRUE(DecodeLosslessJpeg(stream, nullptr, b8.data(), int64_t(b8.size()), nullptr, &event,
                                   int64_t(bytes.size())));
    ASSERT_FALSE(seen.empty());
    // Repeated values are accepted, but progress may not go back. The last report needs to reach
    // 90, not exactly 100.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_LE(seen.back(), 100);
    EXPECT_GE(seen.back(), 90);
}

}  // namespace
