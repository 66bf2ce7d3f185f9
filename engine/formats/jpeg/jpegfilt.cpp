#include "formats/jpeg/jpegfilt.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieorientation.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "formats/jpeg/jpegglue.h"
#include "meta/ieexif.h"
#include "meta/ieicc.h"
#include "meta/ieiptc.h"
#include "meta/iemarkerlist.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// The start of image may lie this far into the stream (stream headers and
// other containers put it at an offset).
constexpr int64_t kProbeSpan = 150;

// ---------------------------------------------------------------------------
// Decompressor

// What the library touches, at a fixed address, plus the arguments and
// results of the guarded calls (plain values only: a jump may skip the
// frames that use them).
struct TDecodeState {
    jpeg_decompress_struct cinfo;
    TIEJpegErrorManager err;
    TIEJpegScanMonitor monitor;
    bool created = false;
    boolean requireImage = TRUE;
    int headerResult = 0;
    JSAMPROW row = nullptr;
    JDIMENSION rowsRead = 0;
};

TDecodeState& State(void* p) {
    return *static_cast<TDecodeState*>(p);
}

class TDecompressor {
public:
    explicit TDecompressor(bool* flag) : s_(std::make_unique<TDecodeState>()), src_(new TIEJpegSource) {
        s_->cinfo.err = InitJpegErrorManager(s_->err, flag);
    }
    ~TDecompressor() { Destroy(); }
    TDecompressor(const TDecompressor&) = delete;
    TDecompressor& operator=(const TDecompressor&) = delete;

    TDecodeState& S() { return *s_; }
    j_decompress_ptr C() { return &s_->cinfo; }
    TIEJpegErrorManager& Err() { return s_->err; }

    bool Create() {
        s_->created = true;  // the library's destroy copes with a half-made record
        return Try([](void* p) { jpeg_create_decompress(&State(p).cinfo); });
    }
    void Destroy() {
        if (s_->created) jpeg_destroy_decompress(&s_->cinfo);
        s_->created = false;
    }
    void AttachSource(TStream& stream, bool* flag) { AttachJpegSource(C(), *src_, &stream, flag); }
    // A library error leaves its own message as the thread's reader error.
    bool Try(void (*fn)(void*)) {
        if (JpegTry(s_->err, fn, s_.get())) return true;
        TIEReaderGuard("JPEG", -1).Fail(JpegFailureText(s_->err));
        return false;
    }

private:
    std::unique_ptr<TDecodeState> s_;
    std::unique_ptr<TIEJpegSource> src_;
};

void SaveEveryMarker(void* p) {
    j_decompress_ptr c = &State(p).cinfo;
    jpeg_save_markers(c, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(c, JPEG_APP0 + m, 0xFFFF);
}

void ReadHeader(void* p) {
    State(p).headerResult = jpeg_read_header(&State(p).cinfo, State(p).requireImage);
}
void CalcOutputDimensions(void* p) {
    jpeg_calc_output_dimensions(&State(p).cinfo);
}
void StartDecompress(void* p) {
    jpeg_start_decompress(&State(p).cinfo);
}
void FinishDecompress(void* p) {
    jpeg_finish_decompress(&State(p).cinfo);
}
void ReadOneRow(void* p) {
    TDecodeState& s = State(p);
    s.rowsRead = jpeg_read_scanlines(&s.cinfo, &s.row, 1);
}

bool IsJfifApp0(const jpeg_marker_struct* m) {
    return m->marker == JPEG_APP0 && m->data_length >= 5 && std::memcmp(m->data, "JFIF", 5) == 0;
}

// Fills the marker list from the markers the library saved, in file order.
// The JFIF header is the library's own business on writing, so the first
// APP0 that holds one stays out; every other APP0 is kept.
void CollectMarkers(j_decompress_ptr cinfo, TIEMarkerList& list) {
    list.Clear();
    bool jfifSeen = false;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m; m = m->next) {
        if (!jfifSeen && IsJfifApp0(m)) {
            jfifSeen = true;
            continue;
        }
        list.Append(uint8_t(m->marker), m->data, int64_t(m->data_length));
    }
}

void ApplyMetadata(TIEBitmap* target, TIOParamsVals& params, bool pixelsRead, TIEProgressRecord& progress) {
    TIEMarkerList& markers = params.JPEG_MarkerList;
    for (int32_t i = 0; i < markers.Count(); ++i)
        if (markers.GetKind(i) == ieJpegAPP13 && params.IPTC_Info.ParseBlock(markers.GetData(i), markers.GetLength(i)))
            break;
    // What the EXIF block's own directory reader complains of is no failure of
    // this read: the thread's reader message stays what the JPEG read left.
    const std::string message = LastReaderError();
    auto restoreMessage = [&message] {
        if (LastReaderError() == message) return;
        ClearReaderError();
        if (message.rfind("JPEG: ", 0) == 0) TIEReaderGuard("JPEG", -1).Fail(message.substr(6));
    };
    for (int32_t i = 0; i < markers.Count(); ++i) {
        if (markers.GetKind(i) != ieJpegAPP1) continue;
        const bool parsed = ParseEXIFBlock(markers.GetData(i), markers.GetLength(i), params);
        restoreMessage();
        if (!parsed) continue;
        if (params.DpiX() == 1 && params.DpiY() == 1) {
            // A JFIF header that gives only the aspect ratio: the EXIF resolution
            // is the real one. The EXIF block's reader already turned it into
            // dots per inch, whatever the unit.
            const double rx = params.EXIF_XResolution, ry = params.EXIF_YResolution;
            params.SetDpiX(Trunc(rx));
            params.SetDpiY(Trunc(ry));
        }
        if (params.JPEG_AdjustOrientation && pixelsRead && target) {
            const int32_t orientation = params.EXIF_Orientation();
            try {
                ApplyExifOrientation(*target, orientation);
                if (OrientationSwapsSides(orientation)) {
                    std::swap(params.Width, params.Height);
                    std::swap(params.OriginalWidth, params.OriginalHeight);
                }
                params.SetEXIFOrientation(1);
            } catch (const std::bad_alloc&) {
                progress.Abort();
            }
        }
        break;
    }
    for (int32_t i = 0; i < markers.Count(); ++i)
        if (markers.GetKind(i) == ieJpegAPP1 && ReadXmpFromApp1(markers.GetData(i), markers.GetLength(i), params))
            break;
}

