#include "io/ieformatentries.h"

#include <cstring>
#include <memory>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iemask.h"
#include "core/ieprogress.h"
#include "core/ieviewhost.h"
#include "formats/bmpfilt.h"
#include "formats/jpegfilt.h"
#include "io/iedetect.h"
#include "io/ieimageio.h"
#include "io/iejpegmarkers.h"
#include "io/iemetafile.h"
#include "io/ieparams.h"

namespace ie {

namespace {

// A transparency mask returned by a reader becomes the image's alpha channel.
void MaskToAlpha(TIEMask& mask, TIEBitmap& bitmap) {
    if (!mask.HasMap() || mask.Width() != bitmap.Width() || mask.Height() != bitmap.Height()) return;
    TIEBitmap* alpha = bitmap.EnsureAlphaChannel();
    if (!alpha) return;
    for (int32_t y = 0; y < mask.Height(); ++y)
        std::memcpy(alpha->RowPointer(y), mask.RowPointer(y), size_t(mask.Width()));
    alpha->UpdateAlphaFull();
}

// --- BMP ---------------------------------------------------------------------

void ReadBmp(TImageIO&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
             bool paramsOnly) {
    std::unique_ptr<TIEMask> mask;
    DecodeBmpStream(stream, target, 0, params, progress, paramsOnly, false, mask, !params.BMP_Alpha);
    if (mask && target && !paramsOnly) MaskToAlpha(*mask, *target);
}

void WriteBmp(TImageIO&, TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    EncodeBmpStream(stream, source, params, progress, params.BMP_Alpha);
}

// --- JPEG --------------------------------------------------------------------

void ReadJpeg(TImageIO&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
              bool paramsOnly) {
    // A stream header in front of the image is taken whether StreamHeaders is
    // on or not; the stream is then left after the data it announces.
    const int64_t start = stream.Position();
    int64_t dataEnd = -1;
    uint8_t header[IEStreamHeaderSize];
    if (stream.Read(header, IEStreamHeaderSize) == IEStreamHeaderSize && std::memcmp(header, IEStreamTagJPEG, 4) == 0 &&
        header[4] == 0) {
        const int32_t length = int32_t(LoadLE32(header + 8));
        if (length >= 0) dataEnd = start + IEStreamHeaderSize + length;
    } else {
        stream.Seek(start, soBeginning);
    }
    DecodeJpegStream(stream, nullptr, target, params, progress, paramsOnly, false, true, false, true, true, -1,
                     params.NativePixelFormat);
    if (dataEnd >= 0) stream.Seek(dataEnd, soBeginning);
}

void WriteJpeg(TImageIO& io, TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    io.UpdateAPP13Resolution();
    PrepareJpegMarkers(params);
    EncodeJpegStream(stream, source, params, progress);
}

// --- metafiles ------------------------------------------------------------------

// The reads by type and by extension draw the picture at its own size, with
// what it leaves undrawn transparent.
void ReadMetafile(TImageIO& io, TStream& stream, TIEBitmap*, TIOParamsVals&, TIEProgressRecord& progress,
                  bool paramsOnly) {
    if (paramsOnly) {
        io.ReadMetafileHeader(stream);
        return;
    }
    IMetafileRenderer* renderer = InstalledMetafileRenderer();
    std::unique_ptr<IMetafile> metafile = renderer ? renderer->Load(stream) : nullptr;
    if (!metafile) {
        progress.Abort();
        return;
    }
    io.ImportMetafile(*metafile, -1, true, -1);
}

// --- layers and vector objects ----------------------------------------------------

// Only an attached view of the right kind holds layers and objects; a read
// without one would need a view of its own, which the engine does not have.
template <TIEFileTypeId Type>
void ReadIntoView(TImageIO& io, TStream& stream, TIEBitmap*, TIOParamsVals&, TIEProgressRecord& progress,
                  bool paramsOnly) {
    IViewHost* view = io.AttachedView();
    bool done = false;
    if (view && !paramsOnly) {
        if (Type == ieftLayers)
            done = view->IsImageView() && view->LoadLayersFromStream(stream);
        else if (Type == ieftVectorObjects)
            done = view->IsVectorView() && view->LoadObjectsFromStream(stream);
        else
            done = view->IsVectorView() && view->LoadObjectsAndLayersFromStream(stream);
    }
    if (!done) progress.Abort();
}

// --- the table -----------------------------------------------------------------

constexpr TIEFormatEntry kEntries[] = {
    // The BMP writer reads every pixel format itself, as B, G, R rows.
    {ieftBMP, &ReadBmp, &WriteBmp, ieefFixDpi | ieefDpiToView, IEAllPixelFormats, nullptr},
    // Any other pixel format goes to the JPEG writer as a 24-bit copy.
    {ieftJPEG, &ReadJpeg, &WriteJpeg,
     ieefFixDpi | ieefDpiToView | ieefAbortUntilOpen | ieefBufferedFileRead | ieefOptionalStreamHeader,
     IEFormatBit(ie24RGB) | IEFormatBit(ie1g), IEStreamTagJPEG},
    {ieftWMF, &ReadMetafile, nullptr, 0, IEAllPixelFormats, nullptr},
    {ieftEMF, &ReadMetafile, nullptr, 0, IEAllPixelFormats, nullptr},
    {ieftVectorObjects, &ReadIntoView<ieftVectorObjects>, nullptr, 0, IEAllPixelFormats, nullptr},
    {ieftLayers, &ReadIntoView<ieftLayers>, nullptr, 0, IEAllPixelFormats, nullptr},
    {ieftLayersAndObjects, &ReadIntoView<ieftLayersAndObjects>, nullptr, 0, IEAllPixelFormats, nullptr},
};

}  // namespace

const TIEFormatEntry* FindFormatEntry(TIEFileTypeId type) {
    for (const TIEFormatEntry& e : kEntries)
        if (e.Type == type) return &e;
    return nullptr;
}

}  // namespace ie
