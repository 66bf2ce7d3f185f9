#include "formats/tiff/tiffencode.h"

#include <algorithm>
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
#include "core/iezlib.h"
#include "core/stdquant.h"
#include "formats/iecodecutil.h"
#include "formats/jpeg/jpegfilt.h"
#include "formats/tiff/tifccitt.h"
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

void EncodeTiffStrips(TTiffTagList& tags, TIEBitmap& work, const TPlan& plan, TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    TStream& target = tags.Stream();
    TAbortingWriter out(target, aborting);
    const int32_t w = work.Width(), h = work.Height();

    std::vector<uint32_t> offsets, counts;
    auto endStrip = [&](int64_t start) {
        const int64_t end = target.Position();
        if (!FitsOffset(start, aborting) || !FitsOffset(end, aborting)) return;
        offsets.push_back(uint32_t(start));
        counts.push_back(uint32_t(end - start));
    };

    int32_t rowsPerStrip = h;
    if (plan.Code == kJpeg) {
        const int64_t start = target.Position();
        TIOParamsVals jp;
        jp.JPEG_Quality = plan.JpegQuality;
        jp.JPEG_ColorSpace = plan.JpegColorSpace;
        EncodeJpegStream(out, work, jp, progress);
        if (*aborting) return;
        endStrip(start);
    } else {
        if (plan.Code != kDeflate) {
            const int64_t strips = std::max<int64_t>(int64_t(h) * work.RowLength() / kStripBytes, 1);
            // A row longer than a strip still makes a strip of one row.
            rowsPerStrip = int32_t(std::max<int64_t>(h / strips, 1));
        }
        // Room for the widest row: 4 samples of 16 bits, or a palette index row.
        std::vector<uint8_t> buf(size_t(w) * 8 + 4), indices(size_t(w) + 4), packed;
        TLzwGuard lzw{plan.Lzw, nullptr};
        TCcittStripState ccitt;
        std::unique_ptr<TZCompressionStream> z;
        int64_t start = 0;
        for (int32_t y = 0; y < h; ++y) {
            if (y % rowsPerStrip == 0) {
                start = target.Position();
                if (plan.Code == kDeflate)
                    z = std::make_unique<TZCompressionStream>(out, DeflateLevel(plan.DeflateLevel));
            }
            progress.Report(Trunc(double(y) * 100 / h));
            const int64_t n = PrepareRow(work, y, plan, buf, indices);
            switch (plan.Code) {
                case kLzw:
                    plan.Lzw(buf.data(), int32_t(n), out, lzw.state);
                    break;
                case kPackBits:
                    packed.clear();
                    EncodePackBitsRow(buf.data(), int32_t(n), packed);
                    WriteStreamOrAbort(target, aborting, packed.data(), int64_t(packed.size()));
                    break;
                case kDeflate:
                    z->WriteBuffer(buf.data(), n);
                    break;
                case kHuffman:
                    EncodeCcittMHRow(buf.data(), w, target, plan.FillOrder, aborting);
                    break;
                case kGroup3:
                    if (plan.TwoDimensional)
                        EncodeCcittG3Strip(buf.data(), w, target, plan.FillOrder, aborting, ccitt);
                    else
                        EncodeCcittRow1D(buf.data(), w, target, plan.FillOrder, aborting, ccitt);
                    break;
                case kGroup4:
                    EncodeCcittG4Strip(buf.data(), w, target, plan.FillOrder, aborting, ccitt);
                    break;
                default:
                    WriteStreamOrAbort(target, aborting, buf.data(), n);
                    break;
            }
            if (*aborting) return;
            if ((y + 1) % rowsPerStrip == 0 || y == h - 1) {
                switch (plan.Code) {
                    case kLzw:
                        plan.Lzw(nullptr, 0, out, lzw.state);
                        break;
                    case kDeflate:
                        z->Finish();
                        z.reset();
                        break;
                    case kGroup3:
                        if (plan.TwoDimensional)
                            EncodeCcittG3Strip(nullptr, w, target, plan.FillOrder, aborting, ccitt);
                        else
                            EncodeCcittRow1D(nullptr, w, target, plan.FillOrder, aborting, ccitt);
                        break;
                    case kGroup4:
                        EncodeCcittG4Strip(nullptr, w, target, plan.FillOrder, aborting, ccitt);
                        break;
                    default:
                        break;
                }
                if (*aborting) return;
                endStrip(start);
                if (*aborting) return;
            }
        }
    }
    tags.AddLong(tifftag::RowsPerStrip, uint32_t(rowsPerStrip));
    if (offsets.size() == 1) {
        tags.AddLong(tifftag::StripOffsets, offsets[0]);
        tags.AddLong(tifftag::StripByteCounts, counts[0]);
    } else {
        tags.AddLongs(tifftag::StripOffsets, offsets);
        tags.AddLongs(tifftag::StripByteCounts, counts);
    }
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

void WriteTiffPixels(TTiffTagList& tags, TIEBitmap& bitmap, TIOParamsVals& p, TIEProgressRecord& progress) {
    if (bitmap.HasNoPixels()) {
        SetWriterError("TIFF", "the image has no pixels");
        progress.Abort();
        return;
    }
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    TIEBitmap* work = &bitmap;
    std::unique_ptr<TIEBitmap> owned;
    // The caller's bitmap is never changed: conversions and inversion work on a copy.
    auto useCopy = [&](TIEBitmapPixelFormat format) {
        std::unique_ptr<TIEBitmap> c = TIEBitmap::CreateSized(w, h, format);
        if (!c || c->Width() != w || !c->ConvertFrom(work)) {
            SetWriterError("TIFF", "no memory for a working copy of the image");
            progress.Abort();
            return false;
        }
        owned = std::move(c);
        work = owned.get();
        return true;
    };

    int32_t spp = std::max(p.SamplesPerPixel, 1);
    int32_t bits = NormalBits(p.BitsPerSample, spp);
    int32_t ph = p.TIFF_PhotometricInterpretation;
    uint8_t comp = p.TIFF_Compression;

    // A colour picture whose one sample was carried over from the read keeps
    // its colours in a palette (of 4 or 8 bits, the depths every reader
    // takes); grey asked for by a caller is written as grey.
    const TIEOneSampleChoice choice = ChooseOneSampleLayout(*work, p, IEPaletteDepth(4) | IEPaletteDepth(8), ieclTIFF);
    if (choice.Kind == TIEOneSampleChoice::Palette) {
        bits = choice.Bits;
        ph = 3;
    } else if (spp == 1 && (bits == 8 || bits == 16) && ph <= 1 && !p.LayoutFromRead(ieclTIFF) &&
               !IsGreyPicture(*work)) {
        if (!useCopy(bits == 16 ? Grey16 : ie8g)) return;
    }

    // Working bitmap.
    const bool oneBit = bits == 1 && spp == 1;
    if (!oneBit && work->PixelFormat() == ie1g) {
        if (!useCopy(ie24RGB)) return;
    } else if (oneBit && work->PixelFormat() != ie1g) {
        TRGB c0{}, c1{};
        if (std::unique_ptr<TIEBitmap> two = ReduceTwoColorsToBilevel(*work, c0, c1)) {
            owned = std::move(two);
            work = owned.get();
        } else if (!useCopy(ie1g)) {
            return;
        }
    }
    // Grey and palette bitmaps go as they are when the parameters ask for
    // their own layout (a palette whose indices fit the bits asked); for any
    // other layout the rows are made from colour, so that what is tagged is
    // what the rows hold.
    switch (work->PixelFormat()) {
        case ie1g:
        case ie24RGB:
        case ieCMYK:
        case ieRGB48:
            break;
        case ie8g:
            if (!(spp == 1 && bits == 8) && !useCopy(ie24RGB)) return;
            break;
        case Grey16:
            if (!(spp == 1 && bits == 16) && !useCopy(ie24RGB)) return;
            break;
        case ie8p:
            if (!(spp == 1 && bits >= 2 && bits <= 8 && HighestIndex(*work) < (1 << bits)) && !useCopy(ie24RGB))
                return;
            break;
        default:
            if (!useCopy(ie24RGB)) return;
            break;
    }
    const TIEBitmapPixelFormat format = work->PixelFormat();

    TPlan plan;
    std::unique_ptr<TIEQuantizer> quantizer;
    std::vector<TRGB> palette(256);
    if (spp == 1 && bits >= 2) {
        if (comp != 5 && comp != 8 && comp != 9) comp = 0;
        bool grey = format == ie8g || format == Grey16;
        if (format == ie24RGB) {
            quantizer = std::make_unique<TIEQuantizer>(*work, palette.data(), std::min(1 << bits, 256));
            plan.Quantizer = quantizer.get();
            grey = quantizer->Grey();
        } else if (format == ie8p) {
            for (int32_t i = 0; i < std::min(work->PaletteCount(), 256); ++i) palette[i] = work->GetPaletteEntry(i);
        }
        if (grey) {
            ph = 1;
        } else {
            ph = 3;
            if (bits == 16) bits = 8;
        }
    }

    // Parameter adjustments.
    if (ph == 3 && spp > 1) ph = 2;
    if (format == ieRGB48) spp = 3, bits = 16, ph = 2;
    if (bits > 8 && spp > 1) spp = 3, bits = 8, ph = 2;
    if ((ph == 0 || ph == 1) && bits == 8 && spp == 3) ph = 2;
    if (ph == 2 && spp == 1 && bits == 1) ph = 1;
    if (ph == 6 && comp != 7) ph = 2;
    if (ph == 2 && spp > 3) spp = 3;
    if (format == ieRGB48) spp = 3, bits = 16, ph = 2;
    if (format == ieCMYK) spp = 4, bits = 8, ph = 5;

    // Photometric class.
    TClass cls = ph == 0 || ph == 1 ? TClass::Grey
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

    // Compression.
    plan.ParamCode = comp;
    plan.FillOrder = p.TIFF_FillOrder == 2 ? 2 : 1;
    plan.JpegQuality = p.TIFF_JPEGQuality;
    plan.JpegColorSpace = p.TIFF_JPEGColorSpace;
    plan.DeflateLevel = p.TIFF_DeflateLevel;
    bool ccitt = false;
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
    if (IsJpeg(plan.Code)) {
        switch (plan.JpegColorSpace) {
            case 0: cls = TClass::RGB; break;
            case 1: cls = TClass::Grey; break;
            case 3: cls = TClass::CMYK; break;
            case 4: cls = TClass::RGB, plan.JpegColorSpace = 0; break;
            default: cls = TClass::YCbCr, plan.JpegColorSpace = 2; break;
        }
        // JPEG data is 8-bit in the samples of its colour space, whatever the bitmap.
        bits = 8;
        spp = cls == TClass::Grey ? 1 : cls == TClass::CMYK ? 4 : 3;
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
    if (format == ie1g && !IsJpeg(plan.Code)) bits = 1, spp = 1;
    if (plan.Code == kLzw && !(bits == 8 && spp == 3 && cls == TClass::RGB && !work->AlphaChannelPresent()))
        plan.Predictor = 1;
    plan.Alpha = (plan.Code == kNone || plan.Code == kLzw || plan.Code == kPackBits || plan.Code == kDeflate) &&
                 (format == ie24RGB || format == ieRGB48) && (cls == TClass::RGB || cls == TClass::CIELab) &&
                 AlphaNotFull(*work);
    if (plan.Alpha) plan.Predictor = 1;
    plan.Class = cls;
    plan.Bits = bits;
    plan.Samples = spp;
    if (cls == TClass::Palette) plan.ColorMap.assign(palette.begin(), palette.begin() + (1 << bits));

    // Black is 1 in the fax codings.
    if (ccitt) {
        if (work == &bitmap && !useCopy(ie1g)) return;
        InvertBilevel(*work);
    }

    // Tags that describe the pixels.
    tags.AddLong(tifftag::ImageWidth, uint32_t(w));
    tags.AddLong(tifftag::ImageLength, uint32_t(h));
    const int32_t allSamples = spp + (plan.Alpha ? 1 : 0);
    tags.AddShorts(tifftag::BitsPerSample, std::vector<uint16_t>(size_t(allSamples), uint16_t(bits)));
    tags.AddShort(tifftag::Compression, uint16_t(plan.Code));
    tags.AddShort(tifftag::Photometric, uint16_t(PhotometricTag(cls)));
    tags.AddAscii(tifftag::DocumentName, p.TIFF_DocumentName);
    if (ccitt) {
        tags.AddShort(tifftag::FillOrder, uint16_t(plan.FillOrder));
        tags.AddShort(tifftag::PlanarConfig, 1);
        tags.AddShort(tifftag::CleanFaxData, 0);
    }
    {
        TIEAccessScope readOnly(*work, iebaRead);
        if (plan.Code == kOldJpeg)
            EncodeOldJpegTiff(tags, *work, plan, progress);
        else
            EncodeTiffStrips(tags, *work, plan, progress);
    }
    if (progress.Aborted()) return;

    tags.AddShort(tifftag::SamplesPerPixel, uint16_t(allSamples));
    if (plan.Alpha) tags.AddShort(tifftag::ExtraSamples, 2);
    if (plan.Predictor == 2) tags.AddShort(tifftag::Predictor, 2);
    if (plan.Code == kGroup3) tags.AddLong(tifftag::T4Options, plan.TwoDimensional ? 1 : 0);
    if (plan.Code == kGroup4) tags.AddLong(tifftag::T4Options, 0);
    if (plan.Code == kGroup3 || plan.Code == kGroup4) tags.AddLong(tifftag::T6Options, 0);
    if (cls == TClass::Palette) {
        const size_t n = plan.ColorMap.size();
        std::vector<uint16_t> map(n * 3);
        for (size_t i = 0; i < n; ++i) {
            map[i] = uint16_t(plan.ColorMap[i].r * 257);
            map[n + i] = uint16_t(plan.ColorMap[i].g * 257);
            map[2 * n + i] = uint16_t(plan.ColorMap[i].b * 257);
        }
        tags.AddShorts(tifftag::ColorMap, map);
    }

    p.BitsPerSample = bits;
    p.SamplesPerPixel = allSamples;
    p.TIFF_PhotometricInterpretation = PhotometricParam(cls);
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
