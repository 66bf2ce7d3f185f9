#include "formats/png/pngfilt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iemask.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/ieworkbitmap.h"
#include "core/stdquant.h"
#include "formats/iecodecutil.h"
#include "formats/png/pngglue.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// Deflate cannot make more than 1032 bytes of one: a file that declares more
// pixels than its length could carry at that ratio is refused before anything
// is allocated.
constexpr double kDeflateMaxRatio = 1032;

// Destroys the library state on every way out of the codec's frame.
struct TPngHolder {
    TIEPngGlue glue;
    ~TPngHolder() { DestroyPng(glue); }
};

// What is read from the header inside the guard.
struct TReadLimits {
    png_uint_32 maxSide;
    png_alloc_size_t maxChunk;
};

void ReadInfoFn(TIEPngGlue& g, void* arg) {
    const auto* limits = static_cast<const TReadLimits*>(arg);
    png_set_user_limits(g.png, limits->maxSide, limits->maxSide);
    png_set_chunk_malloc_max(g.png, limits->maxChunk);
    png_read_info(g.png, g.info);
}

struct TTransforms {
    bool native = false;
    // Native 16-bit colour: RGB(A) samples kept at 16 bits, in machine order.
    bool wideColour = false;
    int depth = 0;
    int colorType = 0;
    // Expanded by the library: everything but 1-bit pictures without a
    // transparency chunk, which are taken as they are packed.
    bool expand = false;
    int passes = 1;
};

void TransformsFn(TIEPngGlue& g, void* arg) {
    auto* t = static_cast<TTransforms*>(arg);
    if (t->native) {
        if (t->depth == 16) png_set_swap(g.png);
    } else if (t->wideColour) {
        png_set_swap(g.png);
        png_set_tRNS_to_alpha(g.png);
    } else if (t->expand) {
        if (t->colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(g.png);
        if (t->colorType == PNG_COLOR_TYPE_GRAY && t->depth < 8) png_set_expand_gray_1_2_4_to_8(g.png);
        if (t->depth == 16) png_set_strip_16(g.png);
        if (t->depth < 8) png_set_packing(g.png);
        if (t->colorType == PNG_COLOR_TYPE_GRAY || t->colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb(g.png);
        png_set_bgr(g.png);
        png_set_tRNS_to_alpha(g.png);
    }
    t->passes = png_set_interlace_handling(g.png);
    png_read_update_info(g.png, g.info);
}

bool ReadRow(TIEPngGlue& g, uint8_t* row) {
    return PngTry(g, [](TIEPngGlue& gl, void* r) { png_read_row(gl.png, static_cast<png_bytep>(r), nullptr); }, row);
}

// Text chunks may also follow the image data (ImageMagick writes its
// comments there): they join those of the header.
bool ReadEnd(TIEPngGlue& g) {
    return PngTry(g, [](TIEPngGlue& gl, void*) { png_read_end(gl.png, gl.info); }, nullptr);
}

// The text chunks read so far, in file order.
void TakeTexts(TIEPngGlue& g, TIOParamsVals& params) {
    params.PNG_TextKeys.clear();
    params.PNG_TextValues.clear();
    png_textp texts = nullptr;
    const int count = png_get_text(g.png, g.info, &texts, nullptr);
    for (int i = 0; i < count; ++i) {
        params.PNG_TextKeys.emplace_back(texts[i].key ? texts[i].key : "");
        params.PNG_TextValues.emplace_back(texts[i].text ? std::string(texts[i].text, texts[i].text_length)
                                                         : std::string());
    }
}

// The embedded profile (iCCP) becomes the input profile, as JPEG's and
// TIFF's do; a file without one leaves none.
void ReadIccProfile(TIEPngGlue& g, TIOParamsVals& params) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(g.png, g.info, &name, &compression, &profile, &length) && profile && length > 0)
        params.GetInputICCProfile().LoadFromBuffer(profile, int64_t(length));
}

int32_t DpiOf(png_uint_32 pixelsPerMetre, int32_t fallback) {
    const int32_t dpi = Round(double(pixelsPerMetre) / 100.0 * 2.54);
    return dpi > 0 ? dpi : fallback;
}

