#include "formats/jpeg/jpegfilt.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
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
#include "core/iethreadpool.h"
#include "core/ieturnedrows.h"
#include "formats/iecodecutil.h"
#include "formats/jpeg/jpegbands.h"
#include "formats/jpeg/jpegglue.h"
#include "formats/tiff/tiffexif.h"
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

using TDecompressor = TIEJpegDecompressSession;

// A library error leaves its own message as the thread's reader error.
template <typename Fn>
bool TryRead(TDecompressor& d, Fn&& fn) {
    if (d.Try(fn)) return true;
    TIEReaderGuard("JPEG", -1).Fail(JpegFailureReason(d.Err()));
    return false;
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
        const bool parsed = ReadEXIFBlock(markers.GetData(i), markers.GetLength(i), params);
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

// Header: the library object, the separate tables (when given), every marker
// kept, the frame header read.
bool ReadFrameHeader(TDecompressor& d, const TDecodeArgs& a, std::string& tablesError) {
    TIEProgressRecord& progress = a.progress;
    if (!d.Create()) {
        TIEReaderGuard("JPEG", -1).Fail(JpegFailureReason(d.Err()));
        return false;
    }
    if (progress.Aborted()) return false;
    j_decompress_ptr c = d.C();
    if (a.tables && a.tables != &a.stream) {
        d.AttachStream(a.tables, progress.Aborting);
        if (!TryRead(d, [c] { jpeg_read_header(c, FALSE); })) {
            tablesError = JpegFailureText(d.Err());
            return false;
        }
    }
    d.AttachStream(&a.stream, progress.Aborting);
    if (progress.Aborted()) return false;
    const bool read = TryRead(d, [c] {
        jpeg_save_markers(c, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m) jpeg_save_markers(c, JPEG_APP0 + m, 0xFFFF);
        jpeg_read_header(c, TRUE);
    });
    return read && !progress.Aborted();
}

// Validate: every block of every component takes at least one bit in some
// scan, so a frame that declares more blocks than the data could code is
// refused before the library allocates for it (a few bytes would otherwise
// claim gigabytes). Arithmetic coding can spend less than a bit on a block and
// is left to the budget.
bool DeclaredSizeFitsData(j_decompress_ptr c, int64_t dataBytes) {
    if (dataBytes < 0 || c->arith_code) return true;
    const int64_t blocks = ((int64_t(c->image_width) + 7) / 8) * ((int64_t(c->image_height) + 7) / 8);
    if (blocks / 8 <= dataBytes) return true;
    TIEReaderGuard("JPEG", -1)
        .Fail("the frame declares " + std::to_string(c->image_width) + " x " + std::to_string(c->image_height) +
              " pixels, more than " + std::to_string(dataBytes) + " bytes of data can hold");
    return false;
}

// What the header says goes into the parameters (also for a params-only
// read), and the library is told what to deliver.
void StoreHeaderParams(j_decompress_ptr c, const TDecodeArgs& a) {
    TIOParamsVals& params = a.params;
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
    if (c->jpeg_color_space == JCS_GRAYSCALE && !a.nativeFormat) c->out_color_space = JCS_EXT_BGR;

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
}

// Allocate: the output passes the engine's budget before the library sets up
// its buffers for it (a progressive image keeps every coefficient); then the
// target and the way rows reach it.
bool Allocate(TDecompressor& d, const TDecodeArgs& a, TRowRoute& route, bool& unfilled) {
    j_decompress_ptr c = d.C();
    if (!TryRead(d, [c] { jpeg_calc_output_dimensions(c); })) return false;
    const int32_t outBits = c->out_color_space == JCS_GRAYSCALE ? 8 : c->out_color_space == JCS_CMYK ? 32 : 24;
    if (!TIEReaderGuard("JPEG", -1).CheckImage(c->output_width, c->output_height, outBits)) return false;
    if (!TryRead(d, [c] { jpeg_start_decompress(c); }) || a.progress.Aborted()) return false;
    const int32_t width = int32_t(c->output_width), height = int32_t(c->output_height);
    a.params.Width = width;
    a.params.Height = height;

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
    // A turn on read writes the rows into the turned picture (of whole-byte
    // pixels in memory); what cannot be turned so is read as it lies, and the
    // caller, seeing the request cleared, turns it.
    const int32_t turn = a.params.JPEG_TurnOnRead;
    const bool turned = (turn == 1 || turn == 3) && format != NoPixelFormat && a.rowLimit < 0 &&
                        !a.params.JPEG_AdjustOrientation && a.target && a.target->Location() != ieTBitmap;
    if (!turned) a.params.JPEG_TurnOnRead = 0;
    // Rows reach the picture from the top, so that it need not be zeroed
    // first: the caller clears what they did not reach. A turned picture is
    // filled by columns and is zeroed.
    if (format != NoPixelFormat && !a.target) return false;
    if (format != NoPixelFormat && !turned) {
        if (!a.target->AllocateImageUnfilled(width, height, format)) return false;
        unfilled = true;
    }
    if (format != NoPixelFormat && turned && !a.target->AllocateImage(height, width, format)) return false;
    // A temporary-file picture is reached one row at a time: it lies as stored.
    if (turned && a.target->Location() == TempFileLocation) {
        a.params.JPEG_TurnOnRead = 0;
        if (!a.target->AllocateImage(width, height, format)) return false;
    }

    switch (c->out_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
            route = TRowRoute::Direct;
            break;
        case JCS_EXT_BGR:
            route =
                a.colorManaged && c->jpeg_color_space != JCS_GRAYSCALE ? TRowRoute::ColorManaged : TRowRoute::Direct;
            break;
        case JCS_CMYK:
            route = format == ieCMYK ? TRowRoute::Direct : TRowRoute::CMYKToRGB;
            break;
        default:
            route = TRowRoute::None;
            break;
    }
    // The library writes output_components bytes a pixel straight into the row.
    if (route != TRowRoute::Direct) return true;
    if (a.params.JPEG_TurnOnRead != 0) return c->output_components == IEBytesPerPixel(format);
    return int64_t(c->output_components) * width <= a.target->RowLength();
}

// Rows: straight into the target or through a buffer and a conversion.
// Returns the rows decoded.
int32_t ReadRowsInto(TDecompressor& d, const TDecodeArgs& a, TRowRoute route, bool& pixelsRead) {
    j_decompress_ptr c = d.C();
    TIEProgressRecord& progress = a.progress;
    const int32_t width = int32_t(c->output_width), height = int32_t(c->output_height);
    // The library fills every row anew: a file-held target need not read its rows first.
    TIEAccessScope writeOnly(*a.target, iebaWrite);
    std::vector<uint8_t> buffer(size_t(width) * 4);
    const int32_t limit = a.rowLimit < 0 ? height : a.rowLimit;
    progress.BeginRows(height);
    progress.Counter = 0;
    int32_t rows = 0;
    JSAMPROW row = nullptr;
    JDIMENSION got = 0;
    std::optional<TIETurnedRowWriter> turned;
    if (a.params.JPEG_TurnOnRead != 0) turned.emplace(*a.target, width, height, a.params.JPEG_TurnOnRead);
    while (route != TRowRoute::None && int32_t(c->output_scanline) < height && rows < limit) {
        uint8_t* targetRow = turned ? turned->Row(rows) : a.target->RowPointer(rows);
        row = route == TRowRoute::Direct ? targetRow : buffer.data();
        if (!TryRead(d, [c, &row, &got] { got = jpeg_read_scanlines(c, &row, 1); })) {
            progress.Abort();
            break;
        }
        if (got == 0) break;
        pixelsRead = true;
        if (route == TRowRoute::ColorManaged) {
            ConvertPixelRow(buffer.data(), iepcBGR, targetRow, &a.params, width, iepcBGR);
        } else if (route == TRowRoute::CMYKToRGB) {
            if (a.invertCMYK) InvertBytes(buffer.data(), int64_t(width) * 4);
            ConvertPixelRow(buffer.data(), iepcCMYK, targetRow, &a.params, width, iepcBGR);
        }
        if (turned) turned->Written(rows);
        rows += int32_t(got);
        progress.Counter += int32_t(got);
        progress.Report(Trunc(progress.Counter * progress.Step));
        if (progress.Aborted()) break;
    }
    if (turned) turned->Flush();
    if (rows < limit) progress.Abort();
    return rows;
}

// Header, validate, allocate, rows. Returns the rows decoded; sets
// tablesError when the separate tables stream could not be read.
int32_t DecodeImage(TDecompressor& d, const TDecodeArgs& a, std::string& tablesError, bool& pixelsRead) {
    if (!ReadFrameHeader(d, a, tablesError) || !DeclaredSizeFitsData(d.C(), a.dataBytes)) {
        a.progress.Abort();
        return 0;
    }
    StoreHeaderParams(d.C(), a);
    if (a.paramsOnly) {
        a.params.Width = int32_t(d.C()->image_width);
        a.params.Height = int32_t(d.C()->image_height);
        return 0;
    }
    TRowRoute route = TRowRoute::None;
    bool unfilled = false;
    const bool allocated = Allocate(d, a, route, unfilled);
    TIERowsReached reached(unfilled ? a.target : nullptr);
    if (!allocated) {
        a.progress.Abort();
        return 0;
    }
    const int32_t rows = ReadRowsInto(d, a, route, pixelsRead);
    reached.Set(rows);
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

    if (d.Alive()) CollectMarkers(d.C(), params.JPEG_MarkerList);
    if (applyProfile && colorManaged && input->HasTransform()) {
        input->FreeTransform();
        for (int32_t i = params.JPEG_MarkerList.Count() - 1; i >= 0; --i)
            if (params.JPEG_MarkerList.GetKind(i) == ieJpegAPP2) params.JPEG_MarkerList.Remove(i);
    }
    if (!progress.Aborted() && !paramsOnly && d.Alive()) {
        // Reads to the end of image; a damaged tail costs nothing but a warning.
        d.Err().flag = nullptr;
        j_decompress_ptr c = d.C();
        TryRead(d, [c] { jpeg_finish_decompress(c); });
    }
    const int warnings = d.Alive() ? d.Err().pub.num_warnings : 0;
    const int32_t lastWarning = d.Err().lastWarning;
    const bool cutShort = d.StreamManager().endedEarly;
    d.Destroy();
    if (warnings > 0) {
        params.JPEG_WarningCount = warnings;
        params.JPEG_LastWarningCode = lastWarning;
        // The picture was read, but not all of it from the file: the reader
        // says so rather than pass it off as the file's.
        if (pixelsRead && !paramsOnly)
            params.AddReadWarning(cutShort ? "JPEG: the file is cut short; the decoder made up the part of the "
                                             "picture that is missing"
                                           : "JPEG: the picture data is damaged (" + JpegMessageText(lastWarning) +
                                                 "); the decoder made up what it could not read");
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

using TCompressor = TIEJpegCompressSession;

// Destroys the library object, then raises the error that ended its last call.
[[noreturn]] void FailEncode(TCompressor& e) {
    const std::string text = JpegFailureText(e.Err());
    e.Destroy();
    throw EIEJpegException(text);
}

uint16_t DensityField(int32_t dpi, int32_t fallback) {
    if (dpi == 0) dpi = fallback;
    return uint16_t(std::clamp(dpi, 1, 65535));
}

// The file's colour space. A grey colour space carried over from an earlier
// read is no reason to throw a colour picture's colours away; one a caller
// set still is.
J_COLOR_SPACE FileColourSpace(TIEBitmap& source, const TIOParamsVals& params) {
    const bool keepColour = params.JPEG_ColorSpace == 1 && params.LayoutFromRead(ieclJPEG) && !IsGreyPicture(source);
    switch (keepColour ? 2 : params.JPEG_ColorSpace) {
        case 1:
            return JCS_GRAYSCALE;
        case 2:
            return JCS_YCbCr;
        case 3:
            return JCS_CMYK;
        case 4:
            return JCS_YCCK;
        default:
            return JCS_RGB;
    }
}

// The density in dots per inch. The read file's own unit: a density per
// centimetre stays per centimetre. A header that gave only square pixels
// gives them again while the DPI is what the read filled in for it (the
// default, or the EXIF resolution, which the EXIF block keeps): stating that
// in the header would make up a resolution the photo never had. A DPI the
// caller set is written as such.
void SetDensity(j_compress_ptr c, const TIOParamsVals& params) {
    c->density_unit = 1;
    c->X_density = DensityField(params.DpiX(), IEGlobals().DefaultDpiX);
    c->Y_density = DensityField(params.DpiY(), IEGlobals().DefaultDpiY);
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
}

// The DCT method, the Huffman tables' optimisation and the smoothing.
void SetCodingChoices(j_compress_ptr c, const TIOParamsVals& params) {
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
}

// The luma's sampling factors of a YCbCr file: the chroma's stay 1, so these
// say how many luma samples one chroma sample stands for.
void SetChromaSampling(j_compress_ptr c, const TIOParamsVals& params) {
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

// The compressor set up for the picture: its size and input layout, the
// file's colour space, density, coding choices, quality, sampling and
// progression.
void SetUpCompressor(TCompressor& e, TIEBitmap& source, TIOParamsVals& params, J_COLOR_SPACE fileSpace,
                     bool cmykInput) {
    j_compress_ptr c = e.C();
    c->image_width = JDIMENSION(source.Width());
    c->image_height = JDIMENSION(source.Height());
    c->input_components = cmykInput ? 4 : 3;
    c->in_color_space = cmykInput ? JCS_CMYK : JCS_EXT_BGR;
    if (!e.Try([c] { jpeg_set_defaults(c); })) FailEncode(e);
    if (!e.Try([c, fileSpace] { jpeg_set_colorspace(c, fileSpace); })) FailEncode(e);
    // The library leaves the JFIF header out of a CMYK or YCCK file, and with
    // it the only place the density has: such a file read back (by us or
    // ImageMagick) had lost its resolution. Decoders take the colour space of
    // four components from the Adobe marker, not from this header, so it goes
    // in where there is a resolution to state, as ImageMagick writes it; the
    // engine's default DPI is what a read fills in for a file without one
    // (and what a read of the file without the header gives again), so a
    // photo that had none gains no header. An RGB file stays without: a JFIF
    // header would make decoders read its three components as YCbCr.
    const bool ownDensity =
        params.DpiX() != IEGlobals().DefaultDpiX || params.DpiY() != IEGlobals().DefaultDpiY;
    if ((fileSpace == JCS_CMYK || fileSpace == JCS_YCCK) && ownDensity) c->write_JFIF_header = TRUE;
    SetDensity(c, params);
    SetCodingChoices(c, params);
    const int quality = params.JPEG_Quality;
    if (!e.Try([c, quality] { jpeg_set_quality(c, quality, TRUE); })) FailEncode(e);
    if (fileSpace == JCS_YCbCr) SetChromaSampling(c, params);
    if (fileSpace == JCS_CMYK) c->write_Adobe_marker = TRUE;
    if (params.JPEG_Progressive && !e.Try([c] { jpeg_simple_progression(c); })) FailEncode(e);
}

// The caller's markers, in the order they are written. The library writes
// the Adobe marker itself where the colour space needs one.
void WriteMarkers(TCompressor& e, TIEMarkerList& markers) {
    j_compress_ptr c = e.C();
    markers.SortForWriting();
    for (int32_t i = 0; i < markers.Count(); ++i) {
        if (markers.GetKind(i) == 0xEE) continue;
        const int kind = markers.GetKind(i);
        const uint8_t* data = markers.GetData(i);
        const unsigned length = unsigned(markers.GetLength(i));
        if (!e.Try([c, kind, data, length] { jpeg_write_marker(c, kind, data, length); })) FailEncode(e);
    }
}

// The rows first to last - 1, as B, G, R or as CMYK. CMYK pixels written as
// CMYK go as they are: a detour through RGB and the built-in profile would
// shift the colours on every save. Progress goes by the rows of the whole
// picture, each row here standing for `weight` of them.
void WriteRows(TCompressor& e, TIEBitmap& source, bool cmykInput, int32_t first, int32_t last,
               TIEProgressRecord& progress, double weight) {
    j_compress_ptr c = e.C();
    const int32_t width = source.Width();
    const bool direct = source.PixelFormat() == ie24RGB && !cmykInput;
    std::vector<uint8_t> rgb(direct ? 0 : size_t(width) * 3);
    std::vector<uint8_t> cmyk(cmykInput ? size_t(width) * 4 : 0);
    const bool directCMYK = cmykInput && source.PixelFormat() == ieCMYK;
    for (int32_t y = first; y < last; ++y) {
        uint8_t* row = source.RowPointer(y);
        if (!directCMYK && source.PixelFormat() != ie24RGB) {
            ReadRowAsRGB(source, y, reinterpret_cast<TRGB*>(rgb.data()));
            row = rgb.data();
        }
        if (cmykInput && !directCMYK) {
            ConvertPixelRow(row, iepcBGR, cmyk.data(), nullptr, width, iepcCMYK);
            row = cmyk.data();
        }
        if (!e.Try([c, &row] { jpeg_write_scanlines(c, &row, 1); })) FailEncode(e);
        if (weight > 0) progress.Report(Trunc(double(y - first + 1) * weight * progress.Step));
        if (progress.Aborted()) break;
    }
}

// A large picture is coded in bands of whole MCU rows, each band as a file
// of its own on a core of its own, and the bands' files joined into the file
// that one pass over the picture writes, byte for byte. Only where the
// coding of a band does not depend on the rows around it: sequential
// Huffman coding with fixed tables, no smoothing, no restart markers. False,
// with nothing written, where the picture is to be coded in one pass.
bool EncodeInBands(TStream& stream, TCompressor& e, TIEBitmap& source, TIOParamsVals& params,
                   J_COLOR_SPACE fileSpace, bool cmykInput, TIEProgressRecord& progress) {
    constexpr int64_t kLeastPixels = int64_t(1) << 20;
    constexpr int32_t kLeastMcuRows = 8;
    j_compress_ptr c = e.C();
    const int32_t height = source.Height();
    if (EngineWorkers() < 2 || int64_t(source.Width()) * height < kLeastPixels ||
        source.Location() == TempFileLocation || c->optimize_coding || c->arith_code || c->smoothing_factor != 0 ||
        c->restart_interval != 0 || c->restart_in_rows != 0 || c->scan_info != nullptr)
        return false;
    int vMax = 1;
    for (int i = 0; i < c->num_components; ++i) vMax = std::max(vMax, c->comp_info[i].v_samp_factor);
    const int32_t mcuRows = 8 * vMax;
    const int32_t rowsOfMcus = (height + mcuRows - 1) / mcuRows;
    const int32_t bands = std::min(EngineWorkers(), rowsOfMcus / kLeastMcuRows);
    if (bands < 2) return false;
    auto edge = [&](int32_t k) { return std::min(height, int32_t(int64_t(rowsOfMcus) * k / bands) * mcuRows); };

    std::vector<TMemoryStream> files(static_cast<size_t>(bands));
    // The first band's rows stand for the whole picture's, up to 99 %: the
    // rest is the joining and writing.
    const double weight = 0.99 * double(height) / double(edge(1));
    ParallelBands(bands, int64_t(1) << 30, true, [&](int32_t first, int32_t last, int32_t, int32_t) {
        for (int32_t k = first; k < last && !progress.Aborted(); ++k) {
            // Each band's compressor is set up as the caller's; the first
            // band, this thread's, writes the markers and reports progress.
            TCompressor coder(progress.Aborting);
            if (!coder.Create()) FailEncode(coder);
            SetUpCompressor(coder, source, params, fileSpace, cmykInput);
            j_compress_ptr bc = coder.C();
            bc->image_height = JDIMENSION(edge(k + 1) - edge(k));
            coder.AttachStream(&files[size_t(k)], progress.Aborting);
            if (!coder.Try([bc] { jpeg_start_compress(bc, TRUE); })) FailEncode(coder);
            if (k == 0) WriteMarkers(coder, params.JPEG_MarkerList);
            WriteRows(coder, source, cmykInput, edge(k), edge(k + 1), progress, k == 0 ? weight : 0);
            if (!progress.Aborted() && !coder.Try([bc] { jpeg_finish_compress(bc); })) FailEncode(coder);
        }
    });
    if (progress.Aborted()) return true;
    std::vector<std::vector<uint8_t>> parts;
    for (TMemoryStream& f : files) parts.push_back(std::move(f.Bytes()));
    if (!JoinJpegBands(parts, stream, progress.Aborting)) return false;
    if (!progress.Aborted()) progress.Report(100);
    return true;
}

}  // namespace

const char* JpegProfileSpace(TIEBitmap& source, const TIOParamsVals& params) {
    switch (FileColourSpace(source, params)) {
        case JCS_GRAYSCALE:
            return "GRAY";
        case JCS_CMYK:
        case JCS_YCCK:
            return "CMYK";
        default:
            return "RGB ";
    }
}

void EncodeJpegStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    if (source.Width() <= 0 || source.Height() <= 0 || source.PixelFormat() == NoPixelFormat) {
        progress.Abort();
        return;
    }
    TCompressor e(progress.Aborting);
    if (!e.Create()) FailEncode(e);
    e.AttachStream(&stream, progress.Aborting);
    if (progress.Aborted()) return;

    const J_COLOR_SPACE fileSpace = FileColourSpace(source, params);
    const bool cmykInput = fileSpace == JCS_CMYK || fileSpace == JCS_YCCK;
    SetUpCompressor(e, source, params, fileSpace, cmykInput);
    j_compress_ptr c = e.C();
    TIEAccessScope readOnly(source, iebaRead);
    progress.BeginRows(source.Height());
    if (EncodeInBands(stream, e, source, params, fileSpace, cmykInput, progress) || progress.Aborted()) return;
    if (!e.Try([c] { jpeg_start_compress(c, TRUE); })) FailEncode(e);
    WriteMarkers(e, params.JPEG_MarkerList);
    WriteRows(e, source, cmykInput, 0, source.Height(), progress, 1);
    if (!progress.Aborted() && !e.Try([c] { jpeg_finish_compress(c); })) FailEncode(e);
}

// ---------------------------------------------------------------------------
// Direct interface

struct TIEJpegDirectDecompressor::TState {
    TIEJpegDecompressSession session{nullptr};
    TFillRoutine fill;
    TIEJpegDirectDecompressor* owner = nullptr;
    std::exception_ptr pending;  // an exception of the caller's fill routine
    bool hasSource = false;

    j_decompress_ptr C() { return session.C(); }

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

namespace {

[[noreturn]] void RaiseStopped() {
    throw EIEJpegException("The JPEG decompressor was stopped by an earlier error");
}

}  // namespace

template <typename Fn>
void TIEJpegDirectDecompressor::Run(Fn&& fn) {
    TIEJpegDecompressSession& d = s_->session;
    if (!d.Alive()) RaiseStopped();
    if (d.Try(fn)) return;
    const std::string text = JpegFailureText(d.Err());
    d.Destroy();
    if (s_->pending) {
        std::exception_ptr pending = s_->pending;
        s_->pending = nullptr;
        std::rethrow_exception(pending);
    }
    throw EIEJpegException(text);
}

TIEJpegDirectDecompressor::TIEJpegDirectDecompressor() : s_(std::make_unique<TState>()) {
    s_->owner = this;
    if (!s_->session.Create()) {
        const std::string text = JpegFailureText(s_->session.Err());
        s_->session.Destroy();
        throw EIEJpegException(text);
    }
}

TIEJpegDirectDecompressor::~TIEJpegDirectDecompressor() = default;

void TIEJpegDirectDecompressor::SetStreamSource(TStream& stream) {
    if (!s_->session.Alive()) RaiseStopped();
    s_->session.AttachStream(&stream, nullptr);
    s_->session.StreamManager().user = s_.get();
    s_->hasSource = true;
}

void TIEJpegDirectDecompressor::ReplaceFillRoutine(TFillRoutine fill) {
    if (!s_->session.Alive()) RaiseStopped();
    if (!s_->hasSource) {
        s_->session.AttachStream(nullptr, nullptr);
        s_->hasSource = true;
    }
    TIEJpegSource& source = s_->session.StreamManager();
    source.user = s_.get();
    s_->fill = std::move(fill);
    source.pub.fill_input_buffer = TState::CallerFill;
}

void TIEJpegDirectDecompressor::SetBuffer(const uint8_t* data, size_t count) {
    if (!s_->hasSource) return;
    TIEJpegSource& source = s_->session.StreamManager();
    source.pub.next_input_byte = data;
    source.pub.bytes_in_buffer = data ? count : 0;
}

int32_t TIEJpegDirectDecompressor::ReadHeader(bool requireImage) {
    j_decompress_ptr c = s_->C();
    int result = 0;
    Run([c, requireImage, &result] {
        result = jpeg_read_header(c, requireImage ? TRUE : FALSE);
        if (c->out_color_space == JCS_RGB) c->out_color_space = JCS_EXT_BGR;
    });
    return result;
}

bool TIEJpegDirectDecompressor::Start() {
    // The engine's budget first, as for the reader: the library sets up its
    // buffers (every coefficient of a progressive image) for the declared size.
    j_decompress_ptr c = s_->C();
    Run([c] { jpeg_calc_output_dimensions(c); });
    TIEReaderGuard guard("JPEG", -1);
    if (!guard.CheckImage(c->output_width, c->output_height, 8 * c->out_color_components)) {
        s_->session.Destroy();
        throw EIEJpegException(LastReaderError());
    }
    boolean started = FALSE;
    Run([c, &started] { started = jpeg_start_decompress(c); });
    return started != FALSE;
}

void TIEJpegDirectDecompressor::Finish() {
    j_decompress_ptr c = s_->C();
    Run([c] { jpeg_finish_decompress(c); });
}

int32_t TIEJpegDirectDecompressor::OutputWidth() const {
    return s_->session.Alive() ? int32_t(s_->C()->output_width) : 0;
}
int32_t TIEJpegDirectDecompressor::OutputHeight() const {
    return s_->session.Alive() ? int32_t(s_->C()->output_height) : 0;
}
int32_t TIEJpegDirectDecompressor::OutputComponents() const {
    return s_->session.Alive() ? int32_t(s_->C()->output_components) : 0;
}
int32_t TIEJpegDirectDecompressor::CurrentScanline() const {
    return s_->session.Alive() ? int32_t(s_->C()->output_scanline) : 0;
}

uint8_t** TIEJpegDirectDecompressor::AllocateRows(int32_t pool, uint32_t samplesPerRow, uint32_t rowCount) {
    j_decompress_ptr c = s_->C();
    const int libraryPool = pool == 0 ? JPOOL_PERMANENT : JPOOL_IMAGE;
    JSAMPARRAY rows = nullptr;
    Run([c, libraryPool, samplesPerRow, rowCount, &rows] {
        rows = (*c->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(c), libraryPool, samplesPerRow, rowCount);
    });
    return rows;
}

int32_t TIEJpegDirectDecompressor::ReadRows(uint8_t** rows, int32_t maxRows) {
    j_decompress_ptr c = s_->C();
    const JDIMENSION count = JDIMENSION(std::max(maxRows, 0));
    JDIMENSION got = 0;
    Run([c, rows, count, &got] { got = jpeg_read_scanlines(c, rows, count); });
    return int32_t(got);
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
