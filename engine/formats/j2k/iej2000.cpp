#include "formats/j2k/iej2000.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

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
#include "meta/ieparams.h"
#include "jasper/iejasper.h"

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

struct TJasMatrix {
    jas_matrix_t* p = nullptr;
    ~TJasMatrix() { jas_matrix_destroy(p); }
};

bool ProbeBytes(TStream& stream, const uint8_t* sig, int64_t n) {
    TIEPositionKeeper keep(stream);
    uint8_t b[12];
    return ReadFully(stream, b, n) == n && std::equal(sig, sig + n, b);
}

// --- reading --------------------------------------------------------------------

struct THeaderCheck {
    TIEReaderGuard& guard;
    bool refused = false;
};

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

// One component as the picture sees it: which of its samples lands in each
// column, and the row last read.
struct TPlane {
    int index = -1;
    int prec = 8;
    bool sgnd = false;
    int64_t width = 0, height = 0, tly = 0, vstep = 1;
    std::vector<int32_t> columnOf;  // -1 outside the component
    TJasMatrix row;
    int64_t rowRead = -1;

    bool Prepare(jas_image_t* image, int c, int32_t imageWidth, TIEReaderGuard& guard) {
        index = c;
        prec = jas_image_cmptprec(image, c);
        sgnd = jas_image_cmptsgnd(image, c) != 0;
        // A sample of no bits or of more than the 32 that hold it has no top 8 bits.
        if (!guard.CheckValue("component precision", prec, 1, 32)) return false;
        width = jas_image_cmptwidth(image, c);
        height = jas_image_cmptheight(image, c);
        tly = jas_image_cmpttly(image, c);
        vstep = jas_image_cmptvstep(image, c);
        const int64_t tlx = jas_image_cmpttlx(image, c), hstep = jas_image_cmpthstep(image, c);
        columnOf.resize(size_t(imageWidth));
        for (int32_t x = 0; x < imageWidth; ++x) {
            // Truncating division: a column just left of the origin still
            // takes the first sample.
            const int64_t cx = (x - tlx) / hstep;
            columnOf[size_t(x)] = cx >= 0 && cx < width ? int32_t(cx) : -1;
        }
        row.p = jas_matrix_create(1, width);
        if (!row.p) return guard.Fail(jas_lasterror());
        return true;
    }

    // The samples of the component's row for image row y, or null when the row
    // lies outside the component.
    const int32_t* Row(jas_image_t* image, int32_t y) {
        const int64_t cy = (y - tly) / vstep;
        if (cy < 0 || cy >= height) return nullptr;
        if (cy != rowRead) {
            if (jas_image_readcmpt(image, index, 0, cy, width, 1, row.p) != 0) return nullptr;
            rowRead = cy;
        }
        return jas_matrix_getref(row.p, 0);
    }

    // The top 8 bits of a sample; signed samples are offset to unsigned first.
    uint8_t Top8(int32_t s) const {
        uint32_t u = uint32_t(s);
        if (sgnd) u += uint32_t(1) << (prec - 1);
        return uint8_t((u << (32 - prec)) >> 24);
    }
    // The sample in 16 bits as stored (signed ones as two's complement).
    uint16_t Stored16(int32_t s) const { return uint16_t(prec > 16 ? s >> (prec - 16) : s); }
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
    {
        TJasStream in(stream, "rb");
        if (!in.s) return guard.Fail("no memory for a stream"), fail();
        THeaderCheck check{guard};
        jas_image_decodehooks_t hooks;
        // The budget is for what is allocated: the parameters of an image of
        // any size can be had.
        hooks.check = paramsOnly ? nullptr : CheckHeader;
        hooks.ctx = &check;
        hooks.headeronly = paramsOnly;
        image.p = jas_image_decode(in.s, -1, nullptr, &hooks);
        if (!image.p) {
            if (!check.refused) guard.Fail(jas_lasterror());
            return fail();
        }
    }
    jas_image_t* im = image.p;
    const int64_t width64 = jas_image_brx(im) - jas_image_tlx(im);
    const int64_t height64 = jas_image_bry(im) - jas_image_tly(im);
    if (!guard.CheckValue("width", width64, 1, INT32_MAX) || !guard.CheckValue("height", height64, 1, INT32_MAX))
        return fail();
    const int32_t width = int32_t(width64), height = int32_t(height64);
    params.SetImageCount(1);

