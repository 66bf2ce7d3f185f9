// The only file that sees jxrlib's headers (their macros would leak into
// anything that included them).
#include "hdphoto/iehdphoto.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <vector>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <JXRGlue.h>
// Macros of its headers that would shadow the standard library.
#undef min
#undef max

namespace iehdphoto {

namespace {

// jxrlib's results: negative is a failure.
bool Ok(ERR err) {
    return err >= 0;
}

// --- the stream adapter --------------------------------------------------------

// jxrlib keeps a WMPStream and calls through its function pointers; the
// caller's stream rides in state.pvObj.
THdpStream* Of(WMPStream* ws) {
    return static_cast<THdpStream*>(ws->state.pvObj);
}

ERR StreamClose(WMPStream** pws) {
    // The adapter belongs to its owner below, not to jxrlib.
    if (pws) *pws = nullptr;
    return WMP_errSuccess;
}
Bool StreamEOS(WMPStream* ws) {
    return Of(ws)->AtEnd() ? TRUE : FALSE;
}
ERR StreamRead(WMPStream* ws, void* pv, size_t cb) {
    // What lies past the end reads as zeros, as from the library's own
    // memory streams.
    const size_t got = Of(ws)->Read(pv, cb);
    if (got < cb) std::memset(static_cast<uint8_t*>(pv) + got, 0, cb - got);
    return WMP_errSuccess;
}
ERR StreamWrite(WMPStream* ws, const void* pv, size_t cb) {
    return Of(ws)->Write(pv, cb) ? WMP_errSuccess : WMP_errFileIO;
}
ERR StreamSetPos(WMPStream* ws, size_t pos) {
    return Of(ws)->SetPos(pos) ? WMP_errSuccess : WMP_errFileIO;
}
ERR StreamGetPos(WMPStream* ws, size_t* pos) {
    *pos = size_t(Of(ws)->GetPos());
    return WMP_errSuccess;
}

void MakeAdapter(WMPStream& ws, THdpStream& stream) {
    std::memset(&ws, 0, sizeof ws);
    ws.state.pvObj = &stream;
    ws.fMem = FALSE;
    ws.Close = &StreamClose;
    ws.EOS = &StreamEOS;
    ws.Read = &StreamRead;
    ws.Write = &StreamWrite;
    ws.SetPos = &StreamSetPos;
    ws.GetPos = &StreamGetPos;
}

// --- pixel formats ---------------------------------------------------------------

struct TFormatRow {
    THdpPixelFormat format;
    const GUID* guid;
};

const TFormatRow kFormats[] = {
    {THdpPixelFormat::BlackWhite, &GUID_PKPixelFormatBlackWhite},
    {THdpPixelFormat::Gray8, &GUID_PKPixelFormat8bppGray},
    {THdpPixelFormat::Gray16, &GUID_PKPixelFormat16bppGray},
    {THdpPixelFormat::BGR24, &GUID_PKPixelFormat24bppBGR},
    {THdpPixelFormat::RGB24, &GUID_PKPixelFormat24bppRGB},
    {THdpPixelFormat::BGRX32, &GUID_PKPixelFormat32bppBGR},
    {THdpPixelFormat::BGRA32, &GUID_PKPixelFormat32bppBGRA},
    {THdpPixelFormat::RGB48, &GUID_PKPixelFormat48bppRGB},
    {THdpPixelFormat::RGBA64, &GUID_PKPixelFormat64bppRGBA},
    {THdpPixelFormat::CMYK32, &GUID_PKPixelFormat32bppCMYK},
};

THdpPixelFormat FormatOf(const GUID& guid) {
    for (const TFormatRow& row : kFormats)
        if (IsEqualGUID(guid, *row.guid)) return row.format;
    return THdpPixelFormat::Unknown;
}

const GUID* GuidOf(THdpPixelFormat format) {
    for (const TFormatRow& row : kFormats)
        if (row.format == format) return row.guid;
    return nullptr;
}

// The most bits a pixel of any format the library decodes can take (128-bit
// float RGBA), for the buffer a converter first fills in the source format.
constexpr uint64_t kWidestPixelBytes = 16;

}  // namespace

int BitsPerPixel(THdpPixelFormat format) {
    switch (format) {
        case THdpPixelFormat::BlackWhite: return 1;
        case THdpPixelFormat::Gray8: return 8;
        case THdpPixelFormat::Gray16: return 16;
        case THdpPixelFormat::BGR24:
        case THdpPixelFormat::RGB24: return 24;
        case THdpPixelFormat::BGRX32:
        case THdpPixelFormat::BGRA32:
        case THdpPixelFormat::CMYK32: return 32;
        case THdpPixelFormat::RGB48: return 48;
        case THdpPixelFormat::RGBA64: return 64;
        case THdpPixelFormat::Unknown: break;
    }
    return 0;
}

bool IsHdPhotoAvailable() {
    return true;
}

// --- decoder ---------------------------------------------------------------------

struct THdpDecoder::TImpl {
    WMPStream adapter{};
    PKImageDecode* decoder = nullptr;
    PKFormatConverter* converter = nullptr;
    std::string error;
    // The decoded rows, in memory shared with the decoding child.
    void* rows = nullptr;
    size_t rowsSize = 0;

