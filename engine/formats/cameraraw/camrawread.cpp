#include "formats/cameraraw/camrawread.h"

#include <libraw/libraw.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/iebitmap.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/iehistmatch.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "formats/cameraraw/camrawciff.h"
#include "formats/cameraraw/camrawimage.h"
#include "formats/cameraraw/librawcalls.h"
#include "formats/tiff/tiffexif.h"
#include "meta/ieexif.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

constexpr const char* kFormat = "camera RAW";

// The engine stream as LibRaw's data source. LibRaw is C++ that does not
// expect its source to throw, so every error of the engine stream becomes a
// short read or a failed seek here, and the first one is kept for the
// reader's message.
class TCameraRawSource final : public LibRaw_abstract_datastream {
public:
    explicit TCameraRawSource(TStream& stream) : stream_(stream) {
        try {
            size_ = stream_.Size();
            valid_ = true;
        } catch (...) {
            Failed("the stream's size cannot be had");
        }
    }

    int valid() override { return valid_ ? 1 : 0; }

    int read(void* ptr, size_t size, size_t nmemb) override {
        if (size == 0 || nmemb == 0) return 0;
        if (nmemb > size_t(INT64_MAX) / size) return 0;
        try {
            const int64_t got = stream_.Read(ptr, int64_t(size * nmemb));
            return got <= 0 ? 0 : int(int64_t(size_t(got) / size));
        } catch (const std::exception& e) {
            Failed(e.what());
        } catch (...) {
            Failed("a read failed");
        }
        return 0;
    }

    int seek(INT64 offset, int whence) override {
        int64_t target;
        try {
            switch (whence) {
                case SEEK_SET:
                    target = offset;
                    break;
                case SEEK_CUR:
                    target = stream_.Position() + offset;
                    break;
                case SEEK_END:
                    target = size_ + offset;
                    break;
                default:
                    return -1;
            }
            // As LibRaw's own sources do: a seek past the end stops at the end.
            if (target < 0) target = 0;
            if (target > size_) target = size_;
            stream_.Seek(target, soBeginning);
            return 0;
        } catch (const std::exception& e) {
            Failed(e.what());
        } catch (...) {
            Failed("a seek failed");
        }
        return -1;
    }

    INT64 tell() override {
        try {
            return stream_.Position();
        } catch (...) {
            Failed("the stream's position cannot be had");
        }
        return -1;
    }

    INT64 size() override { return size_; }

    int get_char() override {
        uint8_t c;
        return read(&c, 1, 1) == 1 ? c : -1;
    }

    char* gets(char* str, int sz) override {
        if (!str || sz < 1) return nullptr;
        int n = 0;
        while (n < sz - 1) {
            const int c = get_char();
            if (c < 0) break;
            str[n++] = char(c);
            if (c == '\n') break;
        }
        str[n] = 0;
        return n ? str : nullptr;
    }

    // One number ("%d" or "%f") after blanks, as the decoders of text headers ask.
    int scanf_one(const char* fmt, void* val) override {
        int c = get_char();
        while (c == ' ' || c == '\t' || c == '\n' || c == '\r') c = get_char();
        if (c < 0) return -1;
        char token[32];
        int n = 0;
        while (c >= 0 && c != 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r' && n < int(sizeof token) - 1) {
            token[n++] = char(c);
            c = get_char();
        }
        token[n] = 0;
        return std::sscanf(token, fmt, val);
    }

    int eof() override { return tell() >= size_ ? 1 : 0; }

    void* make_jas_stream() override { return nullptr; }

    // Some decoders read from several threads; they take the lock around
    // each seek and read.
    int lock() override {
        mutex_.lock();
        return 1;
    }
    void unlock() override { mutex_.unlock(); }

    const std::string& Error() const { return error_; }

    // Also called from the decoder's worker threads.
    void Failed(const char* what) {
        std::lock_guard<std::mutex> hold(errorMutex_);
        if (error_.empty()) error_ = what ? what : "stream error";
    }

private:
    TStream& stream_;
    int64_t size_ = 0;
    bool valid_ = false;
    std::string error_;
    std::mutex mutex_, errorMutex_;
};

// What the progress handler needs: the engine's record, and which of the
// reported percentages have gone out.
struct TProgressState {
    TIEProgressRecord* Progress = nullptr;
    std::thread::id Reader = std::this_thread::get_id();
    bool ScaledReported = false;
};

