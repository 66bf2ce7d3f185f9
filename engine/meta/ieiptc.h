// The IPTC datasets of an image, exchanged by the JPEG, TIFF and PSD readers and
// writers as one binary block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ie {

class TIEIPTCInfoList {
public:
    int32_t Count() const { return int32_t(entries_.size()); }

    // Out-of-range indexes give 0, no data and length 0.
    int32_t GetRecordNumber(int32_t i) const { return Valid(i) ? entries_[size_t(i)].Record : 0; }
    int32_t GetDatasetNumber(int32_t i) const { return Valid(i) ? entries_[size_t(i)].Dataset : 0; }
    const uint8_t* GetData(int32_t i) const {
        return Valid(i) && !entries_[size_t(i)].Data.empty() ? entries_[size_t(i)].Data.data() : nullptr;
    }
    int32_t GetLength(int32_t i) const { return Valid(i) ? int32_t(entries_[size_t(i)].Data.size()) : 0; }

    // Copies the data and adds the dataset last; returns its index.
    int32_t Append(int32_t record, int32_t dataset, int32_t length, const uint8_t* data);
    void Clear();
    // Nothing when other is null.
    void CopyFrom(const TIEIPTCInfoList* other);

    // The datasets as one binary block; empty when the list is. With the
    // wrapper the block is a Photoshop image resource ("Photoshop 3.0", "8BIM"
    // 0x0404), as an APP13 payload holds it; without it the block starts with
    // the record-version dataset, as TIFF and PSD files hold it. Datasets of
    // record 2 dataset 0 and empty ones are not written; lengths above 32,767
    // take the extended form.
    std::vector<uint8_t> WriteBlock(bool photoshopWrapper) const;
    // Replaces the content by the datasets of a binary block, wrapped or not;
    // true when at least one was read. Parsing stops at the first dataset that
    // does not fit the block, keeping the ones before it.
    bool ParseBlock(const uint8_t* data, int64_t length);

    // 1 after any change through these operations, 0 right after a block was
    // parsed: the writers tell from it whether the datasets were edited.
    uint8_t Changed() const { return changed_; }
    void SetChanged(uint8_t changed) { changed_ = changed; }

private:
    struct Entry {
        int32_t Record = 0;
        int32_t Dataset = 0;
        std::vector<uint8_t> Data;
    };
    bool Valid(int32_t i) const { return i >= 0 && i < Count(); }

    std::vector<Entry> entries_;
    uint8_t changed_ = 0;
};

}  // namespace ie