// Pixel layouts of the target rows, chosen once per image.
enum class TRowRoute {
    Direct,        // the library writes the target row as it is
    ColorManaged,  // B, G, R into the buffer, then through the profiles
    CMYKToRGB,     // CMYK into the buffer, then to B, G, R
    None,          // unknown colour space: nothing is decoded
};

struct TDecodeArgs {
    TStream& stream;
    TStream* tables;
    TIEBitmap* target;
    TIOParamsVals& params;
    TIEProgressRecord& progress;
    bool paramsOnly, rawYCbCr, invertCMYK, colorManaged;
    int32_t rowLimit;
    bool nativeFormat;
    int64_t dataBytes;  // from the start of the JPEG to the stream's end; -1 unknown
};

// The quality (1..100) whose standard scaling of the library's luminance table
// comes nearest to the file's first quantisation table, as common tools
// estimate it; 0 when the file has no such table. A re-save with it keeps
// what the photo had instead of the writer's default.
int32_t EstimateJpegQuality(j_decompress_ptr c) {
    static const unsigned kLuminance[DCTSIZE2] = {
        16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
        69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
        81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
    const JQUANT_TBL* table = c->quant_tbl_ptrs[0];
    if (!table) return 0;
    int32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int32_t q = 1; q <= 100; ++q) {
        const int64_t scale = q < 50 ? 5000 / q : 200 - q * 2;
        int64_t distance = 0;
        for (int i = 0; i < DCTSIZE2; ++i) {
            const int64_t v = std::clamp<int64_t>((kLuminance[i] * scale + 50) / 100, 1, 255);
            distance += std::abs(v - int64_t(table->quantval[i]));
        }
        if (distance < bestDistance) best = q, bestDistance = distance;
    }
    return best;
}

// The chroma sampling field for the file's first component (0 2x1, 1 2x2,
// 2 1x1), or -1 for a sampling the writer does not offer.
int32_t JpegChromaSampling(j_decompress_ptr c) {
    if (c->num_components < 3) return -1;
    const int h = c->comp_info[0].h_samp_factor, v = c->comp_info[0].v_samp_factor;
    for (int i = 1; i < 3; ++i)
        if (c->comp_info[i].h_samp_factor != 1 || c->comp_info[i].v_samp_factor != 1) return -1;
    if (h == 2 && v == 1) return 0;
    if (h == 2 && v == 2) return 1;
    if (h == 1 && v == 1) return 2;
    return -1;
}

// Every block of every component takes at least one bit in some scan: a frame
// that declares more blocks than the data could code is refused before the
// library allocates for it (a few bytes would otherwise claim gigabytes).
// Arithmetic coding can spend less than a bit on a block and is left to the budget.
bool DeclaredSizeFitsData(j_decompress_ptr c, int64_t dataBytes) {
    if (dataBytes < 0 || c->arith_code) return true;
    const int64_t blocks = ((int64_t(c->image_width) + 7) / 8) * ((int64_t(c->image_height) + 7) / 8);
    return blocks / 8 <= dataBytes;
}