// The background chunk: the library gives a palette file's entry and a grey
// file's level in all three. Of 16-bit values the high bytes are the colour.
void ReadBackground(TIEPngGlue& g, int depth, TIOParamsVals& params) {
    png_color_16p background = nullptr;
    if (!png_get_bKGD(g.png, g.info, &background) || !background) return;
    const int shift = depth == 16 ? 8 : 0;
    params.PNG_Background = MakeRGB(uint8_t(background->red >> shift), uint8_t(background->green >> shift),
                                    uint8_t(background->blue >> shift));
}

// What the header says of the picture. Indices past a short palette show
// black, as the library's own expansion shows them: the working palette has
// all 256 entries.
void StoreHeaderParams(TIEPngGlue& g, png_uint_32 width, png_uint_32 height, int depth, int colorType,
                       int interlace, TRGB* palette, TIOParamsVals& params) {
    const TIEGlobals& globals = IEGlobals();
    params.SetImageCount(1);
    params.Width = params.OriginalWidth = int32_t(width);
    params.Height = params.OriginalHeight = int32_t(height);
    params.BitsPerSample = depth;
    switch (colorType) {
        case PNG_COLOR_TYPE_RGB: params.SamplesPerPixel = 3; break;
        case PNG_COLOR_TYPE_GRAY_ALPHA: params.SamplesPerPixel = 2; break;
        case PNG_COLOR_TYPE_RGB_ALPHA: params.SamplesPerPixel = 4; break;
        default: params.SamplesPerPixel = 1; break;
    }
    png_uint_32 ppmX = 0, ppmY = 0;
    int unit = 0;
    if (!png_get_pHYs(g.png, g.info, &ppmX, &ppmY, &unit) || unit != PNG_RESOLUTION_METER) ppmX = ppmY = 0;
    params.SetDpiX(DpiOf(ppmX, globals.DefaultDpiX));
    params.SetDpiY(DpiOf(ppmY, globals.DefaultDpiY));
    params.FreeColorMap();
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp plte = nullptr;
        int count = 0;
        if (png_get_PLTE(g.png, g.info, &plte, &count) && plte) {
            count = std::clamp(count, 0, 256);
            params.ColorMap.resize(size_t(count));
            for (int i = 0; i < count; ++i)
                palette[i] = params.ColorMap[size_t(i)] = MakeRGB(plte[i].red, plte[i].green, plte[i].blue);
        }
    }
    params.PNG_Interlaced = interlace != PNG_INTERLACE_NONE;
    ReadIccProfile(g, params);
}

// The target's format and what the library delivers into it. A 1-bit
// picture with a transparent entry or level comes through the library's
// expansion with its alpha.
struct TDelivery {
    TIEBitmapPixelFormat format = ie24RGB;
    bool packedPalette = false;  // 1-bit palette indices, expanded here
    bool withAlpha = false;
    int32_t alphaPixel = 4;  // bytes of one delivered pixel with alpha: B, G, R, A, or 16-bit R, G, B, A
    bool interlaced = false;
};

TDelivery ChooseDelivery(const TTransforms& t, int channels) {
    TDelivery d;
    d.packedPalette = !t.expand && t.colorType == PNG_COLOR_TYPE_PALETTE;
    if (!t.expand && t.colorType == PNG_COLOR_TYPE_GRAY)
        d.format = ie1g;
    else if (t.native && t.colorType == PNG_COLOR_TYPE_PALETTE)
        d.format = ie8p;
    else if (t.native)
        d.format = t.depth == 16 ? Grey16 : ie8g;
    else if (t.wideColour)
        d.format = ieRGB48;
    d.withAlpha = channels == 4;
    d.alphaPixel = t.wideColour ? 8 : 4;
    d.interlaced = t.passes > 1;
    return d;
}

// The row length the library states must be the one the delivery needs;
// empty when it is, else the reason.
std::string CheckRowLength(const TDelivery& d, size_t rowBytes, int channels, int64_t w) {
    int64_t expected = 0;
    if (d.withAlpha)
        expected = w * d.alphaPixel;
    else if (d.format == ie1g || d.packedPalette)
        expected = (w + 7) / 8;
    else
        expected = w * (IEBitsPerPixel[d.format] / 8);
    if (int64_t(rowBytes) != expected ||
        ((d.format == ie24RGB || d.format == ieRGB48) && !d.withAlpha && !d.packedPalette && channels != 3))
        return "the library delivers " + std::to_string(rowBytes) + " bytes a row, expected " +
               std::to_string(expected);
    return {};
}

