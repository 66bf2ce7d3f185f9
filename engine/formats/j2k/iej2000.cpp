#include "formats/j2k/iej2000.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "core/iealloc.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "core/ietext.h"
#include "core/iethreadpool.h"
#include "formats/iecodecutil.h"
#include "jasper/iejasper.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

constexpr const char* kFormat = "JPEG 2000";

// --- the layer's stream over an engine stream ---------------------------------
// These run inside OpenJPEG's frames: whatever the engine stream raises ends
// here as a failed transfer.

int64_t EngineRead(void* obj, void* buf, int64_t cnt) {
    try {
        return static_cast<TStream*>(obj)->Read(buf, cnt);
    } catch (...) {
        return -1;
    }
}

int64_t EngineWrite(void* obj, const void* buf, int64_t cnt) {
    try {
        return static_cast<TStream*>(obj)->Write(buf, cnt);
    } catch (...) {
        return -1;
    }
}

int64_t EngineSeek(void* obj, int64_t offset, int origin) {
    try {
        auto* s = static_cast<TStream*>(obj);
        const int64_t base = origin == 0 ? 0 : origin == 1 ? s->Position() : s->Size();
        int64_t to;
        // Engine streams stop at 0 where the layer wants a refusal.
        if (__builtin_add_overflow(base, offset, &to) || to < 0) return -1;
        return s->Seek(to, soBeginning) == to ? to : -1;
    } catch (...) {
        return -1;
    }
}

constexpr jas_stream_ops_t kEngineStreamOps = {EngineRead, EngineWrite, EngineSeek, nullptr};

struct TJasStream {
    jas_stream_t* s;
    TJasStream(TStream& stream, const char* mode) : s(jas_stream_fromops(&kEngineStreamOps, &stream, mode)) {}
    ~TJasStream() {
        if (s) jas_stream_close(s);
    }
    TJasStream(const TJasStream&) = delete;
    TJasStream& operator=(const TJasStream&) = delete;
};

struct TJasImage {
    jas_image_t* p = nullptr;
    ~TJasImage() { jas_image_destroy(p); }
};

bool ProbeBytes(TStream& stream, const uint8_t* sig, int64_t n) {
    TIEPositionKeeper keep(stream);
    uint8_t b[12];
    return ReadFully(stream, b, n) == n && std::equal(sig, sig + n, b);
}

// --- reading --------------------------------------------------------------------

// A few hundred bytes of code stream can declare a gigapixel image cut into
// 4 x 4 code-blocks, or 65,535 tiles of thousands of components, and the
// library would set all of it up and run its wavelet over every sample. What
// the headers declare is weighed before the library reads them (see
// jas_image_codinginfo_t): within the engine's budget, and within what a code
// stream of its length can ask for. Any stream may ask for the floor, enough
// for a flat picture of 40 megapixels (which codes in a few hundred bytes);
// beyond it each byte may ask for a few kilobytes, more than a picture coded
// at a thousandth of its size does.
constexpr int64_t kWorkFloor = int64_t(512) << 20;
constexpr int64_t kWorkPerStreamByte = 4096;
// A whole code stream holds each tile's tile-part header (12 bytes at least)
// and one byte of each packet; the library walks every packet the headers
// declare, present or not.
constexpr int64_t kTileBytesAtLeast = 12;
constexpr int64_t kPacketFloor = int64_t(1) << 20;

int64_t SaturatingMul(int64_t a, int64_t b) {
    int64_t r;
    return CheckedMul(a, b, r) ? r : INT64_MAX;
}