// Steps from the header to the last row. Returns the rows decoded; sets
// tablesError when the separate tables stream could not be read.
int32_t DecodeImage(TDecompressor& d, const TDecodeArgs& a, std::string& tablesError, bool& pixelsRead) {
    TIEProgressRecord& progress = a.progress;
    TIOParamsVals& params = a.params;
    if (!d.Create() || progress.Aborted()) {
        progress.Abort();
        return 0;
    }
    j_decompress_ptr c = d.C();
    c->mem->max_memory_to_use = JpegMemoryLimit();
    TIEJpegScanMonitor& monitor = d.S().monitor;
    AttachJpegScanMonitor(c, monitor, IEGlobals().JpegMaxScans);

    if (a.tables && a.tables != &a.stream) {
        d.AttachSource(*a.tables, progress.Aborting);
        d.S().requireImage = FALSE;
        if (!d.Try(ReadHeader)) {
            tablesError = JpegFailureText(d.Err());
            progress.Abort();
            return 0;
        }
    }
    d.AttachSource(a.stream, progress.Aborting);
    if (progress.Aborted()) return 0;

    d.S().requireImage = TRUE;
    if (!d.Try(SaveEveryMarker) || !d.Try(ReadHeader) || progress.Aborted()) {
        progress.Abort();
        return 0;
    }

    {
        TIEReaderGuard sizeGuard("JPEG", -1);
        if (!DeclaredSizeFitsData(c, a.dataBytes)) {
            sizeGuard.Fail("the frame declares " + std::to_string(c->image_width) + " x " +
                           std::to_string(c->image_height) + " pixels, more than " + std::to_string(a.dataBytes) +
                           " bytes of data can hold");
            progress.Abort();
            return 0;
        }
    }
    params.SetImageCount(1);
    params.BitsPerSample = 8;
    if (const int32_t quality = EstimateJpegQuality(c); quality > 0) params.JPEG_Quality = quality;
    if (const int32_t sampling = JpegChromaSampling(c); sampling >= 0) params.JPEG_ChromaSampling = uint8_t(sampling);
    c->out_color_space = c->jpeg_color_space;
    switch (c->jpeg_color_space) {
        case JCS_GRAYSCALE:
            params.JPEG_ColorSpace = 1;
            params.SamplesPerPixel = 1;
            break;
        case JCS_RGB:
            params.JPEG_ColorSpace = 0;
            params.SamplesPerPixel = 3;
            c->out_color_space = JCS_EXT_BGR;
            break;
        case JCS_YCbCr:
            params.JPEG_ColorSpace = 2;
            params.SamplesPerPixel = 3;
            c->out_color_space = a.rawYCbCr ? JCS_YCbCr : JCS_EXT_BGR;
            break;
        case JCS_CMYK:
            params.JPEG_ColorSpace = 3;
            params.SamplesPerPixel = 4;
            break;
        case JCS_YCCK:
            params.JPEG_ColorSpace = 4;
            params.SamplesPerPixel = 4;
            c->out_color_space = JCS_CMYK;
            break;
        default:
            break;
    }
    // Grey into a 24-bit target: the library spreads the grey itself.
    const bool grey = c->jpeg_color_space == JCS_GRAYSCALE;
    if (grey && !a.nativeFormat) c->out_color_space = JCS_EXT_BGR;

    switch (params.JPEG_DCTMethod) {
        case 0:
            c->dct_method = JDCT_ISLOW;
            break;
        case 1:
            c->dct_method = JDCT_IFAST;
            break;
        case 2:
            c->dct_method = JDCT_FLOAT;
            break;
        default:
            break;
    }
    params.JPEG_DensityUnit = c->saw_JFIF_marker && c->density_unit <= 2 ? c->density_unit : 1;
    if (c->density_unit == 2) {
        // Dots per centimetre: an inch holds 2.54 times as many.
        params.SetDpiX(Round(c->X_density * 2.54));
        params.SetDpiY(Round(c->Y_density * 2.54));
    } else {
        params.SetDpiX(c->X_density);
        params.SetDpiY(c->Y_density);
    }
    params.FreeColorMap();
    params.JPEG_Progressive = c->progressive_mode != FALSE;
    params.OriginalWidth = int32_t(c->image_width);
    params.OriginalHeight = int32_t(c->image_height);

    const bool knownScale = params.JPEG_ReadScale <= 4;
    const int32_t denominator =
        knownScale ? JPEGScaleDenominator(params, int32_t(c->image_width), int32_t(c->image_height)) : 1;
    c->scale_num = 1;
    c->scale_denom = unsigned(denominator);
    params.JPEG_ScaleUsed = denominator;

    if (a.paramsOnly) {
        params.Width = int32_t(c->image_width);
        params.Height = int32_t(c->image_height);
        return 0;
    }

    // The image must pass the engine's budget before the library sets up its
    // buffers for it (a progressive image keeps every coefficient).
    if (!d.Try(CalcOutputDimensions)) {
        progress.Abort();
        return 0;
    }
    TIEReaderGuard guard("JPEG", -1);
    const int32_t outBits = c->out_color_space == JCS_GRAYSCALE ? 8 : c->out_color_space == JCS_CMYK ? 32 : 24;
    if (!guard.CheckImage(c->output_width, c->output_height, outBits)) {
        progress.Abort();
        return 0;
    }
    if (!d.Try(StartDecompress) || progress.Aborted()) {
        progress.Abort();
        return 0;
    }
    const int32_t width = int32_t(c->output_width), height = int32_t(c->output_height);
    params.Width = width;
    params.Height = height;

    TIEBitmapPixelFormat format = ie24RGB;
    if (a.nativeFormat) {
        switch (c->out_color_space) {
            case JCS_GRAYSCALE:
                format = ie8g;
                break;
            case JCS_EXT_BGR:
            case JCS_YCbCr:
                format = ie24RGB;
                break;
            case JCS_CMYK:
                format = ieCMYK;
                break;
            default:
                format = NoPixelFormat;
                break;
        }
    }
    if (format != NoPixelFormat && (!a.target || !a.target->AllocateImage(width, height, format))) {
        progress.Abort();
        return 0;
    }

    TRowRoute route = TRowRoute::None;
    switch (c->out_color_space) {
        case JCS_GRAYSCALE:
            route = TRowRoute::Direct;
            break;
        case JCS_EXT_BGR:
            route = a.colorManaged && !grey ? TRowRoute::ColorManaged : TRowRoute::Direct;
            break;
        case JCS_YCbCr:
            route = TRowRoute::Direct;
            break;
        case JCS_CMYK:
            route = format == ieCMYK ? TRowRoute::Direct : TRowRoute::CMYKToRGB;
            break;
        default:
            route = TRowRoute::None;
            break;
    }
    // The library writes output_components bytes a pixel straight into the row.
    if (route == TRowRoute::Direct && int64_t(c->output_components) * width > a.target->RowLength()) {
        progress.Abort();
        return 0;
    }

    // The library fills every row anew: a file-held target need not read its rows first.
    TIEAccessScope writeOnly(*a.target, iebaWrite);
    std::vector<uint8_t> buffer(size_t(width) * 4);
    const int32_t limit = a.rowLimit < 0 ? height : a.rowLimit;
    progress.BeginRows(height);
    progress.Counter = 0;
    int32_t rows = 0;
    if (route != TRowRoute::None) {
        while (int32_t(c->output_scanline) < height && rows < limit) {
            uint8_t* row = a.target->RowPointer(rows);
            d.S().row = route == TRowRoute::Direct ? row : buffer.data();
            if (!d.Try(ReadOneRow)) {
                progress.Abort();
                break;
            }
            if (d.S().rowsRead == 0) break;
            pixelsRead = true;
            if (route == TRowRoute::ColorManaged) {
                ConvertPixelRow(buffer.data(), iepcBGR, row, &params, width, iepcBGR);
            } else if (route == TRowRoute::CMYKToRGB) {
                if (a.invertCMYK) InvertBytes(buffer.data(), int64_t(width) * 4);
                ConvertPixelRow(buffer.data(), iepcCMYK, row, &params, width, iepcBGR);
            }
            rows += int32_t(d.S().rowsRead);
            progress.Counter += int32_t(d.S().rowsRead);
            progress.Report(Trunc(progress.Counter * progress.Step));
            if (progress.Aborted()) break;
        }
    }
    if (rows < limit) progress.Abort();
    return rows;
}

}  // namespace

