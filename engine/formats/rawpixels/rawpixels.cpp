#include "formats/rawpixels/rawpixels.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieexcept.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

enum class TSample { Byte, Word, Real };

// A number of the text forms has at most this many digits; a longer run of
// digits continues as the next number.
constexpr int32_t kMaxDigits = 34;

class TRawReader {
public:
    TRawReader(TIEBufferedReadStream& in, uint8_t dataForm) : in_(in), form_(dataForm) {}

    // True once the data ended before a sample the target asked for.
    bool Short() const { return short_; }

    // count samples of the type into dst; a 1-bit row (bits) takes one number
    // per pixel in text form.
    void ReadRow(uint8_t* dst, int64_t fileRowLength, int64_t dstLength, int64_t count, TSample type, bool bits) {
        if (form_ == 0) {
            const int64_t n = std::min(fileRowLength, dstLength);
            // Rows past the end of the data keep what they held.
            if (ReadFully(in_, dst, n) < n) short_ = true;
            if (fileRowLength > n) in_.Seek(fileRowLength - n, soCurrent);
            return;
        }
        if (bits) std::memset(dst, 0, size_t((count + 7) / 8));
        for (int64_t i = 0; i < count; ++i) {
            const double v = NextNumber(type);
            if (bits) {
                if (v != 0) dst[i >> 3] |= uint8_t(0x80 >> (i & 7));
            } else if (type == TSample::Byte) {
                dst[i] = uint8_t(std::min(v, 255.0));
            } else if (type == TSample::Word) {
                StoreLE16(dst + i * 2, uint16_t(std::min(v, 65535.0)));
            } else {
                const float f = float(v);
                std::memcpy(dst + i * 4, &f, 4);
            }
        }
    }

private:
    static int32_t DigitValue(uint8_t c, bool hex) {
        if (c >= '0' && c <= '9') return c - '0';
        // Only upper-case letters are hexadecimal digits; others separate.
        if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool NextByte(uint8_t& c) { return in_.Read(&c, 1) == 1; }

    // The next number; 0 once the data has ended. Values grow at most to a
    // double's range (34 digits), so clamping happens at the store.
    double NextNumber(TSample type) {
        const bool hex = form_ == 2;
        if (hex && type == TSample::Real) throw EInvalidGraphic("Format unsupported");
        uint8_t c = 0;
        int32_t d = -1;
        while (NextByte(c)) {
            d = DigitValue(c, hex);
            if (d >= 0) break;
        }
        if (d < 0) {
            short_ = true;
            return 0;
        }
        double v = d;
        for (int32_t digits = 1; digits < kMaxDigits; ++digits) {
            // The character that ends a number is consumed.
            if (!NextByte(c)) break;
            d = DigitValue(c, hex);
            if (d < 0) break;
            v = v * (hex ? 16 : 10) + d;
        }
        return v;
    }

    TIEBufferedReadStream& in_;
    uint8_t form_;
    bool short_ = false;
};

int64_t AlignedBytes(int64_t bits, int64_t alignBits) {
    return (bits + alignBits - 1) / alignBits * alignBits / 8;
}

void FireIfChanged(TIEProgressRecord& progress, int32_t percent, int32_t& last) {
    if (percent == last) return;
    last = percent;
    progress.Fire(percent);
}

}  // namespace

void DecodeRawPixelStream(TStream& stream, TIEBitmap& target, TIOParamsVals& params, TIEProgressRecord& progress) {
    if (target.HasNoPixels()) {
        progress.Abort();
        return;
    }
    const TIEBitmapPixelFormat format = target.PixelFormat();
    if (format == ieCIELab || format == RGBA32) return;
    const int32_t width = target.Width(), height = target.Height();
    // An alignment below a byte (or beyond any real row) would make rows of no
    // or absurd length; a byte is what "no padding" means.
    const int64_t align = params.BMPRAW_RowAlign >= 8 && params.BMPRAW_RowAlign <= 65536 ? params.BMPRAW_RowAlign : 8;
    const uint8_t form = params.BMPRAW_DataFormat <= 2 ? params.BMPRAW_DataFormat : 0;

    TIEBufferedReadStream in(stream, true, 8192);
    if (params.BMPRAW_HeaderSize > 0) in.Seek(params.BMPRAW_HeaderSize, soBeginning);
    TRawReader reader(in, form);

    const TSample type = format == Grey16 || format == ieRGB48 ? TSample::Word
                         : format == ie32f                     ? TSample::Real
                                                               : TSample::Byte;
    const int64_t sampleBytes = type == TSample::Byte ? 1 : type == TSample::Word ? 2 : 4;
    const int32_t channels = IEChannelsPerPixel[format];
    const bool planar = params.BMPRAW_Planar == 1 && (format == ie24RGB || format == ieCMYK || format == ieRGB48);
    const int64_t targetRow = target.RowLength();
    int32_t last = -1;

    if (!planar) {
        const int64_t fileRow = AlignedBytes(int64_t(width) * target.BitsPerPixel(), align);
        const int64_t samples = format == ie1g ? width : int64_t(width) * channels;
        for (int32_t y = 0; y < height && !progress.Aborted(); ++y) {
            reader.ReadRow(target.RowPointer(y), fileRow, targetRow, samples, type, format == ie1g);
            if (progress.OnProgress) FireIfChanged(progress, int32_t(int64_t(y + 1) * 100 / height), last);
        }
    } else {
        const int64_t planeRow = AlignedBytes(int64_t(width) * sampleBytes * 8, align);
        const int64_t pixelBytes = sampleBytes * channels;
        std::vector<uint8_t> buffer(size_t(std::max<int64_t>(planeRow, width * sampleBytes)));
        for (int32_t c = 0; c < channels && !progress.Aborted(); ++c) {
            FireIfChanged(progress, c * 100 / channels, last);
            for (int32_t y = 0; y < height && !progress.Aborted(); ++y) {
                uint8_t* row = target.RowPointer(y);
                // Rows past the end of binary data keep the channel's old samples.
                for (int32_t x = 0; x < width; ++x)
                    std::memcpy(buffer.data() + x * sampleBytes, row + x * pixelBytes + c * sampleBytes,
                                size_t(sampleBytes));
                reader.ReadRow(buffer.data(), planeRow, width * sampleBytes, width, type, false);
                for (int32_t x = 0; x < width; ++x)
                    std::memcpy(row + x * pixelBytes + c * sampleBytes, buffer.data() + x * sampleBytes,
                                size_t(sampleBytes));
            }
        }
        FireIfChanged(progress, 100, last);
    }

    if (reader.Short())
        params.AddReadWarning("Raw pixels: the data ends before the last sample; the samples it does not reach are "
                              "as the picture held them (0 for text data)");

    // The flag off means the data holds R, G, B. The engine keeps 24-bit
    // pixels as B, G, R but 48-bit ones red first, so only the 24-bit ones
    // are turned then, and 48-bit data in the other order only with the flag on.
    if (format == ie24RGB && !params.BMPRAW_ChannelOrder)
        for (int32_t y = 0; y < height; ++y) SwapRedBlueRow(target.RowPointer(y), width);
    else if (format == ieRGB48 && params.BMPRAW_ChannelOrder)
        for (int32_t y = 0; y < height; ++y) SwapRedBlueRow48(target.RowPointer(y), width);
}

}  // namespace ie
