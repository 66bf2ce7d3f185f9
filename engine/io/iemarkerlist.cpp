/*
 * Stores markers as two parallel vectors, kinds and payloads: each edit changes both at the same
 * index, so entry i of one always belongs to entry i of the other.
 */
#include "io/iemarkerlist.h"

namespace ie {

namespace {
// A null pointer yields an empty payload whatever the length says.
std::vector<uint8_t> Payload(const uint8_t* data, uint16_t length) {
    if (!data || length == 0) return {};
    return std::vector<uint8_t>(data, data + length);
}
}  // namespace

int32_t TIEMarkerList::FindKind(uint8_t kind) const {
    for (size_t i = 0; i < kinds_.size(); ++i)
        if (kinds_[i] == kind) return int32_t(i);
    return -1;
}

void TIEMarkerList::Append(uint8_t kind, const uint8_t* data, uint16_t length) {
    data_.push_back(Payload(data, length));
    kinds_.push_back(kind);
}

// The new payload is built before the old one is released, so data may point into the marker being
// replaced.
void TIEMarkerList::Replace(int32_t i, uint8_t kind, uint16_t length, const uint8_t* data) {
    if (!Valid(i)) return;
    data_[size_t(i)] = Payload(data, length);
    kinds_[size_t(i)] = kind;
}

void TIEMarkerList::Remove(int32_t i) {
    if (!Valid(i)) return;
    kinds_.erase(kinds_.begin() + i);
    data_.erase(data_.begin() + i);
}

void TIEMarkerList::Clear() {
    kinds_.clear();
    data_.clear();
}

void TIEMarkerList::CopyFrom(const TIEMarkerList* other) {
    if (!other || other == this) return;
    kinds_ = other->kinds_;
    data_ = other->data_;
}

}  // namespace ie
