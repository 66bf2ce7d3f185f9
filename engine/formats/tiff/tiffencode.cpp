#include "formats/tiff/tiffencode.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/iethreadpool.h"
#include "core/iezlib.h"
#include "core/stdquant.h"
#include "formats/iecodecutil.h"
#include "formats/jpeg/jpegfilt.h"
#include "formats/tiff/tifccitt.h"
#include "formats/tiff/tiflzw.h"
#include "meta/ieparams.h"
#include "meta/tiff/tiffread.h"
#include "meta/tiff/tiffwrite.h"
#include "meta/tiff/tifftags.h"

namespace ie {

void EncodePackBitsRow(const uint8_t* row, int32_t length, std::vector<uint8_t>& out) {
    std::vector<uint8_t> literal;
    auto flush = [&] {
        if (literal.empty()) return;
        out.push_back(uint8_t(literal.size() - 1));
        out.insert(out.end(), literal.begin(), literal.end());
        literal.clear();
    };
    int32_t p = 0;
    while (p < length) {
        int32_t run = 1;
        while (p + run < length && run < 128 && row[p + run] == row[p]) ++run;
        if (run < 4) {
            if (literal.size() == 128) flush();
            literal.push_back(row[p]);
            ++p;
        } else {
            flush();
            out.push_back(uint8_t(1 - run));
            out.push_back(row[p]);
            p += run;
        }
    }
    flush();
}

namespace {

// TIFF compression codes.
constexpr int32_t kNone = 1, kHuffman = 2, kGroup3 = 3, kGroup4 = 4, kLzw = 5, kOldJpeg = 6, kJpeg = 7,
                  kPackBits = 32773, kDeflate = 32946;

// Strips of about this many bytes of bitmap rows bound the compressors' memory.
constexpr int64_t kStripBytes = 524288;

enum class TClass { Grey, WhiteIsZero, Palette, RGB, CMYK, YCbCr, CIELab };

int32_t PhotometricTag(TClass c) {
    switch (c) {
        case TClass::WhiteIsZero: return 0;
        case TClass::Grey: return 1;
        case TClass::Palette: return 3;
        case TClass::CMYK: return 5;
        case TClass::YCbCr: return 6;
        case TClass::CIELab: return 8;
        case TClass::RGB: break;
    }
    return 2;
}

// The parameters' coding of the same (CIE L*a*b* is 7 there).
uint8_t PhotometricParam(TClass c) {
    return c == TClass::CIELab ? 7 : uint8_t(PhotometricTag(c));
}

// The writer's target behind the compressors, whose short writes set the
// abort flag: the LZW compressor and the deflate stream report nothing
// themselves.
class TAbortingWriter final : public TStream {
public:
    TAbortingWriter(TStream& target, bool* aborting) : target_(target), aborting_(aborting) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        if (*aborting_) return 0;
        WriteStreamOrAbort(target_, aborting_, buffer, count);
        return *aborting_ ? 0 : count;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return target_.Seek(offset, origin); }
    int64_t Size() override { return target_.Size(); }

private:
    TStream& target_;
    bool* aborting_;
};

// What the strip encoder is told about the page.
struct TPlan {
    TClass Class = TClass::RGB;
    int32_t Bits = 8;     // per sample, as written
    int32_t Samples = 3;  // colour samples written, without alpha
    int32_t Code = kNone;
    uint8_t ParamCode = 0;  // the parameters' compression that Code stands for
    bool TwoDimensional = false;
    int32_t FillOrder = 1;
    int32_t Predictor = 1;
    bool Alpha = false;
    uint8_t JpegColorSpace = 2;
    int32_t JpegQuality = 80;
    int32_t DeflateLevel = 1;
    TTiffLzwEncodeProc Lzw = nullptr;
    const TIEQuantizer* Quantizer = nullptr;
    std::vector<TRGB> ColorMap;  // the palette class's entries, 2^Bits of them
};

bool IsJpeg(int32_t code) {
    return code == kJpeg || code == kOldJpeg;
}

bool AlphaNotFull(TIEBitmap& bitmap) {
    TIEBitmap* a = bitmap.AlphaChannel();
    if (!a || a->Width() != bitmap.Width() || a->Height() != bitmap.Height()) return false;
    for (int32_t y = 0; y < a->Height(); ++y) {
        const uint8_t* r = a->RowPointer(y);
        for (int32_t x = 0; x < a->Width(); ++x)
            if (r[x] != 255) return true;
    }
    return false;
}

int32_t HighestIndex(TIEBitmap& bitmap) {
    int32_t m = 0;
    for (int32_t y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* r = bitmap.RowPointer(y);
        for (int32_t x = 0; x < bitmap.Width(); ++x) m = std::max<int32_t>(m, r[x]);
    }
    return m;
}

// Bits of one sample as TIFF readers take them: 1, 2, 4, 8 or 16 for one
// sample, 8 or 16 for several.
int32_t NormalBits(int32_t bits, int32_t samples) {
    if (samples > 1) return bits > 8 ? 16 : 8;
    if (bits <= 1) return 1;
    if (bits == 2) return 2;
    if (bits <= 4) return 4;
    if (bits <= 8) return 8;
    return 16;
}

// Values of fewer than 8 bits packed most significant first.
void PackBits(const uint8_t* values, int32_t count, int32_t bits, uint8_t* out) {
    const int32_t perByte = 8 / bits;
    const uint8_t mask = uint8_t((1 << bits) - 1);
    std::memset(out, 0, size_t((int64_t(count) * bits + 7) / 8));
    for (int32_t x = 0; x < count; ++x)
        out[x / perByte] |= uint8_t((values[x] & mask) << (8 - bits * (x % perByte + 1)));
}

// One row as it goes into the strip; returns its length in bytes.
int64_t PrepareRow(TIEBitmap& work, int32_t y, const TPlan& plan, std::vector<uint8_t>& buf,
                   std::vector<uint8_t>& indices) {
    const int32_t w = work.Width();
    const uint8_t* src = work.RowPointer(y);
    uint8_t* out = buf.data();
    const uint8_t* alpha = plan.Alpha ? work.AlphaChannel()->RowPointer(y) : nullptr;
    switch (work.PixelFormat()) {
        case ie1g: {
            const int64_t n = (int64_t(w) + 7) / 8;
            std::memcpy(out, src, size_t(n));
            return n;
        }
        case ie8p:
        case ie8g:
            if (plan.Bits == 8) {
                std::memcpy(out, src, size_t(w));
                return w;
            }
            PackBits(src, w, plan.Bits, out);
            return (int64_t(w) * plan.Bits + 7) / 8;
        case Grey16:
            std::memcpy(out, src, size_t(w) * 2);
            return int64_t(w) * 2;
        case ieCMYK:
            for (int64_t i = 0; i < int64_t(w) * 4; ++i) out[i] = uint8_t(~src[i]);
            return int64_t(w) * 4;
        case ieRGB48:
            if (!alpha) {
                std::memcpy(out, src, size_t(w) * 6);
                return int64_t(w) * 6;
            }
            for (int32_t x = 0; x < w; ++x) {
                std::memcpy(out + int64_t(x) * 8, src + int64_t(x) * 6, 6);
                StoreLE16(out + int64_t(x) * 8 + 6, uint16_t(alpha[x] * 257));
            }
            return int64_t(w) * 8;
        default:
            break;
    }
    // ie24RGB: B, G, R triples.
    const TRGB* px = reinterpret_cast<const TRGB*>(src);
    switch (plan.Class) {
        case TClass::CMYK: {
            RGBToCMYKRow(px, reinterpret_cast<TCMYK*>(out), w);
            // The bitmap's CMYK bytes are stored inverted; TIFF stores ink.
            for (int64_t i = 0; i < int64_t(w) * 4; ++i) out[i] = uint8_t(~out[i]);
            return int64_t(w) * 4;
        }
        case TClass::CIELab: {
            const int32_t step = alpha ? 4 : 3;
            for (int32_t x = 0; x < w; ++x) {
                const TCIELab lab = RGBToCIELab(px[x]);
                uint8_t* o = out + int64_t(x) * step;
                o[0] = lab.l;
                o[1] = uint8_t(lab.a);
                o[2] = uint8_t(lab.b);
                if (alpha) o[3] = alpha[x];
            }
            return int64_t(w) * step;
        }
        case TClass::Grey:
        case TClass::Palette:
        case TClass::WhiteIsZero: {
            if (plan.Bits == 16) {
                for (int32_t x = 0; x < w; ++x)
                    StoreLE16(out + x * 2, uint16_t(plan.Quantizer->PaletteIndexOf(px[x]) * 257));
                return int64_t(w) * 2;
            }
            for (int32_t x = 0; x < w; ++x) indices[x] = uint8_t(plan.Quantizer->PaletteIndexOf(px[x]));
            if (plan.Bits == 8) {
                std::memcpy(out, indices.data(), size_t(w));
                return w;
            }
            PackBits(indices.data(), w, plan.Bits, out);
            return (int64_t(w) * plan.Bits + 7) / 8;
        }
        default:
            break;
    }
    const int32_t step = alpha ? 4 : 3;
    for (int32_t x = 0; x < w; ++x) {
        uint8_t* o = out + int64_t(x) * step;
        o[0] = px[x].r;
        o[1] = px[x].g;
        o[2] = px[x].b;
        if (alpha) o[3] = alpha[x];
    }
    if (plan.Predictor == 2)
        for (int64_t i = int64_t(w) * 3 - 1; i >= 3; --i) out[i] = uint8_t(out[i] - out[i - 3]);
    return int64_t(w) * step;
}

bool FitsOffset(int64_t position, bool* aborting) {
    if (position >= 0 && position <= int64_t(UINT32_MAX)) return true;
    SetWriterError("TIFF", "the file grows past the 4 GiB that TIFF offsets reach");
    *aborting = true;
    return false;
}

TZCompressionLevel DeflateLevel(int32_t level) {
    switch (level) {
        case 0: return zcFastest;
        case 2: return zcMax;
        default: return zcDefault;
    }
}

// Finishes a strip's LZW code stream that was left open by an abort or an
// exception, so that its state is freed.
struct TLzwGuard {
    TTiffLzwEncodeProc proc = nullptr;
    TTiffLzwEncoderState* state = nullptr;
    ~TLzwGuard() {
        if (state && proc) {
            TMemoryStream sink;
            proc(nullptr, 0, sink, state);
        }
    }
};

// Rows of about kStripBytes a strip (a row longer than a strip still makes a
// strip of one row); Deflate and JPEG pages are one strip.
int32_t RowsPerStrip(TIEBitmap& work, const TPlan& plan) {
    const int32_t h = work.Height();
    if (plan.Code == kDeflate || plan.Code == kJpeg) return h;
    const int64_t strips = std::max<int64_t>(int64_t(h) * work.RowLength() / kStripBytes, 1);
    return int32_t(std::max<int64_t>(h / strips, 1));
}

// The coder of one strip after another, a row at a time, in the plan's
// compression, into the target (through out, which stops at an abort).
class TStripCoder {
public:
    TStripCoder(const TPlan& plan, TStream& out, TStream& target, int32_t width, bool* aborting)
        : plan_(plan), out_(out), target_(target), width_(width), aborting_(aborting), lzw_{plan.Lzw, nullptr} {}