    // The components that make the picture, looked up by their types.
    const int space = jas_image_colorspace(im);
    int planes[3] = {-1, -1, -1};
    int planeCount = 0;
    auto lookup = [&](int type, int fallback) {
        const int c = jas_image_getcmptbytype(im, type);
        // Indices above 255 stand for no type of their own; -1 is no
        // component at all, and there is nothing to read then.
        return c > 255 ? fallback : c;
    };
    switch (space) {
        case JAS_IMAGE_CS_GRAY:
            planes[0] = lookup(JAS_IMAGE_CT_GRAY_Y, 0);
            planeCount = 1;
            break;
        case JAS_IMAGE_CS_RGB:
            planes[0] = lookup(JAS_IMAGE_CT_RGB_R, 0);
            planes[1] = lookup(JAS_IMAGE_CT_RGB_G, 1);
            planes[2] = lookup(JAS_IMAGE_CT_RGB_B, 2);
            planeCount = 3;
            break;
        case JAS_IMAGE_CS_YCBCR:
            planes[0] = lookup(JAS_IMAGE_CT_YCBCR_Y, 0);
            planes[1] = lookup(JAS_IMAGE_CT_YCBCR_CB, 0);
            planes[2] = lookup(JAS_IMAGE_CT_YCBCR_CR, 0);
            planeCount = 3;
            break;
        default:
            guard.Fail("colour space " + std::to_string(space) + " is neither grey, RGB nor YCbCr");
            return fail();
    }
    for (int i = 0; i < planeCount; ++i)
        if (planes[i] < 0 || planes[i] >= jas_image_numcmpts(im)) {
            guard.Fail("the image has no component of type " + std::to_string(i) + " of its colour space");
            return fail();
        }
    const int32_t bits = jas_image_cmptprec(im, planes[0]);
    if (!guard.CheckValue("component precision", bits, 1, 32)) return fail();

    params.BitsPerSample = bits;
    params.SamplesPerPixel = planeCount;
    params.SetDpiX(IEGlobals().DefaultDpiX);
    params.SetDpiY(IEGlobals().DefaultDpiY);
    params.FreeColorMap();
    params.Width = width;
    params.Height = height;
    params.OriginalWidth = width;
    params.OriginalHeight = height;
    if (paramsOnly) return;
    if (!target) return guard.Fail("no bitmap to read into"), fail();

    TPlane plane[3];
    for (int i = 0; i < planeCount; ++i)
        if (!plane[i].Prepare(im, planes[i], width, guard)) return fail();

    const bool bilevel = bits == 1 && planeCount == 1;
    const bool grey16 = options.KeepPrecision && planeCount == 1 && bits > 8;
    const TIEBitmapPixelFormat format = bilevel ? ie1g : grey16 ? Grey16 : ie24RGB;
    if (!target->AllocateImage(width, height, format)) {
        guard.Fail("no memory for an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
        return fail();
    }

    const TJ2000YCbCrTables& t = J2000YCbCrTables();
    for (int32_t y = 0; y < height; ++y) {
        const int32_t* rows[3] = {};
        for (int i = 0; i < planeCount; ++i) rows[i] = plane[i].Row(im, y);
        uint8_t* out = target->RowPointer(y);
        auto sample8 = [&](int i, int32_t x) -> int32_t {
            const int32_t cx = plane[i].columnOf[size_t(x)];
            return rows[i] && cx >= 0 ? plane[i].Top8(rows[i][cx]) : 0;
        };
        if (bilevel) {
            for (int32_t x = 0; x < width; ++x) PutPixelBit(out, x, sample8(0, x) != 0);
        } else if (grey16) {
            for (int32_t x = 0; x < width; ++x) {
                const int32_t cx = plane[0].columnOf[size_t(x)];
                StoreLE16(out + 2 * int64_t(x), rows[0] && cx >= 0 ? plane[0].Stored16(rows[0][cx]) : 0);
            }
        } else if (planeCount == 1) {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t v = uint8_t(sample8(0, x));
                out[3 * int64_t(x)] = out[3 * int64_t(x) + 1] = out[3 * int64_t(x) + 2] = v;
            }
        } else if (space == JAS_IMAGE_CS_RGB) {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t* p = out + 3 * int64_t(x);
                p[0] = uint8_t(sample8(2, x));
                p[1] = uint8_t(sample8(1, x));
                p[2] = uint8_t(sample8(0, x));
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                const int32_t yy = sample8(0, x), cb = sample8(1, x), cr = sample8(2, x);
                uint8_t* p = out + 3 * int64_t(x);
                p[0] = uint8_t(std::clamp(yy + t.CbToBlue[size_t(cb)], 0, 255));
                p[1] = uint8_t(std::clamp(yy + t.CbToGreen[size_t(cb)] + t.CrToGreen[size_t(cr)], 0, 255));
                p[2] = uint8_t(std::clamp(yy + t.CrToRed[size_t(cr)], 0, 255));
            }
        }
        progress.Report(Trunc(double(y) * 100.0 / height));
        if (progress.Aborted()) break;
    }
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

