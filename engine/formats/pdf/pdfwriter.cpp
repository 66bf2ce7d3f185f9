/*
 * Builds a PDF document in memory and writes it out in one go at the end. CreatePdfDocument sets
 * up the catalog and the resources shared by the pages, AddPdfImagePage encodes a picture and adds
 * its image, content stream and page, and ClosePdfDocument adds the page tree and the information
 * dictionary and writes everything. The document state passed between them owns the objects, while
 * its lists hold plain pointers in number order. With one page the numbers are catalog 1,
 * resources 2, image 3, contents 4, page 5, page tree 6, information 7.
 */
#include "formats/pdf/pdfwriter.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieencoders.h"
#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "core/ieprogress.h"
#include "core/ieroutines.h"
#include "core/iestream.h"
#include "core/ietext.h"
#include "formats/jpeg/jpegfilt.h"
#include "formats/tiff/tifccitt.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// The state owns the image from here on; the returned pointer stays valid because only the owning
// pointer moves when the vector grows. The image has no number until the caller adds it to the
// object list.
TIEPDFStreamObject* NewImageObject(TPdfDocState& state, std::vector<uint8_t>&& data) {
    auto image = std::make_unique<TIEPDFStreamObject>();
    image->Data = std::move(data);
    TIEPDFStreamObject* raw = image.get();
    state.Owned.push_back(std::move(image));
    return raw;
}

template <class T, class... A>
std::unique_ptr<T> New(A&&... a) {
    return std::make_unique<T>(std::forward<A>(a)...);
}

std::unique_ptr<TIEPDFArrayObject> NumberArray(std::initializer_list<double> values) {
    auto a = New<TIEPDFArrayObject>();
    for (double v : values) a->Add(New<TIEPDFNumericObject>(v));
    return a;
}

// The installed compressor when the parameters name none; null when neither has one.
TTiffLzwEncodeProc LzwEncoder(const TIOParamsVals& params) {
    return params.TIFF_LZWEncoder ? params.TIFF_LZWEncoder : IEGlobals().TiffLzwEncode;
}

// A negative K means two-dimensional coding throughout, a positive one a mix of one- and
// two-dimensional lines. With EndOfBlock false the decoder stops by the row count, so Rows must be
// the picture's true height.
std::unique_ptr<TIEPDFDictionaryObject> CcittParms(int32_t k, int32_t width, int32_t height) {
    auto parms = New<TIEPDFDictionaryObject>();
    parms->Add("K", New<TIEPDFNumericObject>(k));
    parms->Add("BlackIs1", New<TIEPDFBooleanObject>(true));
    parms->Add("Columns", New<TIEPDFNumericObject>(width));
    parms->Add("Rows", New<TIEPDFNumericObject>(height));
    parms->Add("EndOfLine", New<TIEPDFBooleanObject>(false));
    parms->Add("Uncompressed", New<TIEPDFBooleanObject>(true));
    parms->Add("EncodedByteAlign", New<TIEPDFBooleanObject>(false));
    parms->Add("EndOfBlock", New<TIEPDFBooleanObject>(false));
    return parms;
}

// Local time in the given strftime format. When strftime returns 0 the buffer's content is
// undefined, so it is made an empty string.
std::string DateStamp(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    if (std::strftime(buf, sizeof buf, format, &local) == 0) buf[0] = 0;
    return buf;
}

// A document text as a PDF text string. The parameters' texts are UTF-8, but
// a string's bytes are read as PDFDocEncoding unless they start with the
// UTF-16BE byte order mark: pure ASCII, which both read alike, stays as it is,
// anything else becomes UTF-16BE.
std::string PdfTextString(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; })) return text;
    // The byte order mark, then each unit with its high byte first: U+00E9 gives FE FF 00 E9.
    // Bytes that happen to equal a parenthesis or backslash are escaped later by the string
    // object.
    std::string out = "\xFE\xFF";
    for (char16_t u : Utf8ToUtf16(text)) {
        out += char(u >> 8);
        out += char(u & 0xFF);
    }
    return out;
}

}  // namespace

