#include "formats/pnm/pnmfilt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/iealloc.h"
#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/iethreadpool.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "formats/iecodecutil.h"
#include "meta/ieicc.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

// ---------------------------------------------------------------------------
// The header's tokens

// Characters of a stream through a window of its bytes; Offset() is the
// stream position just after the last character taken.
class TCharSource {
public:
    // limit: bytes that may be taken at most (the probe's bound), -1 for all.
    explicit TCharSource(TStream& stream, int64_t limit = -1)
        : stream_(stream), start_(stream.Position()), limit_(limit) {}

    // -1 at the end.
    int Get() {
        if (p_ == n_ && !Fill()) return -1;
        return buffer_[p_++];
    }
    void Unget() {
        if (p_ > 0) --p_;
    }
    int64_t Offset() const { return start_ + taken_ - (n_ - p_); }

private:
    bool Fill() {
        int64_t want = int64_t(sizeof buffer_);
        if (limit_ >= 0) want = std::min(want, limit_ - taken_);
        if (want <= 0) return false;
        n_ = stream_.Read(buffer_, want);
        p_ = 0;
        if (n_ <= 0) {
            n_ = 0;
            return false;
        }
        taken_ += n_;
        return true;
    }

    TStream& stream_;
    int64_t start_;
    int64_t limit_;
    int64_t taken_ = 0;
    uint8_t buffer_[16384];
    int64_t n_ = 0, p_ = 0;
};