int OnLibRawProgress(void* data, enum LibRaw_progress stage, int, int) {
    auto* state = static_cast<TProgressState*>(data);
    // The stage after the colour scaling has begun: the scaling is done. The
    // decoder's worker threads may report too; the event goes out only on
    // the reader's thread.
    if (std::this_thread::get_id() == state->Reader && !state->ScaledReported && stage > LIBRAW_PROGRESS_SCALE_COLORS &&
        stage <= LIBRAW_PROGRESS_STRETCH) {
        state->ScaledReported = true;
        state->Progress->Fire(70);
    }
    // A non-zero answer cancels the decoding.
    return state->Progress->Aborted() ? 1 : 0;
}

// LibRaw reports damaged data and failed allocations through these (its own
// print to the standard error); the first report becomes the reason.
void OnLibRawDataError(void* data, const char*, const int offset) {
    auto* source = static_cast<TCameraRawSource*>(data);
    source->Failed(offset < 0 ? "unexpected end of file"
                              : ("damaged data near offset " + std::to_string(offset)).c_str());
}

void OnLibRawMemoryError(void* data, const char*, const char*) {
    static_cast<TCameraRawSource*>(data)->Failed("no memory for the decoder's data");
}

void InstallHandlers(LibRaw& decoder, TCameraRawSource& source) {
    decoder.set_dataerror_handler(&OnLibRawDataError, &source);
    decoder.set_memerror_handler(&OnLibRawMemoryError, &source);
}

bool Fail(TIEProgressRecord& progress, TIEReaderGuard& guard, const std::string& message) {
    guard.Fail(message);
    progress.Abort();
    return false;
}

// A LibRaw call that ended in an error: the reason, the stream's own first.
bool LibRawFailed(TIEProgressRecord& progress, TIEReaderGuard& guard, const char* what, int code,
                  const TCameraRawSource& source) {
    std::string reason = source.Error().empty() ? std::string(LibRaw::strerror(code)) : source.Error();
    return Fail(progress, guard, std::string(what) + ": " + reason);
}

// Runs a LibRaw call; anything it lets out becomes an error code.
template <typename F>
int Guarded(F&& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return LIBRAW_UNSUFFICIENT_MEMORY;
    } catch (...) {
        return LIBRAW_UNSPECIFIED_ERROR;
    }
}

std::string Trimmed(const char* text, size_t capacity) {
    return std::string(text, strnlen(text, capacity));
}

// The pixel-aspect factor as whole repetitions of pixels (x) or rows (y).
void AspectFactors(double aspect, int32_t& x, int32_t& y) {
    x = y = 1;
    if (!std::isfinite(aspect) || aspect <= 0) return;
    if (aspect >= 1)
        x = int32_t(std::min(std::lround(aspect), 65535L));
    else
        y = int32_t(std::min(std::lround(1 / aspect), 65535L));
    x = std::max(x, 1);
    y = std::max(y, 1);
}

// The working budget of LibRaw's own allocations, in MB, within the engine's.
unsigned LibRawMemoryLimit() {
    const int64_t mb = IEGlobals().MaxImageBytes >> 20;
    return unsigned(std::clamp<int64_t>(mb, 1, LIBRAW_MAX_ALLOC_MB_DEFAULT));
}

void ReadExif(TStream& stream, TIOParamsVals& params) {
    const int64_t tiff = FindEmbeddedTIFFHeader(stream);
    if (tiff >= 0) {
        TIEPositionKeeper keep(stream);
        stream.Seek(keep.At() + tiff, soBeginning);
        ReadRAWEXIF(stream, params);
    } else {
        ReadCiffExif(stream, params);
    }
}

}  // namespace

bool ProbeCameraRawStream(TStream& stream) {
    try {
        TIEPositionKeeper keep(stream);
        TIEBufferedReadStream buffered(stream, true, 8192);
        TCameraRawSource source(buffered);
        std::unique_ptr<LibRaw> decoder = NewLibRaw();
        decoder->imgdata.params.max_raw_memory_mb = LibRawMemoryLimit();
        InstallHandlers(*decoder, source);
        return Guarded([&] { return decoder->open_datastream(&source); }) == LIBRAW_SUCCESS;
    } catch (...) {
        return false;
    }
}