std::string Megabytes(int64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

struct THeaderCheck {
    TIEReaderGuard& guard;
    bool paramsOnly;
    bool refused = false;
};

bool CheckCoding(const jas_image_codinginfo_t* info, void* ctx) {
    auto* check = static_cast<THeaderCheck*>(ctx);
    TIEReaderGuard& guard = check->guard;
    const int64_t budget = IEGlobals().MaxImageBytes;
    const int64_t allowance = std::min(budget, std::max(kWorkFloor, SaturatingMul(info->length, kWorkPerStreamByte)));
    const std::string stream = "a code stream of " + std::to_string(info->length) + " bytes";
    bool ok = true;
    if (SaturatingMul(info->tiles, kTileBytesAtLeast) > info->length)
        ok = guard.Fail(std::to_string(info->tiles) + " tiles declared in " + stream + ", which cannot hold them (" +
                        std::to_string(kTileBytesAtLeast) + " bytes each at least)");
    else if (info->headerbytes > allowance)
        ok = guard.Fail(std::to_string(info->tiles) + " tiles of " + std::to_string(info->numcmpts) +
                        " components need about " + Megabytes(info->headerbytes) + " to set up, more than " + stream +
                        " may ask (" + Megabytes(allowance) + ")");
    else if (check->paramsOnly)
        ok = true;
    else if (info->memory > budget)
        ok = guard.Fail("decoding needs about " + Megabytes(info->memory) + ", over the budget of " +
                        std::to_string(budget) + " bytes");
    else if (info->work > allowance)
        ok = guard.Fail(std::to_string(info->samples) + " samples in " + std::to_string(info->codeblocks) +
                        " code-blocks and " + std::to_string(info->packets) + " packets (" +
                        std::to_string(info->maxlevels) + " levels, " + std::to_string(info->maxlayers) +
                        " layers) take about " + Megabytes(info->work) + " to decode, more than " + stream +
                        " may ask (" + Megabytes(allowance) + ")");
    else if (info->packets > std::max(kPacketFloor, info->length))
        ok = guard.Fail(std::to_string(info->packets) + " packets declared in " + stream +
                        ", which cannot hold them (one byte each at least)");
    check->refused = !ok;
    return ok;
}

// Once the header is known and before a sample is decoded: the image passes
// the budget at the 32 bits per component that the decoder keeps per sample.
bool CheckHeader(const jas_image_t* header, void* ctx) {
    auto* check = static_cast<THeaderCheck*>(ctx);
    const int64_t components = jas_image_numcmpts(header);
    if (!check->guard.CheckImage(jas_image_width(header), jas_image_height(header),
                                 int32_t(std::min<int64_t>(components, 1 << 20) * 32))) {
        check->refused = true;
        return false;
    }
    return true;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// One component as the picture sees it: which of its samples covers each
// image column and row. A sample covers a cell of hstep x vstep from its
// place on the grid (as opj_decompress -upsample spreads it); the columns and
// rows before the first cell, when the component starts past the image's
// corner, are 0.
struct TPlane {
    int index = -1;
    int prec = 8;
    bool sgnd = false;
    const int32_t* data = nullptr;
    int64_t width = 0, height = 0, tly = 0, vstep = 1;
    bool direct = false;            // one sample per pixel from the corner
    std::vector<int32_t> columnOf;  // -1 before the first cell

    bool Prepare(jas_image_t* image, int c, int32_t imageWidth, int32_t imageHeight, TIEReaderGuard& guard) {
        index = c;
        prec = jas_image_cmptprec(image, c);
        sgnd = jas_image_cmptsgnd(image, c) != 0;
        // A sample of no bits or of more than the 32 that hold it has no top 8 bits.
        if (!guard.CheckValue("component precision", prec, 1, 32)) return false;
        data = jas_image_cmptdata(image, c);
        if (!data) return guard.Fail("component " + std::to_string(c) + " holds no samples");
        width = jas_image_cmptwidth(image, c);
        height = jas_image_cmptheight(image, c);
        tly = jas_image_cmpttly(image, c);
        vstep = jas_image_cmptvstep(image, c);
        const int64_t tlx = jas_image_cmpttlx(image, c), hstep = jas_image_cmpthstep(image, c);
        direct = tlx == 0 && tly == 0 && hstep == 1 && vstep == 1 && width >= imageWidth && height >= imageHeight;
        if (!direct) {
            columnOf.resize(size_t(imageWidth));
            for (int32_t x = 0; x < imageWidth; ++x) {
                const int64_t cx = FloorDiv(x - tlx, hstep);
                columnOf[size_t(x)] = cx < 0 ? -1 : int32_t(std::min(cx, width - 1));
            }
        }
        return true;
    }

    // The component row that covers image row y, -1 above the first cell.
    int64_t RowOf(int32_t y) const {
        if (direct) return y;
        const int64_t cy = FloorDiv(y - tly, vstep);
        return cy < 0 ? -1 : std::min(cy, height - 1);
    }

    // The top 8 bits of a sample; signed samples are offset to unsigned first.
    uint8_t Top8(int32_t s) const {
        uint32_t u = uint32_t(s);
        if (sgnd) u += uint32_t(1) << (prec - 1);
        return uint8_t((u << (32 - prec)) >> 24);
    }
    // The sample in 16 bits as stored (signed ones as two's complement).
    uint16_t Stored16(int32_t s) const { return uint16_t(prec > 16 ? s >> (prec - 16) : s); }

    // Image row y in 8 bits, one byte per column.
    void Row8(int32_t y, uint8_t* out, int32_t w) const {
        const int64_t cy = RowOf(y);
        if (cy < 0) {
            std::fill(out, out + w, uint8_t(0));
            return;
        }
        const int32_t* row = data + cy * width;
        if (direct && prec == 8 && !sgnd) {
            // The decoder keeps every sample within its precision.
            for (int32_t x = 0; x < w; ++x) out[x] = uint8_t(row[x]);
        } else if (direct) {
            for (int32_t x = 0; x < w; ++x) out[x] = Top8(row[x]);
        } else {
            for (int32_t x = 0; x < w; ++x) {
                const int32_t cx = columnOf[size_t(x)];
                out[x] = cx < 0 ? 0 : Top8(row[cx]);
            }
        }
    }
    void Row16(int32_t y, uint16_t* out, int32_t w) const {
        const int64_t cy = RowOf(y);
        const int32_t* row = cy < 0 ? nullptr : data + cy * width;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t cx = direct ? x : columnOf[size_t(x)];
            out[x] = row && cx >= 0 ? Stored16(row[cx]) : 0;
        }
    }
};

}  // namespace