// ---------------------------------------------------------------------------
// Probe

int64_t ProbeJpegStream(TStream& stream, bool search) {
    TIEPositionKeeper keep(stream);
    uint8_t bytes[kProbeSpan + 2];
    const int64_t got = ReadFully(stream, bytes, search ? int64_t(sizeof bytes) : 3);
    const int64_t last = search ? kProbeSpan - 1 : 0;
    for (int64_t i = 0; i <= last && i + 3 <= got; ++i)
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF) return search ? keep.At() + i : 0;
    return -1;
}

// ---------------------------------------------------------------------------
// Reader

int32_t DecodeJpegStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                         const TJpegDecodeOptions& options) {
    TStream* const tables = options.Tables;
    const bool paramsOnly = options.ParamsOnly, rawYCbCr = options.RawYCbCr, metadata = options.Metadata;
    const bool invertCMYK = options.InvertCMYK, applyProfile = options.ApplyProfile;
    const bool readProfile = options.ReadProfile, nativeFormat = options.NativeFormat;
    const int32_t rowLimit = options.RowLimit;
    const int64_t start = stream.Position();

    if (params.JPEG_LoadEXIFThumbnail) {
        if (TIEBitmap* thumb = params.EXIF_Bitmap()) thumb->ReleasePixels();
        params.JPEG_LoadEXIFThumbnail = false;
        const int32_t width = params.Width, height = params.Height;
        TJpegDecodeOptions headerOnly = options;
        headerOnly.ParamsOnly = true;
        headerOnly.Metadata = true;
        headerOnly.ReadProfile = false;
        headerOnly.RowLimit = -1;
        headerOnly.NativeFormat = params.NativePixelFormat;
        DecodeJpegStream(stream, target, params, progress, headerOnly);
        // Back to where this JPEG starts, which need not be the stream's start.
        stream.Seek(start, soBeginning);
        params.JPEG_LoadEXIFThumbnail = true;
        TIEBitmap* thumb = params.EXIF_Bitmap();
        if (thumb && !thumb->HasNoPixels() && thumb->Width() > 0) {
            if (target && !paramsOnly && !target->Assign(thumb)) progress.Abort();
            return 0;
        }
        params.Width = params.OriginalWidth = width;
        params.Height = params.OriginalHeight = height;
    }

    params.JPEG_WarningCount = 0;
    params.JPEG_LastWarningCode = 0;
    const int64_t found = ProbeJpegStream(stream, true);
    if (found < 0) {
        progress.Abort();
        return 0;
    }
    stream.Seek(found, soBeginning);
    if (readProfile) ReadJpegIccProfile(stream, params);

    TIEICC* input = params.InputICCProfile();
    const bool colorManaged = IEGlobals().ColorManagement && input && input->IsValid();

    TDecompressor d(progress.Aborting);
    std::string tablesError;
    bool pixelsRead = false;
    const int64_t size = stream.HasKnownSize() ? stream.Size() : -1;
    const TDecodeArgs args{stream,       tables,     target,       params,
                           progress,     paramsOnly, rawYCbCr,     invertCMYK,
                           colorManaged, rowLimit,   nativeFormat, size >= found ? size - found : int64_t(-1)};
    int32_t rows = 0;
    if (!paramsOnly && !target) {
        progress.Abort();
    } else {
        rows = DecodeImage(d, args, tablesError, pixelsRead);
    }

    if (d.S().created) CollectMarkers(d.C(), params.JPEG_MarkerList);
    if (applyProfile && colorManaged && input->HasTransform()) {
        input->FreeTransform();
        for (int32_t i = params.JPEG_MarkerList.Count() - 1; i >= 0; --i)
            if (params.JPEG_MarkerList.GetKind(i) == ieJpegAPP2) params.JPEG_MarkerList.Remove(i);
    }
    if (!progress.Aborted() && !paramsOnly && d.S().created) {
        // Reads to the end of image; a damaged tail costs nothing but a warning.
        d.Err().flag = nullptr;
        d.Try(FinishDecompress);
    }
    const int warnings = d.S().created ? d.Err().pub.num_warnings : 0;
    const int32_t lastWarning = d.Err().lastWarning;
    d.Destroy();
    if (warnings > 0) {
        params.JPEG_WarningCount = warnings;
        params.JPEG_LastWarningCode = lastWarning;
    }
    if (metadata) ApplyMetadata(target, params, pixelsRead && !paramsOnly, progress);
    if (!tablesError.empty()) throw EIEJpegException(tablesError);
    return rows;
}

