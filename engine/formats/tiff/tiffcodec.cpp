/*
 * Plugs TIFF into the engine's codec table: kTiffCodec gathers the read, write, detect, page count
 * and parameter hooks, and the functions above it adapt the TIFF decoder and encoder to the
 * signatures those hooks have. Reading goes through DecodeTiffStream and then folds any alpha mask
 * it made into the bitmap; writing hands the bitmap to EncodeTiffStream. Nothing here keeps state
 * between calls: the options travel in TIOParamsVals.
 */
#include "formats/tiff/tiffcodec.h"

#include <memory>

#include "core/iemask.h"
#include "core/ieprogress.h"
#include "formats/iecodecutil.h"
#include "formats/iestreamheader.h"
#include "formats/tiff/tiffdecode.h"
#include "formats/tiff/tiffencode.h"
#include "meta/ieparams.h"
#include "meta/tiff/tiffread.h"
#include "meta/tiff/tiffwrite.h"

namespace ie {

namespace {

void ReadTiff(TIECodecHost&, TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
              bool paramsOnly) {
    TIEMask* mask = nullptr;
    int32_t pages = 0;
    // The mask starts null, and the pixel decoder allocates one only if the page's samples call
    // for alpha and the alpha is not to be ignored; the caller then owns it.
    DecodeTiffStream(target, stream, pages, progress, &params,
                     {.RelativeOffsets = true, .ParamsOnly = paramsOnly, .AlphaMask = &mask});
    // Taken over before any test, so the mask is freed on the aborted and parameters-only paths
    // too.
    std::unique_ptr<TIEMask> owned(mask);
    // A mask can exist without a map: a page refused for its compression, say, fails before the
    // map is allocated.
    if (owned && owned->HasMap() && target && !paramsOnly && !progress.Aborted()) MaskToAlpha(*owned, *target);
}

// Always a new file of one page: inserting pages is EncodeTiffStream's own.
void WriteTiff(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
               TIEProgressRecord& progress) {
    EncodeTiffStream(stream, false, &source, progress, params);
}

bool IsTiffStreamHeader(TStream& s, int64_t size) {
    // The size test comes first, so a stream of 12 bytes or fewer is turned down without being
    // read.
    return size > 12 && StreamBeginsWith(s, "TIFF", true);
}
// A TIFF structure that is not a camera RAW file.
bool IsTiff(TStream& s, int64_t) {
    // The RAW probe runs only on streams already found to be TIFF.
    return ProbeTiffStream(s) && !ProbeCameraRawTiff(s);
}

constexpr TIEDetectStep kDetect[] = {{7, &IsTiffStreamHeader}, {9, &IsTiff}};

// Each entry sets either a number or a text, with nullptr in the other place. Setters that narrow
// to uint8_t carry 0 and 255, the span the cast keeps: 256 would be stored as 0.
constexpr TIEParamField kFields[] = {
    {"TIFF_Compression", [](TIOParamsVals& p, int32_t v) { p.TIFF_Compression = uint8_t(v); }, nullptr, 0, 255},
    {"TIFF_PhotometricInterpretation",
     [](TIOParamsVals& p, int32_t v) { p.TIFF_PhotometricInterpretation = uint8_t(v); }, nullptr, 0, 255},
    {"TIFF_JPEGQuality", [](TIOParamsVals& p, int32_t v) { p.TIFF_JPEGQuality = v; }},
    {"TIFF_JPEGColorSpace", [](TIOParamsVals& p, int32_t v) { p.TIFF_JPEGColorSpace = uint8_t(v); }, nullptr, 0, 255},
    {"TIFF_DeflateLevel", [](TIOParamsVals& p, int32_t v) { p.TIFF_DeflateLevel = v; }},
    {"TIFF_FillOrder", [](TIOParamsVals& p, int32_t v) { p.TIFF_FillOrder = v; }},
    {"TIFF_PageNumber", [](TIOParamsVals& p, int32_t v) { p.TIFF_PageNumber = v; }},
    {"TIFF_PageCount", [](TIOParamsVals& p, int32_t v) { p.TIFF_PageCount = v; }},
    {"TIFF_XPos", [](TIOParamsVals& p, int32_t v) { p.TIFF_XPos = v; }},
    {"TIFF_YPos", [](TIOParamsVals& p, int32_t v) { p.TIFF_YPos = v; }},
    {"TIFF_DocumentName", nullptr, [](TIOParamsVals& p, const std::string& t) { p.TIFF_DocumentName = t; }},
    {"TIFF_ImageDescription", nullptr, [](TIOParamsVals& p, const std::string& t) { p.TIFF_ImageDescription = t; }},
    {"TIFF_PageName", nullptr, [](TIOParamsVals& p, const std::string& t) { p.TIFF_PageName = t; }},
};

constexpr TIESaveFilterEntry kSaveFilters[] = {
    {3, "TIFF Bitmap (TIF)|*.tif"},
};

}  // namespace

// WriteFormats lists the same seven pixel formats that the page decoder's ChooseFormat can pick.
const TIECodecDescriptor kTiffCodec = {
    .Type = ieftTIFF,
    .Description = "TIFF Bitmap",
    .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
    .ListsRead = true,
    .ListsWrite = true,
    .OptionPages = ioppTIFF,
    .Read = &ReadTiff,
    .Write = &WriteTiff,
    .Flags = ieefFixDpi | ieefDpiToView | ieefBufferedFileRead,
    .WriteFormats = IEFormatBit(ie1g) | IEFormatBit(ie8p) | IEFormatBit(ie8g) | IEFormatBit(Grey16) |
                    IEFormatBit(ie24RGB) | IEFormatBit(ieCMYK) | IEFormatBit(ieRGB48),
    .StreamTag = IEStreamTagTIFF,
    .Detect = kDetect,
    .SaveFilters = kSaveFilters,
    .PageCount = &CountTiffPages,
    .Fields = kFields,
    .Describe = [](const TIOParamsVals& p) -> std::string {
        // Only their order ties the words to compression values, so one inserted midway shifts
        // those after it.
        return IECodeWord(p.TIFF_Compression, {" Uncompressed", " Huffman", " Group 3 Fax", " Group 3 Fax 2D",
                                               " Group 4 Fax", " LZW", " Jpeg v.5", " Jpeg", " PackBits RLE", " ZIP",
                                               " Deflate"});
    },
};

}  // namespace ie
