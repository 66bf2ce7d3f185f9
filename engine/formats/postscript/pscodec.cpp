/*
 * Describes PostScript to the engine as a write-only format, through a write procedure that runs
 * EncodePostScriptStream and turns a std::exception into a recorded reason plus the abort flag.
 */
#include "formats/postscript/pscodec.h"

#include <exception>

#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "formats/postscript/pswriter.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

void WritePostScript(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
                     TIEProgressRecord& progress) {
    try {
        EncodePostScriptStream(stream, source, params, progress);
        // The encoder can also stop without throwing, for instance when the JPEG step sets the
        // abort flag, and this gives such a stop a reason.
        if (progress.Aborted()) SetWriterError("PostScript", "the image data could not be encoded");
    } catch (const std::exception& e) {
        SetWriterError("PostScript", e.what());
        progress.Abort();
    }
}

// The cast to uint8_t would turn 256 into 0, hence the bounds 0 and 255 on the compression code.
constexpr TIEParamField kFields[] = {
    {"PS_PaperWidth", [](TIOParamsVals& p, int32_t v) { p.PS_PaperWidth = v; }},
    {"PS_PaperHeight", [](TIOParamsVals& p, int32_t v) { p.PS_PaperHeight = v; }},
    {"PS_Compression", [](TIOParamsVals& p, int32_t v) { p.PS_Compression = uint8_t(v); }, nullptr, 0, 255},
    {"PS_Title", nullptr, [](TIOParamsVals& p, const std::string& t) { p.PS_Title = t; }},
};

}  // namespace

// Written only; other pictures reach the writer as an ie24RGB copy.
const TIECodecDescriptor kPostScriptCodec = {
    .Type = ieftPS,
    .Description = "PostScript Level 2",
    .Extensions = "PS;EPS",
    .ListsRead = false,
    .ListsWrite = true,
    .Write = &WritePostScript,
    .WriteFormats = IEFormatBit(ie24RGB) | IEFormatBit(ie1g),
    .Fields = kFields,
};

}  // namespace ie
