// The PostScript writer: a Level 2 document whose pages each show one
// picture fitted into the paper at its top-left corner, its data ASCII85 text
// compressed by RunLength, CCITT fax or DCT. Opening writes the document
// comments, each page rewrites the page count in place, closing writes the
// trailer. Sources are ie1g (bilevel) or ie24RGB (colour). Every line ends in
// CR LF; a stream that takes fewer bytes than it is given raises EWriteError.
#pragma once

#include <cstdint>
#include <memory>

namespace ie {

class TIEBitmap;
class TIOParamsVals;
class TStream;
struct TIEProgressRecord;

struct TPostScriptDocState {
    int64_t PagesLine = 0;     // where "%%Pages: " starts
    int64_t PagePosition = 0;  // where the next page (or the trailer) goes
};

std::unique_ptr<TPostScriptDocState> OpenPostScriptDocument(TStream& stream, TIOParamsVals& params);
// The page count read back from the document (the stream must be readable),
// raised by one and written back in place; then the page.
void AppendPostScriptPage(TPostScriptDocState& state, TStream& stream, TIEBitmap& source,
                          TIEProgressRecord& progress, TIOParamsVals& params);
// One page numbered pageNumber at the stream's position. Bits per sample and
// samples per pixel become 1, 1 or 8, 3. A paper side below 1 point raises
// EInvalidGraphic.
void WritePostScriptPage(TStream& stream, TIEBitmap& source, TIOParamsVals& params, int32_t paperHeight,
                         int32_t paperWidth, int32_t pageNumber, TIEProgressRecord& progress);
// The trailer at the page position; nothing for a null state.
void ClosePostScriptDocument(std::unique_ptr<TPostScriptDocState> state, TStream& stream);
// A one-page document.
void EncodePostScriptStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress);

}  // namespace ie
