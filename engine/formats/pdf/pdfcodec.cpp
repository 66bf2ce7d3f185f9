/*
 * Describes PDF to the engine as a format that is written and has no reader. The descriptor's
 * Write entry runs the PDF encoder and turns its failures into a writer error, and the field table
 * ties parameter names to the setters that store them.
 */
#include "formats/pdf/pdfcodec.h"

#include <exception>

#include "core/ieguard.h"
#include "core/ieprogress.h"
#include "formats/pdf/pdfwriter.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// Lets no std::exception reach the caller: its text becomes the writer error and the progress
// record is aborted.
void WritePdf(TIECodecHost&, TStream& stream, TIEBitmap& source, TIOParamsVals& params,
              TIEProgressRecord& progress) {
    try {
        EncodePdfStream(stream, source, params, progress);
        // An encoder that stops without an exception gives no reason, so this general one is set.
        if (progress.Aborted()) SetWriterError("PDF", "the image data could not be encoded");
    } catch (const std::exception& e) {
        SetWriterError("PDF", e.what());
        progress.Abort();
    }
}

// Numbers use the first setter and texts the second. The 0 and 255 of PDF_Compression are the
// range its uint8_t can hold.
constexpr TIEParamField kFields[] = {
    {"PDF_PaperWidth", [](TIOParamsVals& p, int32_t v) { p.PDF_PaperWidth = v; }},
    {"PDF_PaperHeight", [](TIOParamsVals& p, int32_t v) { p.PDF_PaperHeight = v; }},
    {"PDF_Compression", [](TIOParamsVals& p, int32_t v) { p.PDF_Compression = uint8_t(v); }, nullptr, 0, 255},
    {"PDF_Title", nullptr, [](TIOParamsVals& p, const std::string& t) { p.PDF_Title = t; }},
    {"PDF_Author", nullptr, [](TIOParamsVals& p, const std::string& t) { p.PDF_Author = t; }},
    {"PDF_Subject", nullptr, [](TIOParamsVals& p, const std::string& t) { p.PDF_Subject = t; }},
    {"PDF_Keywords", nullptr, [](TIOParamsVals& p, const std::string& t) { p.PDF_Keywords = t; }},
    {"PDF_Creator", nullptr, [](TIOParamsVals& p, const std::string& t) { p.PDF_Creator = t; }},
    {"PDF_Producer", nullptr, [](TIOParamsVals& p, const std::string& t) { p.PDF_Producer = t; }},
};

}  // namespace

// Written only; other pictures reach the writer as an ie24RGB copy.
const TIECodecDescriptor kPdfCodec = {
    .Type = ieftPDF,
    .Description = "Adobe PDF",
    .Extensions = "PDF",
    .ListsRead = false,
    .ListsWrite = true,
    .Write = &WritePdf,
    .WriteFormats = IEFormatBit(ie24RGB) | IEFormatBit(ie1g),
    .Fields = kFields,
};

}  // namespace ie
