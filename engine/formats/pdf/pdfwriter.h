// The PDF writer: a document of image pages, each showing one picture fitted
// into the paper at its top-left corner, built as objects (pdfobjects.h) and
// written at the close. Sources are ie1g (bilevel) or ie24RGB (colour).
#pragma once

#include <memory>

#include "formats/pdf/pdfobjects.h"

namespace ie {

class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TIEProgressRecord;

// An open document: every object, the pages, images and content streams, the
// resources shared by all pages and the catalog.
struct TPdfDocState {
    TIEPDFObjectList Objects, Pages, Images, Contents;
    TIEPDFDictionaryObject* Resources = nullptr;
    TIEPDFDictionaryObject* Catalog = nullptr;
    // The top-level objects, which the document frees.
    std::vector<std::unique_ptr<TIEPDFObject>> Owned;
};

std::unique_ptr<TPdfDocState> CreatePdfDocument();
// One page with the picture, compressed by the PDF group's code. Bits per
// sample and samples per pixel become 1, 1 or 8, 3. A bilevel code 4 becomes
// 3 in the parameters. Raises EWriteError or EIEJpegException on failures of
// the encoders' streams; a paper side below 1 point raises EInvalidGraphic.
void AddPdfImagePage(TPdfDocState& state, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress);
// Writes the document (page tree, information from the PDF group's texts and
// the creation date) and frees it. Nothing for a null state. Raises
// EWriteError when the stream takes fewer bytes than it was given.
void ClosePdfDocument(std::unique_ptr<TPdfDocState> state, TStream& stream, TIOParamsVals& params);
// A one-page document.
void EncodePdfStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress);

}  // namespace ie
