/*
 * Builds a PostScript document in a stream that must allow seeking and reading back. Opening
 * writes the header comments and notes two offsets in the state: the page-count line and the place
 * for the next page. Appending goes back to the first to raise the count, then to the second to
 * write the page, and moves the second on; closing puts the trailer there. A page's picture is
 * compressed and turned into ASCII85 text in memory before its first line is written, because the
 * size comment precedes the data.
 */
#include "formats/postscript/pswriter.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieencoders.h"
#include "core/ieexcept.h"
#include "core/ieprogress.h"
#include "core/ieroutines.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "formats/jpeg/jpegfilt.h"
#include "formats/tiff/tifccitt.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// Text already at or over the width comes back uncut, so the caller must see that it fits.
std::string PaddedRight(const std::string& s, size_t width) {
    return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
}

// The English names come from tables rather than from the C library's formatting, which would
// follow the locale. tm_year counts from 1900.
std::string CreationDate() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[t.tm_wday % 7], kMonths[t.tm_mon % 12],
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return buf;
}

void WriteChecked(TStream& stream, const void* data, int64_t count) {
    if (count > 0 && stream.Write(data, count) != count) throw EWriteError("Stream write error");
}

// The page's data as ASCII85 text, and the count of its group characters
// (what the data-size comment states).
class TAscii85Data {
public:
    // Appends one encoded block: the text grows by the worst-case size, the encoder fills it in
    // place, and the unused tail is cut off again.
    void Add(const uint8_t* bytes, int64_t count) {
        const size_t at = text_.size();
        text_.resize(at + size_t(Ascii85Bound(count)));
        uint8_t* out = text_.data() + at;
        const int64_t n = EncodeAscii85(bytes, count, out, groupCharacters_);
        text_.resize(at + size_t(n));
    }
    const std::vector<uint8_t>& Text() const { return text_; }
    int64_t GroupCharacters() const { return groupCharacters_; }

private:
    std::vector<uint8_t> text_;
    int64_t groupCharacters_ = 0;
};

// The buffer must have the worst-case size before encoding, since the encoder gets no limit; it is
// then cut to the length returned.
std::vector<uint8_t> RunLength(const uint8_t* bytes, int64_t count) {
    std::vector<uint8_t> out(size_t(RunLengthBound(count)));
    out.resize(size_t(EncodeRunLength(bytes, count, out.data())));
    return out;
}

std::string DataSizeLine(int64_t n) {
    return "%%BeginData:      " + std::to_string(n) + " ASCII Bytes";
}

}  // namespace