// --- colour tables ----------------------------------------------------------------

const TJ2000YCbCrTables& J2000YCbCrTables() {
    static const TJ2000YCbCrTables tables = [] {
        TJ2000YCbCrTables t{};
        const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
        const float crr = 2.0f - 2.0f * kr;  // 1.402
        const float cbb = 2.0f - 2.0f * kb;  // 1.772
        for (int i = 0; i < 256; ++i) {
            const float c = float(i - 128);
            t.CrToRed[size_t(i)] = int32_t(std::nearbyint(crr * c));
            t.CbToBlue[size_t(i)] = int32_t(std::nearbyint(cbb * c));
            t.CrToGreen[size_t(i)] = -int32_t(std::nearbyint(kr * crr / kg * c));
            t.CbToGreen[size_t(i)] = -int32_t(std::nearbyint(kb * cbb / kg * c));
        }
        return t;
    }();
    return tables;
}

void InitJ2000Codec() {
    (void)J2000YCbCrTables();
    jas_init();
}

void DoneJ2000Codec() {
    jas_image_clearfmts();
}

namespace {
TIEEngineUnit gJpeg2000Unit(ieurJpeg2000, "JPEG 2000", InitJ2000Codec, DoneJ2000Codec);
}  // namespace

bool ProbeJp2Stream(TStream& stream) {
    static constexpr uint8_t kSig[12] = {0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    return ProbeBytes(stream, kSig, 12);
}

bool ProbeJ2kStream(TStream& stream) {
    static constexpr uint8_t kSig[4] = {0xFF, 0x4F, 0xFF, 0x51};
    return ProbeBytes(stream, kSig, 4);
}

namespace {

// The library's image of the stream: the whole picture, or its headers alone
// for the parameters. Null, with the reason in the guard, when it failed.
void DecodeWithLibrary(TStream& stream, bool paramsOnly, TIEReaderGuard& guard, TJasImage& image) {
    TJasStream in(stream, "rb");
    if (!in.s) {
        guard.Fail("no memory for a stream");
        return;
    }
    THeaderCheck check{guard, paramsOnly};
    jas_image_decodehooks_t hooks;
    hooks.checkcoding = CheckCoding;
    // The budget is for what is allocated: the parameters of an image of
    // any size can be had.
    hooks.check = paramsOnly ? nullptr : CheckHeader;
    hooks.ctx = &check;
    hooks.headeronly = paramsOnly;
    const std::string optionText = "threads=" + std::to_string(paramsOnly ? 1 : EngineWorkers());
    image.p = jas_image_decode(in.s, -1, optionText.c_str(), &hooks);
    if (!image.p && !check.refused) guard.Fail(jas_lasterror());
}

// The components that make the picture: the colour planes by their types,
// and the alpha (-1: none).
struct TComponentMap {
    int space = 0;
    int planes[3] = {-1, -1, -1};
    int planeCount = 0;
    int alphaPlane = -1;
    bool WithAlpha() const { return alphaPlane >= 0; }
};

// False, with the reason in the guard, for a colour space the reader does not
// take or a colour component the image lacks.
bool MapComponents(jas_image_t* im, TIEReaderGuard& guard, TComponentMap& map) {
    map.space = jas_image_colorspace(im);
    const int count = jas_image_numcmpts(im);
    int* planes = map.planes;
    auto lookup = [&](int type, int fallback) {
        const int c = jas_image_getcmptbytype(im, type);
        // Indices above 255 stand for no type of their own; -1 is no
        // component at all, and there is nothing to read then.
        return c > 255 ? fallback : c;
    };
    switch (map.space) {
        case JAS_IMAGE_CS_GRAY:
            planes[0] = lookup(JAS_IMAGE_CT_GRAY_Y, 0);
            map.planeCount = 1;
            break;
        case JAS_IMAGE_CS_RGB:
            planes[0] = lookup(JAS_IMAGE_CT_RGB_R, 0);
            planes[1] = lookup(JAS_IMAGE_CT_RGB_G, 1);
            planes[2] = lookup(JAS_IMAGE_CT_RGB_B, 2);
            map.planeCount = 3;
            break;
        case JAS_IMAGE_CS_YCBCR:
            planes[0] = lookup(JAS_IMAGE_CT_YCBCR_Y, 0);
            planes[1] = lookup(JAS_IMAGE_CT_YCBCR_CB, 0);
            planes[2] = lookup(JAS_IMAGE_CT_YCBCR_CR, 0);
            map.planeCount = 3;
            break;
        default:
            guard.Fail("colour space " + std::to_string(map.space) + " is neither grey, RGB nor YCbCr");
            return false;
    }
    for (int i = 0; i < map.planeCount; ++i)
        if (planes[i] < 0 || planes[i] >= count) {
            guard.Fail("the image has no component of type " + std::to_string(i) + " of its colour space");
            return false;
        }
    // The alpha: the component the file calls opacity or, where nothing is
    // said (a bare code stream), the one component past the colours, as
    // opj_decompress and the other readers take a file of two or four.
    const int planeCount = map.planeCount;
    int alphaPlane = jas_image_getcmptbytype(im, JAS_IMAGE_CT_OPACITY);
    if (alphaPlane < 0 && count == planeCount + 1 && jas_image_cmpttype(im, planeCount) == JAS_IMAGE_CT_UNKNOWN)
        alphaPlane = planeCount;
    if (alphaPlane < 0 && count == planeCount + 1 && planeCount == 1 && jas_image_cmpttype(im, 1) == 1)
        alphaPlane = 1;  // grey with one more: typed by its place as a second colour
    map.alphaPlane = alphaPlane;
    return true;
}

// The target allocated in the pixel format the components make, with an
// alpha channel where they have one (returned; null without). False, with the
// reason in the guard, when there is no memory.
bool AllocateTarget(TIEBitmap& target, int32_t width, int32_t height, TIEBitmapPixelFormat format, bool withAlpha,
                    TIEReaderGuard& guard, TIEBitmap*& alpha) {
    alpha = nullptr;
    if (!target.AllocateImage(width, height, format)) {
        guard.Fail("no memory for an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
        return false;
    }
    if (!withAlpha) return true;
    try {
        alpha = target.EnsureAlphaChannel();
    } catch (const std::bad_alloc&) {
    }
    if (!alpha) return guard.Fail("no memory for the alpha channel"), false;
    alpha->SetFull(false);
    target.SetFull(false);
    return true;
}

// One row of 8-bit component samples (rows[0..2]) into the target's pixels:
// bits, grey spread over the three channels, RGB as stored, or YCbCr turned
// to RGB.
void StoreColourRow(uint8_t* out, uint8_t* const rows[], int32_t width, bool bilevel, int planeCount, int space,
                    const TJ2000YCbCrTables& t) {
    if (bilevel) {
        for (int32_t x = 0; x < width; ++x) PutPixelBit(out, x, rows[0][x] != 0);
    } else if (planeCount == 1) {
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t v = rows[0][x];
            out[3 * int64_t(x)] = out[3 * int64_t(x) + 1] = out[3 * int64_t(x) + 2] = v;
        }
    } else if (space == JAS_IMAGE_CS_RGB) {
        const uint8_t *r = rows[0], *g = rows[1], *b = rows[2];
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = out + 3 * int64_t(x);
            p[0] = b[x];
            p[1] = g[x];
            p[2] = r[x];
        }
    } else {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t yy = rows[0][x], cb = rows[1][x], cr = rows[2][x];
            uint8_t* p = out + 3 * int64_t(x);
            p[0] = uint8_t(std::clamp(yy + t.CbToBlue[size_t(cb)], 0, 255));
            p[1] = uint8_t(std::clamp(yy + t.CbToGreen[size_t(cb)] + t.CrToGreen[size_t(cr)], 0, 255));
            p[2] = uint8_t(std::clamp(yy + t.CrToRed[size_t(cr)], 0, 255));
        }
    }
}

}  // namespace

