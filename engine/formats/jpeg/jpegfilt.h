// The JPEG codec over libjpeg (library version 62): the content test, the
// reader with its metadata, the ICC profile gatherer, the length measurer,
// the writer, and a direct interface to the decompressor for the camera RAW
// reader. Pixels travel in B, G, R order, which the library is asked for
// itself.
//
// Reading never raises: bad data and library errors set the progress record's
// abort flag (the one exception is the header read of a separate tables
// stream, see DecodeJpegStream). Writing raises EIEJpegException for library
// errors, after everything it made is released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/ieprogress.h"

namespace ie {

class TIEBitmap;
class TIOParamsVals;
class TStream;

// Looks for the start-of-image bytes 0xFF 0xD8 0xFF at the stream's position
// and, with search, at each of the 149 following positions. With search: the
// absolute position where they begin, or -1; without: 0 when they are at the
// position, else -1. The position is restored.
int64_t ProbeJpegStream(TStream& stream, bool search);

// What a JPEG decode asks for beyond the pixels; the defaults are a plain
// read of a JPEG file.
struct TJpegDecodeOptions {
    // A separate stream holding only tables (TIFF JPEG tables), or null.
    TStream* Tables = nullptr;
    // Fill the parameters, leave the target alone.
    bool ParamsOnly = false;
    // Deliver a YCbCr file's samples unconverted (Y, Cb, Cr bytes).
    bool RawYCbCr = false;
    // Fill IPTC, EXIF and XMP from the markers; apply DPI and orientation.
    bool Metadata = true;
    // Complement CMYK samples before they convert to B, G, R.
    bool InvertCMYK = false;
    // Under colour management, mark the input profile applied and drop the
    // APP2 markers once its transform converted the pixels.
    bool ApplyProfile = true;
    // Gather the APP2 ICC profile into the input profile first.
    bool ReadProfile = true;
    // Rows to decode; -1 all.
    int32_t RowLimit = -1;
    // Keep the file's own format (ie8g, ie24RGB, ieCMYK), else ie24RGB.
    bool NativeFormat = false;
};

// Decodes the JPEG at (or up to 149 bytes after) the stream's position into
// target (which may be null when only the parameters are asked for) and
// params; returns the number of rows decoded. Data that ends early is
// completed by the library and counts as a warning, not a failure. Only a
// library error while reading a separate tables stream raises
// (EIEJpegException), after the parameters are filled as far as they go.
int32_t DecodeJpegStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                         const TJpegDecodeOptions& options = {});

// Joins the APP2 "ICC_PROFILE" chunks of the JPEG at the stream's position, in
// their sequence order, into the parameters' input profile (untouched when
// there are none). The position is restored.
void ReadJpegIccProfile(TStream& stream, TIOParamsVals& params);

// Bytes from the stream's position up to and including the end-of-image
// marker, or to the end of the stream. The position is restored.
int64_t MeasureJpegStream(TStream& stream);

// Writes the bitmap as a JPEG at the stream's position by the parameters' JPEG
// group (colour space, quality, DCT method, chroma sampling, Huffman
// optimisation, smoothing, progression), their DPI and marker list (sorted for
// writing; APP14 markers are never copied, the library writes its own Adobe
// marker where the colour space needs one). Any pixel format; the source is
// not changed. A source without pixels or a short write sets the abort flag;
// a library error raises EIEJpegException.
void EncodeJpegStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress);

// The colour space of an ICC profile that describes the samples
// EncodeJpegStream writes for this source and these parameters: "GRAY",
// "RGB " (YCbCr and RGB files) or "CMYK" (CMYK and YCCK files).
const char* JpegProfileSpace(TIEBitmap& source, const TIOParamsVals& params);

// Makes the JPEG encoder the EXIF thumbnail's (meta/ieexif.h). Run by the
// input/output unit's start.
void InstallExifThumbnailEncoder();

// The text of a libjpeg message code, placeholders written as "?".
const std::string& JpegMessageText(int32_t code);

// The decompressor driven step by step by its caller (the camera RAW reader).
// Every library error raises EIEJpegException; the decompressor is destroyed
// at that moment and every later call raises again. Order of use: a source
// (SetStreamSource, or ReplaceFillRoutine with SetBuffer), ReadHeader, Start,
// the size getters, AllocateRows, ReadRows until CurrentScanline reaches
// OutputHeight, Finish. Three-component output comes in B, G, R order.
class TIEJpegDirectDecompressor {
public:
    // The caller's source of bytes: called whenever the library has used up
    // the last buffer; hands the next bytes through SetBuffer and returns
    // true. An exception from it ends the decompression and reaches the
    // caller of the library call that asked for data.
    using TFillRoutine = std::function<bool(TIEJpegDirectDecompressor&)>;

    // Creates the decompressor (library version 62) with the engine's error manager.
    TIEJpegDirectDecompressor();
    ~TIEJpegDirectDecompressor();
    TIEJpegDirectDecompressor(const TIEJpegDirectDecompressor&) = delete;
    TIEJpegDirectDecompressor& operator=(const TIEJpegDirectDecompressor&) = delete;

    // The engine's stream source over the stream, which must outlive the use.
    void SetStreamSource(TStream& stream);
    // Puts the caller's routine in place of the source's fill routine (a
    // source is created when there is none yet).
    void ReplaceFillRoutine(TFillRoutine fill);
    // Points the source at the caller's bytes, which must stay until the next fill.
    void SetBuffer(const uint8_t* data, size_t count);

    // The library's header read: 1 suspended, 2 tables only... as the library
    // answers (JPEG_HEADER_OK = 1, JPEG_HEADER_TABLES_ONLY = 2).
    int32_t ReadHeader(bool requireImage);
    // Starts the decompression; an output size past the engine's image budget
    // raises EIEJpegException with the reader guard's message (and ends the
    // decompressor) before the library allocates for it.
    bool Start();
    // Ends the decompression (reads to the end of image).
    void Finish();

    int32_t OutputWidth() const;
    int32_t OutputHeight() const;
    int32_t OutputComponents() const;
    int32_t CurrentScanline() const;

    // rowCount rows of samplesPerRow bytes from the library's memory pool
    // (0 permanent, 1 image); freed with the decompressor.
    uint8_t** AllocateRows(int32_t pool, uint32_t samplesPerRow, uint32_t rowCount);
    // Up to maxRows rows; the number read.
    int32_t ReadRows(uint8_t** rows, int32_t maxRows);

private:
    struct TState;
    // Runs one library call; on an error ends the decompressor and raises.
    template <typename Fn>
    void Run(Fn&& fn);
    std::unique_ptr<TState> s_;
};

}  // namespace ie