    void Begin() {
        if (plan_.Code == kDeflate) z_ = std::make_unique<TZCompressionStream>(out_, DeflateLevel(plan_.DeflateLevel));
    }

    void Row(const uint8_t* row, int64_t n) {
        const int32_t fill = plan_.FillOrder;
        switch (plan_.Code) {
            case kLzw:
                plan_.Lzw(row, int32_t(n), out_, lzw_.state);
                break;
            case kPackBits:
                packed_.clear();
                EncodePackBitsRow(row, int32_t(n), packed_);
                WriteStreamOrAbort(target_, aborting_, packed_.data(), int64_t(packed_.size()));
                break;
            case kDeflate:
                z_->WriteBuffer(row, n);
                break;
            case kHuffman:
                EncodeCcittMHRow(row, width_, target_, fill, aborting_);
                break;
            case kGroup3:
                if (plan_.TwoDimensional)
                    EncodeCcittG3Strip(row, width_, target_, fill, aborting_, ccitt_);
                else
                    EncodeCcittRow1D(row, width_, target_, fill, aborting_, ccitt_);
                break;
            case kGroup4:
                EncodeCcittG4Strip(row, width_, target_, fill, aborting_, ccitt_);
                break;
            default:
                WriteStreamOrAbort(target_, aborting_, row, n);
                break;
        }
    }

