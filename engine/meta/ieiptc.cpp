/*
 * Keeps an ordered list of IPTC datasets and turns it into a binary block and back. ParseBlock
 * empties the list, looks for the first tag byte and hands each dataset it can read to Append;
 * WriteBlock walks the same entries the other way. Both use one layout: tag 0x1C, record, dataset,
 * big-endian length, data. Edits set changed_, so ParseBlock resets it last, after its own Clear
 * and Append calls have set it.
 */
#include "meta/ieiptc.h"

#include <climits>
#include <cstring>

namespace ie {

// Null data or a length of 0 or less still adds an entry, with empty data, which WriteBlock later
// passes over.
int32_t TIEIPTCInfoList::Append(int32_t record, int32_t dataset, int32_t length, const uint8_t* data) {
    Entry e;
    e.Record = record;
    e.Dataset = dataset;
    if (data && length > 0) e.Data.assign(data, data + length);
    entries_.push_back(std::move(e));
    changed_ = 1;
    return Count() - 1;
}

void TIEIPTCInfoList::Clear() {
    entries_.clear();
    changed_ = 1;
}

// The flag is not copied: a copy of a freshly parsed list counts as changed. Copying a list onto
// itself sets the flag too, but a null source leaves it alone.
void TIEIPTCInfoList::CopyFrom(const TIEIPTCInfoList* other) {
    if (!other) return;
    if (other != this) entries_ = other->entries_;
    changed_ = 1;
}

}  // namespace ie

namespace ie {

namespace {

constexpr uint8_t kTag = 0x1C;
constexpr char kPhotoshop[] = "Photoshop 3.0";  // 13 characters
constexpr uint8_t kResourceTag[6] = {'8', 'B', 'I', 'M', 0x04, 0x04};

void PutBE16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void PutBE32(std::vector<uint8_t>& out, uint32_t v) {
    PutBE16(out, v >> 16);
    PutBE16(out, v & 0xFFFF);
}

}  // namespace

std::vector<uint8_t> TIEIPTCInfoList::WriteBlock(bool photoshopWrapper) const {
    std::vector<uint8_t> out;
    if (entries_.empty()) return out;
    if (photoshopWrapper) {
        out.assign(kPhotoshop, kPhotoshop + 13);
        out.push_back(0);
        out.insert(out.end(), kResourceTag, kResourceTag + 6);
        out.push_back(0);  // empty resource name, padded to even length
        out.push_back(0);
        PutBE32(out, 0);  // resource size, filled in below
    } else {
        // This is itself a dataset: record 2, dataset 0, length 2, value 2. ParseBlock reads it
        // back as an entry, which the loop below skips so that it is not written twice.
        const uint8_t version[7] = {kTag, 2, 0, 0, 2, 0, 2};
        out.assign(version, version + 7);
    }
    uint64_t total = 0;
    for (const Entry& e : entries_) {
        if ((e.Record == 2 && e.Dataset == 0) || e.Data.empty()) continue;
        out.push_back(kTag);
        out.push_back(uint8_t(e.Record));
        out.push_back(uint8_t(e.Dataset));
        const uint32_t len = uint32_t(e.Data.size());
        // The top bit of the length marks the extended form. 300 bytes give 01 2C; 40,000 bytes
        // give 80 04 00 00 9C 40.
        if (len <= 0x7FFF) {
            PutBE16(out, len);
            total += 5;
        } else {
            out.push_back(0x80);
            out.push_back(0x04);
            PutBE32(out, len);
            total += 9;
        }
        out.insert(out.end(), e.Data.begin(), e.Data.end());
        total += len;
    }
    // The resource size counts the datasets without the pad byte.
    if (out.size() % 2) out.push_back(0);
    if (photoshopWrapper) {
        const uint32_t t = uint32_t(total);
        // The size field sits at 22: 13 + 1 header bytes, 6 of signature and id, 2 of name.
        out[22] = uint8_t(t >> 24);
        out[23] = uint8_t(t >> 16);
        out[24] = uint8_t(t >> 8);
        out[25] = uint8_t(t);
    }
    return out;
}

bool TIEIPTCInfoList::ParseBlock(const uint8_t* data, int64_t length) {
    Clear();
    if (!data || length <= 0) return false;
    int64_t i = 0;
    if (length >= 13 && std::memcmp(data, kPhotoshop, 13) == 0) {
        // Stays at the end when no IPTC resource turns up, so bytes of other resources are not
        // read as datasets.
        i = length;
        for (int64_t k = 13; k + 6 <= length; ++k) {
            if (std::memcmp(data + k, kResourceTag, 6) == 0) {
                i = k + 6;
                // Step over the resource's name (a Pascal string padded to even
                // length) and its 4-byte size, whose bytes could hold a tag byte.
                if (i < length) {
                    const int64_t nameBytes = (int64_t(data[i]) + 2) & ~int64_t(1);
                    if (i + nameBytes + 4 <= length) i += nameBytes + 4;
                }
                break;
            }
        }
    }
    while (i < length && data[i] != kTag) ++i;
    // A run of tag bytes is entered at its last byte.
    while (i + 1 < length && data[i + 1] == kTag) ++i;

    bool any = false;
    while (i < length) {
        if (data[i] != kTag || i + 5 >= length) break;
        const int32_t record = data[i + 1];
        const int32_t dataset = data[i + 2];
        uint64_t size;
        int64_t start;
        if (data[i + 3] & 0x80) {
            // Extended form: the low 15 bits give how many length bytes follow.
            const int64_t lenOfLen = ((int64_t(data[i + 3]) & 0x7F) << 8) | data[i + 4];
            // More than 8 length bytes would not fit the 64-bit size.
            if (lenOfLen < 1 || lenOfLen > 8 || i + 5 + lenOfLen > length) break;
            size = 0;
            for (int64_t k = 0; k < lenOfLen; ++k) size = (size << 8) | data[i + 5 + k];
            start = i + 5 + lenOfLen;
        } else {
            size = (uint64_t(data[i + 3]) << 8) | data[i + 4];
            start = i + 5;
        }
        // start is at most length here, so the unsigned difference cannot wrap.
        if (size > uint64_t(length - start) || size > uint64_t(INT32_MAX)) break;
        Append(record, dataset, int32_t(size), data + start);
        any = true;
        i = start + int64_t(size);
    }
    changed_ = 0;
    return any;
}

}  // namespace ie
