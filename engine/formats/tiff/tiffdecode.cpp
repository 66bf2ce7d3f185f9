#include "formats/tiff/tiffdecode.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/iealloc.h"
#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ieorientation.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "core/iethreadpool.h"
#include "core/ieutils.h"
#include "core/iezlib.h"
#include "formats/jpeg/jpegfilt.h"
#include "formats/tiff/tifccitt.h"
#include "formats/tiff/tiflzw.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"
#include "meta/tiff/tiffread.h"

namespace ie {

namespace {

uint8_t gReversed[256];
bool gReversedReady = false;

void PrepareReversed() {
    if (gReversedReady) return;
    for (int i = 0; i < 256; ++i) {
        uint8_t b = uint8_t(i);
        ReverseByteBits(b);
        gReversed[i] = b;
    }
    gReversedReady = true;
}

// Bytes that are written before they are read: growing does not zero them,
// so a buffer reused from strip to strip costs no pass over it.
class TByteBuffer {
public:
    uint8_t* data() { return lent_ ? lent_ : bytes_.get(); }
    const uint8_t* data() const { return lent_ ? lent_ : bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t* begin() { return data(); }
    uint8_t* end() { return data() + size_; }
    void clear() {
        lent_ = nullptr;
        size_ = 0;
    }
    // Bytes someone else holds (a batch of strips read at once), used in
    // place of a copy until clear(); they may be written to.
    void Borrow(uint8_t* bytes, size_t n) {
        lent_ = bytes;
        size_ = n;
    }
    // The bytes already held keep their values; those added are undefined.
    void resize(size_t n) {
        if (lent_) {
            // Never reached for borrowed bytes (they are only read in place),
            // but a copy keeps it sound if it ever is.
            auto own = std::make_unique_for_overwrite<uint8_t[]>(std::max(n, size_));
            std::memcpy(own.get(), lent_, size_);
            bytes_ = std::move(own);
            capacity_ = std::max(n, size_);
            lent_ = nullptr;
        }
        if (n > capacity_) {
            auto grown = std::make_unique_for_overwrite<uint8_t[]>(n);
            if (size_) std::memcpy(grown.get(), bytes_.get(), size_);
            bytes_ = std::move(grown);
            capacity_ = n;
        }
        size_ = n;
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    uint8_t* lent_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

// The compressed bytes of one strip, tile or plane, and where its decoding stands.
struct TPlane {
    TByteBuffer Data;
    int64_t Pos = 0;     // bytes: uncompressed, PackBits, modified Huffman
    int64_t BitPos = 0;  // the other CCITT codings
    std::vector<uint8_t> Reference;
    TTiffLzwDecoderState* Lzw = nullptr;
    TTiffLzwDecodeProc LzwProc = nullptr;
    // The whole strip decoded at once (LZW, Deflate, JPEG), rows of RowBytes.
    TByteBuffer Inflated;
    bool InflatedDone = false;
    int32_t Row = 0;
    int32_t Rows = 0;  // rows the data holds: a whole tile even where the image ends inside it

    TPlane() = default;
    TPlane(const TPlane&) = delete;
    TPlane& operator=(const TPlane&) = delete;
    ~TPlane() { Reset(); }
    void Reset() {
        if (Lzw && LzwProc) LzwProc(nullptr, 0, 0, Lzw, 1);
        Lzw = nullptr;
        Data.clear();
        Pos = BitPos = 0;
        Reference.clear();
        // Inflated keeps its bytes: the next strip writes every byte it
        // hands out, so it need not be zeroed.
        InflatedDone = false;
        Row = Rows = 0;
    }
};

// Makes a reason another thread gave ("FORMAT: why") this thread's, as if
// its reader had failed here.
void PassReaderError(const std::string& text) {
    const size_t colon = text.find(": ");
    if (colon == std::string::npos) {
        TIEReaderGuard("TIFF", -1).Fail(text);
        return;
    }
    const std::string format = text.substr(0, colon);
    TIEReaderGuard(format.c_str(), -1).Fail(text.substr(colon + 2));
}

uint16_t Load16(const uint8_t* p, bool intel) {
    return intel ? uint16_t(p[0] | (p[1] << 8)) : uint16_t((p[0] << 8) | p[1]);
}

// " (NAME)" for the compressions other programs write that this reader
// leaves out, so that the reason names them; empty for the rest.
std::string CompressionName(int32_t c) {
    switch (c) {
        case 32766: return " (NeXT)";
        case 32809: return " (ThunderScan)";
        case 32908:
        case 32909: return " (Pixar log)";
        case 34661: return " (JBIG)";
        case 34676: return " (SGI LogLuv)";
        case 34677: return " (SGI LogL)";
        case 34712: return " (JPEG 2000)";
        case 34887: return " (LERC)";
        case 34925: return " (LZMA)";
        case 50000: return " (ZSTD)";
        case 50001: return " (WebP)";
        case 50002: return " (JPEG XL)";
        default: return {};
    }
}

// The greatest number of decoded bytes one byte of strip data can give, by
// compression. LZW: a 12-bit code stands for at most 3,839 bytes; Deflate:
// 1,032 (the format's limit); PackBits: 128 from a 2-byte run. Uncompressed
// data is held to PackBits' ratio too, so that a file cut short still shows
// the rows it holds. CCITT and JPEG are bounded by rows and blocks instead.
double MostBytesPerDataByte(int32_t compression) {
    switch (compression) {
        case 5: return 2560;
        case 8:
        case 32946: return 1032;
        default: return 64;
    }
}

class TTiffPageDecoder {
public:
    TTiffPageDecoder(TTIFFVars& v, TIFFDirectory& dir, TIEBitmap& bmp, TIEMask* mask, TIEProgressRecord& progress)
        : v_(v), dir_(dir), bmp_(bmp), mask_(mask), progress_(progress),
          guard_("TIFF", dir.StreamSize() - dir.Base) {}
    // A decoder of the lead's page for one worker's strips: the same page,
    // picture and mask, its own buffers and decoders, and its own progress
    // record, so that a strip's failure is kept (Failure) for the lead to
    // report in file order and not set on the caller's flag from a worker.
    TTiffPageDecoder(const TTiffPageDecoder& lead, TIEProgressRecord& own)
        : v_(lead.v_), dir_(lead.dir_), bmp_(lead.bmp_), mask_(lead.mask_), progress_(own), guard_(lead.guard_),
          fmt_(lead.fmt_), alphaSample_(lead.alphaSample_), associated_(lead.associated_),
          jpegYCbCr_(lead.jpegYCbCr_), lead_(&lead.progress_) {}
    TTiffPageDecoder(const TTiffPageDecoder&) = delete;
    TTiffPageDecoder& operator=(const TTiffPageDecoder&) = delete;
    ~TTiffPageDecoder() {
        if (inflaterReady_) inflateEnd(&inflater_);
    }

    bool Fail(const std::string& why) {
        if (lead_) {
            failure_ = "TIFF: " + why;
        } else {
            guard_.Fail(why);
        }
        progress_.Abort();
        return false;
    }

    // The target format of the page (format table), or NoPixelFormat.
    TIEBitmapPixelFormat ChooseFormat() const {
        const int32_t bps = v_.BitsPerSample, spp = v_.SamplesPerPixel, ph = v_.Photometric;
        if (v_.Compression == 6 || v_.Compression == 7) return ie24RGB;
        if (bps == 1 && spp == 1 && ph != 3) return ie1g;
        if (v_.Params && v_.Params->NativePixelFormat) {
            if (bps == 8 && spp == 1 && ph == 3) return ie8p;
            if (bps == 8 && spp == 1 && ph <= 1) return ie8g;
            if (bps == 16 && spp == 1 && ph <= 1) return Grey16;
            if (bps == 8 && spp > 3 && ph == 5) return ieCMYK;
            if (bps == 16 && spp == 4 && ph == 5) return ieCMYK;
            if (bps == 16 && spp == 3 && ph == 2) return ieRGB48;
        }
        return ie24RGB;
    }

    // Empty when the page's layout converts, else why not.
    std::string Unsupported() const {
        const int32_t bps = v_.BitsPerSample, spp = v_.SamplesPerPixel, ph = v_.Photometric;
        const int32_t c = v_.Compression;
        if (!(c == 1 || c == 2 || c == 3 || c == 4 || c == 5 || c == 7 || c == 8 || c == 32946 || c == 32773))
            return "compression " + std::to_string(c) + CompressionName(c) + " is not decoded";
        if ((c >= 2 && c <= 4) && !(bps == 1 && spp == 1)) return "CCITT compression needs one 1-bit sample";
        // Row buffers hold a row of the file's samples: a count past what any
        // layout here converts would only size them without bound.
        if (spp < 1 || spp > 64) return "samples per pixel " + std::to_string(spp) + " out of range";
        // Half floats would otherwise pass as 16-bit integers and come out as noise.
        if (v_.SampleFormat == 3 && c != 7) return "floating-point samples are not decoded";
        if (c == 7 && bps != 8) return "JPEG pages of " + std::to_string(bps) + " bits a sample are not decoded";
        if (ph == 3 && v_.ColorMapCount == 0) return "palette page without a colour map";
        if (v_.PlanarConfig != 1 && v_.PlanarConfig != 2)
            return "planar configuration " + std::to_string(v_.PlanarConfig) + " is not decoded";
        // Planes of whole bytes are joined into the rows of the same layout
        // stored pixel by pixel.
        if (v_.PlanarConfig == 2 && spp > 1 && !((bps == 8 || bps == 16) && ph != 6))
            return "planes of " + std::to_string(bps) + "-bit samples are not decoded";
        bool ok = false;
        if (ph == 2 && bps == 8 && (spp == 3 || spp == 4)) ok = true;
        if (ph == 2 && bps == 8 && spp >= 5 && v_.ExtraSampleCount >= 1) ok = true;
        if (ph == 2 && bps == 16 && (spp == 3 || spp == 4 || spp == 1)) ok = true;
        if (ph == 2 && bps == 16 && spp >= 5 && v_.ExtraSampleCount >= 1) ok = true;
        if (ph == 3 && spp == 1 && bps <= 8) ok = true;
        if (ph == 3 && spp == 2 && bps == 8) ok = true;
        if (ph <= 1 && spp == 1 && (bps == 1 || bps == 2 || bps == 4 || bps == 7 || bps == 8 || bps == 16)) ok = true;
        if (ph <= 1 && spp >= 2 && (bps == 8 || bps == 16)) ok = true;
        if (ph == 5 && spp >= 4 && bps == 8) ok = true;
        if (ph == 5 && spp == 4 && bps == 16) ok = true;
        if (ph == 8 && spp == 3 && bps == 8) ok = true;
        if (ph == 6 && spp == 3 && bps == 8 && v_.YCbCrSubsampling[1] == 1 &&
            (v_.YCbCrSubsampling[0] == 2 || v_.YCbCrSubsampling[0] == 1))
            ok = true;
        if (!ok)
            return "photometric " + std::to_string(ph) + " with " + std::to_string(spp) + " samples of " +
                   std::to_string(bps) + " bits is not decoded";
        return {};
    }

    void Run(bool exifThumbnail);

private:
    // Bytes of one row of width pixels of samples samples (a plane: 1).
    int64_t RowBytes(int32_t width, int32_t samples) const {
        if (v_.Photometric == 6 && samples == 3 && v_.BitsPerSample == 8 && v_.Compression != 7 &&
            v_.YCbCrSubsampling[0] == 2)
            return (int64_t(width) + 1) / 2 * 4;
        return (int64_t(samples) * width * v_.BitsPerSample + 7) / 8;
    }
    int64_t Available(int64_t offset) const { return dir_.StreamSize() - dir_.Base - offset; }
    // The bytes to read of data at offset by its count: what the stream holds
    // from there when the count is missing or runs past it, and no more than
    // the rows take (rowsSize) when uncompressed, since no more is read.
    int64_t DataLength(int64_t offset, int64_t count, int64_t rowsSize) const {
        const int64_t avail = Available(offset);
        const int64_t length = count <= 0 || count > avail ? avail : count;
        return v_.Compression == 1 ? std::min(length, rowsSize) : length;
    }

    // Reads length bytes at offset into plane (zero-filled to at least minSize);
    // false when the data starts past the stream's end.
    bool LoadPlane(TPlane& plane, int64_t offset, int64_t length, int64_t minSize);
    uint8_t* Fetch(TPlane& plane, int32_t width, int32_t samples, int64_t rowBytes, int32_t rowsInStrip,
                   std::vector<uint8_t>& row);
    uint8_t* FailRow(const std::string& why) {
        Fail(why);
        return nullptr;
    }
    void CopyWholeStripRow(const TPlane& plane, int64_t rowBytes, uint8_t* out) const;
    uint8_t* WholeStripRow(TPlane& plane, int64_t rowBytes, uint8_t* out) const;
    bool InflateStrip(TPlane& plane, int64_t expected);
    void UnpackBitsRow(TPlane& plane, int64_t rowBytes, uint8_t* out) const;
    void WidenSamples(uint8_t* out, int64_t n) const;
    void UndoPredictor(uint8_t* row, int32_t width, int32_t samples) const;
    void ConvertRow(const uint8_t* src, int32_t width, uint8_t* out, uint8_t* maskRow);
    void PutRow(int32_t y, int32_t x, int32_t width, const uint8_t* line, const uint8_t* maskLine);
    bool DecodeRows(TPlane** planes, int32_t planeCount, int32_t x, int32_t y, int32_t width, int32_t rows);
    bool DecodeRows(std::vector<std::unique_ptr<TPlane>>& planes, int32_t planeCount, int32_t y, int32_t width,
                    int32_t rows);
    bool DecodeJpegSamples(TPlane& plane, int32_t width, int32_t samples, int64_t rowBytes, int32_t rows);
    bool CheckDataCoversPage(const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts,
                             const char* what);
    void FindAlpha();
    void PrepareMask();
    void ConvertRgbRow(const uint8_t* s, int32_t w, uint8_t* out, uint8_t* m);
    void ConvertGreyRow(const uint8_t* s, int32_t w, uint8_t* out, uint8_t* m);
    void ConvertRgb16Row(const uint8_t* s, int32_t w, uint8_t* out, uint8_t* m);
    void DecodeStrips();
    void DecodeTiles();
    void DecodeOldJpeg();
    void RowDone() {
        ++rowCount_;
        progress_.Report(Trunc(double(rowCount_) * progress_.Step));
    }
    // The page's decoding is to stop: it failed, or the caller (of the lead,
    // for a worker's decoder) aborted.
    bool Stopped() const { return progress_.Aborted() || (lead_ && lead_->Aborted()); }
    bool StripsInParallel() const;
    void DecodeStripBatches(int32_t planes, int64_t perPlane, int32_t rps);

    TTIFFVars& v_;
    TIFFDirectory& dir_;
    TIEBitmap& bmp_;
    TIEMask* mask_;
    TIEProgressRecord& progress_;
    TIEReaderGuard guard_;
    TIEBitmapPixelFormat fmt_ = NoPixelFormat;
    bool maskTouched_ = false;
    bool cutShort_ = false;  // a strip or tile starts or ends past the stream's end
    int64_t rowCount_ = 0;
    // The extra sample that is alpha (-1 none), and whether the colours are
    // premultiplied by it.
    int32_t alphaSample_ = -1;
    bool associated_ = false;
    bool jpegYCbCr_ = false;  // a JPEG page of YCbCr data, read as RGB once the library converted it
    std::vector<uint8_t> row_, line_, maskLine_, work_;
    std::vector<uint16_t> work16_;
    TIEBitmap jpegPicture_;  // one JPEG strip or tile, reused from one to the next
    z_stream inflater_{};    // one Deflate decoder, reset for each strip
    bool inflaterReady_ = false;
    // A worker's decoder: the lead's progress record (only read), and the
    // reason ("FORMAT: why") of the strip that failed.
    const TIEProgressRecord* lead_ = nullptr;
    std::string failure_;
};

bool TTiffPageDecoder::LoadPlane(TPlane& plane, int64_t offset, int64_t length, int64_t minSize) {
    plane.Reset();
    plane.LzwProc = v_.LzwDecoder;
    if (offset < 0 || Available(offset) <= 0) return false;
    length = DataLength(offset, length, minSize);
    // Zeros stand for the bytes of rows past the data's end.
    const int64_t size = std::max(length, minSize);
    plane.Data.resize(size_t(size));
    std::memset(plane.Data.data() + length, 0, size_t(size - length));
    if (!dir_.ReadAt(offset, plane.Data.data(), length)) std::memset(plane.Data.data(), 0, size_t(length));
    return true;
}

void TTiffPageDecoder::UndoPredictor(uint8_t* row, int32_t width, int32_t samples) const {
    if (v_.Predictor != 2) return;
    if (!(v_.Compression == 5 || v_.Compression == 8 || v_.Compression == 32946)) return;
    if (v_.BitsPerSample == 8) {
        const int64_t n = int64_t(width) * samples;
        // One running sum a sample kept in a register for one to four samples:
        // reading back the byte just written made every byte wait for the one
        // a pixel before it.
        if (n <= samples) return;
        if (samples == 1) {
            uint8_t a = row[0];
            for (int64_t i = 1; i < n; ++i) row[i] = a = uint8_t(a + row[i]);
        } else if (samples == 3) {
            uint8_t a = row[0], b = row[1], c = row[2];
            for (int64_t i = 3; i < n; i += 3) {
                row[i] = a = uint8_t(a + row[i]);
                row[i + 1] = b = uint8_t(b + row[i + 1]);
                row[i + 2] = c = uint8_t(c + row[i + 2]);
            }
        } else if (samples == 4) {
            uint8_t a = row[0], b = row[1], c = row[2], d = row[3];
            for (int64_t i = 4; i < n; i += 4) {
                row[i] = a = uint8_t(a + row[i]);
                row[i + 1] = b = uint8_t(b + row[i + 1]);
                row[i + 2] = c = uint8_t(c + row[i + 2]);
                row[i + 3] = d = uint8_t(d + row[i + 3]);
            }
        } else {
            for (int64_t i = samples; i < n; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
        }
    } else if (v_.BitsPerSample == 16) {
        const int64_t n = int64_t(width) * samples;
        for (int64_t i = samples; i < n; ++i) {
            uint8_t* p = row + 2 * i;
            const uint16_t w = uint16_t(Load16(p, v_.IsIntel) + Load16(p - 2 * samples, v_.IsIntel));
            if (v_.IsIntel) {
                p[0] = uint8_t(w);
                p[1] = uint8_t(w >> 8);
            } else {
                p[0] = uint8_t(w >> 8);
                p[1] = uint8_t(w);
            }
        }
    }
}

// Row plane.Row of a strip decoded whole (Deflate, JPEG); zeros past its end.
void TTiffPageDecoder::CopyWholeStripRow(const TPlane& plane, int64_t rowBytes, uint8_t* out) const {
    const int64_t at = int64_t(plane.Row) * rowBytes;
    const int64_t n = std::clamp<int64_t>(int64_t(plane.Inflated.size()) - at, 0, rowBytes);
    if (n > 0) std::memcpy(out, plane.Inflated.data() + at, size_t(n));
    std::memset(out + n, 0, size_t(rowBytes - n));
}

// PackBits: a control byte n (signed) copies the next n + 1 bytes (0..127) or
// repeats the next byte 1 - n times (-1..-127); -128 is skipped. Bytes past
// the row are dropped; fill order 2 reverses each byte's bits first.
void TTiffPageDecoder::UnpackBitsRow(TPlane& plane, int64_t rowBytes, uint8_t* out) const {
    const uint8_t* data = plane.Data.data();
    const int64_t size = int64_t(plane.Data.size());
    const int32_t fill = v_.FillOrder;
    int64_t o = 0;
    int64_t p = plane.Pos;
    auto byteAt = [&](int64_t i) { return fill == 2 ? gReversed[data[i]] : data[i]; };
    while (o < rowBytes && p < size) {
        const int8_t n = int8_t(byteAt(p++));
        if (n >= 0) {
            for (int32_t k = 0; k <= n && p < size; ++k, ++p)
                if (o < rowBytes) out[o++] = byteAt(p);
        } else if (n != -128) {
            if (p >= size) break;
            const uint8_t b = byteAt(p++);
            for (int32_t k = 0; k < -n + 1; ++k)
                if (o < rowBytes) out[o++] = b;
        }
    }
    std::memset(out + o, 0, size_t(rowBytes - o));
    plane.Pos = p;
}

// Samples of 2 to 7 bits widened to one byte each, most significant bits
// first; grey values widened to full intensity by WidenSampleTo8.
// From the end, so the packed bytes are read before they are overwritten.
void TTiffPageDecoder::WidenSamples(uint8_t* out, int64_t n) const {
    const int32_t bps = v_.BitsPerSample;
    const int32_t maxv = (1 << bps) - 1;
    for (int64_t i = n - 1; i >= 0; --i) {
        const int64_t bit = i * bps;
        const uint32_t two = (uint32_t(out[bit >> 3]) << 8) | out[(bit >> 3) + 1];
        out[i] = uint8_t((two >> (16 - bps - (bit & 7))) & maxv);
    }
    if (v_.Photometric < 2)
        for (int64_t i = 0; i < n; ++i) out[i] = WidenSampleTo8(out[i], bps);
}

// Row plane.Row of a strip decoded whole: in place where the strip holds it
// whole and nothing widens it past its bytes, else copied into out.
uint8_t* TTiffPageDecoder::WholeStripRow(TPlane& plane, int64_t rowBytes, uint8_t* out) const {
    const int64_t at = int64_t(plane.Row) * rowBytes;
    if (v_.BitsPerSample >= 8 && at + rowBytes <= int64_t(plane.Inflated.size())) return plane.Inflated.data() + at;
    CopyWholeStripRow(plane, rowBytes, out);
    return out;
}

// Deflate: the strip inflated into plane.Inflated, at most expected bytes
// (more is an error, as is a stream that breaks or ends before its end
// marker); the rows the stream does not reach are zeros.
bool TTiffPageDecoder::InflateStrip(TPlane& plane, int64_t expected) {
    if (!inflaterReady_) {
        inflater_ = z_stream{};
        if (inflateInit(&inflater_) != Z_OK) return Fail("no memory for the Deflate decoder");
        inflaterReady_ = true;
    } else if (inflateReset(&inflater_) != Z_OK) {
        return Fail("Deflate strip does not inflate to its rows");
    }
    // One byte of room past the rows tells a stream that ends there from one
    // that goes on.
    plane.Inflated.resize(size_t(expected + 1));
    const uint8_t* in = plane.Data.data();
    int64_t inLeft = int64_t(plane.Data.size()), produced = 0;
    z_stream& z = inflater_;
    // The reset keeps the input a stream that ended early left unread: that
    // is the last strip's (bytes of a buffer since refilled or freed), not
    // this one's.
    z.next_in = nullptr;
    z.avail_in = 0;
    for (;;) {
        if (z.avail_in == 0 && inLeft > 0) {
            z.next_in = const_cast<Bytef*>(in);
            z.avail_in = uInt(std::min<int64_t>(inLeft, UINT_MAX));
            in += z.avail_in;
            inLeft -= z.avail_in;
        }
        if (produced > expected) return Fail("Deflate strip does not inflate to its rows");
        z.next_out = plane.Inflated.data() + produced;
        z.avail_out = uInt(std::min<int64_t>(expected + 1 - produced, UINT_MAX));
        const uInt room = z.avail_out;
        const int r = inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        if (r == Z_STREAM_END) break;
        if (r != Z_OK) return Fail("Deflate strip does not inflate to its rows");
    }
    if (produced > expected) return Fail("Deflate strip does not inflate to its rows");
    plane.Inflated.resize(size_t(expected));
    std::memset(plane.Inflated.data() + produced, 0, size_t(expected - produced));
    return true;
}

// The next row of the plane's samples, decoded, predictor undone and samples
// of fewer than 8 bits widened to a byte: in the plane's own buffer where the
// row lies there whole, else in row. Null when the data does not decode.
uint8_t* TTiffPageDecoder::Fetch(TPlane& plane, int32_t width, int32_t samples, int64_t rowBytes,
                                 int32_t rowsInStrip, std::vector<uint8_t>& row) {
    const int32_t bps = v_.BitsPerSample;
    const int64_t unpacked = std::max<int64_t>(rowBytes, int64_t(width) * samples * (bps == 16 ? 2 : 1));
    if (int64_t(row.size()) < unpacked + 8) row.assign(size_t(unpacked + 8), 0);
    uint8_t* out = row.data();
    const uint8_t* data = plane.Data.data();
    const int64_t size = int64_t(plane.Data.size());
    const int32_t fill = v_.FillOrder;
    switch (v_.Compression) {
        case 1: {
            // Each row is taken once: it is used (and its bits reversed) where it lies.
            if (bps >= 8 && plane.Pos + rowBytes <= size) {
                out = plane.Data.data() + plane.Pos;
            } else {
                const int64_t n = std::clamp<int64_t>(size - plane.Pos, 0, rowBytes);
                if (n > 0) std::memcpy(out, data + plane.Pos, size_t(n));
                std::memset(out + n, 0, size_t(rowBytes - n));
            }
            if (fill == 2 && bps <= 8)
                for (int64_t i = 0; i < rowBytes; ++i) out[i] = gReversed[out[i]];
            plane.Pos += rowBytes;
            break;
        }
        case 2: {
            const int64_t left = std::max<int64_t>(size - plane.Pos, 0);
            plane.Pos += DecodeCcittHuffmanStrip(out, data + std::min(plane.Pos, size), left, fill, width);
            break;
        }
        case 3:
        case 4: {
            if (plane.Reference.empty()) plane.Reference.assign(size_t(rowBytes), 0xFF);
            if (v_.Compression == 3 && !(v_.T4Options & 1))
                plane.BitPos = DecodeCcittRow1D(out, data, size, fill, plane.BitPos, width);
            else
                plane.BitPos = DecodeCcittRow2D(out, data, size, v_.Compression == 3 || (v_.T4Options & 4), fill,
                                                plane.BitPos, plane.Reference.data(), width);
            break;
        }
        case 5: {
            if (!plane.LzwProc) return FailRow("no LZW decoder");
            // The engine's own coder decodes a whole strip into its rows at
            // once; a strip it cannot fill so, and another coder, go row by row.
            if (plane.Row == 0 && plane.LzwProc == &DecodeTiffLzw) {
                const int64_t length = rowBytes * std::max(rowsInStrip, 1);
                plane.Inflated.resize(size_t(length + IETiffLzwStripSlack));
                plane.InflatedDone = DecodeTiffLzwStrip(data, size, plane.Inflated.data(), length, fill);
                plane.Inflated.resize(size_t(length));
            }
            if (plane.InflatedDone) {
                out = WholeStripRow(plane, rowBytes, out);
                break;
            }
            const uint8_t* r = plane.LzwProc(data, size, int32_t(rowBytes), plane.Lzw, fill);
            if (!r) return FailRow("broken LZW code stream in row " + std::to_string(plane.Row));
            std::memcpy(out, r, size_t(rowBytes));
            break;
        }
        case 8:
        case 32946: {
            if (!plane.InflatedDone) {
                plane.InflatedDone = true;
                // Fill order 2 reverses the bits of the stored (compressed) bytes.
                if (fill == 2)
                    for (uint8_t& b : plane.Data) b = gReversed[b];
                // Capped at the rows the strip can hold, so a small strip
                // cannot inflate without bound.
                if (!InflateStrip(plane, rowBytes * std::max(rowsInStrip, plane.Rows))) return nullptr;
            }
            out = WholeStripRow(plane, rowBytes, out);
            break;
        }
        case 7: {
            if (!plane.InflatedDone) {
                plane.InflatedDone = true;
                if (!DecodeJpegSamples(plane, width, samples, rowBytes, std::max(rowsInStrip, plane.Rows)))
                    return nullptr;
            }
            out = WholeStripRow(plane, rowBytes, out);
            break;
        }
        case 32773:
            UnpackBitsRow(plane, rowBytes, out);
            break;
        default:
            return FailRow("compression " + std::to_string(v_.Compression) + " is not decoded");
    }
    ++plane.Row;
    UndoPredictor(out, width, samples);
    if (bps > 1 && bps < 8) WidenSamples(out, int64_t(width) * samples);
    return out;
}

void TTiffPageDecoder::FindAlpha() {
    // Grey and alpha: the second sample is the mask whatever it is called;
    // premultiplied grey is divided by it as RGB is.
    if (v_.Photometric == 1 && v_.SamplesPerPixel >= 2) {
        associated_ = v_.ExtraSampleCount >= 1 && v_.ExtraSampleValues[0] == 1;
        return;
    }
    const int32_t colours = v_.Photometric == 2 ? 3 : 0;
    if (colours == 0) return;
    for (int32_t k = 0; k < std::min(v_.ExtraSampleCount, v_.SamplesPerPixel - colours); ++k)
        if (v_.ExtraSampleValues[k] == 1 || v_.ExtraSampleValues[k] == 2) {
            alphaSample_ = colours + k;
            associated_ = v_.ExtraSampleValues[k] == 1;
            return;
        }
    // Four samples with no extra sample marked alpha: the fourth is taken as
    // (unassociated) alpha all the same.
    if (v_.SamplesPerPixel == 4) alphaSample_ = 3;
}

// 8-bit RGB with any extra samples. Premultiplied colours are divided by
// their alpha (truncated, at most 255).
void TTiffPageDecoder::ConvertRgbRow(const uint8_t* s, int32_t w, uint8_t* out, uint8_t* m) {
    const int32_t spp = v_.SamplesPerPixel;
    if (spp == 3) {
        ConvertPixelRow(s, iepcRGB, out, v_.Params, w, iepcBGR);
        return;
    }
    if (!m || alphaSample_ < 0) {
        work_.resize(size_t(w) * 3);
        for (int32_t x = 0; x < w; ++x) std::memcpy(&work_[size_t(x) * 3], s + int64_t(spp) * x, 3);
        ConvertPixelRow(work_.data(), iepcRGB, out, v_.Params, w, iepcBGR);
        return;
    }
    for (int32_t x = 0; x < w; ++x, s += spp, out += 3) {
        int32_t r = s[0], g = s[1], b = s[2];
        const int32_t a = s[alphaSample_];
        m[x] = uint8_t(a);
        if (associated_) {
            const double f = std::max(a / 255.0, 1 / 255.0);
            b = std::min(Trunc(b / f), 255);
            g = std::min(Trunc(g / f), 255);
            r = std::min(Trunc(r / f), 255);
        }
        out[0] = uint8_t(b);
        out[1] = uint8_t(g);
        out[2] = uint8_t(r);
    }
}

// 16-bit RGB with any extra samples: into RGB48, or to 8 bits through the
// row converter. Premultiplied colours are divided by their alpha at 16 bits;
// the mask takes the alpha's high byte.
void TTiffPageDecoder::ConvertRgb16Row(const uint8_t* s, int32_t w, uint8_t* out, uint8_t* m) {
    const int32_t spp = v_.SamplesPerPixel;
    const bool intel = v_.IsIntel;
    const bool alpha = m && alphaSample_ >= 0;
    work16_.resize(size_t(w) * 3);
    uint16_t* rgb = work16_.data();
    for (int32_t x = 0; x < w; ++x, s += 2 * spp, rgb += 3) {
        for (int32_t k = 0; k < 3; ++k) rgb[k] = Load16(s + 2 * k, intel);
        if (!alpha) continue;
        const uint32_t a = Load16(s + 2 * alphaSample_, intel);
        m[x] = uint8_t(a >> 8);
        if (associated_)
            for (int32_t k = 0; k < 3; ++k)
                rgb[k] = uint16_t(std::min<uint32_t>(uint32_t(rgb[k]) * 65535 / std::max<uint32_t>(a, 1), 65535));
    }
    if (fmt_ == ieRGB48) {
        for (size_t i = 0; i < size_t(w) * 3; ++i) {
            out[2 * i] = uint8_t(work16_[i]);
            out[2 * i + 1] = uint8_t(work16_[i] >> 8);
        }
    } else {
        ConvertPixelRow(reinterpret_cast<const uint8_t*>(work16_.data()), iepcRGB48, out, v_.Params, w, iepcBGR);
    }
}

// WhiteIsZero and BlackIsZero rows: bilevel, 2 to 16 bits, grey with alpha.
void TTiffPageDecoder::ConvertGreyRow(const uint8_t* s, int32_t w, uint8_t* out, uint8_t* m) {
    const int32_t bps = v_.BitsPerSample, spp = v_.SamplesPerPixel, ph = v_.Photometric;
    TIOParamsVals* params = v_.Params;
    const bool intel = v_.IsIntel;
    if (spp == 1 && bps <= 8 && bps != 1) {
        const bool invert = ph == 0;
        if (fmt_ == ie8g) {
            for (int32_t x = 0; x < w; ++x) out[x] = invert ? uint8_t(255 - s[x]) : s[x];
        } else {
            for (int32_t x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = invert ? uint8_t(255 - s[x]) : s[x];
        }
    } else if (spp >= 2 && (bps == 8 || bps == 16)) {
        // Grey and alpha: 16-bit samples give their high byte.
        work_.resize(size_t(w));
        const size_t pixel = size_t(spp) * (bps / 8), high = bps == 16 && !intel ? 0 : bps / 8 - 1;
        for (int32_t x = 0; x < w; ++x) {
            work_[size_t(x)] = s[size_t(x) * pixel + high];
            if (m) m[x] = s[size_t(x) * pixel + bps / 8 + high];
        }
        if (m && associated_) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* px = s + size_t(x) * pixel;
                if (bps == 16) {
                    const uint32_t g = Load16(px, intel), a = std::max<uint32_t>(Load16(px + 2, intel), 1);
                    work_[size_t(x)] = uint8_t(std::min<uint32_t>(g * 65535 / a, 65535) >> 8);
                } else {
                    const double f = std::max(m[x] / 255.0, 1 / 255.0);
                    work_[size_t(x)] = uint8_t(std::min(Trunc(work_[size_t(x)] / f), 255));
                }
            }
        }
        if (ph == 1) {
            ConvertPixelRow(work_.data(), iepcGray8, out, params, w, iepcBGR);
        } else {
            for (int32_t x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = uint8_t(255 - work_[size_t(x)]);
        }
    } else if (spp == 1 && bps == 16) {
        if (fmt_ == Grey16) {
            for (int32_t x = 0; x < w; ++x) {
                uint16_t word = Load16(s + 2 * x, intel);
                if (ph == 0) word = uint16_t(65535 - word);
                out[2 * x] = uint8_t(word);
                out[2 * x + 1] = uint8_t(word >> 8);
            }
        } else {
            const int shift = v_.Software.compare(0, 15, "Look@Molli v1.1") == 0 ? 4 : 8;
            for (int32_t x = 0; x < w; ++x, out += 3) {
                uint16_t word = Load16(s + 2 * x, intel);
                if (ph == 0) word = uint16_t(65535 - word);
                out[0] = out[1] = out[2] = uint8_t(word >> shift);
            }
        }
    } else if (spp == 1 && bps == 1) {
        const int32_t n = (w + 7) / 8;
        const int32_t c = v_.Compression;
        const bool invert = ph == 0 ? (c == 1 || c > 4) : (c >= 2 && c <= 4);
        for (int32_t i = 0; i < n; ++i) out[i] = invert ? uint8_t(~s[i]) : s[i];
    }
}

void TTiffPageDecoder::ConvertRow(const uint8_t* s, int32_t w, uint8_t* out, uint8_t* m) {
    const int32_t bps = v_.BitsPerSample, spp = v_.SamplesPerPixel, ph = v_.Photometric;
    TIOParamsVals* params = v_.Params;
    const bool intel = v_.IsIntel;
    auto mapEntry = [&](int32_t index, uint8_t* bgr) {
        if (index < v_.ColorMapCount) {
            std::memcpy(bgr, &v_.ColorMap[size_t(index) * 3], 3);
        } else {
            bgr[0] = bgr[1] = bgr[2] = 0;
        }
    };
    if (ph == 2 && bps == 8 && spp >= 3) {
        ConvertRgbRow(s, w, out, m);
    } else if (ph == 2 && bps == 16 && spp != 1) {
        ConvertRgb16Row(s, w, out, m);
    } else if (ph == 2 && bps == 16 && spp == 1) {
        for (int32_t x = 0; x < w; ++x, out += 3) {
            const uint16_t word = Load16(s + 2 * x, intel);
            out[0] = uint8_t((word & 31) * 8);
            out[1] = uint8_t(((word >> 5) & 31) * 8);
            out[2] = uint8_t(((word >> 10) & 31) * 8);
        }
    } else if (ph == 3 && spp == 1 && bps == 1) {
        for (int32_t x = 0; x < w; ++x, out += 3) mapEntry((s[x >> 3] >> (7 - (x & 7))) & 1, out);
    } else if (ph <= 1) {
        ConvertGreyRow(s, w, out, m);
    } else if (ph == 5 && bps == 8) {
        // The fifth sample is alpha when it is marked as alpha of either kind;
        // inks premultiplied by it are divided by it, as RGB colours are.
        const bool alpha = m && spp >= 5 && (v_.ExtraSamples == 1 || v_.ExtraSamples == 2);
        uint8_t* const inks = fmt_ == ieCMYK ? out : (work_.resize(size_t(w) * 4), work_.data());
        if (fmt_ == ieCMYK) {
            for (int32_t x = 0; x < w; ++x, s += spp, out += 4) {
                for (int32_t k = 0; k < 4; ++k) out[k] = uint8_t(255 - s[k]);
                if (alpha) m[x] = s[4];
            }
        } else {
            for (int32_t x = 0; x < w; ++x) {
                for (int32_t k = 0; k < 4; ++k) work_[size_t(x) * 4 + k] = uint8_t(255 - s[size_t(x) * spp + k]);
                if (alpha) m[x] = s[size_t(x) * spp + 4];
            }
        }
        if (alpha && v_.ExtraSamples == 1)
            for (int32_t x = 0; x < w; ++x) {
                const double f = std::max(m[x] / 255.0, 1 / 255.0);
                for (int32_t k = 0; k < 4; ++k) {
                    uint8_t& v = inks[size_t(x) * 4 + k];
                    v = uint8_t(255 - std::min(Trunc((255 - v) / f), 255));
                }
            }
        if (fmt_ != ieCMYK) ConvertPixelRow(work_.data(), iepcCMYK, out, params, w, iepcBGR);
    } else if (ph == 5 && bps == 16) {
        uint8_t* dst = out;
        if (fmt_ != ieCMYK) {
            work_.resize(size_t(w) * 4);
            dst = work_.data();
        }
        for (int32_t i = 0; i < w * 4; ++i) dst[i] = uint8_t((Load16(s + 2 * i, intel) >> 8) ^ 255);
        if (fmt_ != ieCMYK) ConvertPixelRow(work_.data(), iepcCMYK, out, params, w, iepcBGR);
    } else if (ph == 8) {
        ConvertPixelRow(s, iepcCIELab, out, params, w, iepcBGR);
    } else if (ph == 6 && v_.YCbCrSubsampling[0] == 1) {
        ConvertPixelRow(s, iepcYCbCr, out, params, w, iepcBGR);
    } else if (ph == 6) {
        work_.resize(size_t(w + 1) * 3);
        for (int32_t x = 0; x < w; x += 2) {
            const uint8_t* g = s + int64_t(x) * 2;
            uint8_t* d = &work_[size_t(x) * 3];
            d[0] = g[0];
            d[1] = g[2];
            d[2] = g[3];
            d[3] = g[1];
            d[4] = g[2];
            d[5] = g[3];
        }
        ConvertPixelRow(work_.data(), iepcYCbCr, out, params, w, iepcBGR);
    } else if (ph == 3 && spp == 2) {
        for (int32_t x = 0; x < w; ++x, out += 3) {
            mapEntry(s[2 * x], out);
            // Alpha as stored: 0 is transparent, as in every other layout.
            if (m) m[x] = s[2 * x + 1];
        }
    } else if (ph == 3) {
        if (fmt_ == ie8p) {
            std::memcpy(out, s, size_t(w));
        } else {
            for (int32_t x = 0; x < w; ++x, out += 3) mapEntry(s[x], out);
        }
    }
}

void TTiffPageDecoder::PutRow(int32_t y, int32_t x, int32_t width, const uint8_t* line, const uint8_t* maskLine) {
    const int32_t W = bmp_.Width();
    if (y < 0 || y >= bmp_.Height() || x >= W) return;
    const int32_t n = std::min(width, W - x);
    uint8_t* row = bmp_.RowPointer(y);
    if (!line) {
        // the pixels were converted in place
    } else if (fmt_ == ie1g) {
        if ((x & 7) == 0) {
            std::memcpy(row + x / 8, line, size_t(n + 7) / 8);
        } else {
            for (int32_t i = 0; i < n; ++i) {
                const int32_t xx = x + i;
                const bool bit = (line[i >> 3] >> (7 - (i & 7))) & 1;
                if (bit)
                    row[xx >> 3] |= uint8_t(0x80 >> (xx & 7));
                else
                    row[xx >> 3] &= uint8_t(~(0x80 >> (xx & 7)));
            }
        }
    } else {
        const int32_t bpp = IEBitsPerPixel[fmt_] / 8;
        std::memcpy(row + int64_t(x) * bpp, line, size_t(n) * bpp);
    }
    if (maskLine && mask_ && y < mask_->Height()) {
        const int32_t mn = std::min(n, mask_->Width() - x);
        if (mn > 0) std::memcpy(mask_->RowPointer(y) + x, maskLine, size_t(mn));
    }
}

bool TTiffPageDecoder::DecodeRows(TPlane** planes, int32_t planeCount, int32_t x, int32_t y, int32_t width,
                                  int32_t rows) {
    const int32_t spp = v_.SamplesPerPixel;
    const bool planar = planeCount > 1;
    const int64_t rowBytes = RowBytes(width, planar ? 1 : spp);
    const bool wantMask = mask_ && mask_->HasMap();
    line_.assign(size_t(int64_t(width) * std::max(IEBitsPerPixel[fmt_], 8) / 8 + 8), 0);
    if (wantMask) maskLine_.assign(size_t(width), 255);
    // Rows that lie whole in the picture convert straight into it, as PutRow
    // would copy them (bilevel rows from a whole byte on).
    const bool direct = x >= 0 && int64_t(x) + width <= bmp_.Width() && (fmt_ != ie1g || (x & 7) == 0);
    const int64_t pixelBytes = IEBitsPerPixel[fmt_] / 8;
    std::vector<uint8_t> planeRow, joined;
    for (int32_t r = 0; r < rows; ++r) {
        if (Stopped()) return false;
        const uint8_t* src;
        if (!planar) {
            src = Fetch(*planes[0], width, spp, rowBytes, rows, row_);
            if (!src) return false;
        } else {
            // Planes are of 8- or 16-bit samples (Unsupported): each sample's
            // bytes go to its place in the pixel.
            const size_t bytes = v_.BitsPerSample == 16 ? 2 : 1, pixel = bytes * size_t(spp);
            joined.assign(size_t(width) * pixel + 8, 0);
            for (int32_t c = 0; c < planeCount; ++c) {
                const uint8_t* from = Fetch(*planes[c], width, 1, rowBytes, rows, planeRow);
                if (!from) return false;
                uint8_t* to = joined.data() + size_t(c) * bytes;
                if (bytes == 1) {
                    for (int32_t i = 0; i < width; ++i, to += pixel) *to = from[i];
                } else {
                    for (int32_t i = 0; i < width; ++i, to += pixel, from += 2) std::memcpy(to, from, 2);
                }
            }
            src = joined.data();
        }
        if (wantMask) std::fill(maskLine_.begin(), maskLine_.end(), 255);
        uint8_t* maskLine = wantMask ? maskLine_.data() : nullptr;
        const int32_t at = y + r;
        if (direct && at >= 0 && at < bmp_.Height()) {
            ConvertRow(src, width, bmp_.RowPointer(at) + (fmt_ == ie1g ? x / 8 : x * pixelBytes), maskLine);
            PutRow(at, x, width, nullptr, maskLine);
        } else {
            ConvertRow(src, width, line_.data(), maskLine);
            PutRow(at, x, width, line_.data(), maskLine);
        }
        if (wantMask) maskTouched_ = true;
        RowDone();
    }
    return true;
}

bool TTiffPageDecoder::DecodeRows(std::vector<std::unique_ptr<TPlane>>& planes, int32_t planeCount, int32_t y,
                                  int32_t width, int32_t rows) {
    TPlane* arr[10];
    for (int32_t c = 0; c < planeCount; ++c) arr[c] = planes[size_t(c)].get();
    return DecodeRows(arr, planeCount, 0, y, width, rows);
}

// Decodes the strip's (or tile's) JPEG stream into rows of the file's own
// samples, in the page's sample order, so that JPEG pages convert as
// uncompressed pages of the same layout do: red, green and blue stay in
// place, CMYK samples are the inks as stored (the library's YCCK transform
// undone by the library itself), and planes and alpha join as elsewhere.
bool TTiffPageDecoder::DecodeJpegSamples(TPlane& plane, int32_t width, int32_t samples, int64_t rowBytes,
                                         int32_t rows) {
    TIEMemStream jpeg(plane.Data.data(), int64_t(plane.Data.size()));
    TIEMemStream tables(v_.JPEGTables.data(), int64_t(v_.JPEGTables.size()));
    const bool haveTables = !v_.JPEGTables.empty();
    // RGB data: samples the library would take for YCbCr come out as stored.
    const bool rgb = v_.Photometric == 2 && !jpegYCbCr_;
    TIOParamsVals params;
    bool aborting = false;
    TIEProgressRecord own(aborting);
    own.Aborting = progress_.Aborting;
    // The picture is the last strip's until the library has its size: what
    // this strip gave is its rows decoded.
    int32_t decoded = 0;
    // What is left here is the JPEG reader's reason for this strip alone.
    ClearReaderError();
    try {
        decoded = DecodeJpegStream(jpeg, &jpegPicture_, params, own,
                         {.Tables = haveTables ? &tables : nullptr, .RawYCbCr = rgb, .Metadata = false,
                          .ApplyProfile = false, .ReadProfile = false, .NativeFormat = true});
    } catch (const std::exception&) {
        if (!haveTables) return Fail("JPEG strip does not decode");
    }
    if (progress_.Aborted()) {
        // The JPEG reader gave its reason on this thread, or none (data that
        // is no JPEG stream at all): then the strip's own.
        if (LastReaderError().empty()) return Fail("JPEG strip does not decode");
        if (lead_) failure_ = LastReaderError();
        return false;
    }
    TIEBitmap& t = jpegPicture_;
    if (params.Width <= 0 || t.Width() <= 0) return Fail("JPEG strip does not decode");
    const int32_t components = IEBitsPerPixel[t.PixelFormat()] / 8;
    if (components != samples)
        return Fail("JPEG strip of " + std::to_string(components) + " components in a page of " +
                    std::to_string(samples) + " samples");
    // Three components come from the library as B, G, R unless they were
    // handed over as stored.
    const bool reversed = components == 3 && !(rgb && params.JPEG_ColorSpace == 2);
    // Only what the picture does not cover is zeroed: a strip's rows are
    // written once, with no zeroed buffer before them.
    plane.Inflated.resize(size_t(rowBytes * rows));
    const int32_t n = std::min(t.Width(), width), m = std::max(0, std::min({t.Height(), rows, decoded}));
    const int64_t covered = int64_t(n) * components;
    std::memset(plane.Inflated.data() + int64_t(m) * rowBytes, 0, size_t(int64_t(rows - m) * rowBytes));
    for (int32_t y = 0; y < m; ++y) {
        const uint8_t* src = t.RowPointer(y);
        uint8_t* dst = plane.Inflated.data() + int64_t(y) * rowBytes;
        if (covered < rowBytes) std::memset(dst + covered, 0, size_t(rowBytes - covered));
        if (reversed) {
            for (int32_t x = 0; x < n; ++x, src += 3, dst += 3) {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
            }
        } else {
            std::memcpy(dst, src, size_t(n) * components);
        }
    }
    return true;
}

void TTiffPageDecoder::DecodeStrips() {
    const int32_t H = v_.ImageLength, W = v_.ImageWidth, spp = v_.SamplesPerPixel;
    const int32_t rps = v_.RowsPerStrip > 0 ? std::min(v_.RowsPerStrip, H) : H;
    const auto& offsets = v_.StripOffsets;
    const auto& counts = v_.StripByteCounts;
    const int64_t strips = int64_t(offsets.size());
    progress_.BeginRows(H);
    if (StripsInParallel() && bmp_.Location() == MemoryLocation) {
        if (v_.PlanarConfig == 1)
            DecodeStripBatches(1, strips, rps);
        else
            DecodeStripBatches(std::min(spp, 10), strips / spp, rps);
        return;
    }
    if (v_.PlanarConfig == 1) {
        TPlane plane;
        int32_t first = 0;
        const int64_t expectedRow = RowBytes(W, spp);
        for (int64_t i = 0; i < strips && first < H && !progress_.Aborted(); ++i, first += rps) {
            const int32_t rows = std::min(rps, H - first);
            int64_t h = i < int64_t(counts.size()) ? counts[size_t(i)] : 0;
            const int64_t expected = v_.Compression == 1 ? expectedRow * rows : 0;
            if (!LoadPlane(plane, offsets[size_t(i)], h, expected)) continue;
            TPlane* one = &plane;
            if (!DecodeRows(&one, 1, 0, first, W, rows)) return;
        }
    } else {
        const int32_t planes = std::min(spp, 10);
        const int64_t perPlane = strips / spp;
        std::vector<std::unique_ptr<TPlane>> p;
        for (int32_t c = 0; c < planes; ++c) p.push_back(std::make_unique<TPlane>());
        int32_t first = 0;
        const int64_t planeRow = RowBytes(W, 1);
        for (int64_t a = 0; a < perPlane && first < H && !progress_.Aborted(); ++a, first += rps) {
            const int32_t rows = std::min(rps, H - first);
            bool all = true;
            for (int32_t c = 0; c < planes; ++c) {
                const int64_t k = int64_t(c) * perPlane + a;
                const int64_t h = k < int64_t(counts.size()) ? counts[size_t(k)] : 0;
                if (!LoadPlane(*p[c], offsets[size_t(k)], h, v_.Compression == 1 ? planeRow * rows : 0)) all = false;
            }
            if (!all) continue;
            if (!DecodeRows(p, planes, first, W, rows)) return;
        }
    }
}

// Strips decode on the engine's workers where nothing the workers share is
// written by two at once: strip state held in the strip's own buffers (CCITT
// strips stay on one thread), the engine's own LZW coder, and rows converted
// by formula (a colour profile's transform is made when first used); the
// picture must be in memory too (one in a file has one row window).
bool TTiffPageDecoder::StripsInParallel() const {
    if (v_.TileWidth > 0 || v_.TileLength > 0 || v_.StripOffsets.empty()) return false;
    const int32_t c = v_.Compression;
    if (!(c == 1 || c == 5 || c == 7 || c == 8 || c == 32946 || c == 32773)) return false;
    if (c == 5 && v_.LzwDecoder != &DecodeTiffLzw) return false;
    return !(v_.Params && IEGlobals().ColorManagement);
}

// The strips (groups of one strip a plane) read from the stream on this
// thread, a batch of a few megabytes at a time straight into one buffer, and
// then decoded at once on the workers, each strip into its own rows. The
// result is the one-by-one loop's: strips outside the stream are skipped,
// the first strip in file order that fails gives the reason and ends the
// page, and the rows that strips after it gave are put back as they were.
// Uncompressed strips of a file are read by the workers themselves, each
// strip into its worker's own buffer just before it converts: the copy out
// of the file is most of their cost, and one thread reading for all of them
// was the page's bottleneck; the buffer stays in the core's cache and no
// batch of megabytes is held.
void TTiffPageDecoder::DecodeStripBatches(int32_t planes, int64_t perPlane, int32_t rps) {
    const int32_t H = v_.ImageLength, W = v_.ImageWidth;
    const auto& offsets = v_.StripOffsets;
    const auto& counts = v_.StripByteCounts;
    const int64_t rowBytes = RowBytes(W, v_.PlanarConfig == 1 ? v_.SamplesPerPixel : 1);
    const int64_t groups = std::min<int64_t>(perPlane, (int64_t(H) + rps - 1) / rps);
    const int64_t unitBytes = rowBytes * rps * planes;
    const bool wantMask = mask_ && mask_->HasMap();
    // A batch holds a strip for every worker and a few megabytes, not much
    // more: two wait in memory, the one decoding and the one being read.
    const int32_t workerCount = std::max(EngineWorkers(), 1);
    constexpr int64_t kBatchBytes = int64_t(4) << 20, kMostBatchBytes = int64_t(32) << 20;
    const int handle = v_.Compression == 1 ? PositionalHandle(dir_.Stream) : -1;
    const bool workersRead = handle >= 0;
    struct TUnit {
        int32_t First = 0, Rows = 0;
        bool Loaded = true;
        // At: where a plane's bytes start in the batch's buffer (in the
        // worker's, when workers read); Held: the bytes lie in the stream.
        int64_t Offset[10], Length[10], At[10], Size[10];
        bool Held[10];
        int64_t Done = 0;  // rows decoded and written
        bool Stopped = false, Failed = false;
        std::string Failure;
    };
    struct TBatch {
        std::vector<TUnit> Units;
        TByteBuffer Bytes;
    };
    // One decoder for each run of a batch's strips, kept from batch to batch
    // with its buffers.
    struct TWorker {
        bool aborting = false;
        TIEProgressRecord record{aborting};
        std::unique_ptr<TTiffPageDecoder> decoder;
        std::unique_ptr<TPlane> planes[10];
        TByteBuffer bytes;  // the strip it reads, when workers read
    };
    std::vector<std::unique_ptr<TWorker>> workers;
    auto worker = [&](size_t i) -> TWorker& {
        while (workers.size() <= i) {
            auto w = std::make_unique<TWorker>();
            w->decoder = std::make_unique<TTiffPageDecoder>(*this, w->record);
            for (int32_t c = 0; c < planes; ++c) w->planes[c] = std::make_unique<TPlane>();
            workers.push_back(std::move(w));
        }
        return *workers[i];
    };
    // Reads the strips from group `from` on into the batch (this thread
    // only: the stream is not shared); gives the group after them.
    auto fill = [&](TBatch& b, int64_t from) {
        b.Units.clear();
        int64_t total = 0, next = from;
        for (; next < groups; ++next) {
            const int64_t n = int64_t(b.Units.size());
            // Strips the workers read hold no memory while they wait.
            if (n > 0 && ((!workersRead && total >= kBatchBytes && n >= workerCount - 1) || n >= 4 * int64_t(workerCount)))
                break;
            TUnit u;
            u.First = int32_t(next * rps);
            u.Rows = std::min(rps, H - u.First);
            const int64_t minSize = v_.Compression == 1 ? rowBytes * u.Rows : 0;
            int64_t bytes = 0;
            for (int32_t c = 0; c < planes; ++c) {
                const int64_t k = int64_t(c) * perPlane + next;
                const int64_t offset = offsets[size_t(k)];
                if (Available(offset) <= 0) {
                    u.Loaded = false;
                    break;
                }
                const int64_t length = DataLength(offset, k < int64_t(counts.size()) ? counts[size_t(k)] : 0, minSize);
                u.Offset[c] = offset;
                u.Length[c] = length;
                u.At[c] = workersRead ? bytes : total + bytes;
                u.Held[c] = dir_.Holds(offset, length);
                // Zeros stand for the bytes of rows past the data's end.
                u.Size[c] = std::max(length, minSize);
                bytes += u.Size[c];
            }
            // A file's counts may each run to its end: a batch read here holds
            // 32 MiB at most, or its one strip, as the one-by-one loop would.
            if (n > 0 && !workersRead && u.Loaded && total + bytes > kMostBatchBytes) break;
            if (u.Loaded) total += bytes;
            b.Units.push_back(u);
        }
        if (workersRead) return next;
        b.Bytes.resize(size_t(total));
        for (const TUnit& u : b.Units) {
            if (!u.Loaded) continue;
            for (int32_t c = 0; c < planes; ++c) {
                uint8_t* at = b.Bytes.data() + u.At[c];
                std::memset(at + u.Length[c], 0, size_t(u.Size[c] - u.Length[c]));
                if (!dir_.ReadAt(u.Offset[c], at, u.Length[c])) std::memset(at, 0, size_t(u.Length[c]));
            }
        }
        return next;
    };
    // Decodes the batch's strips [first, last) in order with one worker's
    // decoder, up to the first that fails.
    auto decode = [&](TBatch& b, int32_t first, int32_t last, TWorker& w) {
        TTiffPageDecoder& d = *w.decoder;
        TPlane* loaded[10];
        for (int32_t i = first; i < last; ++i) {
            TUnit& u = b.Units[size_t(i)];
            if (!u.Loaded) continue;
            if (d.Stopped()) {
                u.Stopped = true;
                break;
            }
            uint8_t* bytes = b.Bytes.data();
            if (workersRead) {
                w.bytes.resize(size_t(u.At[planes - 1] + u.Size[planes - 1]));
                bytes = w.bytes.data();
                for (int32_t c = 0; c < planes; ++c) {
                    uint8_t* at = bytes + u.At[c];
                    std::memset(at + u.Length[c], 0, size_t(u.Size[c] - u.Length[c]));
                    if (u.Held[c])
                        ReadAtHandle(handle, dir_.Base + u.Offset[c], at, u.Length[c]);
                    else
                        std::memset(at, 0, size_t(u.Length[c]));
                }
            }
            for (int32_t c = 0; c < planes; ++c) {
                TPlane& p = *w.planes[c];
                p.Reset();
                p.LzwProc = v_.LzwDecoder;
                p.Data.Borrow(bytes + u.At[c], size_t(u.Size[c]));
                loaded[c] = &p;
            }
            const int64_t before = d.rowCount_;
            const bool ok = d.DecodeRows(loaded, planes, 0, u.First, W, u.Rows);
            u.Done = d.rowCount_ - before;
            if (!ok) {
                u.Stopped = true;
                u.Failed = d.progress_.Aborted();
                u.Failure = d.failure_;
                break;
            }
        }
        // The borrowed bytes are the batch's: none is kept past it.
        for (int32_t c = 0; c < planes; ++c) w.planes[c]->Reset();
    };
    // The batch's outcome in file order; true when the page ends with it.
    auto settle = [&](const TBatch& b) {
        const int32_t count = int32_t(b.Units.size());
        for (int32_t i = 0; i < count; ++i) {
            const TUnit& u = b.Units[size_t(i)];
            rowCount_ += u.Done;
            if (u.Done > 0 && wantMask) maskTouched_ = true;
            if (!u.Stopped) continue;
            if (u.Failed) {
                if (!u.Failure.empty()) PassReaderError(u.Failure);
                progress_.Abort();
            }
            // The strips after it are never reached one by one: their rows
            // are zeros again, their mask opaque.
            for (int32_t j = i + 1; j < count; ++j) {
                const TUnit& later = b.Units[size_t(j)];
                for (int32_t y = later.First; y < later.First + later.Done; ++y) {
                    std::memset(bmp_.RowPointer(y), 0, size_t(bmp_.RowLength()));
                    if (wantMask && y < mask_->Height())
                        std::memset(mask_->RowPointer(y), 255, size_t(mask_->RowLength()));
                }
            }
            break;
        }
        progress_.Report(Trunc(double(rowCount_) * progress_.Step));
        return progress_.Aborted();
    };

    if (workersRead) {
        // Every run of a batch on its own worker (this thread's too), each
        // reading its strips as it goes.
        TBatch batch;
        for (int64_t next = 0; next < groups && !progress_.Aborted();) {
            next = fill(batch, next);
            const int32_t count = int32_t(batch.Units.size());
            const int32_t runs = BandCount(count, unitBytes, true);
            for (int32_t j = 0; j < runs; ++j) worker(size_t(j));
            if (runs <= 1) {
                decode(batch, 0, count, *workers[0]);
            } else {
                ParallelBands(runs, unitBytes * count, true, [&](int32_t first, int32_t last, int32_t, int32_t) {
                    for (int32_t j = first; j < last; ++j)
                        decode(batch, int32_t(int64_t(count) * j / runs), int32_t(int64_t(count) * (j + 1) / runs),
                               *workers[size_t(j)]);
                });
            }
            if (settle(batch)) return;
        }
        return;
    }
    TBatch batches[2];
    TBatch* current = &batches[0];
    TBatch* coming = &batches[1];
    int64_t next = fill(*current, 0);
    while (!current->Units.empty() && !progress_.Aborted()) {
        const int32_t count = int32_t(current->Units.size());
        const int32_t runs = BandCount(count, unitBytes, true);
        int64_t after = next;
        coming->Units.clear();
        if (runs <= 1) {
            decode(*current, 0, count, worker(0));
            if (next < groups) after = fill(*coming, next);
        } else {
            // Job 0, on this thread, reads the next batch while jobs 1 to
            // `runs` - 1 decode runs of this one on the workers.
            const int32_t jobs = runs;
            for (int32_t j = 1; j < jobs; ++j) worker(size_t(j - 1));
            ParallelBands(jobs, unitBytes * count, true, [&](int32_t first, int32_t last, int32_t, int32_t) {
                for (int32_t j = first; j < last; ++j) {
                    if (j == 0) {
                        if (next < groups) after = fill(*coming, next);
                    } else {
                        decode(*current, int32_t(int64_t(count) * (j - 1) / (jobs - 1)),
                               int32_t(int64_t(count) * j / (jobs - 1)), *workers[size_t(j - 1)]);
                    }
                }
            });
        }
        if (settle(*current)) return;
        next = after;
        std::swap(current, coming);
    }
}

void TTiffPageDecoder::DecodeTiles() {
    const int32_t TW = v_.TileWidth, TL = v_.TileLength;
    if (TW <= 0 || TL <= 0) {
        Fail("tile width or length missing");
        return;
    }
    if (!guard_.CheckImage(TW, TL, 64)) {
        progress_.Abort();
        return;
    }
    const auto& offsets = v_.TileOffsets.empty() ? v_.StripOffsets : v_.TileOffsets;
    const auto& counts = v_.TileOffsets.empty() ? v_.StripByteCounts : v_.TileByteCounts;
    if (offsets.empty()) {
        Fail("tiled page without tile offsets");
        return;
    }
    const int32_t W = v_.ImageWidth, H = v_.ImageLength, spp = v_.SamplesPerPixel;
    const int32_t tileIndex = v_.Params ? v_.Params->TIFF_TileIndex : -1;
    const bool single = tileIndex >= 0;
    const int64_t across = std::max<int64_t>(1, (int64_t(W) + TW - 1) / TW);
    progress_.BeginRows(int64_t(H) * across);
    // Tiles stored a plane at a time: all tiles of the first sample, then of
    // the next; tile t of plane c is entry c × tiles per plane + t.
    const int32_t planeCount = v_.PlanarConfig == 2 ? std::min(spp, 10) : 1;
    const int64_t perPlane = int64_t(offsets.size()) / planeCount;
    const int64_t tileRow = RowBytes(TW, planeCount > 1 ? 1 : spp);
    std::vector<std::unique_ptr<TPlane>> planes;
    TPlane* loaded[10];
    for (int32_t c = 0; c < planeCount; ++c) {
        planes.push_back(std::make_unique<TPlane>());
        loaded[c] = planes.back().get();
    }
    for (int64_t t = single ? tileIndex : 0; t < perPlane && !progress_.Aborted(); ++t) {
        const int32_t x = single ? 0 : int32_t(t % across * TW);
        const int32_t y = single ? 0 : int32_t(t / across * TL);
        if (y >= H) break;
        bool all = true;
        for (int32_t c = 0; c < planeCount; ++c) {
            const int64_t k = c * perPlane + t;
            const int64_t g = k < int64_t(counts.size()) ? counts[size_t(k)] : 0;
            if (!LoadPlane(*loaded[c], offsets[size_t(k)], g, v_.Compression == 1 ? tileRow * TL : 0)) all = false;
            loaded[c]->Rows = TL;
        }
        if (all && !DecodeRows(loaded, planeCount, x, y, TW, std::min(TL, single ? TL : H - y))) return;
        if (single) break;
    }
}

void TTiffPageDecoder::DecodeOldJpeg() {
    const int32_t W = v_.ImageWidth, H = v_.ImageLength;
    if (!v_.StripByteCounts.empty() && !v_.StripOffsets.empty()) {
        if (W <= 0 || H <= 0 || !guard_.CheckImage(W, H, 24)) {
            progress_.Abort();
            return;
        }
        if (!CheckDataCoversPage(v_.StripOffsets, v_.StripByteCounts, "strips")) return;
        if (!bmp_.AllocateImage(W, H, ie24RGB)) {
            Fail("no memory for the image");
            return;
        }
        PrepareMask();
        std::vector<uint8_t> header;
        if (v_.JPEGInterchangeFormatLength > 0 &&
            dir_.Holds(uint32_t(v_.JPEGInterchangeFormat), uint32_t(v_.JPEGInterchangeFormatLength))) {
            header.resize(size_t(uint32_t(v_.JPEGInterchangeFormatLength)));
            dir_.ReadAt(uint32_t(v_.JPEGInterchangeFormat), header.data(), int64_t(header.size()));
        }
        std::vector<uint8_t> firstSegment;
        uint8_t head[4];
        if (dir_.ReadAt(v_.StripOffsets[0], head, 4)) {
            const int64_t len = (head[2] << 8 | head[3]) + 2;
            firstSegment.resize(size_t(len));
            if (!dir_.ReadAt(v_.StripOffsets[0], firstSegment.data(), len)) firstSegment.clear();
        }
        const int32_t rps = v_.RowsPerStrip > 0 ? v_.RowsPerStrip : H;
        const int64_t strips = int64_t(v_.StripOffsets.size());
        for (int64_t s = 0; s < strips && int64_t(s) * rps < H && !progress_.Aborted(); ++s) {
            std::vector<uint8_t> buf = header;
            if (s > 0) buf.insert(buf.end(), firstSegment.begin(), firstSegment.end());
            const int64_t off = v_.StripOffsets[size_t(s)];
            const int64_t avail = Available(off);
            if (avail <= 0) continue;
            const int64_t n = std::min<int64_t>(s < int64_t(v_.StripByteCounts.size()) ? v_.StripByteCounts[size_t(s)] : 0,
                                                avail);
            const size_t at = buf.size();
            buf.resize(at + size_t(n));
            dir_.ReadAt(off, buf.data() + at, n);
            TIEMemStream ms(buf.data(), int64_t(buf.size()));
            TIEBitmap temp;
            TIOParamsVals params;
            // The strip's own abort flag: a strip that ends early but gave most
            // of its rows counts as read, and a flag the caller set stays set.
            bool aborting = false;
            TIEProgressRecord own(aborting);
            const int32_t rowsOut =
                DecodeJpegStream(ms, &temp, params, own, {.Metadata = false, .RowLimit = rps});
            if (aborting && rowsOut <= rps / 2) {
                Fail("old-style JPEG strip " + std::to_string(s) + " does not decode");
                return;
            }
            if (temp.Width() > 0 && temp.PixelFormat() == ie24RGB)
                temp.CopyRectangleTo(bmp_, 0, 0, temp.Width(), std::min(temp.Height(), rps), 0, int32_t(rps * s));
            progress_.Report(Trunc(double(s) / double(strips) * 100));
        }
        return;
    }
    int64_t start = v_.JPEGInterchangeFormat;
    if (start == 0 && !v_.StripOffsets.empty()) start = v_.StripOffsets[0];
    if (start <= 0 || Available(start) <= 0) {
        Fail("old-style JPEG data outside the file");
        return;
    }
    dir_.Stream->Seek(dir_.Base + start, soBeginning);
    const int64_t len = MeasureJpegStream(*dir_.Stream);
    if (len <= 0 || len > Available(start)) {
        Fail("old-style JPEG data outside the file");
        return;
    }
    std::vector<uint8_t> buf(static_cast<size_t>(len));
    dir_.ReadAt(start, buf.data(), len);
    TIEMemStream ms(buf.data(), len);
    TIOParamsVals params;
    DecodeJpegStream(ms, &bmp_, params, progress_, {.Metadata = false});
    if (!progress_.Aborted()) PrepareMask();
}

void TTiffPageDecoder::PrepareMask() {
    if (!mask_) return;
    mask_->AllocateMap(std::max(v_.ImageWidth, 1), std::max(v_.ImageLength, 1), 8);
    mask_->FillAll(255);
}

// Before the picture is allocated: the strips or tiles the page names must
// lie in the stream and, expanded at their compression's greatest ratio, be
// able to fill the page, so that a few bytes that declare a huge page end
// here and not in a huge allocation and a long decoding of nothing.
bool TTiffPageDecoder::CheckDataCoversPage(const std::vector<uint32_t>& offsets,
                                           const std::vector<uint32_t>& counts, const char* what) {
    const int64_t W = v_.ImageWidth, H = v_.ImageLength;
    double held = 0;  // bytes of data that lie inside the stream
    for (size_t i = 0; i < offsets.size(); ++i) {
        const int64_t avail = Available(offsets[i]);
        const int64_t declared = i < counts.size() ? counts[i] : 0;
        if (avail <= 0 || declared > avail) cutShort_ = true;
        if (avail <= 0) continue;
        held += double(declared > 0 ? std::min(declared, avail) : avail);
    }
    const int32_t c = v_.Compression;
    bool covers;
    if (c == 2 || c == 3 || c == 4) {
        covers = held * 8 >= double(H);  // a coded row takes at least one bit
    } else if (c == 6 || c == 7) {
        covers = held * 8 * 64 >= double(W) * double(H);  // an 8 x 8 block takes at least one bit
    } else {
        const int32_t samples = v_.PlanarConfig == 2 ? 1 : v_.SamplesPerPixel;
        const double pageBytes = double(RowBytes(int32_t(W), samples)) * double(H) *
                                 (v_.PlanarConfig == 2 ? v_.SamplesPerPixel : 1);
        covers = held * MostBytesPerDataByte(c) >= pageBytes;
    }
    if (covers) return true;
    return Fail(std::string("the ") + what + " hold " + std::to_string(int64_t(held)) + " bytes, too few for " +
                std::to_string(W) + " x " + std::to_string(H) + " pixels");
}

void TTiffPageDecoder::Run(bool exifThumbnail) {
    PrepareReversed();
    if (exifThumbnail && (v_.ImageWidth > 400 || v_.ImageLength > 400)) {
        Fail("EXIF thumbnail larger than 400 pixels");
        return;
    }
    if ((v_.Compression == 6 || (v_.JPEGInterchangeFormat != 0 && v_.Compression != 5)) && v_.JPEGProc < 2) {
        DecodeOldJpeg();
    } else {
        if (v_.ImageWidth <= 0 || v_.ImageLength <= 0) {
            Fail("page has no width or height");
            return;
        }
        // The JPEG library turns YCbCr into RGB itself: the samples it gives
        // are those of an RGB page.
        jpegYCbCr_ = v_.Compression == 7 && v_.Photometric == 6;
        if (jpegYCbCr_ && v_.PlanarConfig == 2 && v_.SamplesPerPixel > 1) {
            Fail("YCbCr planes in JPEG are not decoded");
            return;
        }
        if (jpegYCbCr_) v_.Photometric = 2;
        if (const std::string why = Unsupported(); !why.empty()) {
            Fail(why);
            return;
        }
        fmt_ = ChooseFormat();
        FindAlpha();
        const bool tiled = v_.TileWidth > 0 || v_.TileLength > 0;
        const bool tileOffsets = tiled && !v_.TileOffsets.empty();
        if (!guard_.CheckImage(v_.ImageWidth, v_.ImageLength, IEBitsPerPixel[fmt_])) {
            progress_.Abort();
            return;
        }
        if (!CheckDataCoversPage(tileOffsets ? v_.TileOffsets : v_.StripOffsets,
                                 tileOffsets ? v_.TileByteCounts : v_.StripByteCounts, tiled ? "tiles" : "strips"))
            return;
        // Rows past the file's end are read as zeros, as a picture that
        // says so.
        if (cutShort_ && !exifThumbnail && v_.Params)
            v_.Params->AddReadWarning("TIFF: the file is cut short; the picture shows only what it holds");
        bool allocated;
        if (StripsInParallel() && EngineWorkers() > 1) {
            // Each band faults the pages of its own rows, on its own core.
            TIEBandFillScope filledInBands;
            allocated = bmp_.AllocateImage(v_.ImageWidth, v_.ImageLength, fmt_);
        } else {
            allocated = bmp_.AllocateImage(v_.ImageWidth, v_.ImageLength, fmt_);
        }
        if (!allocated) {
            Fail("no memory for the image");
            return;
        }
        PrepareMask();
        if (exifThumbnail) bmp_.FillAll(0);
        if (fmt_ == ie8p)
            for (int32_t i = 0; i < std::min(v_.ColorMapCount, 256); ++i) {
                const uint8_t* e = &v_.ColorMap[size_t(i) * 3];
                bmp_.SetPaletteEntry(i, TRGB{e[0], e[1], e[2]});
            }
        TIEAccessScope access(bmp_, iebaWrite);
        if (tiled) {
            DecodeTiles();
        } else if (v_.StripOffsets.empty()) {
            Fail("page has no strip offsets");
        } else {
            DecodeStrips();
        }
    }
    if (maskTouched_ && mask_) {
        mask_->UpdateBoundingBox();
        mask_->UpdateFull();
    }
    if (!progress_.Aborted() && v_.Params && v_.Params->TIFF_AdjustOrientation) {
        ApplyExifOrientation(bmp_, v_.Orientation);
        // The pixels stand as the tag asked: what is written from them
        // again says so, as the JPEG reader's turn does.
        if (OrientationSwapsSides(v_.Orientation)) {
            std::swap(v_.Params->Width, v_.Params->Height);
            std::swap(v_.Params->OriginalWidth, v_.Params->OriginalHeight);
        }
        v_.Params->SetTIFFOrientation(1);
    }
}

bool WantsMask(const TTIFFVars& v) {
    const int32_t spp = v.SamplesPerPixel;
    return (spp == 4 && v.ExtraSamples == 2) || (spp >= 4 && v.ExtraSampleCount >= 1) ||
           (spp == 2 && (v.BitsPerSample == 8 || v.BitsPerSample == 16)) || (spp >= 2 && v.ExtraSampleCount >= 1 && v.ExtraSampleValues[0] == 1) ||
           (spp == 4 && v.Photometric == 2);
}

void DecodeTiffPixels(TTIFFVars& v, TIFFDirectory& dir, TIEBitmap* bitmap, TIEMask** alphaMask, bool exifThumbnail,
                      TIEProgressRecord& progress) {
    if (!bitmap) {
        TIEReaderGuard("TIFF", -1).Fail("no bitmap to decode into");
        progress.Abort();
        return;
    }
    TIEMask* mask = nullptr;
    if (!v.IgnoreAlpha && alphaMask) {
        if (!*alphaMask && WantsMask(v)) *alphaMask = new TIEMask;
        mask = *alphaMask;
    }
    TTiffPageDecoder decoder(v, dir, *bitmap, mask, progress);
    decoder.Run(exifThumbnail);
}

}  // namespace

void DecodeTiffStream(TIEBitmap* bitmap, TStream& stream, int32_t& pageCount, TIEProgressRecord& progress,
                      TIOParamsVals* params, const TTiffDecodeOptions& options) {
    // On every exit the input profile's colour transform (made by the pixel
    // decoding) goes; the profile keeps that it was applied.
    struct TTransformRelease {
        TIOParamsVals* p;
        ~TTransformRelease() {
            if (p && p->InputICCProfile() && p->InputICCProfile()->HasTransform())
                p->InputICCProfile()->FreeTransform();
        }
    } release{params};
    TTiffPage page;
    if (!ReadTiffPage(stream, pageCount, progress, params, options, page)) return;
    DecodeTiffPixels(page.Vars, page.Dir, bitmap, options.AlphaMask, options.ExifThumbnail, progress);
}

}  // namespace ie
