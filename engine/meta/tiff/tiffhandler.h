// The TIFF tag editor: a whole TIFF-structured file (TIFF, or HD Photo with
// magic 444) held in memory as lists of directory entries, page by page, with
// every out-of-line value, sub-directory and strip, tile or JPEG block loaded,
// so that tags can be found, set, deleted or copied from another file and the
// file written back with fresh offsets. InjectTiffExifTags builds on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ie {

class TStream;
class TIOParamsVals;

// One directory entry. The tag, type and count are kept as numbers; every
// value byte stays in the file's byte order, so that a value is written back
// exactly as it was read.
struct TTiffHandlerEntry {
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0;
    uint8_t Value[4] = {};      // the value when it fits 4 bytes
    std::vector<uint8_t> Data;  // the value bytes otherwise
    bool OutOfLine = false;
    // A data-offsets tag (strips, tiles, JPEG interchange data): the data of
    // each element; the type is LONG.
    bool DataOffsets = false;
    std::vector<std::vector<uint8_t>> Blocks;
    // A sub-directory tag (EXIF, GPS, interoperability): its entries.
    bool SubDirectory = false;
    std::vector<TTiffHandlerEntry> Sub;
    // The SubIFDs tag (reduced pictures, a raw file's previews): one
    // directory for each element, each with its data.
    bool SubImages = false;
    std::vector<std::vector<TTiffHandlerEntry>> SubPages;
};

using TTiffHandlerPage = std::vector<TTiffHandlerEntry>;

// Directories and sub-directories deeper than this are not followed.
inline constexpr int32_t IETiffHandlerMaxDepth = 4;

class TIETIFFHandler {
public:
    TIETIFFHandler() = default;

    // Every directory of the file; nothing when it does not exist. The file is
    // opened read-only, denying others write access; an open error is raised.
    bool ReadFile(const std::string& fileName);
    // Every directory from the stream's position (offsets count from there).
    // False, with no page, when the data is no TIFF structure or a directory,
    // value or data block lies outside the stream, or the values together
    // would take more than a few times the stream's size.
    bool ReadStream(TStream& stream);

    bool Valid() const { return valid_; }
    bool BigEndian() const { return bigEndian_; }
    uint16_t Magic() const { return magic_; }
    int32_t PageCount() const { return int32_t(pages_.size()); }
    TTiffHandlerPage& Page(int32_t index) { return pages_.at(size_t(index)); }
    const TTiffHandlerPage& Page(int32_t index) const { return pages_.at(size_t(index)); }

    // Index of the tag in the page's list; -1 when the page or the tag is not there.
    int32_t FindTag(int32_t page, uint16_t tag) const;
    // Copies one entry of another handler's page, with its values, blocks and
    // sub-directory, into a page of this one, replacing an entry of the same
    // tag. Nothing when either page or the entry is missing, or the byte
    // orders differ.
    void CopyTag(int32_t sourcePage, int32_t entryIndex, int32_t targetPage, const TIETIFFHandler& source);
    // Replaces the tag by one value of the type: integers for BYTE, SHORT,
    // LONG and their signed forms, value × 10,000 over 10,000 for the
    // rationals, single or double for FLOAT and DOUBLE.
    void SetTag(int32_t page, uint16_t tag, double value, uint16_t type);
    // Replaces the tag by an ASCII text with its terminating zero.
    void SetTag(int32_t page, uint16_t tag, const std::string& text);
    void DeleteEntry(int32_t page, int32_t index);
    // One element as an integer (BYTE, ASCII, UNDEFINED, SBYTE, SHORT,
    // SSHORT, LONG, SLONG); 0 when the tag or the element is absent or of
    // another type.
    int64_t GetIntegerValue(int32_t page, uint16_t tag, int32_t element) const;

    // Writes the file at the stream's position (offsets count from there): the
    // one page when pageIndex is a page, else all pages. False, with nothing
    // written, when there is nothing valid to write or the file would grow
    // past 4 GiB.
    bool WriteStream(TStream& stream, int32_t pageIndex = -1);
    // The same into a new file, replacing the old one only when complete.
    bool WriteFile(const std::string& fileName, int32_t pageIndex = -1);

private:
    bool valid_ = false;
    bool bigEndian_ = false;
    uint16_t magic_ = 42;
    std::vector<TTiffHandlerPage> pages_;
};

// Copies the 23 EXIF and TIFF tags of the parameters (description-free IFD0
// tags, rating, XP texts, EXIF and GPS sub-directories) into page pageIndex of
// an existing TIFF-structured file: read from input (from its position) or
// else from inputFile, written to output (at the input's position when output
// is the input) or else to outputFile. False, writing nothing, when the target
// cannot be read as a TIFF structure. Without withResolution the three
// resolution tags stay out, for a container that holds its resolution in
// tags of its own.
bool InjectTiffExifTags(TStream* input, TStream* output, const std::string& inputFile, TIOParamsVals& params,
                        int32_t pageIndex, const std::string& outputFile, bool withResolution = true);

}  // namespace ie
