// The JPEG application and comment markers of an image (APP0 to APP15, COM),
// kept by the JPEG reader and written back by the JPEG writer. Each marker is
// its kind byte (the marker code without 0xFF) and its payload, the bytes after
// the 2-byte length field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ie {

// Marker kinds.
inline constexpr uint8_t ieJpegAPP0 = 224;
inline constexpr uint8_t ieJpegAPP1 = 225;
inline constexpr uint8_t ieJpegAPP2 = 226;
inline constexpr uint8_t ieJpegAPP13 = 237;
inline constexpr uint8_t ieJpegCOM = 254;

// The largest payload a marker can carry: its 16-bit length field counts
// itself, so 65,535 − 2 bytes remain.
inline constexpr int64_t IEMaxMarkerPayload = 65533;

class TIEMarkerList {
public:
    int32_t Count() const { return int32_t(kinds_.size()); }
    int32_t GetCount() const { return Count(); }

    // Out-of-range indexes give kind 0, no data and length 0.
    uint8_t GetKind(int32_t i) const { return Valid(i) ? kinds_[size_t(i)] : 0; }
    const uint8_t* GetData(int32_t i) const {
        return Valid(i) && !data_[size_t(i)].empty() ? data_[size_t(i)].data() : nullptr;
    }
    int32_t GetLength(int32_t i) const { return Valid(i) ? int32_t(data_[size_t(i)].size()) : 0; }

    // Index of the first marker of that kind, -1 when there is none.
    int32_t FindKind(uint8_t kind) const;

    // A payload that no marker can frame (negative, or above
    // IEMaxMarkerPayload) is refused whole rather than cut: the list stays as it
    // was and the result is false, so that the caller can report the dropped block.
    bool Append(uint8_t kind, const uint8_t* data, int64_t length);
    bool Replace(int32_t i, uint8_t kind, int64_t length, const uint8_t* data);
    void Remove(int32_t i);
    void Clear();
    // Nothing when other is null.
    void CopyFrom(const TIEMarkerList* other);

    // Sort key of the writing order: ascending kind, except that two ICC
    // profile chunks (APP2 "ICC_PROFILE") compare by their sequence numbers.
    int32_t CompareEntries(int32_t i, int32_t j) const;
    void SwapEntries(int32_t i, int32_t j);
    // Orders the list for the JPEG writer: kinds ascending (APP0..APP15, then
    // COM), ICC chunks in sequence, and an EXIF block as the first APP1.
    void SortForWriting();

private:
    bool Valid(int32_t i) const { return i >= 0 && i < Count(); }

    std::vector<uint8_t> kinds_;
    std::vector<std::vector<uint8_t>> data_;
};

}  // namespace ie