// ---------------------------------------------------------------------------
// Marker scans

namespace {

// Reads a big-endian 16-bit length; false at the end of the data.
bool ReadLength(TIEBufferedReadStream& r, int32_t& length) {
    uint8_t b[2];
    if (r.Read(b, 2) != 2) return false;
    length = (int32_t(b[0]) << 8) | b[1];
    return true;
}

// The marker code after the next 0xFF (fill bytes 0xFF before a code are
// passed over); false at the end of the data.
bool NextMarker(TIEBufferedReadStream& r, uint8_t& code) {
    uint8_t b;
    do {
        if (r.Read(&b, 1) != 1) return false;
    } while (b != 0xFF);
    do {
        if (r.Read(&b, 1) != 1) return false;
    } while (b == 0xFF);
    code = b;
    return true;
}

}  // namespace

void ReadJpegIccProfile(TStream& stream, TIOParamsVals& params) {
    TIEPositionKeeper keep(stream);
    TIEBufferedReadStream r(stream, true, 8192);
    static const uint8_t kIccId[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    std::vector<std::vector<uint8_t>> chunks;  // index = sequence number - 1
    std::vector<bool> seen;
    int32_t expected = 0, gathered = 0;
    uint8_t code;
    while (NextMarker(r, code)) {
        if (code <= 0xBF || (code >= 0xD0 && code <= 0xD8) || code == 0x00) continue;
        const bool skip = code == 0xC4 || code == 0xC8 || code == 0xCC || (code >= 0xDA && code <= 0xE1) ||
                          (code >= 0xE3 && code <= 0xFE);
        if (!skip && code != 0xE2) break;
        int32_t length;
        // A length below 2 would point back into itself; such data ends the scan.
        if (!ReadLength(r, length) || length < 2) break;
        if (skip) {
            r.Seek(length - 2, soCurrent);
            if (r.EndReached()) break;
            continue;
        }
        std::vector<uint8_t> data(size_t(length - 2));
        if (r.Read(data.data(), int64_t(data.size())) != int64_t(data.size())) break;
        if (data.size() < 14 || std::memcmp(data.data(), kIccId, 12) != 0) continue;
        const int32_t sequence = data[12], count = data[13];
        const int64_t payload = int64_t(length) - 16;
        // A chunk that claims no bytes, or a place outside 1..count, is damage: leave it out.
        if (payload < 0 || count < 1 || sequence < 1 || sequence > count) continue;
        if (expected == 0) {
            expected = count;
            chunks.resize(size_t(count));
            seen.resize(size_t(count));
        }
        if (sequence > expected || seen[size_t(sequence - 1)]) continue;
        chunks[size_t(sequence - 1)].assign(data.begin() + 14, data.begin() + 14 + payload);
        seen[size_t(sequence - 1)] = true;
        if (++gathered >= expected) break;
    }
    if (gathered == 0) return;
    std::vector<uint8_t> profile;
    for (const auto& chunk : chunks) profile.insert(profile.end(), chunk.begin(), chunk.end());
    params.GetInputICCProfile().LoadFromBuffer(profile.data(), int64_t(profile.size()));
}

int64_t MeasureJpegStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    TIEBufferedReadStream r(stream, true, 8192);
    uint8_t code;
    while (NextMarker(r, code)) {
        if (code == 0xD9) break;
        if ((code >= 0xC0 && code <= 0xCF) || (code >= 0xDA && code <= 0xFE)) {
            int32_t length;
            if (!ReadLength(r, length) || length < 2) break;
            r.Seek(length - 2, soCurrent);
            if (r.EndReached()) break;
        }
    }
    return r.Position();
}

// ---------------------------------------------------------------------------
// Writer

namespace {

struct TEncodeState {
    jpeg_compress_struct cinfo;
    TIEJpegErrorManager err;
    bool created = false;
    JSAMPROW row = nullptr;
    int quality = 0;
    const uint8_t* markerData = nullptr;
    unsigned markerLength = 0;
    int markerKind = 0;
};

TEncodeState& EState(void* p) {
    return *static_cast<TEncodeState*>(p);
}

class TCompressor {
public:
    explicit TCompressor(bool* flag) : s_(std::make_unique<TEncodeState>()), dst_(new TIEJpegDestination) {
        s_->cinfo.err = InitJpegErrorManager(s_->err, flag);
    }
    ~TCompressor() { Destroy(); }
    TCompressor(const TCompressor&) = delete;
    TCompressor& operator=(const TCompressor&) = delete;