    void ReleaseRows() {
        if (rows) munmap(rows, rowsSize);
        rows = nullptr;
        rowsSize = 0;
    }

    bool Fail(const char* what, ERR err = 0) {
        error = what;
        if (err < 0) error += " (jxrlib error " + std::to_string(int(err)) + ")";
        return false;
    }
    void Release() {
        if (converter) PKFormatConverter_Release(&converter);
        if (decoder) {
            // The decoder's release leaves the codestream contexts of its last
            // copy to the caller.
            if (decoder->WMP.ctxSC) ImageStrDecTerm(decoder->WMP.ctxSC);
            if (decoder->WMP.ctxSC_Alpha) ImageStrDecTerm(decoder->WMP.ctxSC_Alpha);
            decoder->WMP.ctxSC = decoder->WMP.ctxSC_Alpha = nullptr;
            decoder->Release(&decoder);
        }
        converter = nullptr;
        decoder = nullptr;
    }
};

THdpDecoder::THdpDecoder() : impl_(std::make_unique<TImpl>()) {}

THdpDecoder::~THdpDecoder() {
    Close();
}

// jxrcalls.cpp: loads jxrlib, which is otherwise loaded on its first call.
bool LoadJxrLibrary();

namespace {

// Runs work in a child process and tells whether it ended with success. The
// child dies by the default action of any fault, without the handlers this
// process installed, and leaves without running this process's exit work.
bool InChild(bool (*work)(void*), void* context) {
    // The library is loaded here, not in each child, which would load it anew.
    if (!LoadJxrLibrary()) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) std::signal(sig, SIG_DFL);
        _exit(work(context) ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool THdpDecoder::Open(THdpStream& stream) {
    Close();
    MakeAdapter(impl_->adapter, stream);
    // The library's container parser asserts on values it does not expect,
    // which ends the process: it reads the container once in a child first.
    const uint64_t at = stream.GetPos();
    const auto probe = [](void* context) {
        WMPStream* adapter = static_cast<WMPStream*>(context);
        PKImageDecode* decoder = nullptr;
        if (!Ok(PKImageDecode_Create_WMP(&decoder))) return false;
        const bool ok = Ok(decoder->Initialize(decoder, adapter));
        I32 w = 0, h = 0;
        if (ok) decoder->GetSize(decoder, &w, &h);
        return ok && w > 0 && h > 0;
    };
    if (!InChild(probe, &impl_->adapter) || !stream.SetPos(at)) return impl_->Fail("the container cannot be read");
    ERR err = PKImageDecode_Create_WMP(&impl_->decoder);
    if (!Ok(err)) return impl_->Fail("the decoder cannot be created", err);
    // The stream stays the caller's: the decoder must not close it.
    err = impl_->decoder->Initialize(impl_->decoder, &impl_->adapter);
    if (!Ok(err)) {
        impl_->Release();
        return impl_->Fail("the container cannot be read", err);
    }
    impl_->decoder->fStreamOwner = FALSE;
    // The alpha, planar or interleaved, is decoded only when asked for. The
    // container says when there is a plane of it; the pixel format, when it
    // rides with the colours.
    PKPixelFormatGUID guid;
    PKPixelInfo info{};
    info.pGUIDPixFmt = &guid;
    const bool alphaFormat = Ok(impl_->decoder->GetPixelFormat(impl_->decoder, &guid)) &&
                             Ok(PixelFormatLookup(&info, LOOKUP_FORWARD)) && (info.grBit & PK_pixfmtHasAlpha);
    impl_->decoder->WMP.wmiSCP.uAlphaMode = impl_->decoder->WMP.bHasAlpha || alphaFormat ? 2 : 0;
    return true;
}

uint32_t THdpDecoder::FrameCount() const {
    if (!impl_->decoder) return 0;
    U32 count = 0;
    if (!Ok(impl_->decoder->GetFrameCount(impl_->decoder, &count))) return 0;
    return count;
}

bool THdpDecoder::SelectFrame(uint32_t index) {
    if (!impl_->decoder) return impl_->Fail("no container is open");
    if (index >= FrameCount()) return impl_->Fail("the file has no such frame");
    // jxrlib's containers hold one frame, which is selected from the start.
    if (index == 0) return true;
    const ERR err = impl_->decoder->SelectFrame(impl_->decoder, index);
    return Ok(err) || impl_->Fail("the frame cannot be selected", err);
}

int32_t THdpDecoder::Width() const {
    I32 w = 0, h = 0;
    if (impl_->decoder) impl_->decoder->GetSize(impl_->decoder, &w, &h);
    return w;
}

int32_t THdpDecoder::Height() const {
    I32 w = 0, h = 0;
    if (impl_->decoder) impl_->decoder->GetSize(impl_->decoder, &w, &h);
    return h;
}

double THdpDecoder::ResolutionX() const {
    Float x = 0, y = 0;
    if (impl_->decoder) impl_->decoder->GetResolution(impl_->decoder, &x, &y);
    return x;
}

double THdpDecoder::ResolutionY() const {
    Float x = 0, y = 0;
    if (impl_->decoder) impl_->decoder->GetResolution(impl_->decoder, &x, &y);
    return y;
}

THdpPixelFormat THdpDecoder::NativeFormat() const {
    if (!impl_->decoder) return THdpPixelFormat::Unknown;
    PKPixelFormatGUID guid;
    if (!Ok(impl_->decoder->GetPixelFormat(impl_->decoder, &guid))) return THdpPixelFormat::Unknown;
    return FormatOf(guid);
}

THdpPixelFormat THdpDecoder::CopyFormat() const {
    if (!impl_->decoder) return THdpPixelFormat::Unknown;
    const THdpPixelFormat native = NativeFormat();
    if (native != THdpPixelFormat::Unknown) return native;
    // Whether the library converts this one is known only by asking it: the
    // colour layouts (float, half, fixed point, RGBE, 10-bit) convert to
    // 8-bit RGB, the grey ones only to 8-bit grey.
    PKPixelFormatGUID from;
    if (!Ok(impl_->decoder->GetPixelFormat(impl_->decoder, &from))) return THdpPixelFormat::Unknown;
    bool toGrey = false;
    for (U32 i = 0;; ++i) {
        const PKPixelFormatGUID* to = nullptr;
        if (!Ok(PKFormatConverter_EnumConversions(&from, i, &to)) || !to) break;
        if (IsEqualGUID(*to, GUID_PKPixelFormat24bppRGB)) return THdpPixelFormat::RGB24;
        if (IsEqualGUID(*to, GUID_PKPixelFormat8bppGray)) toGrey = true;
    }
    return toGrey ? THdpPixelFormat::Gray8 : THdpPixelFormat::Unknown;
}

uint64_t THdpDecoder::BufferSize(size_t stride) const {
    const THdpPixelFormat copy = CopyFormat();
    if (copy == THdpPixelFormat::Unknown) return 0;
    const uint64_t w = uint64_t(std::max(Width(), 0));
    const uint64_t h = uint64_t(std::max(Height(), 0));
    // A converter has the library fill the rows in the frame's own format
    // first, which may be wider than the result.
    const uint64_t rowBytes = NativeFormat() == copy ? uint64_t(stride) : std::max<uint64_t>(stride, w * kWidestPixelBytes);
    return rowBytes * h;
}

namespace {

struct TDecodeJob {
    PKImageDecode* decoder;
    PKFormatConverter** converter;
    uint8_t* buffer;
    size_t stride;
    I32 w, h;
    bool convert;
    const GUID* target;  // of the conversion
    size_t pixelBytes;   // of its result
};

}  // namespace

const uint8_t* THdpDecoder::Decode(size_t stride) {
    TImpl& d = *impl_;
    d.ReleaseRows();
    if (!d.decoder) return d.Fail("no container is open"), nullptr;
    const THdpPixelFormat copy = CopyFormat();
    if (copy == THdpPixelFormat::Unknown) return d.Fail("the pixel format cannot be converted"), nullptr;
    const I32 w = Width(), h = Height();
    if (w <= 0 || h <= 0) return d.Fail("the frame has no size"), nullptr;
    const uint64_t size = BufferSize(stride);
    if (size == 0 || size > SIZE_MAX) return d.Fail("the frame cannot be held"), nullptr;
    void* shared = mmap(nullptr, size_t(size), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return d.Fail("no memory for the frame"), nullptr;
    d.rows = shared;
    d.rowsSize = size_t(size);

    TDecodeJob job{d.decoder,      &d.converter, static_cast<uint8_t*>(shared), stride, w, h, copy != NativeFormat(),
                   GuidOf(copy), size_t(BitsPerPixel(copy) / 8)};
    const auto work = [](void* context) {
        TDecodeJob& j = *static_cast<TDecodeJob*>(context);
        const PKRect rect{0, 0, j.w, j.h};
        if (!j.convert) return Ok(j.decoder->Copy(j.decoder, &rect, j.buffer, U32(j.stride)));
        PKFormatConverter*& converter = *j.converter;
        if (!Ok(PKCodecFactory_CreateFormatConverter(&converter))) return false;
        // No file name extension: the library turns an RGB target into BGR
        // for ".bmp" (and for an empty one), and has no such conversion from
        // most of the layouts that come here.
        if (!Ok(converter->Initialize(converter, j.decoder, nullptr, *j.target))) return false;
        const size_t wide = std::max<size_t>(j.stride, size_t(j.w) * kWidestPixelBytes);
        if (!Ok(converter->Copy(converter, &rect, j.buffer, U32(wide)))) return false;
        // The converter leaves its rows at the wide stride; close them up.
        for (I32 y = 1; y < j.h; ++y)
            std::memmove(j.buffer + size_t(y) * j.stride, j.buffer + size_t(y) * wide, size_t(j.w) * j.pixelBytes);
        return true;
    };
    if (!InChild(work, &job)) {
        d.ReleaseRows();
        return d.Fail("the image data is damaged"), nullptr;
    }
    return static_cast<const uint8_t*>(d.rows);
}

void THdpDecoder::Close() {
    impl_->Release();
    impl_->ReleaseRows();
}

const std::string& THdpDecoder::LastError() const {
    return impl_->error;
}

// --- encoder ---------------------------------------------------------------------

struct THdpEncoder::TImpl {
    WMPStream adapter{};
    PKImageEncode* encoder = nullptr;
    bool started = false;
    bool failed = false;
    THdpPixelFormat format = THdpPixelFormat::Unknown;
    int32_t width = 0;
    std::vector<uint8_t> band;
    std::string error;

    bool Fail(const char* what, ERR err = 0) {
        error = what;
        if (err < 0) error += " (jxrlib error " + std::to_string(int(err)) + ")";
        failed = true;
        return false;
    }
    void Release() {
        if (encoder) encoder->Release(&encoder);
        encoder = nullptr;
    }
};

THdpEncoder::THdpEncoder() : impl_(std::make_unique<TImpl>()) {}

THdpEncoder::~THdpEncoder() {
    impl_->Release();
}

namespace {

// The quantiser index of an image quality: 1 keeps every bit; each step
// below 1.0 coarsens by one index per hundredth.
U8 QuantizerOf(double quality) {
    if (!(quality < 1.0)) return 1;
    const double q = std::max(0.0, quality);
    return U8(1 + std::lround((1.0 - q) * 100.0));
}

// Tile sizes in macroblocks: slices + 1 tiles as even as the blocks allow.
U32 FillTiles(U32* sizes, uint16_t slices, int32_t pixels) {
    const U32 blocks = U32((int64_t(pixels) + 15) / 16);
    const U32 tiles = std::min<U32>({U32(slices) + 1, blocks, MAX_TILES});
    for (U32 i = 0; i < tiles; ++i) sizes[i] = blocks * (i + 1) / tiles - blocks * i / tiles;
    return tiles - 1;
}

}  // namespace

bool THdpEncoder::Begin(THdpStream& stream, THdpPixelFormat format, int32_t width, int32_t height, double resolutionX,
                        double resolutionY, const THdpEncoderOptions& options) {
    TImpl& e = *impl_;
    const GUID* guid = GuidOf(format);
    switch (format) {
        case THdpPixelFormat::BlackWhite:
        case THdpPixelFormat::Gray8:
        case THdpPixelFormat::Gray16:
        case THdpPixelFormat::BGR24:
        case THdpPixelFormat::RGB48:
        case THdpPixelFormat::CMYK32: break;
        default: guid = nullptr;
    }
    if (!guid) return e.Fail("the encoder does not take this pixel format");
    if (width <= 0 || height <= 0) return e.Fail("the frame has no size");
    MakeAdapter(e.adapter, stream);

    CWMIStrCodecParam scp;
    std::memset(&scp, 0, sizeof scp);
    const bool grey = format == THdpPixelFormat::BlackWhite || format == THdpPixelFormat::Gray8 ||
                      format == THdpPixelFormat::Gray16;
    scp.cfColorFormat = grey ? Y_ONLY : format == THdpPixelFormat::CMYK32 ? CMYK : YUV_444;
    scp.bdBitDepth = BD_LONG;
    scp.bfBitstreamFormat = options.FrequencyOrder ? FREQUENCY : SPATIAL;
    scp.bProgressiveMode = TRUE;
    scp.sbSubband = SB_ALL;
    scp.uAlphaMode = 0;
    // An unset quality is the library's default of nine tenths. Two-level
    // pixels are always kept whole: any quantiser step is larger than their
    // one bit of range, and the picture would be lost.
    const double quality = options.Lossless || format == THdpPixelFormat::BlackWhite ? 1.0
                           : options.ImageQuality < 0                             ? 0.9
                                                                                  : options.ImageQuality;
    const U8 qp = QuantizerOf(quality);
    // Lossless coding leaves out the overlap filter, whose rounding would
    // otherwise cost the last bit.
    scp.olOverlap = qp == 1 ? OL_NONE : OL_ONE;
    scp.uiDefaultQPIndex = qp;
    scp.uiDefaultQPIndexYLP = scp.uiDefaultQPIndexYHP = qp;
    scp.uiDefaultQPIndexU = scp.uiDefaultQPIndexULP = scp.uiDefaultQPIndexUHP = qp;
    scp.uiDefaultQPIndexV = scp.uiDefaultQPIndexVLP = scp.uiDefaultQPIndexVHP = qp;
    scp.uiDefaultQPIndexAlpha = 1;
    scp.cNumOfSliceMinus1H = FillTiles(scp.uiTileY, options.HorizontalTileSlices, height);
    scp.cNumOfSliceMinus1V = FillTiles(scp.uiTileX, options.VerticalTileSlices, width);

    ERR err = PKImageEncode_Create_WMP(&e.encoder);
    if (!Ok(err)) return e.Fail("the encoder cannot be created", err);
    err = e.encoder->Initialize(e.encoder, &e.adapter, &scp, sizeof scp);
    if (!Ok(err)) return e.Fail("the encoder cannot start", err);
    err = e.encoder->SetPixelFormat(e.encoder, *guid);
    if (Ok(err)) err = e.encoder->SetSize(e.encoder, width, height);
    if (Ok(err)) err = e.encoder->SetResolution(e.encoder, Float(resolutionX), Float(resolutionY));
    if (!Ok(err)) return e.Fail("the frame cannot be described", err);
    err = e.encoder->WritePixelsBandedBegin(e.encoder, nullptr);
    if (!Ok(err)) return e.Fail("the frame cannot be started", err);
    e.started = true;
    e.format = format;
    e.width = width;
    return true;
}

bool THdpEncoder::WriteRows(const uint8_t* rows, int32_t count, size_t stride, bool last) {
    TImpl& e = *impl_;
    if (!e.started || e.failed) return e.Fail("the frame was not started");
    if (count <= 0 && !last) return true;
    // The library may turn samples over in place; it gets a copy.
    const size_t rowBytes = (size_t(e.width) * size_t(BitsPerPixel(e.format)) + 7) / 8;
    e.band.resize(rowBytes * size_t(std::max(count, 1)));
    for (int32_t y = 0; y < count; ++y) std::memcpy(e.band.data() + size_t(y) * rowBytes, rows + size_t(y) * stride, rowBytes);
    const ERR err = e.encoder->WritePixelsBanded(e.encoder, U32(std::max(count, 0)), e.band.data(), U32(rowBytes),
                                                 last ? TRUE : FALSE);
    return Ok(err) || e.Fail("the rows cannot be encoded", err);
}

bool THdpEncoder::Commit() {
    TImpl& e = *impl_;
    if (!e.started) return e.Fail("the frame was not started");
    if (e.failed) return false;
    const ERR err = e.encoder->WritePixelsBandedEnd(e.encoder);
    e.started = false;
    if (!Ok(err)) return e.Fail("the container cannot be finished", err);
    return true;
}

const std::string& THdpEncoder::LastError() const {
    return impl_->error;
}

}  // namespace iehdphoto