void DecodeJ2000Stream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                       TIEProgressRecord& progress, const TJ2000ReadOptions& options) {
    int64_t streamLeft = -1;
    try {
        streamLeft = stream.Size() - stream.Position();
    } catch (...) {
    }
    TIEReaderGuard guard(kFormat, streamLeft);
    auto fail = [&] { progress.Abort(); };
    if (!ProbeJp2Stream(stream) && !ProbeJ2kStream(stream)) {
        guard.Fail("neither a JP2 signature nor code-stream markers");
        return fail();
    }

    TJasImage image;
    DecodeWithLibrary(stream, paramsOnly, guard, image);
    if (!image.p) return fail();
    jas_image_t* im = image.p;
    const int64_t width64 = jas_image_width(im);
    const int64_t height64 = jas_image_height(im);
    if (!guard.CheckValue("width", width64, 1, INT32_MAX) || !guard.CheckValue("height", height64, 1, INT32_MAX))
        return fail();
    const int32_t width = int32_t(width64), height = int32_t(height64);
    params.SetImageCount(1);

    TComponentMap map;
    if (!MapComponents(im, guard, map)) return fail();
    const int space = map.space, planeCount = map.planeCount, alphaPlane = map.alphaPlane;
    const int* planes = map.planes;
    const bool withAlpha = map.WithAlpha();
    const int32_t bits = jas_image_cmptprec(im, planes[0]);
    if (!guard.CheckValue("component precision", bits, 1, 32)) return fail();

    params.BitsPerSample = bits;
    params.SamplesPerPixel = planeCount + (withAlpha ? 1 : 0);
    // The resolution boxes of a JP2 file, as the engine's defaults stand for
    // none (a bare code stream has no place for them).
    double resolutionX = 0, resolutionY = 0;
    const bool resolution = jas_image_resolution(im, &resolutionX, &resolutionY);
    params.SetDpiX(resolution ? std::max(Round(resolutionX * 0.0254), 1) : IEGlobals().DefaultDpiX);
    params.SetDpiY(resolution ? std::max(Round(resolutionY * 0.0254), 1) : IEGlobals().DefaultDpiY);
    params.FreeColorMap();
    params.Width = width;
    params.Height = height;
    params.OriginalWidth = width;
    params.OriginalHeight = height;
    // A JP2 file's ICC profile travels with the picture as its input
    // profile, as PNG's and JPEG's do; the samples are read as stored.
    int64_t profileSize = 0;
    if (const uint8_t* profile = jas_image_iccprofile(im, &profileSize); profile && profileSize > 0)
        params.GetInputICCProfile().LoadFromBuffer(profile, profileSize);
    if (paramsOnly) return;
    if (!target) return guard.Fail("no bitmap to read into"), fail();

    TPlane plane[4];
    for (int i = 0; i < planeCount; ++i)
        if (!plane[i].Prepare(im, planes[i], width, height, guard)) return fail();
    if (withAlpha && !plane[3].Prepare(im, alphaPlane, width, height, guard)) return fail();

    const bool bilevel = bits == 1 && planeCount == 1 && !withAlpha;
    const bool grey16 = options.KeepPrecision && planeCount == 1 && bits > 8;
    const TIEBitmapPixelFormat format = bilevel ? ie1g : grey16 ? Grey16 : ie24RGB;
    TIEBandFillScope filledInBands(true);
    TIEBitmap* alpha = nullptr;
    if (!AllocateTarget(*target, width, height, format, withAlpha, guard, alpha)) return fail();

    // Rows in bands on the engine's workers. Each band hands back the pages
    // of the decoded samples it has done with, so that the picture grows
    // while the library's image shrinks.
    const TJ2000YCbCrTables& t = J2000YCbCrTables();
    const int used[4] = {planes[0], planeCount > 1 ? planes[1] : -1, planeCount > 2 ? planes[2] : -1,
                         withAlpha ? alphaPlane : -1};
    const bool splittable = target->Location() != TempFileLocation && (!alpha || alpha->Location() != TempFileLocation);
    progress.BeginRows(height);
    ParallelBands(height, int64_t(width) * 4, splittable, [&](int32_t first, int32_t last, int32_t band, int32_t bands) {
        std::vector<uint8_t> rowBuffer(size_t(width) * 4);
        uint8_t* rows[4] = {rowBuffer.data(), rowBuffer.data() + width, rowBuffer.data() + 2 * int64_t(width),
                            rowBuffer.data() + 3 * int64_t(width)};
        std::vector<uint16_t> row16(grey16 ? size_t(width) : 0);
        // Component rows of this band that the band above may still read
        // are kept: a subsampled row can serve both.
        int64_t keepFrom[4];
        for (int i = 0; i < 4; ++i) keepFrom[i] = used[i] < 0 ? 0 : plane[i].RowOf(first) + 1;
        for (int32_t y = first; y < last; ++y) {
            uint8_t* out = target->RowPointer(y);
            if (grey16) {
                plane[0].Row16(y, row16.data(), width);
                for (int32_t x = 0; x < width; ++x) StoreLE16(out + 2 * int64_t(x), row16[size_t(x)]);
            } else {
                for (int i = 0; i < planeCount; ++i) plane[i].Row8(y, rows[i], width);
                StoreColourRow(out, rows, width, bilevel, planeCount, space, t);
            }
            if (alpha) plane[3].Row8(y, alpha->RowPointer(y), width);
            if ((y - first) % 16 == 15 || y + 1 == last) {
                for (int i = 0; i < 4; ++i) {
                    if (used[i] < 0) continue;
                    // Rows the next image row still reads stay.
                    const int64_t until = y + 1 < last ? plane[i].RowOf(y + 1) : plane[i].RowOf(y);
                    if (until > keepFrom[i]) jas_image_cmptdiscard(im, used[i], keepFrom[i], until);
                    keepFrom[i] = std::max(keepFrom[i], until);
                }
            }
            if (band == 0) progress.Report(Trunc(double(y - first) * bands * 100.0 / height));
            if (progress.Aborted()) break;
        }
    });
}