void EncodeJ2000Stream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, int32_t formatIndex,
                       TIEProgressRecord& progress) {
    const TIEBitmapPixelFormat format = source.PixelFormat();
    const bool bilevel = format == ie1g;
    // The input/output object hands over nothing else.
    if (!bilevel && format != ie24RGB) return progress.Abort();
    if (bilevel) {
        params.BitsPerSample = 1;
        params.J2000_ColorSpace = 0;
    }
    // Grey, RGB and YCbCr (written as RGB) are all the writer knows.
    if (params.J2000_ColorSpace > 2) return progress.Abort();
    const int32_t width = source.Width(), height = source.Height();
    if (width < 1 || height < 1) return progress.Abort();

    int32_t bits = params.BitsPerSample & 0xFFFF;
    if (bits < 1 || bits > 16) bits = bilevel ? 1 : 8;
    const double maximum = double((1 << bits) - 1);
    progress.Step = 100.0 / height;

    const bool grey = params.J2000_ColorSpace == 0;
    TIEBitmap* alpha = !grey && source.AlphaChannelPresent() && !source.AlphaChannel()->Full() ? source.AlphaChannel()
                                                                                             : nullptr;
    const int components = grey ? 1 : alpha ? 4 : 3;
    jas_image_cmptparm_t parm;
    parm.width = width;
    parm.height = height;
    parm.prec = bits;
    parm.sgnd = 0;
    std::vector<jas_image_cmptparm_t> parms(size_t(components), parm);
    TJasImage image;
    image.p = jas_image_create(components, parms.data(), grey ? JAS_IMAGE_CS_GRAY : JAS_IMAGE_CS_RGB);
    if (!image.p) return progress.Abort();
    if (alpha) jas_image_setcmpttype(image.p, 3, JAS_IMAGE_CT_OPACITY);

    TJasMatrix rows[4];
    for (int c = 0; c < components; ++c)
        if (!(rows[c].p = jas_matrix_create(1, width))) return progress.Abort();
    auto scale = [maximum](int32_t v) { return int32_t(Trunc(double(v) / 255.0 * maximum)); };
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = source.RowPointer(y);
        if (grey && bilevel) {
            for (int32_t x = 0; x < width; ++x) jas_matrix_set(rows[0].p, 0, x, GetPixelBit(in, x) ? 1 : 0);
        } else if (grey) {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = in + 3 * int64_t(x);
                jas_matrix_set(rows[0].p, 0, x, scale(WeightedGrey(p[2], p[1], p[0])));
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = in + 3 * int64_t(x);
                jas_matrix_set(rows[0].p, 0, x, scale(p[2]));
                jas_matrix_set(rows[1].p, 0, x, scale(p[1]));
                jas_matrix_set(rows[2].p, 0, x, scale(p[0]));
            }
            if (alpha) {
                const uint8_t* a = alpha->RowPointer(y);
                for (int32_t x = 0; x < width; ++x) jas_matrix_set(rows[3].p, 0, x, scale(a[x]));
            }
        }
        for (int c = 0; c < components; ++c)
            if (jas_image_writecmpt(image.p, c, 0, y, width, 1, rows[c].p) != 0) return progress.Abort();
        progress.FireRow(y);
        if (progress.Aborted()) return;
    }

    const std::string optionText = J2000OptionText(params);
    TJasStream out(stream, "w+b");
    if (!out.s || jas_image_encode(image.p, out.s, formatIndex, optionText.c_str()) != 0 ||
        jas_stream_flush(out.s) != 0)
        progress.Abort();
}

}  // namespace ie