namespace {

// With RAW_LoadEXIFThumbnail the picture is the file's EXIF thumbnail where
// it has one: true when the read ends here (the thumbnail delivered, or the
// read aborted); false, with the stream back at start, to decode the sensor
// data.
bool ReadThumbnailInstead(TStream& stream, int64_t start, TIEBitmap& target, TIOParamsVals& params,
                          TIEProgressRecord& progress) {
    params.CreateEXIFBitmap().ReleasePixels();
    params.SetRAWLoadEXIFThumbnail(false);
    DecodeCameraRawStream(stream, nullptr, params, true, progress);
    params.SetRAWLoadEXIFThumbnail(true);
    TIEBitmap* thumbnail = params.EXIF_Bitmap();
    if (!progress.Aborted() && thumbnail && !thumbnail->HasNoPixels()) {
        target.Assign(thumbnail);
        params.Width = target.Width();
        params.Height = target.Height();
        return true;
    }
    if (progress.Aborted()) return true;
    stream.Seek(start, soBeginning);
    return false;
}

// The decoder values and switches in order: the curve's gamma and
// brightness, the red and blue multipliers against the camera's daylight
// ones; the camera's white balance, automatic white balance, four-colour
// interpolation and quick (bilinear) interpolation. The 45° canvas and
// the pixel aspect are left to this reader.
void SetDecoderOptions(libraw_output_params_t& o, const TIOParamsVals& params, double brightness) {
    o.bright = float(brightness);
    o.half_size = params.RAW_HalfSize ? 1 : 0;
    o.use_camera_wb = params.RAW_DecoderSwitches[0] ? 1 : 0;
    o.use_auto_wb = params.RAW_DecoderSwitches[1] ? 1 : 0;
    o.four_color_rgb = params.RAW_DecoderSwitches[2] ? 1 : 0;
    o.user_qual = params.RAW_DecoderSwitches[3] ? 0 : -1;
    o.no_interpolation = 0;
    o.use_fuji_rotate = 0;
    o.max_raw_memory_mb = LibRawMemoryLimit();
}

// What the opened file tells before its data is decoded: the camera and the
// picture's size.
void SetIdentifiedParams(LibRaw& decoder, TIOParamsVals& params) {
    const libraw_iparams_t& id = decoder.imgdata.idata;
    const libraw_image_sizes_t& sizes = decoder.imgdata.sizes;
    params.RAW_Camera = Trimmed(id.make, sizeof id.make) + " " + Trimmed(id.model, sizeof id.model) + " " +
                        Trimmed(decoder.imgdata.color.model2, sizeof decoder.imgdata.color.model2);
    params.SetDpiX(IEGlobals().DefaultDpiX);
    params.SetDpiY(IEGlobals().DefaultDpiY);
    params.FreeColorMap();
    // The border that interpolation takes away.
    params.Width = params.OriginalWidth = std::max(int32_t(sizes.width) - 2, 0);
    params.Height = params.OriginalHeight = std::max(int32_t(sizes.height) - 2, 0);
}

// The red and blue multipliers of the parameters, against the camera's
// daylight ones where it gives them.
void ScaleRedAndBlue(LibRaw& decoder, const TIOParamsVals& params) {
    libraw_output_params_t& o = decoder.imgdata.params;
    const double red = params.RAW_DecoderValues[2], blue = params.RAW_DecoderValues[3];
    if (red == 1.0 && blue == 1.0) return;
    const float* daylight = decoder.imgdata.color.pre_mul;
    if (daylight[0] > 0 && daylight[1] > 0 && daylight[2] > 0) {
        o.user_mul[0] = float(daylight[0] * red);
        o.user_mul[1] = daylight[1];
        o.user_mul[2] = float(daylight[2] * blue);
        o.user_mul[3] = daylight[3] > 0 ? daylight[3] : daylight[1];
    }
}

// The decoded sensor image through the output curve (white level from its
// histogram, gamma, brightness) into the target, at the pixel aspect; false
// when it failed (the read has aborted).
bool RenderDecodedImage(LibRaw& decoder, TIOParamsVals& params, double gamma, double brightness, TIEBitmap& target,
                        TIEReaderGuard& guard, TIEProgressRecord& progress) {
    const libraw_iparams_t& id = decoder.imgdata.idata;
    const libraw_image_sizes_t& sizes = decoder.imgdata.sizes;
    uint16_t(*pixels)[4] = decoder.imgdata.image;
    const int32_t width = sizes.iwidth, height = sizes.iheight;
    if (!pixels || width < 1 || height < 1) {
        Fail(progress, guard, "the decoder delivered no picture");
        return false;
    }
    std::unique_ptr<TCameraRawHistogram> histogram;
    try {
        histogram = std::make_unique<TCameraRawHistogram>();
    } catch (const std::bad_alloc&) {
        Fail(progress, guard, "no memory for the histogram");
        return false;
    }
    CameraRawLuminance(pixels, int64_t(width) * height, *histogram);
    params.SetImageCount(1);

    const bool fujifilm = Trimmed(id.make, sizeof id.make) == "FUJIFILM";
    const int32_t white = CameraRawWhiteLevel(*histogram, int64_t(width) * height, fujifilm);
    const bool sixteen = params.NativePixelFormat;
    std::vector<double> curve;
    try {
        curve = CameraRawCurve(white, gamma, brightness, sixteen);
    } catch (const std::bad_alloc&) {
        Fail(progress, guard, "no memory for the output curve");
        return false;
    }
    // Without interpolation (half size, or data that is not a mosaic) every
    // pixel is whole; interpolation leaves the outermost ones uncertain.
    const bool mosaic = id.filters != 0 && !decoder.imgdata.params.half_size;
    int32_t xFactor, yFactor;
    AspectFactors(sizes.pixel_aspect, xFactor, yFactor);
    if (!RenderCameraRawImage({pixels, width, height}, mosaic ? 1 : 0, xFactor, yFactor, curve, sixteen, target,
                              guard)) {
        progress.Abort();
        return false;
    }
    return true;
}

}  // namespace

void DecodeCameraRawStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                           TIEProgressRecord& progress) {
    const int64_t start = stream.Position();
    TIEReaderGuard guard(kFormat, stream.Size() - start);
    if (!paramsOnly && !target) {
        Fail(progress, guard, "no target bitmap");
        return;
    }
    if (!paramsOnly && params.RAW_LoadEXIFThumbnail() && ReadThumbnailInstead(stream, start, *target, params, progress))
        return;

    TIEBufferedReadStream buffered(stream, true, 8192);
    ReadExif(buffered, params);
    buffered.Seek(0, soBeginning);

    TCameraRawSource source(buffered);
    std::unique_ptr<LibRaw> decoder;
    try {
        decoder = NewLibRaw();
    } catch (const std::bad_alloc&) {
        Fail(progress, guard, "no memory for the decoder");
        return;
    } catch (const std::exception& e) {
        Fail(progress, guard, e.what());
        return;
    }
    TIEBitmap* thumbnail = params.EXIF_Bitmap();
    const bool adjustColours = params.RAW_AdjustColorsFromThumbnail && thumbnail && !thumbnail->HasNoPixels();
    const double gamma = params.RAW_DecoderValues[0];
    const double brightness = adjustColours ? 0.5 : params.RAW_DecoderValues[1];
    SetDecoderOptions(decoder->imgdata.params, params, brightness);
    TProgressState state;
    state.Progress = &progress;
    decoder->set_progress_handler(&OnLibRawProgress, &state);
    InstallHandlers(*decoder, source);

    const int opened = Guarded([&] { return decoder->open_datastream(&source); });
    if (opened != LIBRAW_SUCCESS) {
        LibRawFailed(progress, guard, "the decoder does not identify the file", opened, source);
        return;
    }
    SetIdentifiedParams(*decoder, params);
    if (paramsOnly) return;

    const libraw_image_sizes_t& sizes = decoder->imgdata.sizes;
    if (!guard.CheckImage(sizes.raw_width, sizes.raw_height, 16) ||
        !guard.CheckImage(sizes.iwidth, sizes.iheight, 64)) {
        progress.Abort();
        return;
    }
    ScaleRedAndBlue(*decoder, params);
    const int unpacked = Guarded([&] { return decoder->unpack(); });
    if (unpacked != LIBRAW_SUCCESS) {
        LibRawFailed(progress, guard, "the decoder cannot load the sensor data", unpacked, source);
        return;
    }
    const int processed = Guarded([&] { return decoder->dcraw_process(); });
    if (processed != LIBRAW_SUCCESS) {
        LibRawFailed(progress, guard, "the decoder cannot process the sensor data", processed, source);
        return;
    }
    if (!state.ScaledReported) progress.Fire(70);
    progress.Fire(85);

    if (!RenderDecodedImage(*decoder, params, gamma, brightness, *target, guard, progress)) return;
    const bool diagonal = decoder->is_fuji_rotated() != 0;
    decoder->recycle();
    params.BitsPerSample = params.NativePixelFormat ? 16 : 8;
    params.SamplesPerPixel = 3;
    progress.Fire(90);

    if (diagonal && !RealignDiagonalImage(*target, guard)) {
        progress.Abort();
        return;
    }
    if (adjustColours) {
        TIEBitmap reference;
        reference.Assign(thumbnail);
        if (reference.PixelFormat() == ie24RGB || reference.ConvertPixelFormat(ie24RGB))
            AutoLevelsFromReference(reference, *target);
    }
    // The parameters describe the picture delivered (half size, the pixel
    // aspect and the 45° canvas change its size).
    params.Width = target->Width();
    params.Height = target->Height();
    progress.Fire(100);
}

}  // namespace ie
