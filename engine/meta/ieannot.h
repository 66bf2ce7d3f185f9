// Imaging annotation marks (lines, freehand strokes, text notes, embedded
// images) that a TIFF file carries in its annotation tag. The engine keeps and
// writes them back; it does not draw them.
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
};

// One mark.
class TIEImagingObject {
public:
    TIEImagingObject();
    ~TIEImagingObject();
    TIEImagingObject(const TIEImagingObject&) = delete;
    TIEImagingObject& operator=(const TIEImagingObject&) = delete;
    // Copies the attributes, points, text and image.
    void CopyFrom(const TIEImagingObject& other);

    // The format's 164-byte mark attribute record, kept as read; its first
    // int32 is the mark type.
    std::array<uint8_t, 164> Attributes{};
    std::vector<TIEImagingPoint> Points;  // line marks
    std::string Text;                     // text marks
    std::unique_ptr<TIEBitmap> Image;     // embedded-image marks

    int32_t MarkType() const;
};

class TIEImagingAnnot {
public:
    TIEImagingAnnot() = default;
    TIEImagingAnnot(const TIEImagingAnnot&) = delete;
    TIEImagingAnnot& operator=(const TIEImagingAnnot&) = delete;

    void Clear() {
        objects_.clear();
        rawBlock_.clear();
    }
    // Replaces the marks by copies of the other list's marks.
    void CopyFrom(const TIEImagingAnnot& other);

    int32_t ObjectsCount() const { return int32_t(objects_.size()); }
    TIEImagingObject* Object(int32_t i) {
        return i >= 0 && i < ObjectsCount() ? objects_[size_t(i)].get() : nullptr;
    }
    TIEImagingObject& AddObject() { return *objects_.emplace_back(std::make_unique<TIEImagingObject>()); }

    // Until the marks are parsed, an annotation block is kept as read and
    // written back unchanged: ParseBlock keeps a copy (the marks stay as they
    // are) and WriteBlock returns it.
    void ParseBlock(const uint8_t* data, int64_t length);
    std::vector<uint8_t> WriteBlock() const { return rawBlock_; }

    // The parameters that own the list (set when they create it on request).
    TIOParamsVals* Parent = nullptr;
    // 0 right after a block was parsed.
    uint8_t Changed = 0;

private:
    std::vector<std::unique_ptr<TIEImagingObject>> objects_;
    std::vector<uint8_t> rawBlock_;
};

}  // namespace ie