// --- writing ---------------------------------------------------------------------

std::string J2000OptionText(const TIOParamsVals& params) {
    std::string text = "rate=" + RealToTextPoint(params.J2000_Rate);
    if (params.J2000_ProgressionOrder == 0)
        text += " prg=lrcp";
    else if (params.J2000_ProgressionOrder == 1)
        text += " prg=rlcp";
    return text;
}

// A JP2 file carries the picture's profile, as PNG and JPEG files do, unless
// its pixels were already brought to another on reading or it describes
// samples of another kind than the file's (a CMYK profile of a picture
// written in RGB, a colour one of a picture written grey); and a resolution
// of its own, where the picture has other than the engine's defaults (which
// a file without one reads as).
void CarryProfileAndResolution(jas_image_t* image, const TIOParamsVals& params, bool grey) {
    const TIEICC* icc = params.InputICCProfile();
    if (icc && icc->DescribesWritten(grey ? "GRAY" : "RGB "))
        jas_image_seticcprofile(image, icc->Raw(), icc->RawLength());
    const TIEGlobals& globals = IEGlobals();
    if ((params.DpiX() != globals.DefaultDpiX || params.DpiY() != globals.DefaultDpiY) && params.DpiX() > 0 &&
        params.DpiY() > 0)
        jas_image_setresolution(image, params.DpiX() / 0.0254, params.DpiY() / 0.0254);
}