// The catalog has to come first to become object 1. The resources follow as object 2, so they have
// a number before a page refers to them.
std::unique_ptr<TPdfDocState> CreatePdfDocument() {
    auto state = std::make_unique<TPdfDocState>();
    auto catalog = CreatePDFCatalog(state->Objects);
    // The plain pointer is taken before the move, which leaves the local one null.
    state->Catalog = catalog.get();
    state->Owned.push_back(std::move(catalog));
    auto resources = New<TIEPDFDictionaryObject>();
    auto procSet = New<TIEPDFArrayObject>();
    procSet->Add(New<TIEPDFNameObject>("PDF"));
    procSet->Add(New<TIEPDFNameObject>("ImageB"));
    resources->Add("ProcSet", std::move(procSet));
    // Starts empty; AddPdfImagePage finds it by this key and adds one entry per image.
    resources->Add("XObject", New<TIEPDFDictionaryObject>());
    state->Resources = resources.get();
    AddPDFObject(state->Objects, resources.get());
    state->Owned.push_back(std::move(resources));
    return state;
}

namespace {

// The image dictionary's entries beside Type, Subtype, Width and Height, in
// the order they are written.
using TImageEntries = std::vector<std::pair<std::string, std::unique_ptr<TIEPDFObject>>>;

// A bilevel picture's data in the compression the parameters name (4, DCT,
// becomes CCITT group 4; no LZW compressor or an unknown code, the rows as
// they are), with its filter, colour space and depth.
void EncodeBilevelImage(TIEBitmap& source, TIOParamsVals& params, TMemoryStream& data, TImageEntries& entries,
                        TIEProgressRecord& progress) {
    auto add = [&](const char* key, std::unique_ptr<TIEPDFObject> value) { entries.emplace_back(key, std::move(value)); };
    const int32_t width = source.Width(), height = source.Height();
    // Changes the caller's parameters too, unlike the fallback to 0 below, which only touches the
    // local code.
    if (params.PDF_Compression == 4) params.PDF_Compression = 3;
    int code = params.PDF_Compression;
    // Rows are rounded up to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes.
    const int64_t rowBytes = (int64_t(width) + 7) / 8;
    TTiffLzwEncodeProc lzw = LzwEncoder(params);
    // No compressor, or a code no filter stands for: the rows as they are,
    // so that the page never draws an image the file lacks.
    if ((code == 5 && !lzw) || code > 5) code = 0;
    if (code == 0 || code == 1) {
        std::vector<uint8_t> rows(size_t(rowBytes * height));
        for (int32_t y = 0; y < height; ++y) {
            // Takes only the bytes that hold pixels, so the rows follow each other without gaps,
            // as a PDF image needs.
            std::copy_n(source.RowPointer(y), rowBytes, rows.data() + y * rowBytes);
            // The product is formed in 64 bits, as a height above 21 million would overflow 32.
            // The last row reports 100.
            progress.Report(int32_t(int64_t(y + 1) * 100 / height));
        }
        if (code == 0) {
            data.Bytes() = std::move(rows);
        } else {
            // Makes room for the longest possible result first; the next line encodes into it and
            // cuts the buffer to the length really used.
            data.Bytes().resize(size_t(RunLengthBound(int64_t(rows.size()))));
            data.Bytes().resize(size_t(EncodeRunLength(rows.data(), int64_t(rows.size()), data.Memory())));
            auto filter = New<TIEPDFArrayObject>();
            filter->Add(New<TIEPDFNameObject>("RunLengthDecode"));
            add("Filter", std::move(filter));
        }
    } else if (code == 2 || code == 3) {
        EncodeCcittPicture(source, code == 2, data, progress);
        add("Filter", New<TIEPDFNameObject>("CCITTFaxDecode"));
        // K must agree with the coding chosen in the call above: code 2 goes with -1, code 3 with
        // 1.
        add("DecodeParms", CcittParms(code == 2 ? -1 : 1, width, height));
    } else {  // 5
        // The same state goes into every call, so the rows form one LZW stream instead of one per
        // row. The call with a null row after the loop ends that stream.
        TTiffLzwEncoderState* lzwState = nullptr;
        for (int32_t y = 0; y < height; ++y) {
            lzw(source.RowPointer(y), int32_t(rowBytes), data, lzwState);
            progress.Report(int32_t(int64_t(y + 1) * 100 / height));
        }
        lzw(nullptr, 0, data, lzwState);
        add("Filter", New<TIEPDFNameObject>("LZWDecode"));
    }
    add("ColorSpace", New<TIEPDFNameObject>("DeviceGray"));
    add("BitsPerComponent", New<TIEPDFNumericObject>(1));
}

// A colour picture's data: LZW (where a compressor is installed), DCT in the
// JPEG colour space of the parameters, or the RGB rows as they are; with its
// filter, colour space and depth.
void EncodeColourImage(TIEBitmap& source, TIOParamsVals& params, TMemoryStream& data, TImageEntries& entries,
                       TIEProgressRecord& progress) {
    auto add = [&](const char* key, std::unique_ptr<TIEPDFObject> value) { entries.emplace_back(key, std::move(value)); };
    const int32_t width = source.Width(), height = source.Height();
    const int code = params.PDF_Compression;
    TTiffLzwEncodeProc lzw = LzwEncoder(params);
    // Holds one row with red first, the order DeviceRGB expects; it is reused for each row.
    std::vector<uint8_t> rgb(size_t(width) * 3);
    // Code 5 without a compressor falls through to the last branch and is stored as plain rows, as
    // are the codes that only suit bilevel pictures.
    if (code == 5 && lzw) {
        TTiffLzwEncoderState* lzwState = nullptr;
        for (int32_t y = 0; y < height; ++y) {
            CopySwapRedBlue(rgb.data(), source.RowPointer(y), width);
            lzw(rgb.data(), int32_t(rgb.size()), data, lzwState);
            progress.Report(int32_t(int64_t(y + 1) * 100 / height));
        }
        lzw(nullptr, 0, data, lzwState);
        add("Filter", New<TIEPDFNameObject>("LZWDecode"));
        add("ColorSpace", New<TIEPDFNameObject>("DeviceRGB"));
    } else if (code == 4) {
        // Gets the picture itself, not the swapped rows used by the other two branches.
        EncodeJpegStream(data, source, params, progress);
        add("Filter", New<TIEPDFNameObject>("DCTDecode"));
        // The colour space named here must have as many components as the JPEG data: 1 for grey, 4
        // for CMYK, 3 otherwise.
        switch (params.JPEG_ColorSpace) {
            case 1:
                add("ColorSpace", New<TIEPDFNameObject>("DeviceGray"));
                break;
            case 3:
            case 4:
                // The JPEG holds CMYK as the engine keeps it, inverted
                // (255 = no ink), which the decode array turns back.
                add("ColorSpace", New<TIEPDFNameObject>("DeviceCMYK"));
                add("Decode", NumberArray({1, 0, 1, 0, 1, 0, 1, 0}));
                break;
            default:
                add("ColorSpace", New<TIEPDFNameObject>("DeviceRGB"));
                break;
        }
    } else {
        // Reserves the full size at once so the stream need not grow row by row: 100 x 50 pixels
        // take 300 × 50 = 15000 bytes.
        data.Bytes().reserve(size_t(rgb.size() * height));
        for (int32_t y = 0; y < height; ++y) {
            CopySwapRedBlue(rgb.data(), source.RowPointer(y), width);
            data.Write(rgb.data(), int64_t(rgb.size()));
            progress.Report(int32_t(int64_t(y + 1) * 100 / height));
        }
        add("ColorSpace", New<TIEPDFNameObject>("DeviceRGB"));
    }
    add("BitsPerComponent", New<TIEPDFNumericObject>(8));
}

}  // namespace

