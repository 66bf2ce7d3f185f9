#include "formats/jpeg/jpegcodec.h"

#include <memory>
#include <string>

#include "core/iestreams.h"
#include "formats/iestreamheader.h"
#include "formats/jpeg/jpegfilt.h"
#include "meta/ieicc.h"
#include "meta/iejpegmarkers.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

void ReadJpeg(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
              bool paramsOnly) {
    // A stream header in front of the image is taken whether StreamHeaders is
    // on or not; the stream is then left after the data it announces.
    const int64_t start = stream.Position();
    int64_t dataEnd = -1;
    int32_t length = 0;
    if (ReadStreamHeader(stream, IEStreamTagJPEG, length)) {
        // A length that no data of this stream can fill is a damaged header,
        // not a picture that runs on.
        if (length < 0 || length > stream.Size() - (start + IEStreamHeaderSize)) {
            progress.Abort();
            return;
        }
        dataEnd = start + IEStreamHeaderSize + length;
    } else {
        stream.Seek(start, soBeginning);
    }
    DecodeJpegStream(stream, target, params, progress,
                     {.ParamsOnly = paramsOnly, .NativeFormat = params.NativePixelFormat});
    if (dataEnd >= 0) stream.Seek(dataEnd, soBeginning);
}

void WriteJpeg(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    UpdateAPP13Resolution(params.JPEG_MarkerList, params.DpiX(), params.DpiY());
    PrepareJpegMarkers(params);
    // The file carries a profile of the samples it holds: the chunks of a
    // JPEG read where they describe them (not an RGB profile in a grey file),
    // else the picture's profile, as PNG and TIFF files do (not once applied
    // on reading). The list is changed for this write only.
    TIEMarkerList& markers = params.JPEG_MarkerList;
    const char* space = JpegProfileSpace(source, params);
    const std::string chunks = ICCChunksSpace(markers);
    const TIEICC* icc = params.InputICCProfile();
    const bool fits = icc && icc->DescribesWritten(space);
    struct TRestoredAfter {
        TIEMarkerList& list;
        std::unique_ptr<TIEMarkerList> kept;
        ~TRestoredAfter() {
            if (kept) list = *kept;
        }
    } restored{markers, nullptr};
    if ((!chunks.empty() && chunks != space) || (chunks.empty() && fits)) {
        restored.kept = std::make_unique<TIEMarkerList>(markers);
        RemoveICCChunks(markers);
        if (fits) AppendICCChunks(markers, icc->Raw(), icc->RawLength());
    }
    EncodeJpegStream(stream, source, params, progress);
}

bool IsJpegStreamHeader(TStream& s, int64_t size) {
    return size > 12 && StreamBeginsWith(s, "JFIF", true);
}
// FF D8 FF at the position or within the next 150 bytes.
bool IsJpegSearch(TStream& s, int64_t) {
    return ProbeJpegStream(s, true) >= 0;
}

constexpr TIEDetectStep kDetect[] = {{1, &IsJpegStreamHeader}, {26, &IsJpegSearch}};

constexpr TIEParamField kFields[] = {
    {"JPEG_Quality", [](TIOParamsVals& p, int32_t v) { p.JPEG_Quality = v; }},
    {"JPEG_ColorSpace", [](TIOParamsVals& p, int32_t v) { p.JPEG_ColorSpace = uint8_t(v); }, nullptr, 0, 255},
    {"JPEG_DCTMethod", [](TIOParamsVals& p, int32_t v) { p.JPEG_DCTMethod = uint8_t(v); }, nullptr, 0, 255},
    {"JPEG_ChromaSampling", [](TIOParamsVals& p, int32_t v) { p.JPEG_ChromaSampling = uint8_t(v); }, nullptr, 0, 255},
    {"JPEG_OptimalHuffman", [](TIOParamsVals& p, int32_t v) { p.JPEG_OptimalHuffman = v != 0; }},
    {"JPEG_Smoothing", [](TIOParamsVals& p, int32_t v) { p.JPEG_Smoothing = v; }},
    {"JPEG_Progressive", [](TIOParamsVals& p, int32_t v) { p.JPEG_Progressive = v != 0; }},
    {"JPEG_ReadScale", [](TIOParamsVals& p, int32_t v) { p.JPEG_ReadScale = uint8_t(v); }, nullptr, 0, 255},
    // The one comment (COM marker) in place of the file's.
    {"JPEG_Comment", nullptr,
     [](TIOParamsVals& p, const std::string& t) {
         for (int32_t i = p.JPEG_MarkerList.Count() - 1; i >= 0; --i)
             if (p.JPEG_MarkerList.GetKind(i) == ieJpegCOM) p.JPEG_MarkerList.Remove(i);
         p.JPEG_MarkerList.Append(ieJpegCOM, reinterpret_cast<const uint8_t*>(t.data()), int64_t(t.size()));
     }},
};

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {1, "JPEG Bitmap (JPG)|*.jpg"},
};

}  // namespace

// Any other pixel format goes to the JPEG writer as a 24-bit copy.
const TIECodecDescriptor kJpegCodec = {
    .Type = ieftJPEG,
    .Description = "JPEG Bitmap",
    .Extensions = "JPG;JPEG;JPE;JIF",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppJPEG,
    .Read = &ReadJpeg,
    .Write = &WriteJpeg,
    .Flags = ieefFixDpi | ieefDpiToView | ieefAbortUntilOpen | ieefBufferedFileRead | ieefOptionalStreamHeader,
    .WriteFormats = IEFormatBit(ie24RGB) | IEFormatBit(ie1g) | IEFormatBit(ieCMYK),
    .StreamTag = IEStreamTagJPEG,
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
    .Fields = kFields,
    .Describe = [](const TIOParamsVals& p) -> std::string {
        return IECodeWord(p.JPEG_ColorSpace, {"", " Gray level", " YCbCr", " CMYK", " YCbCrK"});
    },
};

}  // namespace ie