    TEncodeState& S() { return *s_; }
    j_compress_ptr C() { return &s_->cinfo; }
    bool Create() {
        s_->created = true;
        return Try([](void* p) { jpeg_create_compress(&EState(p).cinfo); });
    }
    void Destroy() {
        if (s_->created) jpeg_destroy_compress(&s_->cinfo);
        s_->created = false;
    }
    void AttachDestination(TStream& stream, bool* flag) { AttachJpegDestination(C(), *dst_, stream, flag); }
    bool Try(void (*fn)(void*)) { return JpegTry(s_->err, fn, s_.get()); }
    // Destroys the library state, then raises the error that ended the last call.
    [[noreturn]] void Fail() {
        const std::string text = JpegFailureText(s_->err);
        Destroy();
        throw EIEJpegException(text);
    }

private:
    std::unique_ptr<TEncodeState> s_;
    std::unique_ptr<TIEJpegDestination> dst_;
};

uint16_t DensityField(int32_t dpi, int32_t fallback) {
    if (dpi == 0) dpi = fallback;
    return uint16_t(std::clamp(dpi, 1, 65535));
}

}  // namespace

void EncodeJpegStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    const int32_t width = source.Width(), height = source.Height();
    if (width <= 0 || height <= 0 || source.PixelFormat() == NoPixelFormat) {
        progress.Abort();
        return;
    }
    TCompressor e(progress.Aborting);
    if (!e.Create()) e.Fail();
    e.AttachDestination(stream, progress.Aborting);
    if (progress.Aborted()) return;

    j_compress_ptr c = e.C();
    c->image_width = JDIMENSION(width);
    c->image_height = JDIMENSION(height);
    c->input_components = 3;
    c->in_color_space = JCS_EXT_BGR;
    J_COLOR_SPACE fileSpace = JCS_RGB;
    switch (params.JPEG_ColorSpace) {
        case 1:
            fileSpace = JCS_GRAYSCALE;
            break;
        case 2:
            fileSpace = JCS_YCbCr;
            break;
        case 3:
            fileSpace = JCS_CMYK;
            break;
        case 4:
            fileSpace = JCS_YCCK;
            break;
        default:
            fileSpace = JCS_RGB;
            break;
    }
    const bool cmykInput = fileSpace == JCS_CMYK || fileSpace == JCS_YCCK;
    if (cmykInput) {
        c->in_color_space = JCS_CMYK;
        c->input_components = 4;
    }
    if (!e.Try([](void* p) { jpeg_set_defaults(&EState(p).cinfo); })) e.Fail();
    c->jpeg_color_space = fileSpace;  // read by the next call
    if (!e.Try([](void* p) { jpeg_set_colorspace(&EState(p).cinfo, EState(p).cinfo.jpeg_color_space); })) e.Fail();

    c->density_unit = 1;
    c->X_density = DensityField(params.DpiX(), IEGlobals().DefaultDpiX);
    c->Y_density = DensityField(params.DpiY(), IEGlobals().DefaultDpiY);
    // The read file's own unit: a density per centimetre stays per
    // centimetre. A header that gave only square pixels gives them again
    // while the DPI is what the read filled in for it (the default, or the
    // EXIF resolution, which the EXIF block keeps): stating that in the
    // header would make up a resolution the photo never had. A DPI the caller
    // set is written as such.
    if (params.JPEG_DensityUnit == 2) {
        c->density_unit = 2;
        c->X_density = uint16_t(std::clamp(Round(c->X_density / 2.54), 1, 65535));
        c->Y_density = uint16_t(std::clamp(Round(c->Y_density / 2.54), 1, 65535));
    } else if (params.JPEG_DensityUnit == 0 && params.DpiX() == params.DpiY() &&
               (params.DpiX() <= 1 || params.DpiX() == IEGlobals().DefaultDpiX ||
                (params.EXIF_Present && params.DpiX() == Trunc(params.EXIF_XResolution)))) {
        c->density_unit = 0;
        c->X_density = c->Y_density = 1;
    }
    switch (params.JPEG_DCTMethod) {
        case 0:
            c->dct_method = JDCT_ISLOW;
            break;
        case 1:
            c->dct_method = JDCT_IFAST;
            break;
        case 2:
            c->dct_method = JDCT_FLOAT;
            break;
        default:
            break;
    }
    c->optimize_coding = params.JPEG_OptimalHuffman ? TRUE : FALSE;
    // The library's smoothing weights turn negative above 100.
    c->smoothing_factor = std::clamp(params.JPEG_Smoothing, 0, 100);
    e.S().quality = params.JPEG_Quality;
    if (!e.Try([](void* p) { jpeg_set_quality(&EState(p).cinfo, EState(p).quality, TRUE); })) e.Fail();
    if (fileSpace == JCS_YCbCr) {
        switch (params.JPEG_ChromaSampling) {
            case 0:
                c->comp_info[0].h_samp_factor = 2, c->comp_info[0].v_samp_factor = 1;
                break;
            case 1:
                c->comp_info[0].h_samp_factor = 2, c->comp_info[0].v_samp_factor = 2;
                break;
            case 2:
                c->comp_info[0].h_samp_factor = 1, c->comp_info[0].v_samp_factor = 1;
                break;
            default:
                break;
        }
        c->comp_info[1].h_samp_factor = c->comp_info[1].v_samp_factor = 1;
        c->comp_info[2].h_samp_factor = c->comp_info[2].v_samp_factor = 1;
    }
    if (fileSpace == JCS_CMYK) c->write_Adobe_marker = TRUE;
    if (params.JPEG_Progressive && !e.Try([](void* p) { jpeg_simple_progression(&EState(p).cinfo); })) e.Fail();

    if (!e.Try([](void* p) { jpeg_start_compress(&EState(p).cinfo, TRUE); })) e.Fail();

    TIEMarkerList& markers = params.JPEG_MarkerList;
    markers.SortForWriting();
    for (int32_t i = 0; i < markers.Count(); ++i) {
        // The library writes the Adobe marker itself where the colour space needs one.
        if (markers.GetKind(i) == 0xEE) continue;
        e.S().markerKind = markers.GetKind(i);
        e.S().markerData = markers.GetData(i);
        e.S().markerLength = unsigned(markers.GetLength(i));
        if (!e.Try([](void* p) {
                TEncodeState& s = EState(p);
                jpeg_write_marker(&s.cinfo, s.markerKind, s.markerData, s.markerLength);
            }))
            e.Fail();
    }

    TIEAccessScope readOnly(source, iebaRead);
    const bool direct = source.PixelFormat() == ie24RGB && !cmykInput;
    std::vector<uint8_t> rgb(direct ? 0 : size_t(width) * 3);
    std::vector<uint8_t> cmyk(cmykInput ? size_t(width) * 4 : 0);
    progress.BeginRows(height);
    progress.Counter = 0;
    // CMYK pixels written as CMYK go as they are: a detour through RGB and the
    // built-in profile would shift the colours on every save.
    const bool directCMYK = cmykInput && source.PixelFormat() == ieCMYK;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = source.RowPointer(y);
        if (!directCMYK && source.PixelFormat() != ie24RGB) {
            ReadRowAsRGB(source, y, reinterpret_cast<TRGB*>(rgb.data()));
            row = rgb.data();
        }
        if (cmykInput && !directCMYK) {
            ConvertPixelRow(row, iepcBGR, cmyk.data(), nullptr, width, iepcCMYK);
            row = cmyk.data();
        }
        e.S().row = row;
        if (!e.Try([](void* p) { jpeg_write_scanlines(&EState(p).cinfo, &EState(p).row, 1); })) e.Fail();
        ++progress.Counter;
        progress.Report(Trunc(progress.Counter * progress.Step));
        if (progress.Aborted()) break;
    }
    if (!progress.Aborted() && !e.Try([](void* p) { jpeg_finish_compress(&EState(p).cinfo); })) e.Fail();
}