// The bits a pixel takes in memory while it is read, with the row buffer.
int32_t BitsWhileRead(const TDelivery& d) {
    int32_t bits = IEBitsPerPixel[d.format] + (d.withAlpha ? 8 : 0);
    if (d.interlaced && d.withAlpha) bits += 8 * d.alphaPixel;
    if (d.interlaced && d.packedPalette) bits += 1;
    return bits;
}

// The bytes a pixel takes in the file before compression.
double FileBytesPerPixel(int depth, int colorType) {
    const int fileChannels = colorType == PNG_COLOR_TYPE_RGB          ? 3
                             : colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                             : colorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                                      : 1;
    return double(depth * fileChannels) / 8.0;
}

// The rows, pass by pass: the delivered row stored into the target (and its
// alpha) where the library cannot deliver into the target itself. Empty when
// all went, else the reason.
std::string ReadRows(TIEPngGlue& g, const TTransforms& t, const TDelivery& d, const TRGB* palette,
                     TIEBitmap& target, TIEBitmap* alpha, TIEWorkBitmap& buffer, TIERowsReached& reached,
                     TIEProgressRecord& progress) {
    const int32_t height32 = target.Height(), width32 = target.Width();
    progress.BeginRows(int64_t(height32) * t.passes);
    progress.Counter = 0;
    for (int pass = 0; pass < t.passes && !progress.Aborted(); ++pass) {
        const bool finalPass = pass == t.passes - 1;
        for (int32_t y = 0; y < height32; ++y) {
            uint8_t* row = buffer.Allocated() ? buffer.RowPointer(d.interlaced ? y : 0) : target.RowPointer(y);
            if (!ReadRow(g, row)) return std::string("row ") + std::to_string(y) + ": " + g.message;
            if (finalPass && d.withAlpha && t.wideColour) {
                // The alpha channel holds 8 bits: the high byte of each alpha sample.
                uint8_t* rgb = target.RowPointer(y);
                uint8_t* a = alpha->RowPointer(y);
                for (int32_t x = 0; x < width32; ++x) {
                    std::memcpy(rgb + 6 * int64_t(x), row + 8 * int64_t(x), 6);
                    a[x] = uint8_t(LoadLE16(row + 8 * int64_t(x) + 6) >> 8);
                }
            } else if (finalPass && d.withAlpha) {
                uint8_t* rgb = target.RowPointer(y);
                uint8_t* a = alpha->RowPointer(y);
                for (int32_t x = 0; x < width32; ++x) {
                    std::memcpy(rgb + 3 * int64_t(x), row + 4 * int64_t(x), 3);
                    a[x] = row[4 * int64_t(x) + 3];
                }
            } else if (finalPass && d.packedPalette) {
                TRGB* rgb = reinterpret_cast<TRGB*>(target.RowPointer(y));
                for (int32_t x = 0; x < width32; ++x) rgb[x] = palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
            }
            if (finalPass) reached.Set(y + 1);
            ++progress.Counter;
            progress.Report(Trunc(progress.Counter * progress.Step));
            if (progress.Aborted()) break;
        }
    }
    return {};
}

}  // namespace

bool ProbePngStream(TStream& stream) {
    png_byte sig[8];
    const int64_t got = ReadFully(stream, sig, 8);
    stream.Seek(-got, soCurrent);
    return got == 8 && png_sig_cmp(sig, 0, 4) == 0;
}

void DecodePngStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                     bool paramsOnly) {
    const int64_t start = stream.Position();
    TIEReaderGuard guard("PNG", std::max<int64_t>(stream.Size() - start, 0));
    const auto fail = [&](const std::string& why) {
        guard.Fail(why);
        progress.Abort();
    };
    try {
        TPngHolder holder;
        TIEPngGlue& g = holder.glue;
        g.stream = &stream;
        if (!CreatePngReader(g)) return fail("the library could not be started");

        // The header, texts and background.
        const TIEGlobals& globals = IEGlobals();
        TReadLimits limits{png_uint_32(std::clamp<int64_t>(globals.MaxImagePixels, 1, PNG_UINT_31_MAX)),
                           png_alloc_size_t(std::max<int64_t>(globals.PngMaxChunkBytes, 1))};
        if (!PngTry(g, ReadInfoFn, &limits)) return fail(std::string("header: ") + g.message);
        png_uint_32 width = 0, height = 0;
        int depth = 0, colorType = 0, interlace = 0;
        png_get_IHDR(g.png, g.info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
        TakeTexts(g, params);
        ReadBackground(g, depth, params);

        // Transforms and interlace handling.
        TTransforms t;
        t.native = params.NativePixelFormat && (depth == 8 || depth == 16) &&
                   (colorType == PNG_COLOR_TYPE_PALETTE || colorType == PNG_COLOR_TYPE_GRAY);
        t.wideColour = params.NativePixelFormat && depth == 16 &&
                       (colorType == PNG_COLOR_TYPE_RGB || colorType == PNG_COLOR_TYPE_RGB_ALPHA);
        t.depth = depth;
        t.colorType = colorType;
        const bool transparency = png_get_valid(g.png, g.info, PNG_INFO_tRNS) != 0;
        t.expand = depth > 1 || transparency;
        if (!PngTry(g, TransformsFn, &t)) return fail(std::string("transforms: ") + g.message);
        const int channels = png_get_channels(g.png, g.info);
        const size_t rowBytes = png_get_rowbytes(g.png, g.info);

        TRGB palette[256] = {};
        StoreHeaderParams(g, width, height, depth, colorType, interlace, palette, params);
        if (paramsOnly || !target) return;

        const TDelivery d = ChooseDelivery(t, channels);
        const int64_t w = width, h = height;
        if (const std::string why = CheckRowLength(d, rowBytes, channels, w); !why.empty()) return fail(why);
        if (!guard.CheckImage(w, h, BitsWhileRead(d), FileBytesPerPixel(depth, colorType) / kDeflateMaxRatio))
            return progress.Abort();
        // Rows come whole from the top: the picture is not zeroed first, and
        // the rows a cut file leaves are zeroed at the end. The passes of an
        // interlaced picture each leave pixels out, and a cut one shows what
        // they brought on a zeroed picture. Into a bilevel row the library
        // writes no bits past the width, which keep what the picture held.
        const bool ok = d.interlaced || d.format == ie1g
                            ? target->AllocateImage(int32_t(w), int32_t(h), d.format)
                            : target->AllocateImageUnfilled(int32_t(w), int32_t(h), d.format);
        if (!ok)
            return fail("no memory for " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
        TIERowsReached reached(target);
        if (d.format == ie8p) {
            for (int i = 0; i < 256; ++i) target->SetPaletteEntry(i, palette[i]);
            target->SetPaletteUsed(256);
        }
        TIEBitmap* alpha = nullptr;
        if (d.withAlpha) {
            alpha = target->EnsureAlphaChannel();
            if (!alpha) return fail("no memory for the alpha channel");
            alpha->SetFull(false);
            target->SetFull(false);
        }
        // One row, or for interlaced images the whole picture, so that each
        // pass finds the pixels of the passes before it.
        TIEWorkBitmap buffer;
        if ((d.withAlpha || d.packedPalette) &&
            !buffer.Allocate(int32_t(w), d.interlaced ? int32_t(h) : 1, d.withAlpha ? 8 * d.alphaPixel : 1))
            return fail("no memory for the row buffer");
        if (const std::string why = ReadRows(g, t, d, palette, *target, alpha, buffer, reached, progress);
            !why.empty())
            return fail(why);

        // The end of the image.
        if (!progress.Aborted()) {
            if (!ReadEnd(g)) return fail(std::string("end: ") + g.message);
            TakeTexts(g, params);
            ApplyInputProfile(*target, params);
        }
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unexpected error");
    }
}

// ---------------------------------------------------------------------------
// Writing

std::string CleanPngKeyword(const std::string& key) {
    std::string out;
    bool blank = true;  // so that leading blanks are dropped
    for (const char c : key) {
        if (out.size() >= 79) break;
        const auto ch = uint8_t(c);
        if ((ch > 32 && ch <= 126) || ch >= 161) {
            out += c;
            blank = false;
        } else if (!blank) {
            out += ' ';
            blank = true;
        }
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

namespace {

// Everything png_write_info needs, made in the codec's frame (the strings the
// texts point into live there too).
struct THeaderSetup {
    png_uint_32 width, height;
    int depth, colorType, interlace;
    png_uint_32 ppmX, ppmY;
    int filter;  // -1: the library's choice
    int level;
    png_color_16 background;
    bool bgr;
    const png_color* palette;
    int paletteCount;
    bool transparentEntry;
    const png_text* texts;
    int textCount;
    const uint8_t* icc;
    png_uint_32 iccLength;
    int passes;
};

void WriteInfoFn(TIEPngGlue& g, void* arg) {
    auto* s = static_cast<THeaderSetup*>(arg);
    png_set_IHDR(g.png, g.info, s->width, s->height, s->depth, s->colorType, s->interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_pHYs(g.png, g.info, s->ppmX, s->ppmY, PNG_RESOLUTION_METER);
    if (s->filter >= 0) png_set_filter(g.png, PNG_FILTER_TYPE_BASE, s->filter);
    if (s->paletteCount > 0) png_set_PLTE(g.png, g.info, s->palette, s->paletteCount);
    if (s->transparentEntry) {
        png_byte alpha0 = 0;
        png_set_tRNS(g.png, g.info, &alpha0, 1, nullptr);
    }
    png_set_bKGD(g.png, g.info, &s->background);
    png_set_compression_level(g.png, s->level);
    if (s->bgr) png_set_bgr(g.png);
    if (s->textCount > 0) png_set_text(g.png, g.info, s->texts, s->textCount);
    if (s->icc) {
        // A profile the library finds fault with is left out with a warning
        // rather than ending the write.
        png_set_benign_errors(g.png, 1);
        png_set_iCCP(g.png, g.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, s->icc, s->iccLength);
    }
    png_write_info(g.png, g.info);
    s->passes = png_set_interlace_handling(g.png);
}

bool WriteRow(TIEPngGlue& g, const uint8_t* row) {
    return PngTry(
        g, [](TIEPngGlue& gl, void* r) { png_write_row(gl.png, static_cast<png_const_bytep>(r)); },
        const_cast<uint8_t*>(row));
}

bool WriteEnd(TIEPngGlue& g) {
    return PngTry(g, [](TIEPngGlue& gl, void*) { png_write_end(gl.png, nullptr); }, nullptr);
}

[[noreturn]] void RaiseCreating() {
    throw EInvalidGraphic("Error on creating PNG");
}

// One index byte a pixel packed in place to bits a pixel, most significant first.
void PackIndices(uint8_t* row, int32_t width, int bits) {
    const int perByte = 8 / bits;
    for (int32_t x = 0; x < width; x += perByte) {
        uint8_t b = 0;
        for (int k = 0; k < perByte; ++k)
            b = uint8_t(b << bits | (x + k < width ? row[x + k] & ((1 << bits) - 1) : 0));
        row[x / perByte] = b;
    }
}

png_uint_32 PixelsPerMetre(int32_t dpi) {
    return png_uint_32(std::max<int64_t>(Round64(double(dpi) * 100.0 / 2.54), 0));
}

// What the rows are written as, settled from the parameters and the picture.
struct TEncodeLayout {
    int colorType = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool wideColour = false;   // 48-bit colour written at 16 bits a sample
    bool keepColours = false;  // a palette of the colours of a picture whose one sample came from the read
    TIEMask* mask = nullptr;
    TIEBitmapPixelFormat workFormat = ie24RGB;
    std::unique_ptr<TIEQuantizer> quantizer;
    TRGB quantized[256] = {};
    png_color plte[256] = {};
    int plteCount = 0;
    bool transparentEntry = false;
};

// A palette has one transparent entry: levels between clear and opaque of a
// picture whose one sample was only carried over from the read are written
// as colour with alpha.
bool HasAlphaLevels(const TIEMask& mask) {
    for (int32_t y = 0; y < mask.Height(); ++y) {
        const uint8_t* a = mask.RowPointer(y);
        for (int32_t x = 0; x < mask.Width(); ++x)
            if (a[x] != 0 && a[x] != 255) return true;
    }
    return false;
}

// The working image. Only a 1-bit grey file is made of a bilevel copy; an
// RGB file keeps the source's colours.
TIEBitmap* PrepareWorkImage(TIEBitmap& source, bool bilevel, std::unique_ptr<TIEBitmap>& own) {
    const int32_t w = source.Width(), h = source.Height();
    if (bilevel) {
        if (source.PixelFormat() == ie1g) return &source;
        TRGB c0{}, c1{};
        own = ReduceTwoColorsToBilevel(source, c0, c1);
        if (!own) {
            own = TIEBitmap::CreateSized(w, h, ie1g);
            if (!own || own->Width() != w || !own->ConvertFrom(&source)) RaiseCreating();
        }
        return own.get();
    }
    if (source.PixelFormat() != ie1g) return &source;
    own = TIEBitmap::CreateSized(w, h, ie24RGB);
    if (!own || own->Width() != w || !own->ConvertFrom(&source)) RaiseCreating();
    return own.get();
}

// The palette of a palette file: with a mask, 255 colours behind the
// background as the transparent entry 0; the picture's own colours in as few
// bits as hold them; else 256 colours, or grey when the quantizer finds only
// grey. A 16-bit palette does not exist: the indices take 8 bits.
void BuildPalette(TEncodeLayout& l, TIEBitmap& work, const TIOParamsVals& params, int32_t keptBits) {
    if (l.mask) {
        l.quantizer = std::make_unique<TIEQuantizer>(work, l.quantized, 255);
        const TRGB bg = params.PNG_Background;
        l.plte[0] = png_color{bg.r, bg.g, bg.b};
        for (int i = 0; i < 255; ++i) l.plte[i + 1] = png_color{l.quantized[i].r, l.quantized[i].g, l.quantized[i].b};
        l.plteCount = 256;
        l.transparentEntry = true;
        l.depth = 8;
    } else if (l.keepColours) {
        l.depth = keptBits;
        l.plteCount = 1 << l.depth;
        l.quantizer = std::make_unique<TIEQuantizer>(work, l.quantized, l.plteCount);
        for (int i = 0; i < l.plteCount; ++i)
            l.plte[i] = png_color{l.quantized[i].r, l.quantized[i].g, l.quantized[i].b};
    } else {
        l.quantizer = std::make_unique<TIEQuantizer>(work, l.quantized, 256);
        if (l.quantizer->Grey()) {
            l.colorType = PNG_COLOR_TYPE_GRAY;
        } else {
            for (int i = 0; i < 256; ++i) l.plte[i] = png_color{l.quantized[i].r, l.quantized[i].g, l.quantized[i].b};
            l.plteCount = 256;
            l.depth = 8;
        }
    }
}

// The background chunk in the file's own terms: a palette index, a grey
// level at the file's depth, or an 8-bit colour.
void SetBackground(THeaderSetup& s, const TEncodeLayout& l, const TIOParamsVals& params) {
    const TRGB bg = params.PNG_Background;
    if (l.colorType == PNG_COLOR_TYPE_PALETTE) {
        s.background.index = l.transparentEntry ? 0 : png_byte(l.quantizer->PaletteIndexOf(bg));
    } else if (l.colorType == PNG_COLOR_TYPE_GRAY) {
        const int grey = WeightedGrey(bg.r, bg.g, bg.b);
        s.background.gray = png_uint_16(l.depth == 1 ? (grey >= 128 ? 1 : 0) : l.depth == 16 ? grey * 257 : grey);
    } else {
        const int scale = l.wideColour ? 257 : 1;
        s.background.red = png_uint_16(bg.r * scale);
        s.background.green = png_uint_16(bg.g * scale);
        s.background.blue = png_uint_16(bg.b * scale);
    }
}

// The text chunks of the parameters whose keys make keywords, as the library
// takes them (pointing into keys and values).
struct TTexts {
    std::vector<std::string> keys, values;
    std::vector<png_text> texts;
};

void CollectTexts(const TIOParamsVals& params, TTexts& t) {
    const size_t pairs = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
    for (size_t i = 0; i < pairs; ++i) {
        std::string key = CleanPngKeyword(params.PNG_TextKeys[i]);
        if (key.empty()) continue;
        t.keys.push_back(std::move(key));
        t.values.push_back(params.PNG_TextValues[i]);
    }
    t.texts.resize(t.keys.size());
    for (size_t i = 0; i < t.keys.size(); ++i) {
        t.texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
        t.texts[i].key = t.keys[i].data();
        t.texts[i].text = t.values[i].data();
        t.texts[i].text_length = std::strlen(t.values[i].c_str());
    }
}

// Row y as the file stores it: the working image's own row where it is laid
// out so, else made in out (rgb: room for the row's colours).
const uint8_t* RowToWrite(const TEncodeLayout& l, TIEBitmap& work, int32_t y, uint8_t* out, TRGB* rgb) {
    const int32_t w = work.Width();
    uint8_t* src = work.RowPointer(y);
    const int colorType = l.colorType, depth = l.depth;
    const TIEBitmapPixelFormat workFormat = l.workFormat;
    if (l.wideColour) {
        const uint8_t* m = l.mask ? l.mask->RowPointer(y) : nullptr;
        const int channels = m ? 4 : 3;
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* o = out + 2 * channels * int64_t(x);
            for (int c = 0; c < 3; ++c) StoreBE16(o + 2 * c, LoadLE16(src + 6 * int64_t(x) + 2 * c));
            if (m) StoreBE16(o + 6, uint16_t(m[x] * 257));
        }
    } else if (colorType == PNG_COLOR_TYPE_RGB && workFormat == ie24RGB) {
        return src;
    } else if (colorType == PNG_COLOR_TYPE_GRAY && depth == 1) {
        return src;
    } else if (colorType == PNG_COLOR_TYPE_GRAY && depth == 8 && workFormat == ie8g) {
        return src;
    } else if (colorType == PNG_COLOR_TYPE_GRAY && workFormat == Grey16) {
        for (int32_t x = 0; x < w; ++x) {
            const uint16_t v = LoadLE16(src + 2 * int64_t(x));
            if (depth == 16)
                StoreBE16(out + 2 * int64_t(x), v);
            else
                out[x] = uint8_t(v >> 8);
        }
    } else if (colorType == PNG_COLOR_TYPE_GRAY && workFormat == ie8g) {
        for (int32_t x = 0; x < w; ++x) StoreBE16(out + 2 * int64_t(x), uint16_t(src[x] * 257));
    } else if (colorType == PNG_COLOR_TYPE_PALETTE && !l.mask && workFormat == ie8p && !l.keepColours) {
        return src;
    } else {
        ReadRowAsRGB(work, y, rgb);
        const uint8_t* m = l.mask ? l.mask->RowPointer(y) : nullptr;
        for (int32_t x = 0; x < w; ++x) {
            const TRGB c = rgb[size_t(x)];
            switch (colorType) {
                case PNG_COLOR_TYPE_RGB: std::memcpy(out + 3 * int64_t(x), &c, 3); break;
                case PNG_COLOR_TYPE_RGB_ALPHA:
                    std::memcpy(out + 4 * int64_t(x), &c, 3);
                    out[4 * int64_t(x) + 3] = m[x];
                    break;
                case PNG_COLOR_TYPE_PALETTE:
                    out[x] = m ? (m[x] == 255 ? uint8_t(l.quantizer->PaletteIndexOf(c) + 1) : 0)
                               : uint8_t(l.quantizer->PaletteIndexOf(c));
                    break;
                default:  // grey: the red byte is the level of a grey image
                    if (depth == 16)
                        StoreBE16(out + 2 * int64_t(x), uint16_t(c.r * 257));
                    else
                        out[x] = c.r;
                    break;
            }
        }
    }
    return out;
}

}  // namespace

void EncodePngStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress,
                     TIEMask* alphaMask) {
    TPngHolder holder;
    TIEPngGlue& g = holder.glue;
    g.stream = &stream;
    g.aborting = progress.Aborting;
    if (!CreatePngWriter(g)) RaiseCreating();

    // A colour picture whose one sample was carried over from the read keeps
    // its colours in a palette (of 1, 2, 4 or 8 bits, as few as hold them).
    const TIEOneSampleChoice choice =
        ChooseOneSampleLayout(source, params,
                              IEPaletteDepth(1) | IEPaletteDepth(2) | IEPaletteDepth(4) | IEPaletteDepth(8));
    TEncodeLayout l;
    l.keepColours = choice.Kind == TIEOneSampleChoice::Palette;
    const int32_t w = source.Width(), h = source.Height();
    l.mask = alphaMask && alphaMask->HasMap() && !alphaMask->Full() && alphaMask->Width() == w &&
                     alphaMask->Height() == h && alphaMask->BitsPerPixel() == 8
                 ? alphaMask
                 : nullptr;
    const bool alphaLevels = l.keepColours && l.mask && HasAlphaLevels(*l.mask);

    // A 1-bit grey file has no room for transparency, and a palette's grey
    // ramp would shift its white: a bilevel picture with a mask is written
    // as colour with alpha.
    const bool bilevelWithMask = params.BitsPerSample == 1 && l.mask && !l.keepColours;

    // One sample takes depth 1, 8 or 16.
    const bool oneSample = params.SamplesPerPixel == 1 && !alphaLevels && !bilevelWithMask;
    if (oneSample && params.BitsPerSample != 1 && params.BitsPerSample != 8 && params.BitsPerSample != 16)
        params.BitsPerSample = 8;
    l.depth = params.BitsPerSample;
    std::unique_ptr<TIEBitmap> own;
    TIEBitmap* work = PrepareWorkImage(source, oneSample && l.depth == 1 && !l.keepColours, own);
    l.workFormat = work->PixelFormat();

    // Colour type, depth and palette. A 48-bit picture asked for 16 bits is
    // written at 16 bits a sample.
    l.wideColour = !oneSample && l.depth == 16 && l.workFormat == ieRGB48;
    if (oneSample)
        l.colorType = l.workFormat == ie1g ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
    else if (!l.wideColour)
        l.depth = 8;
    if (oneSample && l.workFormat == ie1g) l.depth = 1;
    if (!oneSample && l.mask) l.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    if (l.colorType == PNG_COLOR_TYPE_PALETTE) BuildPalette(l, *work, params, choice.Bits);
    // Indices of fewer than 8 bits are packed, most significant first.
    const bool packedIndices = l.colorType == PNG_COLOR_TYPE_PALETTE && l.depth < 8;

    // The header.
    THeaderSetup s{};
    s.width = png_uint_32(std::max(w, 0));
    s.height = png_uint_32(std::max(h, 0));
    s.depth = l.depth;
    s.colorType = l.colorType;
    s.interlace = params.PNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
    s.ppmX = PixelsPerMetre(params.DpiX());
    s.ppmY = PixelsPerMetre(params.DpiY());
    s.filter = params.PNG_Filter == 0   ? PNG_FILTER_NONE
               : params.PNG_Filter == 1 ? PNG_FILTER_SUB
               : params.PNG_Filter == 2 ? PNG_FILTER_PAETH
                                        : -1;
    s.level = std::clamp(params.PNG_CompressionLevel, 0, 9);
    SetBackground(s, l, params);
    s.bgr = !l.wideColour && (l.colorType == PNG_COLOR_TYPE_RGB || l.colorType == PNG_COLOR_TYPE_RGB_ALPHA);
    // The picture's profile goes with it, unless its pixels were already
    // brought to the output profile on reading.
    if (TIEICC* icc = params.InputICCProfile(); icc && icc->IsValid() && !icc->Applied && icc->RawLength() > 0 &&
                                                icc->RawLength() <= PNG_UINT_31_MAX) {
        s.icc = icc->Raw();
        s.iccLength = png_uint_32(icc->RawLength());
    }
    s.palette = l.plte;
    s.paletteCount = l.plteCount;
    s.transparentEntry = l.transparentEntry;
    TTexts texts;
    CollectTexts(params, texts);
    s.texts = texts.texts.data();
    s.textCount = int(texts.texts.size());
    if (!PngTry(g, WriteInfoFn, &s)) RaiseCreating();

    // The rows.
    const int64_t sampleBytes = l.wideColour ? 2 : 1;
    const int64_t rowSize = l.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? int64_t(w) * 4 * sampleBytes
                            : l.colorType == PNG_COLOR_TYPE_RGB     ? int64_t(w) * 3 * sampleBytes
                            : l.depth == 16                         ? int64_t(w) * 2
                                                                    : int64_t(w);
    TIEWorkBitmap rowBuffer;
    std::vector<TRGB> rgb(size_t(std::max(w, 1)));
    if (!rowBuffer.Allocate(int32_t(std::max<int64_t>(rowSize, 1)), 1, 8)) throw std::bad_alloc();
    uint8_t* out = rowBuffer.RowPointer(0);
    progress.Step = 100.0 / (double(std::max(h, 1)) * s.passes);
    progress.Counter = 0;
    for (int pass = 0; pass < s.passes && !progress.Aborted(); ++pass) {
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* row = RowToWrite(l, *work, y, out, rgb.data());
            if (packedIndices) PackIndices(out, w, l.depth);
            if (!WriteRow(g, row)) RaiseCreating();
            ++progress.Counter;
            progress.FireRow(progress.Counter);
            if (progress.Aborted()) break;
        }
    }

    // The end of the image.
    if (!progress.Aborted() && !WriteEnd(g)) RaiseCreating();
}

}  // namespace ie
