// Writing TIFF structure, little-endian: the tag list that collects a
// directory's entries and writes their out-of-line values, the page frame of
// EncodeTiffStream (a new file, or a page inserted into an existing
// little-endian file), and the EXIF, GPS and metadata tags. The pixel data of
// a page is a separate step that adds its strips and tags to the same list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ie {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TIEProgressRecord;

// Continued-fraction tolerance of the rationals the writer stores.
inline constexpr double IETiffRationalTolerance = 5e-9;

// The entries of one directory under construction. Values that do not fit in
// 4 bytes are written at once at the stream's position (made even first) and
// the entry keeps their offset; offsets are the stream's own positions. Every
// write goes through WriteStreamOrAbort: after a short write the abort flag is
// set and nothing more is written.
class TTiffTagList {
public:
    TTiffTagList(TStream& stream, bool* aborting) : stream_(stream), aborting_(aborting) {}

    TStream& Stream() { return stream_; }
    bool Aborted() const { return *aborting_; }
    bool* AbortFlag() const { return aborting_; }
    int32_t Count() const { return int32_t(entries_.size()); }
    bool Has(uint16_t tag) const;

    // An entry as it stands; value holds the 4 value bytes as a little-endian word.
    void AddEntry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value);
    void AddShort(uint16_t tag, uint16_t value);
    void AddShorts(uint16_t tag, const std::vector<uint16_t>& values);
    void AddLong(uint16_t tag, uint32_t value);
    void AddLongs(uint16_t tag, const std::vector<uint32_t>& values);
    // Reals as fractions (RealToFraction); type RATIONAL or SRATIONAL.
    void AddRational(uint16_t tag, double value, uint16_t type = 5);
    void AddRationals(uint16_t tag, const std::vector<double>& values, uint16_t type = 5);
    // Numerator, denominator pairs as they are.
    void AddRationalPairs(uint16_t tag, const int32_t* pairs, int32_t count);
    // A text with its terminating zero (inline when that fits 4 bytes); no
    // entry for an empty text. A text of up to 4 bytes that ends in a zero is
    // written byte for byte.
    void AddAscii(uint16_t tag, const std::string& text);
    // Up to 4 bytes of text inline, the count equal to their number (0 for an
    // empty text); longer texts as AddAscii.
    void AddInlineAscii(uint16_t tag, const std::string& text);
    // bytes of the given type; count = bytes ÷ the type's size.
    void AddBlock(uint16_t tag, uint16_t type, const uint8_t* data, int64_t bytes);

    // Writes a value out of line and returns its offset.
    uint32_t WriteValue(const void* data, int64_t bytes);
    // Writes the directory (entry count, entries sorted by tag, next link) at
    // an even position and returns that position; -1 after an abort.
    int64_t WriteDirectory(uint32_t nextLink);
    // Where the next link of the written directory lies.
    int64_t LinkPosition() const { return linkPosition_; }

private:
    void Align();
    bool FitsOffset(int64_t position);

    struct Entry {
        uint16_t Tag, Type;
        uint32_t Count, Value;
    };
    TStream& stream_;
    bool* aborting_;
    std::vector<Entry> entries_;
    int64_t linkPosition_ = -1;
};

// Writes the pixels of bitmap (working copy, photometric class, compression,
// strips) and adds the tags that describe them. The full TIFF writer installs
// it; while none is installed, a write with a bitmap sets the abort flag.
using TTiffPixelWriter = void (*)(TTiffTagList& tags, TIEBitmap& bitmap, TIOParamsVals& params,
                                  TIEProgressRecord& progress);
void SetTiffPixelWriter(TTiffPixelWriter writer);
TTiffPixelWriter TiffPixelWriter();

// Writes one page as a little-endian TIFF at the stream's position: a new file,
// or (insert) one more page in the existing little-endian file there, at the
// image index of the parameters' TIFF group (appended when the chain is
// shorter). Without a bitmap only the tags are written: the description and
// resolution (or the EXIF tags when EXIF is present), page name, position,
// page number and, with metadataBlocks, the IPTC, XMP, annotation and ICC
// blocks. Returns the pages of the file after the write: 1 for a new file, 0
// after a refused insert (not "II"). Failure sets the abort flag.
int32_t EncodeTiffStream(TStream& stream, bool insert, TIEBitmap* bitmap, TIEProgressRecord& progress,
                         TIOParamsVals& params, bool metadataBlocks = true);

// The IFD0 EXIF tags into tags, then the EXIF sub-directory (and the GPS one
// when the GPS version is set), written at once, with their pointers into tags.
void WriteTiffExifTags(TTiffTagList& tags, TIOParamsVals& params);
void WriteTiffGpsTags(TTiffTagList& tags, TIOParamsVals& params);

}  // namespace ie