// Encodes first and adds objects only after that succeeds. The image and the contents are then
// numbered before the page, which refers to them by number. A source that is not ie1g is read as
// rows of 3 bytes per pixel.
void AddPdfImagePage(TPdfDocState& state, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    const int32_t paperWidth = params.PDF_PaperWidth, paperHeight = params.PDF_PaperHeight;
    // A page of no extent shows nothing and is no valid media box.
    if (paperWidth < 1 || paperHeight < 1)
        throw EInvalidGraphic("the paper of " + std::to_string(paperWidth) + " x " + std::to_string(paperHeight) +
                              " points has no extent");
    const int32_t width = source.Width(), height = source.Height();
    const bool bilevel = source.PixelFormat() == ie1g;
    // The caller's parameters are set to what is written: 1 bit in 1 sample, or 8 bits in 3.
    params.BitsPerSample = bilevel ? 1 : 8;
    params.SamplesPerPixel = bilevel ? 1 : 3;

    TMemoryStream data;
    TImageEntries entries;
    TIEAccessScope readOnly(source, iebaRead);
    if (bilevel)
        EncodeBilevelImage(source, params, data, entries, progress);
    else
        EncodeColourImage(source, params, data, entries, progress);
    // Nothing has been added to the document yet, so an abort leaves it as it was.
    if (progress.Aborted()) return;

    TIEPDFStreamObject* image = NewImageObject(state, std::move(data.Bytes()));
    image->Dictionary.Add("Type", New<TIEPDFNameObject>("XObject"));
    image->Dictionary.Add("Subtype", New<TIEPDFNameObject>("Image"));
    // release hands each value over to the dictionary, which frees it from now on.
    for (auto& entry : entries) image->Dictionary.Add(entry.first, entry.second.release());
    image->Dictionary.Add("Width", New<TIEPDFNumericObject>(width));
    image->Dictionary.Add("Height", New<TIEPDFNumericObject>(height));
    AddPDFObject(state.Objects, image);
    state.Images.push_back(image);

    // The page draws the image fitted into the paper from its top left corner.
    int32_t w = 0, h = 0;
    FitSizeInBox(width, height, paperWidth, paperHeight, w, h);
    // Counted after the image was added, so the first one is lm1. The content stream and the
    // XObject entry must use the same name, or the page would draw nothing.
    const std::string n = std::to_string(state.Images.size());
    // PDF measures from the bottom left corner, so the image is raised by the paper height less
    // its own. Fitted to 612 x 306 on paper of 612 x 792, the matrix is 612 0 0 306 0 486.
    const std::string content = "q\n" + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 " +
                                std::to_string(int64_t(paperHeight) - h) + " cm\n/lm" + n + " Do\nQ";
    auto contents = New<TIEPDFStreamObject>(content.data(), int64_t(content.size()));
    AddPDFObject(state.Objects, contents.get());
    state.Contents.push_back(contents.get());
    const int32_t contentsNumber = contents->Number;
    state.Owned.push_back(std::move(contents));

    if (auto* xobjects = dynamic_cast<TIEPDFDictionaryObject*>(state.Resources->Find("XObject")))
        xobjects->Add("lm" + n, New<TIEPDFRefObject>(image->Number, 0));

    auto page = CreatePDFPage(state.Objects, state.Pages, state.Resources, contentsNumber,
                              NumberArray({0, 0, double(paperWidth), double(paperHeight)}));
    state.Owned.push_back(std::move(page));
}