bool IsTokenChar(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Tokens longer than this are no number the formats use; only their start is kept.
constexpr size_t kMaxTokenKept = 32;

bool IsBlank(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The next token: a run of letters and digits (the character that ends it is
// taken too, except a "#", which starts the comment read next), or "#" and
// a comment's text without blanks at either end. Empty at the end of the
// data; atEnd: the data ended right after the token; stray: the first
// character other than a blank skipped before the token, when there was one
// and it holds none yet; hashNext: the token ended at a "#" (put back).
std::string NextToken(TCharSource& in, bool* atEnd = nullptr, int* stray = nullptr, bool* hashNext = nullptr) {
    if (atEnd) *atEnd = false;
    int c = in.Get();
    while (c >= 0 && c != '#' && !IsTokenChar(c)) {
        if (stray && *stray < 0 && !IsBlank(c)) *stray = c;
        c = in.Get();
    }
    if (c < 0) return {};
    std::string t;
    if (c == '#') {
        t = "#";
        for (c = in.Get(); c >= 0 && c != '\r' && c != '\n'; c = in.Get())
            if (t.size() < 4096) t += char(c);
        const auto blank = [](char ch) { return static_cast<unsigned char>(ch) <= ' '; };
        size_t b = 1, e = t.size();
        while (b < e && blank(t[b])) ++b;
        while (e > b && blank(t[e - 1])) --e;
        t.erase(e);
        t.erase(1, b - 1);
        return t;
    }
    for (; c >= 0 && IsTokenChar(c); c = in.Get())
        if (t.size() < kMaxTokenKept) t += char(c);
    if (c == '#') in.Unget();
    if (hashNext) *hashNext = c == '#';
    if (atEnd) *atEnd = c < 0;
    return t;
}

// A token as a number; -1 for one that holds anything but digits, and
// INT64_MAX for one too long to be a size.
int64_t TokenValue(const std::string& t) {
    if (t.empty() || t.size() >= kMaxTokenKept) return t.empty() ? -1 : INT64_MAX;
    int64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
        if (v > INT32_MAX) return INT64_MAX;
    }
    return v;
}

struct TPnmHeader {
    int kind = 0;  // 1..6
    int64_t width = -1, height = -1, maxValue = -1;
    // The first character other than a blank or a comment found before a
    // number (a sign, say), and the number's field (1 width, 2 height, 3
    // maximum); 0 for none.
    int strayChar = 0;
    int strayField = 0;
};

// Reads the header: the magic, width, height and (but for P1 and P4) the
// maximum; comments go to the list when one is given. False when the data
// ends first or the first token is no magic.
bool ReadPnmHeader(TCharSource& in, TPnmHeader& h, TIEStringList* comments, int maxTokens) {
    int field = 0;
    int stray = -1;  // since the last token that was no comment
    // A comment that starts right at the end of the last number of a binary
    // file stands, as netpbm reads it, for the one blank that ends the
    // header: the raster starts after its line's end. (After a blank, a "#"
    // is the raster's first byte.)
    bool hashNext = false;
    const auto ended = [&] {
        if (h.kind >= 4 && hashNext) {
            const std::string t = NextToken(in);
            if (comments) comments->push_back(t.substr(1));
        }
        return true;
    };
    for (int n = 0; n < maxTokens; ++n) {
        bool atEnd = false;
        const std::string t = NextToken(in, &atEnd, &stray, &hashNext);
        if (t.empty()) return false;
        // A number the data's end cuts may have lost digits.
        if (atEnd && field > 0) return false;
        if (t[0] == '#') {
            if (comments) comments->push_back(t.substr(1));
            continue;
        }
        if (field > 0 && stray >= 0 && h.strayField == 0) h.strayChar = stray, h.strayField = field;
        stray = -1;
        if (field == 0) {
            if (t.size() != 2 || t[0] != 'P' || t[1] < '1' || t[1] > '6') return false;
            h.kind = t[1] - '0';
        } else if (field == 1) {
            h.width = TokenValue(t);
        } else if (field == 2) {
            h.height = TokenValue(t);
            if (h.kind == 1 || h.kind == 4) return ended();
        } else {
            h.maxValue = TokenValue(t);
            return ended();
        }
        ++field;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Reading

// Sample v of a file whose maximum is maxValue as 0..255, rounded to the
// nearest (v above the maximum counts as the maximum): a sample scaled up
// from 8 bits by netpbm's pamdepth comes back as it was, where truncation
// would lose one.
inline uint8_t Scale8(int64_t v, int64_t maxValue) {
    v = std::clamp<int64_t>(v, 0, maxValue);
    return uint8_t((v * 255 + maxValue / 2) / maxValue);
}
inline uint16_t Scale16(int64_t v, int64_t maxValue) {
    v = std::clamp<int64_t>(v, 0, maxValue);
    return uint16_t((v * 65535 + maxValue / 2) / maxValue);
}

// The rows the data did not reach hold nothing of an earlier picture.
void ClearRowsFrom(TIEBitmap& target, int32_t y) {
    for (; y < target.Height(); ++y) std::memset(target.RowPointer(y), 0, size_t(target.RowLength()));
}

// The header's size and maximum, of values a picture can have. A maximum of
// 0 would divide by zero; the formats know no more than 16 bits.
bool CheckHeader(TIEReaderGuard& guard, const TPnmHeader& h) {
    // Only blanks and comments come before a number: "-5" is no width of 5
    // (netpbm and ImageMagick refuse a sign too).
    if (h.strayField > 0) {
        const char* const names[] = {"", "width", "height", "maximum value"};
        const std::string shown = h.strayChar > ' ' && h.strayChar < 127 ? std::string("'") + char(h.strayChar) + "'"
                                                                         : "byte " + std::to_string(h.strayChar);
        return guard.Fail(shown + " before the " + names[h.strayField] + ": the header's numbers are unsigned decimals");
    }
    // TokenValue's -1 is no number, INT64_MAX one past 32 bits.
    const auto shown = [](int64_t v) {
        return v == INT64_MAX ? "over " + std::to_string(INT32_MAX) : v < 0 ? "no number" : std::to_string(v);
    };
    if (h.width <= 0 || h.height <= 0)
        return guard.Fail("image size " + shown(h.width) + " x " + shown(h.height) + " is empty or no number");
    if (h.kind != 1 && h.kind != 4 && (h.maxValue < 1 || h.maxValue > 65535))
        return guard.Fail("maximum value is " + shown(h.maxValue) + ", expected 1..65535");
    if (h.width > INT32_MAX || h.height > INT32_MAX)
        return guard.Fail("image size " + shown(h.width) + " x " + shown(h.height) + " exceeds 32 bits");
    return true;
}

void StoreHeaderParams(const TPnmHeader& h, TIOParamsVals& params) {
    const bool wide = h.maxValue > 255;
    params.FreeColorMap();
    params.SetImageCount(1);
    params.Width = params.OriginalWidth = int32_t(h.width);
    params.Height = params.OriginalHeight = int32_t(h.height);
    params.SetDpiX(IEGlobals().DefaultDpiX);
    params.SetDpiY(IEGlobals().DefaultDpiY);
    params.BitsPerSample = h.kind == 1 || h.kind == 4 ? 1 : wide && h.kind >= 5 ? 16 : 8;
    params.SamplesPerPixel = h.kind == 3 || h.kind == 6 ? 3 : 1;
}

// The pixels checked against the bytes after the header and the target
// allocated. The least bytes a file of the size holds: a character per text
// sample (separators aside), the binary rows whole. Binary rows write every
// byte of a row, so their picture is not zeroed first.
bool AllocateTarget(TIEReaderGuard& guard, const TPnmHeader& h, int32_t samples, TIEBitmapPixelFormat format,
                    int64_t dataOffset, TIEBitmap& target) {
    const int32_t width = int32_t(h.width), height = int32_t(h.height);
    const bool wide = h.maxValue > 255;
    const double leastPerPixel = h.kind == 1   ? 1
                                 : h.kind <= 3 ? samples
                                 : h.kind == 4 ? 0
                                               : double(samples) * (wide ? 2 : 1);
    if (!guard.CheckImage(width, height, IEBitsPerPixel[format], leastPerPixel)) return false;
    if (h.kind == 4 && !guard.CheckCount("P4 rows", height, (int64_t(width) + 7) / 8, dataOffset)) return false;
    // Binary rows are converted in bands, each on its own core, which faults
    // the pages of its own rows.
    std::optional<TIEBandFillScope> inBands;
    if (h.kind >= 4 && EngineWorkers() > 1) inBands.emplace();
    const bool allocated =
        h.kind >= 4 ? target.AllocateImageUnfilled(width, height, format) : target.AllocateImage(width, height, format);
    if (!allocated) {
        guard.Fail("no memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
        return false;
    }
    return true;
}

// Text samples, from row y on; y ends past the last row read (past a cut
// one, which keeps what it got). False when the data was cut.
bool ReadTextRows(TCharSource& in, const TPnmHeader& h, int32_t samples, TIEBitmap& target, int32_t& y,
                  TIEProgressRecord& progress) {
    const int32_t width = target.Width(), height = target.Height();
    bool cut = false;
    for (; y < height && !cut; ++y) {
        uint8_t* row = target.RowPointer(y);
        if (h.kind == 1) {
            std::memset(row, 0xFF, size_t(target.RowLength()));
            for (int32_t x = 0; x < width;) {
                const int c = in.Get();
                if (c < 0) {
                    cut = true;
                    break;
                }
                if (c == '0' || c == '1') {
                    if (c == '1') row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
                    ++x;
                }
            }
            if (!cut && y + 1 < height) progress.FireRow(y + 1);
            continue;
        }
        for (int32_t x = 0; x < width && !cut; ++x) {
            uint8_t v[3];
            for (int32_t s = 0; s < samples; ++s) {
                std::string t = NextToken(in);
                while (!t.empty() && t[0] == '#') t = NextToken(in);
                if (t.empty()) {
                    cut = true;
                    break;
                }
                v[s] = Scale8(std::max<int64_t>(TokenValue(t), 0), h.maxValue);
            }
            if (cut) break;
            uint8_t* p = row + 3 * int64_t(x);
            if (samples == 1)
                p[0] = p[1] = p[2] = v[0];
            else
                p[0] = v[2], p[1] = v[1], p[2] = v[0];
        }
        if (!cut) progress.FireRow(y + 1);
    }
    return !cut;
}

// Binary rows, from row y on; y ends at the first row not read. False when
// the data was cut. Other streams are read in pieces of about a mebibyte of
// whole rows, each piece converted into the picture on the engine's workers.
bool ReadBinaryRows(TStream& stream, const TPnmHeader& h, int32_t samples, TIEBitmap& target, int32_t& y,
                    TIEProgressRecord& progress) {
    const int32_t width = target.Width(), height = target.Height();
    const TIEBitmapPixelFormat format = target.PixelFormat();
    const bool wide = h.maxValue > 255;
    const int64_t fileRow = h.kind == 4 ? (int64_t(width) + 7) / 8 : int64_t(width) * samples * (wide ? 2 : 1);
    std::array<uint8_t, 256> byteScale{};
    if (h.maxValue > 0)
        for (int32_t v = 0; v < 256; ++v) byteScale[size_t(v)] = Scale8(v, h.maxValue);
    const int64_t m = h.maxValue;
    // Each sample goes where it was or before it, so that where the file's
    // row and the picture's have one size the row converts in place.
    auto convert = [&](const uint8_t* s, uint8_t* row) {
        if (h.kind == 4) {
            for (int64_t i = 0; i < fileRow; ++i) row[i] = uint8_t(~s[i]);
        } else if (format == Grey16) {
            auto* out = reinterpret_cast<uint16_t*>(row);
            for (int32_t x = 0; x < width; ++x) out[x] = Scale16(LoadBE16(s + 2 * x), m);
        } else if (format == ieRGB48) {
            auto* out = reinterpret_cast<uint16_t*>(row);
            for (int64_t i = 0; i < int64_t(width) * 3; ++i) out[i] = Scale16(LoadBE16(s + 2 * i), m);
        } else if (!wide) {
            // One byte a sample: through a table of the 256 scaled values.
            const uint8_t* const t = byteScale.data();
            if (samples == 1) {
                for (int32_t x = 0; x < width; ++x, row += 3) row[0] = row[1] = row[2] = t[s[x]];
            } else if (h.maxValue == 255) {
                CopySwapRedBlue(row, s, width);
            } else {
                for (int32_t x = 0; x < width; ++x, row += 3, s += 3) {
                    const uint8_t r = s[0], g = s[1], b = s[2];
                    row[0] = t[b];
                    row[1] = t[g];
                    row[2] = t[r];
                }
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t v[3];
                for (int32_t c = 0; c < samples; ++c) {
                    const int64_t i = int64_t(x) * samples + c;
                    v[c] = Scale8(wide ? LoadBE16(s + 2 * i) : s[i], m);
                }
                uint8_t* p = row + 3 * int64_t(x);
                if (samples == 1)
                    p[0] = p[1] = p[2] = v[0];
                else
                    p[0] = v[2], p[1] = v[1], p[2] = v[0];
            }
        }
    };
    // From a regular file, each worker reads its own rows with pread: the
    // copy out of the system's cache is shared too, and nothing is read twice.
    // Progress and abort go by batches of some 16 MiB of the file.
    const int handle = PositionalHandle(&stream);
    if (handle >= 0) {
        const int64_t offset = stream.Position();
        const int32_t start = y;
        const int64_t bytesThere = std::max<int64_t>(stream.Size() - offset, 0);
        const int32_t there = int32_t(std::min<int64_t>(height - y, bytesThere / fileRow));
        const int32_t batchRows = int32_t(std::clamp<int64_t>((int64_t(16) << 20) / fileRow, 1, height));
        // Under the C library's threshold for a mapping of its own, a band's
        // buffer is the same heap memory again batch after batch.
        const int64_t bufferRows = std::clamp<int64_t>((int64_t(96) << 10) / fileRow, 1, batchRows);
        // Where a row of the file is a row of the picture byte for byte (8-bit
        // colour, 16-bit samples kept, bilevel), rows are read into their
        // places and converted there: no band buffers.
        const bool inPlace =
            target.Location() == MemoryLocation && fileRow == (int64_t(width) * target.BitsPerPixel() + 7) / 8;
        bool aborted = false;
        while (y < start + there && !aborted) {
            const int32_t first = y, rows = std::min(batchRows, start + there - y);
            ParallelBands(rows, fileRow, true, [&](int32_t from, int32_t to, int32_t, int32_t) {
                if (inPlace) {
                    std::array<uint8_t*, 64> places;
                    for (int32_t r = from; r < to;) {
                        const int32_t n = std::min<int32_t>(int32_t(places.size()), to - r);
                        for (int32_t i = 0; i < n; ++i) places[size_t(i)] = target.RowPointer(first + r + i);
                        ReadRowsAtHandle(handle, offset + int64_t(first - start + r) * fileRow, places.data(), n,
                                         fileRow);
                        for (int32_t i = 0; i < n; ++i) convert(places[size_t(i)], places[size_t(i)]);
                        r += n;
                    }
                    return;
                }
                const int64_t pieceBytes = fileRow * std::min<int64_t>(bufferRows, to - from);
                std::unique_ptr<uint8_t[]> piece(new uint8_t[size_t(pieceBytes)]);
                for (int32_t r = from; r < to;) {
                    const int32_t n = int32_t(std::min<int64_t>(bufferRows, to - r));
                    ReadAtHandle(handle, offset + int64_t(first - start + r) * fileRow, piece.get(), n * fileRow);
                    for (int32_t i = 0; i < n; ++i)
                        convert(piece.get() + int64_t(i) * fileRow, target.RowPointer(first + r + i));
                    r += n;
                }
            });
            y += rows;
            progress.FireRow(y);
            aborted = progress.Aborted();
        }
        stream.Seek(offset + int64_t(y - start) * fileRow, soBeginning);
        return aborted || y == height;
    }
    constexpr int64_t kPiece = int64_t(1) << 20;
    const int64_t pieceRows = std::clamp<int64_t>(kPiece / std::max<int64_t>(fileRow, 1), 1, height - y);
    std::vector<uint8_t> raw(static_cast<size_t>(fileRow * pieceRows));
    while (y < height) {
        const int32_t rows = int32_t(std::min<int64_t>(pieceRows, height - y));
        const int64_t got = ReadFully(stream, raw.data(), fileRow * rows);
        const int32_t whole = int32_t(got / fileRow);
        const int32_t first = y;
        ParallelBands(whole, fileRow, true, [&](int32_t from, int32_t to, int32_t, int32_t) {
            for (int32_t r = from; r < to; ++r) convert(raw.data() + int64_t(r) * fileRow, target.RowPointer(first + r));
        });
        y += whole;
        progress.FireRow(y);
        if (whole < rows) return false;
        if (progress.Aborted()) return true;
    }
    return true;
}

}  // namespace

bool ProbePnmStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    // Up to 501 tokens, within the first 64 KiB: a large file of another kind
    // is not scanned to its end.
    TCharSource in(stream, 65536);
    TPnmHeader h;
    if (!ReadPnmHeader(in, h, nullptr, 501)) return false;
    return h.width > 0 && h.height > 0;
}

void DecodePnmStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                     bool paramsOnly) {
    const int64_t start = stream.Position();
    TIEReaderGuard guard("PNM", std::max<int64_t>(stream.Size() - start, 0));
    try {
        params.PNM_Comments.clear();
        TCharSource in(stream);
        TPnmHeader h;
        if (!ReadPnmHeader(in, h, &params.PNM_Comments, INT32_MAX)) {
            guard.Fail(h.kind == 0 ? "no magic P1 to P6" : "header cut short");
            progress.Abort();
            return;
        }
        if (!CheckHeader(guard, h)) {
            progress.Abort();
            return;
        }
        const int32_t height = int32_t(h.height);
        const bool wide = h.maxValue > 255;
        StoreHeaderParams(h, params);
        progress.Step = 100.0 / height;
        progress.Counter = 0;
        if (paramsOnly || !target) return;

        TIEBitmapPixelFormat format = ie24RGB;
        if (h.kind == 1 || h.kind == 4)
            format = ie1g;
        else if (wide && h.kind == 5 && params.NativePixelFormat)
            format = Grey16;
        else if (wide && h.kind == 6 && params.NativePixelFormat)
            format = ieRGB48;
        const int32_t samples = params.SamplesPerPixel;
        const int64_t dataStart = in.Offset();
        if (!AllocateTarget(guard, h, samples, format, dataStart - start, *target)) {
            progress.Abort();
            return;
        }
        // The rows a cut file or an error never reached are zeroed when this goes.
        TIERowsReached reached(target);
        int32_t y = 0;
        bool whole;
        if (h.kind <= 3) {
            whole = ReadTextRows(in, h, samples, *target, y, progress);
        } else {
            // Binary rows, right after the character that ended the header.
            stream.Seek(dataStart, soBeginning);
            whole = ReadBinaryRows(stream, h, samples, *target, y, progress);
        }
        reached.Set(y);
        if (!whole) {
            // A text row that was cut keeps what it got (the loop has passed
            // it); the rows after it are cleared.
            ClearRowsFrom(*target, y);
            guard.Fail("image data ends before row " + std::to_string(y) + " of " + std::to_string(height));
            progress.Abort();
        }
    } catch (const std::exception&) {
        progress.Abort();
    }
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// A copy of the source in the format, or null (with the writer's error set).
std::unique_ptr<TIEBitmap> CopyAs(TIEBitmap& source, TIEBitmapPixelFormat format, const char* name) {
    auto copy = std::make_unique<TIEBitmap>();
    if (copy->Assign(&source) && copy->ConvertPixelFormat(format) && copy->Width() == source.Width()) return copy;
    SetWriterError(name, "no memory for a working copy of " + std::to_string(source.Width()) + " x " +
                             std::to_string(source.Height()) + " pixels");
    return nullptr;
}

}  // namespace

void EncodePnmStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    try {
        const int32_t width = source.Width(), height = source.Height();
        if (width <= 0 || height <= 0 || source.PixelFormat() == NoPixelFormat) {
            SetWriterError("PNM", "the picture is empty");
            progress.Abort();
            return;
        }
        const TIEBitmapPixelFormat sf = source.PixelFormat();
        const int32_t bits = params.BitsPerSample, spp = params.SamplesPerPixel;
        // The form, by the first rule that applies.
        enum { Bilevel, Grey8, Rgb16From24, Rgb16, Rgb8, GreyWide } form;
        TIEBitmapPixelFormat needs;
        // PNM has no palette: a colour picture whose one sample was carried
        // over from the read (a GIF asks for 8 bits) is written in colour.
        const bool colour = ChooseOneSampleLayout(source, params, 0).Kind == TIEOneSampleChoice::Colour;
        if (colour)
            form = sf == ieRGB48 ? Rgb16 : Rgb8, needs = sf == ieRGB48 ? ieRGB48 : ie24RGB;
        else if (sf == ie1g || (bits == 1 && spp == 1))
            form = Bilevel, needs = ie1g;
        else if (bits == 8 && spp == 1)
            form = Grey8, needs = ie24RGB;
        // 16-bit grey stays grey: a Grey16 picture's own levels (whatever
        // depth above 8 bits the read gave it), else each pixel's grey level
        // widened.
        else if (spp == 1 && (bits == 16 || (sf == Grey16 && bits > 8)))
            form = GreyWide, needs = sf == Grey16 ? Grey16 : ie24RGB;
        else if (bits == 16 && spp == 3 && (sf == ie24RGB || sf == Grey16))
            form = Rgb16From24, needs = ie24RGB;
        else if (sf == ieRGB48)
            form = Rgb16, needs = ieRGB48;
        else
            form = Rgb8, needs = ie24RGB;
        std::unique_ptr<TIEBitmap> copy;
        TIEBitmap* image = &source;
        if (sf != needs) {
            copy = CopyAs(source, needs, "PNM");
            if (!copy) {
                progress.Abort();
                return;
            }
            image = copy.get();
        }

        static const char* const kMagic[] = {"P4 ", "P5 ", "P6 ", "P6 ", "P6 ", "P5 "};
        std::string header = kMagic[form];
        for (std::string line : params.PNM_Comments) {
            // A line break inside a comment would end it and spoil the header.
            std::replace(line.begin(), line.end(), '\r', ' ');
            std::replace(line.begin(), line.end(), '\n', ' ');
            header += "\n# " + line + "\n";
        }
        header += std::to_string(width) + " " + std::to_string(height);
        if (form == Grey8) header += " 255";
        if (form == Rgb16From24 || form == Rgb16 || form == GreyWide) header += " 65535";
        if (form == Rgb8) header += " 255";
        header += "\n";
        WriteStreamOrAbort(stream, aborting, header.data(), int64_t(header.size()));

        const int64_t fileRow = form == Bilevel       ? (int64_t(width) + 7) / 8
                                : form == Grey8       ? width
                                : form == Rgb8        ? 3 * int64_t(width)
                                : form == GreyWide    ? 2 * int64_t(width)
                                                      : 6 * int64_t(width);
        // Rows go out a mebibyte at a time: a file stream takes a piece that
        // large without gathering it in a block of its own first.
        const int64_t batchRows =
            std::max<int64_t>(1, std::min<int64_t>(height, ((int64_t(1) << 20) + fileRow - 1) / fileRow));
        std::vector<uint8_t> out(static_cast<size_t>(fileRow * batchRows));
        std::vector<uint8_t> grey(form == GreyWide && image->PixelFormat() != Grey16 ? size_t(width) : 0);
        progress.Step = 100.0 / height;
        int64_t filled = 0;  // rows in out
        for (int32_t y = 0; y < height && !*aborting; ++y) {
            const uint8_t* row = image->RowPointer(y);
            uint8_t* o = out.data() + filled * fileRow;
            switch (form) {
                case Bilevel:
                    for (int64_t i = 0; i < fileRow; ++i) o[i] = uint8_t(~row[i]);
                    // Bits past the width are not pixels.
                    if (width % 8) o[fileRow - 1] &= uint8_t(0xFF00 >> (width % 8));
                    break;
                case Grey8:
                    ConvertPixelRow(row, iepcBGR, o, &params, width, iepcGray8);
                    break;
                case Rgb16From24:
                    for (int32_t x = 0; x < width; ++x)
                        for (int c = 0; c < 3; ++c) {
                            const uint8_t v = row[3 * int64_t(x) + 2 - c];
                            o[6 * int64_t(x) + 2 * c] = o[6 * int64_t(x) + 2 * c + 1] = v;
                        }
                    break;
                case Rgb16: {
                    const auto* s = reinterpret_cast<const uint16_t*>(row);
                    for (int64_t i = 0; i < 3 * int64_t(width); ++i) StoreBE16(o + 2 * i, s[i]);
                    break;
                }
                case Rgb8:
                    CopySwapRedBlue(o, row, width);
                    break;
                case GreyWide:
                    if (grey.empty()) {
                        const auto* s = reinterpret_cast<const uint16_t*>(row);
                        for (int32_t x = 0; x < width; ++x) StoreBE16(o + 2 * int64_t(x), s[x]);
                    } else {
                        ConvertPixelRow(row, iepcBGR, grey.data(), &params, width, iepcGray8);
                        for (int32_t x = 0; x < width; ++x) StoreBE16(o + 2 * int64_t(x), uint16_t(grey[size_t(x)] * 257));
                    }
                    break;
            }
            if (++filled == batchRows || y + 1 == height) {
                WriteStreamOrAbort(stream, aborting, out.data(), filled * fileRow);
                filled = 0;
            }
            progress.FireRow(y + 1);
        }
        if (*aborting) SetWriterError("PNM", "the stream took fewer bytes than were written");
    } catch (const std::exception& e) {
        SetWriterError("PNM", e.what());
        progress.Abort();
    }
}

// ---------------------------------------------------------------------------
// WBMP

namespace {

// A multi-byte integer: 7 bits a byte, most significant first, while the top
// bit is set; at most four bytes. -1 for a cut or longer one.
int64_t ReadMultiByte(TStream& stream) {
    int64_t v = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t b;
        if (ReadFully(stream, &b, 1) != 1) return -1;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) return v;
    }
    return -1;
}

