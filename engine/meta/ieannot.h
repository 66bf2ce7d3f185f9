// Imaging annotation marks (lines, freehand strokes, text notes, embedded
// images) that a TIFF file carries as the bytes of tag 32932. The TIFF reader
// hands the block to ParseBlock and the writer writes what WriteBlock builds.
// The engine keeps and writes the marks; it does not draw them.
//
// Block layout (int32 little-endian): 4 reserved bytes, the integer format
// (1: the 32-bit layout written here), then records of int32 type, int32 size
// and data to the end: type 2 a default named block (for the marks that
// follow), type 5 the 164-byte attribute record that starts a mark, type 6 a
// named block of the current mark. A named block is an 8-byte zero-padded
// name, an int32 data size (followed by 4 more bytes in other integer
// formats) and the data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ie {

class TIEBitmap;
class TIOParamsVals;

struct TIEImagingPoint {
    int32_t X = 0, Y = 0;
    friend bool operator==(const TIEImagingPoint&, const TIEImagingPoint&) = default;
};

// A named block kept as read: its 8 name bytes and its data.
struct TIEImagingNamedBlock {
    std::array<uint8_t, 8> Name{};
    std::vector<uint8_t> Data;
    std::string NameText() const;  // the name up to its first zero byte
    friend bool operator==(const TIEImagingNamedBlock&, const TIEImagingNamedBlock&) = default;
};

// Mark types of the attribute record.
enum : int32_t {
    iemtImageEmbedded = 1,
    iemtImageReference = 2,
    iemtStraightLine = 3,
    iemtFreehandLine = 4,
    iemtTypedText = 7,
    iemtTextFromFile = 8,
    iemtTextStamp = 9,
    iemtAttachANote = 10,
    iemtForm = 12,
};

// One mark.
class TIEImagingObject {
public:
    TIEImagingObject();
    ~TIEImagingObject();
    TIEImagingObject(const TIEImagingObject&) = delete;
    TIEImagingObject& operator=(const TIEImagingObject&) = delete;
    // Copies everything the mark holds.
    void CopyFrom(const TIEImagingObject& other);

    // The format's 164-byte mark attribute record, kept as read; its first
    // int32 is the mark type, the int32 at byte 48 the font height.
    std::array<uint8_t, 164> Attributes{};
    std::vector<TIEImagingPoint> Points;  // line marks
    std::string Text;                     // text marks
    int32_t TextOrientation = 0;          // text marks: the text's turn, kept as read
    std::unique_ptr<TIEBitmap> Image;     // embedded-image marks

    // Named blocks of the mark that none of the fields above holds (a file
    // name, the rotation record of an image mark, an embedded image that
    // could not be decoded, names this engine does not know), and the default
    // blocks other than the group and index that stood before the mark: a
    // rewrite carries them through as they were.
    std::vector<TIEImagingNamedBlock> Blocks;
    std::vector<TIEImagingNamedBlock> DefaultBlocks;

    int32_t MarkType() const;
    int32_t FontHeight() const;
    void SetFontHeight(int32_t height);
};

// The conversions between an embedded image and its packed DIB, which live
// above this layer: the engine's start installs them. Without them an
// embedded image stays a named block of bytes.
using TImagingDIBReader = bool (*)(const uint8_t* dib, int64_t length, TIEBitmap& image);
using TImagingDIBWriter = std::vector<uint8_t> (*)(TIEBitmap& image);
void SetImagingDIBCodec(TImagingDIBReader reader, TImagingDIBWriter writer);

class TIEImagingAnnot {
public:
    TIEImagingAnnot() = default;
    TIEImagingAnnot(const TIEImagingAnnot&) = delete;
    TIEImagingAnnot& operator=(const TIEImagingAnnot&) = delete;

    void Clear() {
        objects_.clear();
        TrailingBlocks.clear();
    }
    // Replaces the marks by copies of the other list's marks.
    void CopyFrom(const TIEImagingAnnot& other);

    int32_t ObjectsCount() const { return int32_t(objects_.size()); }
    TIEImagingObject* Object(int32_t i) {
        return i >= 0 && i < ObjectsCount() ? objects_[size_t(i)].get() : nullptr;
    }
    TIEImagingObject& AddObject() { return *objects_.emplace_back(std::make_unique<TIEImagingObject>()); }

    // Replaces the marks by those of the block. Reading stops at the first
    // record that would reach past the block; the marks read until then stay.
    void ParseBlock(const uint8_t* data, int64_t length);
    // The block of the marks; empty when there is nothing to write.
    std::vector<uint8_t> WriteBlock() const;

    // Default blocks after the last mark, carried through like the marks' own.
    std::vector<TIEImagingNamedBlock> TrailingBlocks;
    // The parameters that own the list (set when they create it on request).
    TIOParamsVals* Parent = nullptr;
    // 0 right after a block was parsed.
    uint8_t Changed = 0;

private:
    std::vector<std::unique_ptr<TIEImagingObject>> objects_;
};

}  // namespace ie
