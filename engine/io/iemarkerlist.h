// The JPEG application and comment markers of an image (APP0 to APP15, COM),
// kept by the JPEG reader and written back by the JPEG writer. Each marker is
// its kind byte (the marker code without 0xFF) and its payload, the bytes after
// the 2-byte length field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ie {

class TIEMarkerList {
public:
    int32_t Count() const { return int32_t(kinds_.size()); }

    // Out-of-range indexes give kind 0, no data and length 0.
    uint8_t GetKind(int32_t i) const { return Valid(i) ? kinds_[size_t(i)] : 0; }
    const uint8_t* GetData(int32_t i) const {
        return Valid(i) && !data_[size_t(i)].empty() ? data_[size_t(i)].data() : nullptr;
    }
    int32_t GetLength(int32_t i) const { return Valid(i) ? int32_t(data_[size_t(i)].size()) : 0; }

    // Index of the first marker of that kind, -1 when there is none.
    int32_t FindKind(uint8_t kind) const;

    // A payload is at most 65,535 bytes, since its length travels in 16 bits.
    void Append(uint8_t kind, const uint8_t* data, uint16_t length);
    void Replace(int32_t i, uint8_t kind, uint16_t length, const uint8_t* data);
    void Remove(int32_t i);
    void Clear();
    // Nothing when other is null.
    void CopyFrom(const TIEMarkerList* other);

private:
    bool Valid(int32_t i) const { return i >= 0 && i < Count(); }

    std::vector<uint8_t> kinds_;
    std::vector<std::vector<uint8_t>> data_;
};

}  // namespace ie
