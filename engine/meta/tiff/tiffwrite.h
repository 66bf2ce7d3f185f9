// Writing TIFF structure, little-endian: the tag list that collects a
// directory's entries and writes their out-of-line values, the page frame
// (a new file, or a page inserted into an existing little-endian file), and
// the EXIF, GPS and metadata tags. The pixel data of a page is the TIFF
// codec's (formats/tiff/tiffencode), which adds its strips and tags to the
// same list between the frame's start and finish.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ie {

class TStream;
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
};

// One page written as little-endian TIFF at the stream's position: a new file,
// or (insert) one more page in the existing little-endian file there, at the
// image index of the parameters' TIFF group (appended when the chain is
// shorter). The constructor writes the header's placeholder, or finds the link
// an inserted page goes at, and adds the tags that open the page: the
// description and resolution and orientation (or the EXIF tags when EXIF is
// present). The TIFF codec then adds its pixel data and tags to Tags()
// (formats/tiff's EncodeTiffStream); Finish adds page name, position, page
// number and, with metadataBlocks, the IPTC, XMP, annotation and ICC blocks,
// and writes the directory and the header or link. Failure sets the abort
// flag.
class TTiffPageWriter {
public:
    TTiffPageWriter(TStream& stream, bool insert, TIEProgressRecord& progress, TIOParamsVals& params);
    TTiffPageWriter(const TTiffPageWriter&) = delete;
    TTiffPageWriter& operator=(const TTiffPageWriter&) = delete;

    TTiffTagList& Tags() { return tags_; }
    // False when the page cannot go on (the insert was refused, or a write
    // failed).
    bool Going() const { return !tags_.Aborted(); }
    // pixels: the codec added a picture's tags (the page then is a page of
    // its own, NewSubfileType 0). Returns the pages of the file after the
    // write: 1 for a new file, 0 after a refused insert (not a little-endian
    // classic TIFF) or a failed write (an insert's appended bytes are cut
    // off again).
    int32_t Finish(bool pixels, bool metadataBlocks);

private:
    TStream& stream_;
    TIEProgressRecord& progress_;
    TIOParamsVals& params_;
    bool insert_;
    int64_t start_ = 0;
    int64_t insertLink_ = -1;
    uint32_t insertOld_ = 0;
    int32_t result_ = 1;
    int64_t oldSize_ = -1;  // the stream's size before an insert appended to it
    TTiffTagList tags_;
    int32_t Failed();
};

// A page of tags alone, without pixels (an EXIF block, for one): the page
// writer's start and finish with nothing between.
int32_t EncodeTiffDirectory(TStream& stream, bool insert, TIEProgressRecord& progress, TIOParamsVals& params,
                            bool metadataBlocks = true);

// The IFD0 EXIF tags into tags, then the EXIF sub-directory (and the GPS one
// when the GPS version is set), written at once, with their pointers into tags.
void WriteTiffExifTags(TTiffTagList& tags, TIOParamsVals& params);
void WriteTiffGpsTags(TTiffTagList& tags, TIOParamsVals& params);

}  // namespace ie
