// The data elements that the DICOM reader met in a file, kept in file order so
// that a caller can inspect the file's metadata after the load. The list only
// stores; it interprets no tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ie {

struct TIEDICOMTag {
    uint16_t Group = 0;
    uint16_t Element = 0;
    char VR[2] = {0, 0};  // as read; two zero bytes when the reader gave none
    int32_t Length = 0;   // value length in bytes, without the added zero byte
    // The value followed by one zero byte (Length + 1 bytes), so that text
    // values can be read as zero-terminated; empty when there is no value.
    std::vector<uint8_t> Data;

    const uint8_t* DataPtr() const { return Data.empty() ? nullptr : Data.data(); }
};

class TIEDICOMTags {
public:
    TIEDICOMTags() = default;
    TIEDICOMTags(const TIEDICOMTags& other) { CopyFrom(other); }
    TIEDICOMTags& operator=(const TIEDICOMTags& other) {
        if (this != &other) CopyFrom(other);
        return *this;
    }

    // Appends an entry and returns its index. The VR is kept only when it has
    // exactly two characters. A negative length stores no value (length 0).
    // Otherwise the entry takes the data block over and makes it exactly
    // length + 1 bytes ending in a zero byte: a short block is padded with
    // zeros, so a stated length never reaches past the stored bytes.
    int32_t AddTag(uint16_t group, uint16_t element, int32_t length, std::vector<uint8_t> data,
                   std::string_view vr);

    void Clear() { tags_.clear(); }

    // Replaces the content by copies of the other list's entries, in order; an
    // entry of length 0 or less gets no value block.
    void CopyFrom(const TIEDICOMTags& other);

    int32_t Count() const { return int32_t(tags_.size()); }
    // Null when the index is out of range.
    const TIEDICOMTag* GetTag(int32_t index) const {
        return index >= 0 && index < Count() ? &tags_[size_t(index)] : nullptr;
    }

private:
    std::vector<TIEDICOMTag> tags_;
};

}  // namespace ie