// ---------------------------------------------------------------------------
// Direct interface

struct TIEJpegDirectDecompressor::TState {
    jpeg_decompress_struct cinfo;
    TIEJpegErrorManager err;
    TIEJpegScanMonitor monitor;
    std::unique_ptr<TIEJpegSource> source;
    TFillRoutine fill;
    TIEJpegDirectDecompressor* owner = nullptr;
    std::exception_ptr pending;  // an exception of the caller's fill routine
    bool alive = false;
    // Arguments and results of the guarded calls.
    boolean requireImage = TRUE;
    int result = 0;
    int pool = 0;
    JDIMENSION samples = 0, count = 0;
    JSAMPARRAY rows = nullptr;

    static boolean CallerFill(j_decompress_ptr cinfo) {
        auto* src = reinterpret_cast<TIEJpegSource*>(cinfo->src);
        auto* s = static_cast<TState*>(src->user);
        bool more = false, failed = false;
        try {
            more = s->fill && s->fill(*s->owner);
        } catch (...) {
            s->pending = std::current_exception();
            failed = true;
        }
        if (failed) JpegRaise(reinterpret_cast<j_common_ptr>(cinfo), JERR_FILE_READ);
        if (!more) {
            // No more bytes: an end-of-image marker lets the library finish.
            static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
            src->pub.next_input_byte = kEnd;
            src->pub.bytes_in_buffer = 2;
        }
        return TRUE;
    }
};

TIEJpegDirectDecompressor::TIEJpegDirectDecompressor() : s_(std::make_unique<TState>()) {
    s_->owner = this;
    s_->cinfo.err = InitJpegErrorManager(s_->err, nullptr);
    s_->alive = true;
    Run([](void* p) {
        auto& s = *static_cast<TState*>(p);
        jpeg_create_decompress(&s.cinfo);
        s.cinfo.mem->max_memory_to_use = JpegMemoryLimit();
    });
    AttachJpegScanMonitor(&s_->cinfo, s_->monitor, IEGlobals().JpegMaxScans);
}

TIEJpegDirectDecompressor::~TIEJpegDirectDecompressor() {
    if (s_->alive) jpeg_destroy_decompress(&s_->cinfo);
}