void EncodeJ2000Stream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, int32_t formatIndex,
                       TIEProgressRecord& progress) {
    const TIEBitmapPixelFormat format = source.PixelFormat();
    const bool bilevel = format == ie1g;
    const bool greySource = bilevel || format == ie8g || format == Grey16;
    // The input/output object hands over nothing else.
    if (!greySource && format != ie24RGB && format != ieRGB48) return progress.Abort();
    // A grey picture is written grey, as a bilevel one is: its colour space
    // is the picture's, whatever was last asked for colour pictures.
    if (bilevel) params.BitsPerSample = 1;
    if (greySource) params.J2000_ColorSpace = 0;
    // Grey, RGB and YCbCr (written as RGB) are all the writer knows.
    if (params.J2000_ColorSpace > 2) {
        SetWriterError("JPEG 2000", "colour space " + std::to_string(params.J2000_ColorSpace) +
                                        " is none of 0 (grey), 1 (RGB) and 2 (YCbCr)");
        return progress.Abort();
    }
    const int32_t width = source.Width(), height = source.Height();
    if (width < 1 || height < 1) return progress.Abort();

    int32_t bits = params.BitsPerSample & 0xFFFF;
    if (bits < 1 || bits > 16) bits = bilevel ? 1 : 8;
    // A colour picture whose one sample or grey colour space was carried over
    // from the read is written in colour, at 8 bits at least.
    const bool keepColour =
        !bilevel && (ChooseOneSampleLayout(source, params, 0, ieclJ2000).Kind == TIEOneSampleChoice::Colour ||
                     (params.J2000_ColorSpace == 0 && params.LayoutFromRead(ieclJ2000) && !IsGreyPicture(source)));
    if (keepColour) bits = std::max(bits, 8);
    const double maximum = double((1 << bits) - 1);
    progress.Step = 100.0 / height;

    // A grey picture that carries a grey profile (a grey JPEG, read as
    // colour) is written grey, so that the profile goes with it: in colour
    // it would describe other samples and be left out.
    const TIEICC* icc = params.InputICCProfile();
    const bool greyProfile = icc && icc->DescribesWritten("GRAY");
    const bool grey =
        (params.J2000_ColorSpace == 0 && !keepColour) || (format == ie24RGB && greyProfile && IsGreyPicture(source));
    TIEBitmap* alpha = source.AlphaChannelPresent() && !source.AlphaChannel()->Full() ? source.AlphaChannel() : nullptr;
    const int colours = grey ? 1 : 3;
    const int components = colours + (alpha ? 1 : 0);
    jas_image_cmptparm_t parm;
    parm.width = width;
    parm.height = height;
    parm.prec = bits;
    parm.sgnd = 0;
    std::vector<jas_image_cmptparm_t> parms(size_t(components), parm);
    TJasImage image;
    // The rows below write every sample of every component, so the
    // components are not zeroed first: their pages are faulted in by the
    // workers that fill them, side by side, not by one thread beforehand.
    image.p = jas_image_create(components, parms.data(), grey ? JAS_IMAGE_CS_GRAY : JAS_IMAGE_CS_RGB, false);
    if (!image.p) return progress.Abort();
    if (alpha) jas_image_setcmpttype(image.p, colours, JAS_IMAGE_CT_OPACITY);
    if (formatIndex == 0) CarryProfileAndResolution(image.p, params, grey);

    // Samples scale from the source's 8 or 16 bits to the file's.
    std::array<int32_t, 256> scale8;
    for (int v = 0; v < 256; ++v) scale8[size_t(v)] = int32_t(Trunc(double(v) / 255.0 * maximum));
    auto scale16 = [maximum](uint32_t v) { return int32_t(Trunc(double(v) / 65535.0 * maximum)); };
    const bool splittable = source.Location() != TempFileLocation && (!alpha || alpha->Location() != TempFileLocation);
    // Each component's samples lie row after row, width apart.
    jas_seqent_t* planes[4] = {};
    for (int c = 0; c < components; ++c) planes[c] = jas_image_cmptdata(image.p, c);
    ParallelBands(height, int64_t(width) * 4 * components, splittable,
                  [&](int32_t first, int32_t last, int32_t band, int32_t) {
        for (int32_t y = first; y < last; ++y) {
            int32_t* out[4] = {};
            for (int c = 0; c < components; ++c) out[c] = planes[c] + int64_t(y) * width;
            const uint8_t* in = source.RowPointer(y);
            if (bilevel) {
                for (int32_t x = 0; x < width; ++x) out[0][x] = GetPixelBit(in, x) ? 1 : 0;
            } else if (format == ie8g) {
                for (int32_t x = 0; x < width; ++x) out[0][x] = scale8[in[x]];
            } else if (format == Grey16) {
                for (int32_t x = 0; x < width; ++x) out[0][x] = scale16(LoadLE16(in + 2 * int64_t(x)));
            } else if (format == ieRGB48 && grey) {
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* p = in + 6 * int64_t(x);
                    out[0][x] = scale16(uint32_t(WeightedGrey(LoadLE16(p), LoadLE16(p + 2), LoadLE16(p + 4))));
                }
            } else if (format == ieRGB48) {
                for (int32_t x = 0; x < width; ++x)
                    for (int c = 0; c < 3; ++c) out[c][x] = scale16(LoadLE16(in + 6 * int64_t(x) + 2 * c));
            } else if (grey) {
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* p = in + 3 * int64_t(x);
                    out[0][x] = scale8[size_t(WeightedGrey(p[2], p[1], p[0]))];
                }
            } else {
                for (int32_t x = 0; x < width; ++x) {
                    const uint8_t* p = in + 3 * int64_t(x);
                    out[0][x] = scale8[p[2]];
                    out[1][x] = scale8[p[1]];
                    out[2][x] = scale8[p[0]];
                }
            }
            if (alpha) {
                const uint8_t* a = alpha->RowPointer(y);
                for (int32_t x = 0; x < width; ++x) out[colours][x] = scale8[a[x]];
            }
            if (band == 0) progress.FireRow(y);
            if (progress.Aborted()) return;
        }
    });
    if (progress.Aborted()) return progress.Abort();
    // The library's image is the picture from here on.
    if (progress.SourceSpendable) source.ReleasePixels();

    // The library's threads, as many as the engine's workers: its coding is
    // the same for any number.
    const std::string optionText = J2000OptionText(params) + " threads=" + std::to_string(EngineWorkers());
    TJasStream out(stream, "w+b");
    if (!out.s || jas_image_encode(image.p, out.s, formatIndex, optionText.c_str(), false) != 0 ||
        jas_stream_flush(out.s) != 0) {
        // A stream that took fewer bytes is the input/output object's to name.
        const char* why = jas_lasterror();
        if (why && *why) SetWriterError("JPEG 2000", why);
        progress.Abort();
    }
}

}  // namespace ie
