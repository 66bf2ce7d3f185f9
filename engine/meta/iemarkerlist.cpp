#include "meta/iemarkerlist.h"

#include <cstring>
#include <utility>

#include "core/ieroutines.h"
#include "meta/ieexif.h"

namespace ie {

namespace {

std::vector<uint8_t> Payload(const uint8_t* data, int64_t length) {
    if (!data || length <= 0) return {};
    return std::vector<uint8_t>(data, data + length);
}

bool Frameable(int64_t length) {
    return length >= 0 && length <= IEMaxMarkerPayload;
}

// An APP2 payload that starts with the zero-terminated "ICC_PROFILE" and holds
// the chunk's sequence number at offset 12.
bool IsICCChunk(const std::vector<uint8_t>& p) {
    return p.size() > 13 && std::memcmp(p.data(), "ICC_PROFILE", 12) == 0;
}

}  // namespace

int32_t TIEMarkerList::FindKind(uint8_t kind) const {
    for (size_t i = 0; i < kinds_.size(); ++i)
        if (kinds_[i] == kind) return int32_t(i);
    return -1;
}

bool TIEMarkerList::Append(uint8_t kind, const uint8_t* data, int64_t length) {
    if (!Frameable(length)) return false;
    data_.push_back(Payload(data, length));
    kinds_.push_back(kind);
    return true;
}

bool TIEMarkerList::Replace(int32_t i, uint8_t kind, int64_t length, const uint8_t* data) {
    if (!Valid(i) || !Frameable(length)) return false;
    data_[size_t(i)] = Payload(data, length);
    kinds_[size_t(i)] = kind;
    return true;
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

int32_t TIEMarkerList::CompareEntries(int32_t i, int32_t j) const {
    const uint8_t ki = kinds_[size_t(i)], kj = kinds_[size_t(j)];
    if (ki == ieJpegAPP2 && kj == ieJpegAPP2) {
        const auto& a = data_[size_t(i)];
        const auto& b = data_[size_t(j)];
        if (IsICCChunk(a) && IsICCChunk(b)) return int32_t(a[12]) - int32_t(b[12]);
    }
    return int32_t(ki) - int32_t(kj);
}

void TIEMarkerList::SwapEntries(int32_t i, int32_t j) {
    std::swap(kinds_[size_t(i)], kinds_[size_t(j)]);
    std::swap(data_[size_t(i)], data_[size_t(j)]);
}

void TIEMarkerList::SortForWriting() {
    SortWithCallbacks(
        Count(), [this](int32_t i, int32_t j) { return CompareEntries(i, j); },
        [this](int32_t i, int32_t j) { SwapEntries(i, j); });
    const int32_t first = FindKind(ieJpegAPP1);
    if (first < 0) return;
    for (int32_t i = first + 1; i < Count(); ++i)
        if (kinds_[size_t(i)] == ieJpegAPP1 && IsEXIFBlock(GetData(i), GetLength(i))) SwapEntries(i, first);
}

}  // namespace ie