// Takes over the state, so the document's objects are freed on return and no page can be added
// later. A null state writes nothing.
void ClosePdfDocument(std::unique_ptr<TPdfDocState> state, TStream& stream, TIOParamsVals& params) {
    if (!state) return;
    // The tree lists the pages present now and gives them their Parent, so it must be made after
    // the last page and before anything is written.
    state->Owned.push_back(CreatePDFPageTree(state->Objects, state->Pages));
    auto info = New<TIEPDFDictionaryObject>();
    const std::pair<const char*, const std::string*> texts[] = {
        {"Title", &params.PDF_Title},       {"Author", &params.PDF_Author},   {"Subject", &params.PDF_Subject},
        {"Keywords", &params.PDF_Keywords}, {"Creator", &params.PDF_Creator}, {"Producer", &params.PDF_Producer},
    };
    // Empty texts get no entry at all.
    for (const auto& [key, text] : texts)
        if (!text->empty()) info->Add(key, New<TIEPDFStringObject>(PdfTextString(*text)));
    info->Add("CreationDate", New<TIEPDFStringObject>("D:" + DateStamp("%Y%m%d%H%M%S")));
    // Added before writing, so that it is written with the others and has the number the trailer
    // names. The state does not own it; the local pointer keeps it alive until the trailer is
    // done.
    AddPDFObject(state->Objects, info.get());
    WritePDFHeader(stream);
    WritePDFObjects(stream, state->Objects);
    WritePDFTrailer(stream, state->Objects, *info);
}

// The stream is first touched in ClosePdfDocument, so an abort or exception while the page is
// being made leaves it unchanged.
void EncodePdfStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    std::unique_ptr<TPdfDocState> state = CreatePdfDocument();
    AddPdfImagePage(*state, source, params, progress);
    if (progress.Aborted()) return;
    ClosePdfDocument(std::move(state), stream, params);
}

}  // namespace ie