    // The strip's last codes: the coders' own ends of a strip.
    void End() {
        const int32_t fill = plan_.FillOrder;
        switch (plan_.Code) {
            case kLzw:
                plan_.Lzw(nullptr, 0, out_, lzw_.state);
                break;
            case kDeflate:
                z_->Finish();
                z_.reset();
                break;
            case kGroup3:
                if (plan_.TwoDimensional)
                    EncodeCcittG3Strip(nullptr, width_, target_, fill, aborting_, ccitt_);
                else
                    EncodeCcittRow1D(nullptr, width_, target_, fill, aborting_, ccitt_);
                break;
            case kGroup4:
                EncodeCcittG4Strip(nullptr, width_, target_, fill, aborting_, ccitt_);
                break;
            default:
                break;
        }
    }

private:
    const TPlan& plan_;
    TStream& out_;
    TStream& target_;
    const int32_t width_;
    bool* aborting_;
    TLzwGuard lzw_;
    TCcittStripState ccitt_;
    std::unique_ptr<TZCompressionStream> z_;
    std::vector<uint8_t> packed_;
};

// Where each strip starts and how long it is, as the strip tags hold them.
struct TStripPlaces {
    std::vector<uint32_t> Offsets, Counts;

    void Add(int64_t start, int64_t end, bool* aborting) {
        if (!FitsOffset(start, aborting) || !FitsOffset(end, aborting)) return;
        Offsets.push_back(uint32_t(start));
        Counts.push_back(uint32_t(end - start));
    }