void TIEJpegDirectDecompressor::Run(void (*fn)(void*)) {
    if (!s_->alive) throw EIEJpegException("The JPEG decompressor was stopped by an earlier error");
    if (JpegTry(s_->err, fn, s_.get())) return;
    const std::string text = JpegFailureText(s_->err);
    jpeg_destroy_decompress(&s_->cinfo);
    s_->alive = false;
    if (s_->pending) {
        std::exception_ptr pending = s_->pending;
        s_->pending = nullptr;
        std::rethrow_exception(pending);
    }
    throw EIEJpegException(text);
}

void TIEJpegDirectDecompressor::SetStreamSource(TStream& stream) {
    if (!s_->alive) throw EIEJpegException("The JPEG decompressor was stopped by an earlier error");
    if (!s_->source) s_->source.reset(new TIEJpegSource);
    AttachJpegSource(&s_->cinfo, *s_->source, &stream, nullptr);
    s_->source->user = s_.get();
}

void TIEJpegDirectDecompressor::ReplaceFillRoutine(TFillRoutine fill) {
    if (!s_->alive) throw EIEJpegException("The JPEG decompressor was stopped by an earlier error");
    if (!s_->source) {
        s_->source.reset(new TIEJpegSource);
        AttachJpegSource(&s_->cinfo, *s_->source, nullptr, nullptr);
    }
    s_->source->user = s_.get();
    s_->fill = std::move(fill);
    s_->source->pub.fill_input_buffer = TState::CallerFill;
}

void TIEJpegDirectDecompressor::SetBuffer(const uint8_t* data, size_t count) {
    if (!s_->source) return;
    s_->source->pub.next_input_byte = data;
    s_->source->pub.bytes_in_buffer = data ? count : 0;
}

int32_t TIEJpegDirectDecompressor::ReadHeader(bool requireImage) {
    s_->requireImage = requireImage ? TRUE : FALSE;
    Run([](void* p) {
        auto& s = *static_cast<TState*>(p);
        s.result = jpeg_read_header(&s.cinfo, s.requireImage);
        if (s.cinfo.out_color_space == JCS_RGB) s.cinfo.out_color_space = JCS_EXT_BGR;
    });
    return s_->result;
}

bool TIEJpegDirectDecompressor::Start() {
    // The engine's budget first, as for the reader: the library sets up its
    // buffers (every coefficient of a progressive image) for the declared size.
    Run([](void* p) { jpeg_calc_output_dimensions(&static_cast<TState*>(p)->cinfo); });
    const jpeg_decompress_struct& c = s_->cinfo;
    TIEReaderGuard guard("JPEG", -1);
    if (!guard.CheckImage(c.output_width, c.output_height, 8 * c.out_color_components)) {
        jpeg_destroy_decompress(&s_->cinfo);
        s_->alive = false;
        throw EIEJpegException(LastReaderError());
    }
    Run([](void* p) {
        auto& s = *static_cast<TState*>(p);
        s.result = jpeg_start_decompress(&s.cinfo);
    });
    return s_->result != 0;
}

void TIEJpegDirectDecompressor::Finish() {
    Run([](void* p) { jpeg_finish_decompress(&static_cast<TState*>(p)->cinfo); });
}

int32_t TIEJpegDirectDecompressor::OutputWidth() const {
    return s_->alive ? int32_t(s_->cinfo.output_width) : 0;
}
int32_t TIEJpegDirectDecompressor::OutputHeight() const {
    return s_->alive ? int32_t(s_->cinfo.output_height) : 0;
}
int32_t TIEJpegDirectDecompressor::OutputComponents() const {
    return s_->alive ? int32_t(s_->cinfo.output_components) : 0;
}
int32_t TIEJpegDirectDecompressor::CurrentScanline() const {
    return s_->alive ? int32_t(s_->cinfo.output_scanline) : 0;
}

uint8_t** TIEJpegDirectDecompressor::AllocateRows(int32_t pool, uint32_t samplesPerRow, uint32_t rowCount) {
    s_->pool = pool == 0 ? JPOOL_PERMANENT : JPOOL_IMAGE;
    s_->samples = samplesPerRow;
    s_->count = rowCount;
    Run([](void* p) {
        auto& s = *static_cast<TState*>(p);
        s.rows = (*s.cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&s.cinfo), s.pool, s.samples, s.count);
    });
    return s_->rows;
}

int32_t TIEJpegDirectDecompressor::ReadRows(uint8_t** rows, int32_t maxRows) {
    s_->rows = rows;
    s_->count = JDIMENSION(std::max(maxRows, 0));
    Run([](void* p) {
        auto& s = *static_cast<TState*>(p);
        s.result = int(jpeg_read_scanlines(&s.cinfo, s.rows, s.count));
    });
    return s_->result;
}

}  // namespace ie

namespace ie {

namespace {

// An EXIF thumbnail: baseline, the writer's default quality and sampling, no
// markers of the picture's own.
std::vector<uint8_t> EncodeExifThumbnail(TIEBitmap& thumbnail) {
    TMemoryStream out;
    TIOParamsVals params;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    try {
        EncodeJpegStream(out, thumbnail, params, progress);
    } catch (const std::exception&) {
        return {};
    }
    if (aborting) return {};
    return out.Bytes();
}

}  // namespace

void InstallExifThumbnailEncoder() {
    SetExifThumbnailEncoder(&EncodeExifThumbnail);
}

}  // namespace ie
