/*
 * Stores JPEG markers in two parallel vectors, kinds_ and data_, in which one index names one
 * marker. Methods that add, remove or reorder must treat both vectors alike, or kinds and payloads
 * drift apart. Payloads are copied in, and Append and Replace check the size limit before they
 * touch anything. SortForWriting builds its order on CompareEntries and then moves the EXIF block
 * forward.
 */
#include "meta/iemarkerlist.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/ieroutines.h"
#include "meta/ieexif.h"

namespace ie {

namespace {

// Null data gives an empty payload whatever the length, so the marker is still stored, with no
// bytes.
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
    // The 12 compared bytes include the terminating zero. More than 13 bytes are required, so
    // CompareEntries can read offset 12.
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
    // The new payload is built before the old one is released, so data may point into this very
    // entry.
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

// Only the sign matters to the sort: chunks numbered 3 and 1 give 2, so the first goes later. The
// indexes are not checked here and must be valid.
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
    // Stable: markers of one kind (two comments, the chunks of a profile) keep
    // the order in which the file had them.
    std::vector<int32_t> order(static_cast<size_t>(Count()));
    // Indexes are sorted instead of entries, which keeps both vectors untouched until the order is
    // final.
    for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
    std::stable_sort(order.begin(), order.end(), [this](int32_t i, int32_t j) { return CompareEntries(i, j) < 0; });
    // The EXIF block leads the APP1 markers; the others keep their order behind it.
    auto firstApp1 =
        std::find_if(order.begin(), order.end(), [this](int32_t i) { return kinds_[size_t(i)] == ieJpegAPP1; });
    for (auto it = firstApp1; it != order.end() && firstApp1 != order.end(); ++it)
        if (kinds_[size_t(*it)] == ieJpegAPP1 && IsEXIFBlock(GetData(*it), GetLength(*it))) {
            // Turns APP1 markers A, B, EXIF into EXIF, A, B.
            std::rotate(firstApp1, it, it + 1);
            break;
        }
    std::vector<uint8_t> kinds;
    std::vector<std::vector<uint8_t>> data;
    for (const int32_t i : order) {
        kinds.push_back(kinds_[size_t(i)]);
        // Moving is possible because order names each index once.
        data.push_back(std::move(data_[size_t(i)]));
    }
    kinds_ = std::move(kinds);
    data_ = std::move(data);
}

}  // namespace ie
