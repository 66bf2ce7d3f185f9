/*
 * Holds IPTC entries in the order they were appended and marks the list changed when edited.
 */
#include "io/ieiptc.h"

namespace ie {

int32_t TIEIPTCInfoList::Append(int32_t record, int32_t dataset, int32_t length, const uint8_t* data) {
    Entry e;
    e.Record = record;
    e.Dataset = dataset;
    // Null data or a length below 1 still adds an entry, with empty data.
    if (data && length > 0) e.Data.assign(data, data + length);
    entries_.push_back(std::move(e));
    changed_ = 1;
    return Count() - 1;
}

void TIEIPTCInfoList::Clear() {
    entries_.clear();
    changed_ = 1;
}

void TIEIPTCInfoList::CopyFrom(const TIEIPTCInfoList* other) {
    if (!other) return;
    if (other != this) entries_ = other->entries_;
    changed_ = 1;
}

}  // namespace ie