std::unique_ptr<TPostScriptDocState> OpenPostScriptDocument(TStream& stream, TIOParamsVals& params) {
    auto state = std::make_unique<TPostScriptDocState>();
    WriteTextLine(stream, "%!PS-Adobe-3.0");
    WriteTextLine(stream, "%%Creator: Tarkol image engine");
    // A line break in the title would end the comment and start a line of program.
    std::string title = params.PS_Title;
    std::replace_if(title.begin(), title.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    WriteTextLine(stream, "%%Title: " + title);
    WriteTextLine(stream, "%%CreationDate: " + CreationDate());
    WriteTextLine(stream, "%%DocumentData: Clean7Bit");
    WriteTextLine(stream, "%%LanguageLevel: 2");
    // Noted before the line is written, so that the offset is that of its first character, where
    // AppendPostScriptPage reads and overwrites.
    state->PagesLine = stream.Position();
    // The count is padded to six characters so that a later, longer number still fits without
    // moving the bytes after it.
    WriteTextLine(stream, "%%Pages: " + PaddedRight("0", 6));
    // The upper corner is the paper size less one: paper of 600 x 800 gives "0 0 599 799". The
    // subtraction is done in 64 bits so that the lowest int32_t value does not overflow.
    WriteTextLine(stream, "%%BoundingBox: 0 0 " + std::to_string(int64_t(params.PS_PaperWidth) - 1) + " " +
                              std::to_string(int64_t(params.PS_PaperHeight) - 1));
    WriteTextLine(stream, "%%EndComments");
    state->PagePosition = stream.Position();
    return state;
}

void AppendPostScriptPage(TPostScriptDocState& state, TStream& stream, TIEBitmap& source,
                          TIEProgressRecord& progress, TIOParamsVals& params) {
    stream.Seek(state.PagesLine, soBeginning);
    // "%%Pages: " has 9 characters and the padded count 6, which makes 15; the number therefore
    // starts at offset 9.
    char line[15] = {};
    const int64_t got = ReadFully(stream, line, sizeof line);
    // Stays in force when the line is short or its number is unreadable; the page is then numbered
    // 2.
    int32_t count = 1;
    if (got == int64_t(sizeof line)) {
        std::string number(line + 9, 5);
        number.erase(0, number.find_first_not_of(' '));
        // For a field of blanks the search gives npos, and npos + 1 wraps to 0, so the string
        // simply stays empty and stoi throws into the handler below.
        number.erase(number.find_last_not_of(' ') + 1);
        try {
            size_t used = 0;
            const int value = std::stoi(number, &used);
            // stoi stops at the first character that is no digit, so "12x" would pass as 12
            // without this comparison.
            if (used == number.size()) count = value;
        } catch (const std::exception&) {
            // Not a number: the page count of a document opened elsewhere.
        }
    }
    stream.Seek(state.PagesLine, soBeginning);
    const std::string pages = "%%Pages: " + PaddedRight(std::to_string(count + 1), 6);
    // Written without a line end: the 15 characters replace the old ones exactly and the existing
    // CR LF stays. In a new document "0" becomes "1" here.
    WriteChecked(stream, pages.data(), int64_t(pages.size()));
    stream.Seek(state.PagePosition, soBeginning);
    WritePostScriptPage(stream, source, params, params.PS_PaperHeight, params.PS_PaperWidth, count + 1, progress);
    state.PagePosition = stream.Position();
}

void WritePostScriptPage(TStream& stream, TIEBitmap& source, TIOParamsVals& params, int32_t paperHeight,
                         int32_t paperWidth, int32_t pageNumber, TIEProgressRecord& progress) {
    // A page of no extent shows nothing; the scale would be degenerate.
    if (paperWidth < 1 || paperHeight < 1)
        throw EInvalidGraphic("the paper of " + std::to_string(paperWidth) + " x " + std::to_string(paperHeight) +
                              " points has no extent");
    const int32_t width = source.Width(), height = source.Height();
    const bool bilevel = source.PixelFormat() == ie1g;
    // Set before any encoding, since the JPEG encoder below is given the same params.
    params.BitsPerSample = bilevel ? 1 : 8;
    params.SamplesPerPixel = bilevel ? 1 : 3;
    const int code = params.PS_Compression;
    const std::string w = std::to_string(width), h = std::to_string(height);

    // The data is made first: its size goes into the comment before it.
    TAscii85Data data;
    int32_t components = 3;
    TIEAccessScope readOnly(source, iebaRead);
    if (!bilevel && code == 3) {
        TMemoryStream jpeg;
        EncodeJpegStream(jpeg, source, params, progress);
        // No byte of the page has gone to the stream at this point, so an abort leaves no
        // half-written page.
        if (progress.Aborted()) return;
        data.Add(jpeg.Memory(), jpeg.Size());
        // The JPEG's own colour space decides how many components the
        // decoder delivers.
        components = params.JPEG_ColorSpace == 1 ? 1 : params.JPEG_ColorSpace == 3 || params.JPEG_ColorSpace == 4 ? 4 : 3;
    } else if (!bilevel) {
        // Each row becomes three blocks, red, green and blue, each compressed and encoded by
        // itself. The page's three procedures open new filters at every call and read one channel
        // row, so block order and block borders must match them.
        std::vector<uint8_t> channel(static_cast<size_t>(width));
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = source.RowPointer(y);
            for (int c = 2; c >= 0; --c) {  // rows hold B, G, R
                for (int32_t x = 0; x < width; ++x) channel[size_t(x)] = row[int64_t(x) * 3 + c];
                const std::vector<uint8_t> packed = RunLength(channel.data(), width);
                data.Add(packed.data(), int64_t(packed.size()));
            }
            // The product is taken in 64 bits because a tall picture would overflow 32. With 200
            // rows, y = 49 reports 25.
            progress.Report(int32_t(int64_t(y + 1) * 100 / height));
        }
    } else {
        // Rows end on a byte border: 10 pixels take 2 bytes.
        const int64_t rowBytes = (int64_t(width) + 7) / 8;
        if (code == 1 || code == 2) {
            TMemoryStream fax;
            EncodeCcittPicture(source, code == 1, fax, progress);
            data.Add(fax.Memory(), fax.Size());
        } else {
            // Codes without a bilevel filter of their own (3 and above) are
            // RunLength too: a page without data would be a broken document.
            std::vector<uint8_t> rows(size_t(rowBytes * height));
            for (int32_t y = 0; y < height; ++y) {
                std::copy_n(source.RowPointer(y), rowBytes, rows.data() + y * rowBytes);
                progress.Report(int32_t(int64_t(y + 1) * 100 / height));
            }
            // All rows go into one block, as the single filter opened for the page decodes the
            // whole picture; a run may cross from one row into the next.
            const std::vector<uint8_t> packed = RunLength(rows.data(), int64_t(rows.size()));
            data.Add(packed.data(), int64_t(packed.size()));
        }
    }

    int32_t sw = 0, sh = 0;
    FitSizeInBox(width, height, paperWidth, paperHeight, sw, sh);
    const std::string n = std::to_string(pageNumber);
    WriteTextLine(stream, "%%Page: " + n + " " + n);
    // The origin moves to the paper's top-left corner and the negative vertical scale makes y run
    // downwards, so the first row is on top. On paper 800 high, a picture fitted to a height of
    // 300 covers y from 800 down to 500.
    WriteTextLine(stream, "0 " + std::to_string(paperHeight) + " translate");
    WriteTextLine(stream, std::to_string(sw) + " -" + std::to_string(sh) + " scale");
    const std::string matrix = "[ " + w + " 0 0 " + h + " 0 0 ]";
    const std::string size = DataSizeLine(data.GroupCharacters());
    if (!bilevel && code == 3 && components == 4) {
        // The JPEG holds CMYK inverted (255 = no ink), as the engine keeps
        // it; colorimage has no decode array to turn it back, the image
        // dictionary has.
        WriteTextLine(stream, "/DeviceCMYK setcolorspace");
        WriteTextLine(stream, "<< /ImageType 1 /Width " + w + " /Height " + h + " /BitsPerComponent 8 /ImageMatrix " +
                                  matrix + " /Decode [1 0 1 0 1 0 1 0]");
        WriteTextLine(stream, "/DataSource currentfile /ASCII85Decode filter << >> /DCTDecode filter >>");
        // The size comment stands before the operator, because currentfile hands the decoder
        // whatever follows the operator's line.
        WriteTextLine(stream, size);
        WriteTextLine(stream, "image");
    } else {
        WriteTextLine(stream, w + " " + h + " " + (bilevel ? "1" : "8"));
        WriteTextLine(stream, matrix);
        if (!bilevel && code == 3) {
            WriteTextLine(stream, "currentfile /ASCII85Decode filter << >> /DCTDecode filter");
            // "false" announces one source with the samples interleaved, as the DCT decoder
            // delivers them; the number must equal the JPEG's components.
            WriteTextLine(stream, "false " + std::to_string(components));
            WriteTextLine(stream, size);
            WriteTextLine(stream, "colorimage");
        } else if (!bilevel) {
            // Each string holds exactly one channel row, w bytes, so one readstring call uses up
            // one block of the data.
            for (const char* s : {"rstr", "gstr", "bstr"}) WriteTextLine(stream, std::string("/") + s + " " + w + " string def");
            for (const char* s : {"rstr", "gstr", "bstr"})
                WriteTextLine(stream, std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + s +
                                          " readstring pop}");
            // "true" announces a separate source for each of the three components, the procedures
            // just written.
            WriteTextLine(stream, "true 3");
            WriteTextLine(stream, size);
            WriteTextLine(stream, "colorimage");
        } else if (code == 1 || code == 2) {
            // A negative K selects pure two-dimensional Group 4 coding and a positive one mixed
            // coding, which must agree with the code == 1 argument given to EncodeCcittPicture.
            // With EndOfBlock false the decoder stops after /Rows rows instead of looking for an
            // end pattern.
            WriteTextLine(stream, std::string("currentfile /ASCII85Decode filter << /K ") + (code == 1 ? "-1" : "1") +
                                      " /BlackIs1 true /Columns " + w + " /Rows " + h +
                                      " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false "
                                      ">> /CCITTFaxDecode filter");
            WriteTextLine(stream, size);
            WriteTextLine(stream, "image");
        } else {
            WriteTextLine(stream, "currentfile /ASCII85Decode filter /RunLengthDecode filter");
            WriteTextLine(stream, size);
            WriteTextLine(stream, "image");
        }
    }
    WriteChecked(stream, data.Text().data(), int64_t(data.Text().size()));
    WriteTextLine(stream, "%%EndData");
    WriteTextLine(stream, "showpage");
}

// Takes the state over and frees it on return, so no page can be added through it afterwards.
void ClosePostScriptDocument(std::unique_ptr<TPostScriptDocState> state, TStream& stream) {
    if (!state) return;
    // The stream may have been moved since the last page; the trailer has to follow that page
    // directly.
    stream.Seek(state->PagePosition, soBeginning);
    WriteTextLine(stream, "%%Trailer");
    WriteTextLine(stream, "%%EOF");
}

void EncodePostScriptStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    std::unique_ptr<TPostScriptDocState> state = OpenPostScriptDocument(stream, params);
    AppendPostScriptPage(*state, stream, source, progress, params);
    // An aborted document gets no trailer.
    if (progress.Aborted()) return;
    ClosePostScriptDocument(std::move(state), stream);
}

}  // namespace ie
