/*
 * Builds the entries of the tag list so that the value block fits the stated length, and copies
 * whole lists entry by entry.
 */
#include "meta/iedicomtags.h"

namespace ie {

int32_t TIEDICOMTags::AddTag(uint16_t group, uint16_t element, int32_t length, std::vector<uint8_t> data,
                             std::string_view vr) {
    TIEDICOMTag tag;
    tag.Group = group;
    tag.Element = element;
    if (vr.size() == 2) {
        tag.VR[0] = vr[0];
        tag.VR[1] = vr[1];
    }
    if (length < 0) {
        tag.Length = 0;
    } else {
        tag.Length = length;
        if (length > 0 || !data.empty()) {
            // A length of 5 with the bytes abc gives abc and three zeros; length 0 with data
            // leaves one zero byte.
            data.resize(size_t(length) + 1);
            data[size_t(length)] = 0;
            tag.Data = std::move(data);
        }
    }
    tags_.push_back(std::move(tag));
    return Count() - 1;
}

void TIEDICOMTags::CopyFrom(const TIEDICOMTags& other) {
    // Clearing below would empty the source if both were the same list.
    if (&other == this) return;
    tags_.clear();
    tags_.reserve(other.tags_.size());
    for (const TIEDICOMTag& src : other.tags_) {
        TIEDICOMTag t;
        t.Group = src.Group;
        t.Element = src.Element;
        t.VR[0] = src.VR[0];
        t.VR[1] = src.VR[1];
        t.Length = src.Length;
        if (src.Length > 0) t.Data = src.Data;
        tags_.push_back(std::move(t));
    }
}

}  // namespace ie