    void AddTags(TTiffTagList& tags, int32_t rowsPerStrip) const {
        tags.AddLong(tifftag::RowsPerStrip, uint32_t(rowsPerStrip));
        if (Offsets.size() == 1) {
            tags.AddLong(tifftag::StripOffsets, Offsets[0]);
            tags.AddLong(tifftag::StripByteCounts, Counts[0]);
        } else {
            tags.AddLongs(tifftag::StripOffsets, Offsets);
            tags.AddLongs(tifftag::StripByteCounts, Counts);
        }
    }
};

// True when the page's strips may be coded on the engine's workers: every
// compression coded strip by strip (Deflate and JPEG pages are one stream),
// LZW only with the engine's own encoder (a caller's may not bear being run on
// several threads at once), and rows that several threads may read at once
// (a temporary file's pixels are reached through one row window).
bool StripsOnWorkers(TIEBitmap& work, const TPlan& plan) {
    if (plan.Code == kDeflate || IsJpeg(plan.Code)) return false;
    if (plan.Code == kLzw && plan.Lzw != &EncodeTiffLzw) return false;
    if (work.Location() == TempFileLocation) return false;
    return !plan.Alpha || work.AlphaChannel()->Location() != TempFileLocation;
}

// The strips coded a batch at a time on the engine's workers, each whole strip
// into its own memory with its own coder (every coder starts afresh at a
// strip), and written to the stream in strip order on this thread while the
// workers code the next batch. The bytes are those of the one-by-one loop; a
// short write or an abort ends the page there as it does in that loop, and
// only this thread reports progress and touches the stream.
void EncodeStripBatches(TStream& target, TIEBitmap& work, const TPlan& plan, int32_t rowsPerStrip,
                        TStripPlaces& places, TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    const int32_t w = work.Width(), h = work.Height();
    const int32_t strips = int32_t((int64_t(h) + rowsPerStrip - 1) / rowsPerStrip);
    const int64_t stripBytes = int64_t(rowsPerStrip) * work.RowLength();
    const int32_t workers = std::max(EngineWorkers(), 1);
    // A batch holds a few strips a worker, so that a slow strip leaves the
    // others little to wait for, and a few megabytes of rows: two batches'
    // coded strips wait in memory, the one being written and the one being
    // coded (each at most about its rows' size; LZW's worst case is 1.5 times).
    constexpr int64_t kBatchBytes = int64_t(8) << 20;
    const int32_t perBatch = int32_t(std::clamp<int64_t>(kBatchBytes / std::max<int64_t>(stripBytes, 1),
                                                          2 * int64_t(workers), 4 * int64_t(workers)));
    struct TBatch {
        int32_t First = 0, Count = 0;
        std::vector<TMemoryStream> Coded;
    };
    // One strip, as the loop would write it, into its own memory.
    auto code = [&](int32_t strip, TMemoryStream& into, std::vector<uint8_t>& buf, std::vector<uint8_t>& indices) {
        into.Clear();
        bool full = false;  // a memory stream takes every byte: never set
        TAbortingWriter out(into, &full);
        TStripCoder coder(plan, out, into, w, &full);
        coder.Begin();
        const int32_t first = strip * rowsPerStrip, last = std::min(h, first + rowsPerStrip);
        for (int32_t y = first; y < last; ++y) coder.Row(buf.data(), PrepareRow(work, y, plan, buf, indices));
        coder.End();
    };
    // The batch's strips to the stream, in order, on this thread.
    auto write = [&](TBatch& b) {
        for (int32_t i = 0; i < b.Count && !*aborting; ++i) {
            const int32_t strip = b.First + i;
            progress.Report(Trunc(double(strip) * rowsPerStrip * 100 / h));
            if (*aborting) return;
            const std::vector<uint8_t>& bytes = b.Coded[size_t(i)].Bytes();
            const int64_t start = target.Position();
            WriteStreamOrAbort(target, aborting, bytes.data(), int64_t(bytes.size()));
            if (*aborting) return;
            places.Add(start, target.Position(), aborting);
        }
        b.Count = 0;
    };

    TBatch batches[2];
    TBatch* coding = &batches[0];
    TBatch* written = &batches[1];
    for (TBatch& b : batches) b.Coded = std::vector<TMemoryStream>(size_t(perBatch));
    int32_t next = 0;
    while (next < strips && !*aborting) {
        coding->First = next;
        coding->Count = std::min(perBatch, strips - next);
        next += coding->Count;
        // Strips go to whichever band asks first; band 0, this thread's,
        // writes the batch before first.
        std::atomic<int32_t> taken{0};
        ParallelBands(workers, stripBytes * perBatch / workers, true, [&](int32_t, int32_t, int32_t band, int32_t) {
            if (band == 0) write(*written);
            // Room for the widest row: 4 samples of 16 bits, or a palette index row.
            std::vector<uint8_t> buf(size_t(w) * 8 + 4), indices(size_t(w) + 4);
            for (int32_t i = taken++; i < coding->Count; i = taken++)
                code(coding->First + i, coding->Coded[size_t(i)], buf, indices);
        });
        std::swap(coding, written);
    }
    write(*written);
}

void EncodeTiffStrips(TTiffTagList& tags, TIEBitmap& work, const TPlan& plan, TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    TStream& target = tags.Stream();
    TAbortingWriter out(target, aborting);
    const int32_t w = work.Width(), h = work.Height();
    TStripPlaces places;
    const int32_t rowsPerStrip = RowsPerStrip(work, plan);
    if (plan.Code == kJpeg) {
        // The page is one JPEG interchange stream.
        const int64_t start = target.Position();
        TIOParamsVals jp;
        jp.JPEG_Quality = plan.JpegQuality;
        jp.JPEG_ColorSpace = plan.JpegColorSpace;
        EncodeJpegStream(out, work, jp, progress);
        if (*aborting) return;
        places.Add(start, target.Position(), aborting);
    } else {
        const int32_t strips = int32_t((int64_t(h) + rowsPerStrip - 1) / rowsPerStrip);
        const int64_t stripBytes = int64_t(rowsPerStrip) * work.RowLength();
        if (strips > 1 && StripsOnWorkers(work, plan) && BandCount(strips, stripBytes, true) > 1) {
            EncodeStripBatches(target, work, plan, rowsPerStrip, places, progress);
            if (*aborting) return;
            places.AddTags(tags, rowsPerStrip);
            return;
        }
        // Room for the widest row: 4 samples of 16 bits, or a palette index row.
        std::vector<uint8_t> buf(size_t(w) * 8 + 4), indices(size_t(w) + 4);
        TStripCoder coder(plan, out, target, w, aborting);
        int64_t start = 0;
        for (int32_t y = 0; y < h; ++y) {
            if (y % rowsPerStrip == 0) {
                start = target.Position();
                coder.Begin();
            }
            progress.Report(Trunc(double(y) * 100 / h));
            const int64_t n = PrepareRow(work, y, plan, buf, indices);
            coder.Row(buf.data(), n);
            if (*aborting) return;
            if ((y + 1) % rowsPerStrip == 0 || y == h - 1) {
                coder.End();
                if (*aborting) return;
                places.Add(start, target.Position(), aborting);
                if (*aborting) return;
            }
        }
    }
    places.AddTags(tags, rowsPerStrip);
}

// Compression 6: one JPEG interchange stream, its scan taken as the one strip.
void EncodeOldJpegTiff(TTiffTagList& tags, TIEBitmap& work, const TPlan& plan, TIEProgressRecord& progress) {
    TMemoryStream jpeg;
    TIOParamsVals jp;
    jp.JPEG_Quality = plan.JpegQuality;
    jp.JPEG_ColorSpace = plan.JpegColorSpace;
    EncodeJpegStream(jpeg, work, jp, progress);
    if (progress.Aborted()) return;
    const std::vector<uint8_t>& d = jpeg.Bytes();
    size_t sos = 0;
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 0xFF && d[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    const uint32_t at = tags.WriteValue(d.data(), int64_t(d.size()));
    if (tags.Aborted()) return;
    tags.AddLong(tifftag::JPEGInterchangeFormat, at);
    tags.AddLong(tifftag::JPEGInterchangeFormatLength, uint32_t(d.size()));
    tags.AddLong(tifftag::RowsPerStrip, uint32_t(work.Height()));
    tags.AddLong(tifftag::StripOffsets, at + uint32_t(sos));
    tags.AddLong(tifftag::StripByteCounts, uint32_t(d.size() - sos));
    tags.AddShort(tifftag::JPEGProc, 1);
    tags.AddShorts(tifftag::YCbCrSubSampling, {2, 2});
}

// The bitmap the rows are made from: the caller's, or a copy in another
// format. The caller's bitmap is never changed: conversions and inversion
// work on the copy.
class TWorkingBitmap {
public:
    TWorkingBitmap(TIEBitmap& bitmap, TIEProgressRecord& progress)
        : source_(bitmap), work_(&bitmap), progress_(progress) {}
    TIEBitmap& operator*() const { return *work_; }
    TIEBitmap* operator->() const { return work_; }
    bool IsSource() const { return work_ == &source_; }
    void Take(std::unique_ptr<TIEBitmap> bitmap) {
        owned_ = std::move(bitmap);
        work_ = owned_.get();
    }
    bool UseCopy(TIEBitmapPixelFormat format) {
        std::unique_ptr<TIEBitmap> c = TIEBitmap::CreateSized(source_.Width(), source_.Height(), format);
        if (!c || c->Width() != source_.Width() || !c->ConvertFrom(work_)) {
            SetWriterError("TIFF", "no memory for a working copy of the image");
            progress_.Abort();
            return false;
        }
        Take(std::move(c));
        return true;
    }

private:
    TIEBitmap& source_;
    TIEBitmap* work_;
    std::unique_ptr<TIEBitmap> owned_;
    TIEProgressRecord& progress_;
};

// What the rows are written as, settled step by step from what the
// parameters ask and what the bitmap holds.
struct TLayout {
    int32_t Samples = 1;
    int32_t Bits = 8;
    int32_t Photometric = 2;  // the parameters' coding
    uint8_t Compression = 0;  // the parameters' coding
    TClass Class = TClass::RGB;
    bool Ccitt = false;
};

// A colour picture whose one sample was carried over from the read keeps
// its colours in a palette (of 4 or 8 bits, the depths every reader takes);
// grey asked for by a caller is written as grey. False when a copy could not
// be made.
bool ApplyOneSampleChoice(TWorkingBitmap& work, TLayout& layout, const TIOParamsVals& p) {
    const TIEOneSampleChoice choice = ChooseOneSampleLayout(*work, p, IEPaletteDepth(4) | IEPaletteDepth(8), ieclTIFF);
    if (choice.Kind == TIEOneSampleChoice::Palette) {
        layout.Bits = choice.Bits;
        layout.Photometric = 3;
    } else if (layout.Samples == 1 && (layout.Bits == 8 || layout.Bits == 16) && layout.Photometric <= 1 &&
               !p.LayoutFromRead(ieclTIFF) && !IsGreyPicture(*work)) {
        if (!work.UseCopy(layout.Bits == 16 ? Grey16 : ie8g)) return false;
    }
    return true;
}

// The working bitmap in a format whose rows give the layout asked: bilevel
// for one bit, else no bilevel; grey and palette bitmaps as they are when the
// parameters ask for their own layout (a palette whose indices fit the bits
// asked), and colour for any other layout, so that what is tagged is what the
// rows hold. False when a copy could not be made.
bool PrepareWorkingBitmap(TWorkingBitmap& work, const TLayout& layout) {
    const int32_t spp = layout.Samples, bits = layout.Bits;
    const bool oneBit = bits == 1 && spp == 1;
    if (!oneBit && work->PixelFormat() == ie1g) {
        if (!work.UseCopy(ie24RGB)) return false;
    } else if (oneBit && work->PixelFormat() != ie1g) {
        TRGB c0{}, c1{};
        if (std::unique_ptr<TIEBitmap> two = ReduceTwoColorsToBilevel(*work, c0, c1))
            work.Take(std::move(two));
        else if (!work.UseCopy(ie1g))
            return false;
    }
    switch (work->PixelFormat()) {
        case ie1g:
        case ie24RGB:
        case ieCMYK:
        case ieRGB48:
            return true;
        case ie8g:
            return (spp == 1 && bits == 8) || work.UseCopy(ie24RGB);
        case Grey16:
            return (spp == 1 && bits == 16) || work.UseCopy(ie24RGB);
        case ie8p:
            return (spp == 1 && bits >= 2 && bits <= 8 && HighestIndex(*work) < (1 << bits)) ||
                   work.UseCopy(ie24RGB);
        default:
            return work.UseCopy(ie24RGB);
    }
}

// One sample of 2 to 16 bits: grey, or a palette (the bitmap's own, or one
// the quantizer makes from colour) of at most 8 bits an index. Only LZW and
// Deflate compress such rows.
void ChooseSingleSampleLayout(TLayout& layout, TIEBitmap& work, TPlan& plan,
                              std::unique_ptr<TIEQuantizer>& quantizer, std::vector<TRGB>& palette) {
    if (!(layout.Samples == 1 && layout.Bits >= 2)) return;
    const TIEBitmapPixelFormat format = work.PixelFormat();
    uint8_t& comp = layout.Compression;
    if (comp != 5 && comp != 8 && comp != 9) comp = 0;
    bool grey = format == ie8g || format == Grey16;
    if (format == ie24RGB) {
        quantizer = std::make_unique<TIEQuantizer>(work, palette.data(), std::min(1 << layout.Bits, 256));
        plan.Quantizer = quantizer.get();
        grey = quantizer->Grey();
    } else if (format == ie8p) {
        for (int32_t i = 0; i < std::min(work.PaletteCount(), 256); ++i) palette[i] = work.GetPaletteEntry(i);
    }
    if (grey) {
        layout.Photometric = 1;
    } else {
        layout.Photometric = 3;
        if (layout.Bits == 16) layout.Bits = 8;
    }
}

// Samples, bits and photometric brought to a layout the rows can be made in
// from a bitmap of this format, and the photometric class they give.
void SettleSamples(TLayout& layout, TIEBitmapPixelFormat format) {
    int32_t &spp = layout.Samples, &bits = layout.Bits, &ph = layout.Photometric;
    if (ph == 3 && spp > 1) ph = 2;
    if (format == ieRGB48) spp = 3, bits = 16, ph = 2;
    if (bits > 8 && spp > 1) spp = 3, bits = 8, ph = 2;
    if ((ph == 0 || ph == 1) && bits == 8 && spp == 3) ph = 2;
    if (ph == 2 && spp == 1 && bits == 1) ph = 1;
    if (ph == 6 && layout.Compression != 7) ph = 2;
    if (ph == 2 && spp > 3) spp = 3;
    if (format == ieRGB48) spp = 3, bits = 16, ph = 2;
    if (format == ieCMYK) spp = 4, bits = 8, ph = 5;

    TClass& cls = layout.Class;
    cls = ph == 0 || ph == 1 ? TClass::Grey
          : ph == 3          ? TClass::Palette
          : ph == 5          ? TClass::CMYK
          : ph == 7          ? TClass::CIELab
                             : TClass::RGB;
    // Grey and palette rows are single samples; colour bitmaps asked for
    // several samples in those classes are written as colour.
    if (format == ie1g) cls = TClass::Grey;
    if ((cls == TClass::Grey || cls == TClass::Palette) && spp != 1) cls = TClass::RGB;
    if (format == ie24RGB && cls == TClass::CMYK) spp = 4;
    if (format == ie24RGB && (cls == TClass::RGB || cls == TClass::CIELab)) spp = 3, bits = 8;
}

// The compression the parameters ask, as the plan's tag code: LZW only with
// an encoder, an unknown code as none. JPEG data is 8-bit in the samples of
// its colour space, whatever the bitmap; the fax codings take only bilevel
// bitmaps (white is zero), the rest go uncompressed.
void ChooseCompression(TLayout& layout, TPlan& plan, const TIOParamsVals& p, TIEBitmapPixelFormat format) {
    const uint8_t comp = layout.Compression;
    plan.ParamCode = comp;
    plan.FillOrder = p.TIFF_FillOrder == 2 ? 2 : 1;
    plan.JpegQuality = p.TIFF_JPEGQuality;
    plan.JpegColorSpace = p.TIFF_JPEGColorSpace;
    plan.DeflateLevel = p.TIFF_DeflateLevel;
    bool& ccitt = layout.Ccitt;
    switch (comp) {
        case 1: plan.Code = kHuffman, ccitt = true; break;
        case 2: plan.Code = kGroup3, ccitt = true; break;
        case 3: plan.Code = kGroup3, plan.TwoDimensional = true, ccitt = true; break;
        case 4: plan.Code = kGroup4, ccitt = true; break;
        case 5:
            plan.Lzw = p.TIFF_LZWEncoder ? p.TIFF_LZWEncoder : IEGlobals().TiffLzwEncode;
            if (plan.Lzw) {
                plan.Code = kLzw;
                plan.Predictor = 2;
            } else {
                plan.ParamCode = 0;
            }
            break;
        case 6: plan.Code = kOldJpeg; break;
        case 7: plan.Code = kJpeg; break;
        case 8: plan.Code = kPackBits; break;
        case 9:
        case 10: plan.Code = kDeflate; break;
        default: plan.ParamCode = 0; break;
    }
    TClass& cls = layout.Class;
    if (IsJpeg(plan.Code)) {
        switch (plan.JpegColorSpace) {
            case 0: cls = TClass::RGB; break;
            case 1: cls = TClass::Grey; break;
            case 3: cls = TClass::CMYK; break;
            case 4: cls = TClass::RGB, plan.JpegColorSpace = 0; break;
            default: cls = TClass::YCbCr, plan.JpegColorSpace = 2; break;
        }
        layout.Bits = 8;
        layout.Samples = cls == TClass::Grey ? 1 : cls == TClass::CMYK ? 4 : 3;
    }
    if (ccitt) {
        if (format == ie1g) {
            cls = TClass::WhiteIsZero;
        } else {
            plan.Code = kNone;
            plan.ParamCode = 0;
            ccitt = false;
        }
    }
}

// The rest of the plan: bilevel rows of one bit, the predictor only for
// 8-bit RGB rows with no alpha, alpha as an extra sample of uncompressed,
// LZW, PackBits and Deflate colour rows where some pixel is not opaque, and
// the colour map of a palette.
void FinishPlan(TLayout& layout, TPlan& plan, TIEBitmap& work, const std::vector<TRGB>& palette) {
    const TIEBitmapPixelFormat format = work.PixelFormat();
    const TClass cls = layout.Class;
    if (format == ie1g && !IsJpeg(plan.Code)) layout.Bits = 1, layout.Samples = 1;
    if (plan.Code == kLzw &&
        !(layout.Bits == 8 && layout.Samples == 3 && cls == TClass::RGB && !work.AlphaChannelPresent()))
        plan.Predictor = 1;
    plan.Alpha = (plan.Code == kNone || plan.Code == kLzw || plan.Code == kPackBits || plan.Code == kDeflate) &&
                 (format == ie24RGB || format == ieRGB48) && (cls == TClass::RGB || cls == TClass::CIELab) &&
                 AlphaNotFull(work);
    if (plan.Alpha) plan.Predictor = 1;
    plan.Class = cls;
    plan.Bits = layout.Bits;
    plan.Samples = layout.Samples;
    if (cls == TClass::Palette) plan.ColorMap.assign(palette.begin(), palette.begin() + (1 << layout.Bits));
}

// Tags that describe the pixels, before the strips.
void AddPixelTags(TTiffTagList& tags, const TLayout& layout, const TPlan& plan, TIEBitmap& bitmap,
                  const TIOParamsVals& p) {
    tags.AddLong(tifftag::ImageWidth, uint32_t(bitmap.Width()));
    tags.AddLong(tifftag::ImageLength, uint32_t(bitmap.Height()));
    const int32_t allSamples = layout.Samples + (plan.Alpha ? 1 : 0);
    tags.AddShorts(tifftag::BitsPerSample, std::vector<uint16_t>(size_t(allSamples), uint16_t(layout.Bits)));
    tags.AddShort(tifftag::Compression, uint16_t(plan.Code));
    tags.AddShort(tifftag::Photometric, uint16_t(PhotometricTag(layout.Class)));
    tags.AddAscii(tifftag::DocumentName, p.TIFF_DocumentName);
    if (layout.Ccitt) {
        tags.AddShort(tifftag::FillOrder, uint16_t(plan.FillOrder));
        tags.AddShort(tifftag::PlanarConfig, 1);
        tags.AddShort(tifftag::CleanFaxData, 0);
    }
}

// Tags that describe how the strips were coded, after them.
void AddCodingTags(TTiffTagList& tags, const TLayout& layout, const TPlan& plan) {
    tags.AddShort(tifftag::SamplesPerPixel, uint16_t(layout.Samples + (plan.Alpha ? 1 : 0)));
    if (plan.Alpha) tags.AddShort(tifftag::ExtraSamples, 2);
    if (plan.Predictor == 2) tags.AddShort(tifftag::Predictor, 2);
    // Each fax coding has its own options tag; libtiff warns of the other
    // as a tag it does not know.
    if (plan.Code == kGroup3) tags.AddLong(tifftag::T4Options, plan.TwoDimensional ? 1 : 0);
    if (plan.Code == kGroup4) tags.AddLong(tifftag::T6Options, 0);
    if (layout.Class == TClass::Palette) {
        const size_t n = plan.ColorMap.size();
        std::vector<uint16_t> map(n * 3);
        for (size_t i = 0; i < n; ++i) {
            map[i] = uint16_t(plan.ColorMap[i].r * 257);
            map[n + i] = uint16_t(plan.ColorMap[i].g * 257);
            map[2 * n + i] = uint16_t(plan.ColorMap[i].b * 257);
        }
        tags.AddShorts(tifftag::ColorMap, map);
    }
}

void WriteTiffPixels(TTiffTagList& tags, TIEBitmap& bitmap, TIOParamsVals& p, TIEProgressRecord& progress) {
    if (bitmap.HasNoPixels()) {
        SetWriterError("TIFF", "the image has no pixels");
        progress.Abort();
        return;
    }
    TLayout layout;
    layout.Samples = std::max(p.SamplesPerPixel, 1);
    layout.Bits = NormalBits(p.BitsPerSample, layout.Samples);
    layout.Photometric = p.TIFF_PhotometricInterpretation;
    layout.Compression = p.TIFF_Compression;
    TWorkingBitmap work(bitmap, progress);
    if (!ApplyOneSampleChoice(work, layout, p)) return;
    if (!PrepareWorkingBitmap(work, layout)) return;
    const TIEBitmapPixelFormat format = work->PixelFormat();

    TPlan plan;
    std::unique_ptr<TIEQuantizer> quantizer;
    std::vector<TRGB> palette(256);
    ChooseSingleSampleLayout(layout, *work, plan, quantizer, palette);
    SettleSamples(layout, format);
    ChooseCompression(layout, plan, p, format);
    FinishPlan(layout, plan, *work, palette);
    // Black is 1 in the fax codings.
    if (layout.Ccitt) {
        if (work.IsSource() && !work.UseCopy(ie1g)) return;
        InvertBilevel(*work);
    }

    AddPixelTags(tags, layout, plan, bitmap, p);
    {
        TIEAccessScope readOnly(*work, iebaRead);
        if (plan.Code == kOldJpeg)
            EncodeOldJpegTiff(tags, *work, plan, progress);
        else
            EncodeTiffStrips(tags, *work, plan, progress);
    }
    if (progress.Aborted()) return;
    AddCodingTags(tags, layout, plan);

    p.BitsPerSample = layout.Bits;
    p.SamplesPerPixel = layout.Samples + (plan.Alpha ? 1 : 0);
    p.TIFF_PhotometricInterpretation = PhotometricParam(layout.Class);
    p.TIFF_Compression = plan.ParamCode;
}

}  // namespace

int32_t EncodeTiffStream(TStream& stream, bool insert, TIEBitmap* bitmap, TIEProgressRecord& progress,
                         TIOParamsVals& params, bool metadataBlocks) {
    TTiffPageWriter page(stream, insert, progress, params);
    if (bitmap && page.Going()) WriteTiffPixels(page.Tags(), *bitmap, params, progress);
    return page.Finish(bitmap != nullptr, metadataBlocks);
}

}  // namespace ie