void AppendMultiByte(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1) out.push_back(uint8_t(groups[--n] | 0x80));
    out.push_back(groups[0]);
}

}  // namespace

void DecodeWbmpStream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, TIEProgressRecord& progress,
                      bool paramsOnly) {
    const int64_t start = stream.Position();
    TIEReaderGuard guard("WBMP", std::max<int64_t>(stream.Size() - start, 0));
    try {
        const int64_t type = ReadMultiByte(stream);
        const int64_t fixed = type == 0 ? ReadMultiByte(stream) : -1;
        if (type != 0 || fixed != 0) {
            guard.Fail(type != 0 ? "type is not 0" : "fixed header is not 0");
            progress.Abort();
            return;
        }
        const int64_t width = ReadMultiByte(stream);
        const int64_t height = width > 0 ? ReadMultiByte(stream) : -1;
        if (width <= 0 || height <= 0) {
            guard.Fail("width or height is 0, cut or longer than four bytes");
            progress.Abort();
            return;
        }
        params.FreeColorMap();
        params.SetImageCount(1);
        params.BitsPerSample = 1;
        params.SamplesPerPixel = 1;
        params.Width = params.OriginalWidth = int32_t(width);
        params.Height = params.OriginalHeight = int32_t(height);
        params.SetDpiX(IEGlobals().DefaultDpiX);
        params.SetDpiY(IEGlobals().DefaultDpiY);
        if (paramsOnly || !target) return;

        const int64_t rowBytes = (width + 7) / 8;
        if (!guard.CheckImage(width, height, 1) ||
            !guard.CheckCount("rows", height, rowBytes, stream.Position() - start)) {
            progress.Abort();
            return;
        }
        if (!target->AllocateImage(int32_t(width), int32_t(height), ie1g)) {
            guard.Fail("no memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
            progress.Abort();
            return;
        }
        for (int32_t y = 0; y < int32_t(height); ++y) {
            if (ReadFully(stream, target->RowPointer(y), rowBytes) != rowBytes) {
                ClearRowsFrom(*target, y);
                guard.Fail("image data ends in row " + std::to_string(y));
                progress.Abort();
                return;
            }
            progress.Report(Trunc(double(y) * 100 / double(height)));
        }
    } catch (const std::exception&) {
        progress.Abort();
    }
}

void EncodeWbmpStream(TStream& stream, TIEBitmap& source, TIOParamsVals&, TIEProgressRecord& progress) {
    bool* aborting = progress.Aborting;
    try {
        const int32_t width = source.Width(), height = source.Height();
        if (width <= 0 || height <= 0 || source.PixelFormat() == NoPixelFormat) {
            SetWriterError("WBMP", "the picture is empty");
            progress.Abort();
            return;
        }
        // The sides are multi-byte integers, which every reader here and
        // netpbm's and ImageMagick's take at any size: the picture is written
        // whole, never cut to the 255 pixels one byte could state.
        if (width > 0x0FFFFFFF || height > 0x0FFFFFFF) {
            SetWriterError("WBMP", "a side above 268435455 pixels does not fit four header bytes");
            progress.Abort();
            return;
        }
        std::unique_ptr<TIEBitmap> copy;
        TIEBitmap* image = &source;
        if (source.PixelFormat() != ie1g) {
            copy = CopyAs(source, ie1g, "WBMP");
            if (!copy) {
                progress.Abort();
                return;
            }
            image = copy.get();
        }
        std::vector<uint8_t> header = {0, 0};
        AppendMultiByte(header, uint32_t(width));
        AppendMultiByte(header, uint32_t(height));
        WriteStreamOrAbort(stream, aborting, header.data(), int64_t(header.size()));
        const int64_t rowBytes = (int64_t(width) + 7) / 8;
        std::vector<uint8_t> out(static_cast<size_t>(rowBytes));
        for (int32_t y = 0; y < height && !*aborting; ++y) {
            std::memcpy(out.data(), image->RowPointer(y), size_t(rowBytes));
            if (width % 8) out[size_t(rowBytes - 1)] &= uint8_t(0xFF00 >> (width % 8));
            WriteStreamOrAbort(stream, aborting, out.data(), rowBytes);
            progress.Report(Trunc(double(y) * 100 / double(height)));
        }
        if (*aborting) SetWriterError("WBMP", "the stream took fewer bytes than were written");
    } catch (const std::exception& e) {
        SetWriterError("WBMP", e.what());
        progress.Abort();
    }
}

}  // namespace ie
