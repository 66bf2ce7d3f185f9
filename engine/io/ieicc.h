// One ICC colour profile as carried by an image: its bytes and the texts read
// from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ie {

class TIEICC {
public:
    TIEICC() = default;
    TIEICC(const TIEICC&) = delete;
    TIEICC& operator=(const TIEICC&) = delete;

    // Replaces the profile by a private copy of the bytes.
    void LoadFromBuffer(const uint8_t* data, int64_t length);
    void CopyFrom(const TIEICC& other);
    void Clear();

    bool IsEmpty() const { return raw_.empty(); }
    const uint8_t* Raw() const { return raw_.empty() ? nullptr : raw_.data(); }
    int64_t RawLength() const { return int64_t(raw_.size()); }

    std::string Description;
    std::string Copyright;
    // Set when a transform of this profile was used and deleted: the pixels read
    // with it already carry the conversion.
    uint8_t Applied = 0;

private:
    std::vector<uint8_t> raw_;
};

}  // namespace ie
