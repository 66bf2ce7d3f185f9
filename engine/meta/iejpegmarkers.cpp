/*
 * Edits the list of JPEG markers so that it carries the current IPTC, EXIF, XMP, resolution and
 * ICC data. PrepareJpegMarkers drives the first three, leaving the IPTC part to
 * PutIPTCIntoMarkers. The two APP13 editors work on a copy of the payload: ParsePhotoshopResources
 * turns it into offsets, the bytes are patched or spliced by those offsets, and the result goes
 * back through Replace. The ICC functions are separate from that path and recognise their chunks
 * through IsICCChunk.
 */
#include "meta/iejpegmarkers.h"

#include <algorithm>
#include <cstring>

#include "core/iebytes.h"
#include "meta/ieexif.h"
#include "meta/ieiptc.h"
#include "meta/iemarkerlist.h"
#include "meta/ieparams.h"

namespace ie {

namespace {

constexpr char kPhotoshopHeader[] = "Photoshop 3.0";  // and its zero byte: 14 bytes
constexpr int64_t kHeaderLength = 14;
constexpr uint16_t kResolutionInfo = 0x03ED;
constexpr uint16_t kIptcResource = 0x0404;

// Signatures of image resources as Photoshop and its neighbours write them.
bool KnownSignature(uint32_t s) {
    return s == 0x3842494D /* 8BIM */ || s == 0x50485554 /* PHUT */ || s == 0x41674867 /* AgHg */ ||
           s == 0x44435352 /* DCSR */ || s == 0x4D655361 /* MeSa */;
}

// Returns a copy that the callers can change or cut up while the marker in the list keeps its
// bytes until Replace.
std::vector<uint8_t> Payload(const TIEMarkerList& m, int32_t i) {
    const uint8_t* d = m.GetData(i);
    return d ? std::vector<uint8_t>(d, d + m.GetLength(i)) : std::vector<uint8_t>{};
}

}  // namespace

bool ParsePhotoshopResources(const uint8_t* data, int64_t length, std::vector<TIEPhotoshopResource>& resources,
                             int64_t& tailStart) {
    resources.clear();
    tailStart = 0;
    if (!data || length < kHeaderLength || std::memcmp(data, kPhotoshopHeader, size_t(kHeaderLength)) != 0)
        return false;
    int64_t i = kHeaderLength;
    // The smallest resource takes 12 bytes: signature 4, id 2, an empty padded name 2, size 4.
    while (i + 4 + 2 + 2 + 4 <= length) {
        TIEPhotoshopResource r;
        r.Start = i;
        r.Signature = LoadBE32(data + i);
        if (!KnownSignature(r.Signature)) break;
        r.Id = LoadBE16(data + i + 4);
        // The name is a Pascal string padded to an even length, its length byte included.
        const int64_t nameBytes = (int64_t(data[i + 6]) + 2) & ~int64_t(1);
        // An empty name takes (0 + 2) & ~1 = 2 bytes, a name of 3 characters 4 and one of 4
        // characters 6. With an empty name the size is therefore at i + 8 and the data at i + 12.
        const int64_t sizeAt = i + 6 + nameBytes;
        if (sizeAt + 4 > length) break;
        r.DataSize = LoadBE32(data + sizeAt);
        r.DataStart = sizeAt + 4;
        if (r.DataSize > length - r.DataStart) break;
        // Data of 5 bytes ends 6 bytes after DataStart. The minimum admits a last resource whose
        // pad byte is absent.
        r.End = std::min(length, r.DataStart + r.DataSize + (r.DataSize & 1));
        resources.push_back(r);
        i = r.End;
    }
    // Equals length when the whole payload was understood; PutIPTCIntoMarkers tests for exactly
    // that before it drops a marker.
    tailStart = i;
    return true;
}

bool UpdateAPP13Resolution(TIEMarkerList& markers, int32_t dpiX, int32_t dpiY) {
    const int32_t at = markers.FindKind(ieJpegAPP13);
    if (at < 0) return false;
    std::vector<uint8_t> payload = Payload(markers, at);
    std::vector<TIEPhotoshopResource> resources;
    int64_t tail;
    if (!ParsePhotoshopResources(payload.data(), int64_t(payload.size()), resources, tail)) return false;
    for (const auto& r : resources) {
        // A resolution resource that is too short does not end the search; a later one may still
        // be long enough.
        if (r.Id != kResolutionInfo || r.DataSize < 16) continue;
        // 16.16 fixed point: a 16-bit whole part.
        const uint32_t x = uint32_t(std::clamp(dpiX, 0, 65535)) << 16;
        const uint32_t y = uint32_t(std::clamp(dpiY, 0, 65535)) << 16;
        uint8_t* p = payload.data() + r.DataStart;
        // 300 dpi is stored as 0x012C0000: 300 in the upper 16 bits and no fraction. The bytes are
        // overwritten in place, so neither the payload length nor the offsets of the other
        // resources change.
        StoreBE32(p, x);
        StoreBE16(p + 4, 1);
        StoreBE16(p + 6, 1);
        StoreBE32(p + 8, y);
        StoreBE16(p + 12, 1);
        StoreBE16(p + 14, 1);
        return markers.Replace(at, ieJpegAPP13, int64_t(payload.size()), payload.data());
    }
    return false;
}

bool PutIPTCIntoMarkers(TIEMarkerList& markers, const TIEIPTCInfoList& iptc) {
    // The new IPTC resource, as the list writes it in its Photoshop form.
    const std::vector<uint8_t> block = iptc.WriteBlock(true);
    std::vector<uint8_t> resource;
    if (!block.empty()) {
        std::vector<TIEPhotoshopResource> r;
        int64_t tail;
        // The list writes a full APP13 payload. Parsing it again gives the bounds of its single
        // resource, pad byte included, which can then be spliced into an existing payload without
        // a second Photoshop header.
        if (!ParsePhotoshopResources(block.data(), int64_t(block.size()), r, tail) || r.empty()) return false;
        resource.assign(block.begin() + r[0].Start, block.begin() + r[0].End);
    }

    const int32_t at = markers.FindKind(ieJpegAPP13);
    if (at < 0) {
        if (block.empty()) return true;
        // Append refuses a block above IEMaxMarkerPayload, and that refusal becomes the result.
        return markers.Append(ieJpegAPP13, block.data(), int64_t(block.size()));
    }
    const std::vector<uint8_t> old = Payload(markers, at);
    std::vector<TIEPhotoshopResource> resources;
    int64_t tail;
    if (!ParsePhotoshopResources(old.data(), int64_t(old.size()), resources, tail)) {
        // Not a Photoshop block: nothing in it can be kept apart, so the IPTC
        // block takes its place.
        if (block.empty()) {
            markers.Remove(at);
            return true;
        }
        return markers.Replace(at, ieJpegAPP13, int64_t(block.size()), block.data());
    }
    std::vector<uint8_t> payload(old.begin(), old.begin() + kHeaderLength);
    bool placed = false;
    int32_t kept = 0;
    for (const auto& r : resources) {
        // The signature counts as well as the id: a resource numbered 0x0404 under another
        // signature is kept like the rest.
        if (r.Id == kIptcResource && r.Signature == 0x3842494D) {
            // The new resource takes the position of the first old one; further IPTC resources are
            // dropped. With no datasets, resource is empty and the insertion adds nothing.
            if (!placed) payload.insert(payload.end(), resource.begin(), resource.end());
            placed = true;
            continue;
        }
        payload.insert(payload.end(), old.begin() + r.Start, old.begin() + r.End);
        ++kept;
    }
    // A first IPTC resource goes before the tail, because ParsePhotoshopResources stops there and
    // would not find anything placed behind it.
    if (!placed) payload.insert(payload.end(), resource.begin(), resource.end());
    payload.insert(payload.end(), old.begin() + tail, old.end());
    // Only the 14-byte header would be left, so the marker goes. Tail bytes that were not
    // understood are enough to keep it.
    if (resource.empty() && kept == 0 && tail == int64_t(old.size())) {
        markers.Remove(at);
        return true;
    }
    return markers.Replace(at, ieJpegAPP13, int64_t(payload.size()), payload.data());
}

namespace {

constexpr char kIccTag[] = "ICC_PROFILE";  // with its terminating zero: 12 bytes
constexpr int64_t kIccChunkHeader = 14;    // the tag, the sequence number and the count

// The length test comes first: it ensures that GetData is not null and that at least one profile
// byte follows the chunk header.
bool IsICCChunk(const TIEMarkerList& markers, int32_t i) {
    return markers.GetKind(i) == ieJpegAPP2 && markers.GetLength(i) > kIccChunkHeader &&
           std::memcmp(markers.GetData(i), kIccTag, sizeof kIccTag) == 0;
}

}  // namespace

bool AppendICCChunks(TIEMarkerList& markers, const uint8_t* profile, int64_t length) {
    // One chunk holds 65,533 - 14 = 65,519 profile bytes. A profile of 100,000 bytes needs 2
    // chunks, of 65,519 and 34,481 bytes. Number and count are single bytes, hence the limit of
    // 255.
    constexpr int64_t piece = IEMaxMarkerPayload - kIccChunkHeader;
    const int64_t count = (length + piece - 1) / piece;
    if (!profile || length <= 0 || count > 255) return false;
    // Tested before anything is appended, so a refusal leaves the list as it was.
    for (int32_t i = 0; i < markers.Count(); ++i)
        if (IsICCChunk(markers, i)) return false;
    std::vector<uint8_t> chunk;
    for (int64_t k = 0; k < count; ++k) {
        const int64_t at = k * piece, n = std::min(piece, length - at);
        chunk.assign(kIccTag, kIccTag + sizeof kIccTag);
        chunk.push_back(uint8_t(k + 1));
        chunk.push_back(uint8_t(count));
        chunk.insert(chunk.end(), profile + at, profile + at + n);
        markers.Append(ieJpegAPP2, chunk.data(), int64_t(chunk.size()));
    }
    return true;
}

void RemoveICCChunks(TIEMarkerList& markers) {
    // Runs backwards, since Remove shifts the later markers down and a forward loop would step
    // over the one after each removal.
    for (int32_t i = markers.Count() - 1; i >= 0; --i)
        if (IsICCChunk(markers, i)) markers.Remove(i);
}

std::string ICCChunksSpace(const TIEMarkerList& markers) {
    // The field lies at offset 16 of the profile, so at 30 to 33 of the payload, which must
    // therefore have at least 34 bytes. Sequence numbers start at 1, and the chunk with that
    // number need not come first in the list.
    for (int32_t i = 0; i < markers.Count(); ++i)
        if (IsICCChunk(markers, i) && markers.GetData(i)[12] == 1 && markers.GetLength(i) >= kIccChunkHeader + 20)
            return std::string(reinterpret_cast<const char*>(markers.GetData(i)) + kIccChunkHeader + 16, 4);
    return {};
}

void PrepareJpegMarkers(TIOParamsVals& params) {
    TIEMarkerList& markers = params.JPEG_MarkerList;
    // A changed list is passed on even when it is empty; that is how deleted datasets leave the
    // file's APP13 marker.
    if (params.IPTC_Info.Changed() || (params.IPTC_Info.Count() > 0 && markers.Count() == 0))
        PutIPTCIntoMarkers(markers, params.IPTC_Info);

    if (params.EXIF_Present) {
        const std::vector<uint8_t> exif = BuildEXIFBlock(params, true);
        // A block that cannot be built or framed leaves the file's own EXIF in place.
        if (!exif.empty() && int64_t(exif.size()) <= IEMaxMarkerPayload) {
            for (int32_t i = 0; i < markers.Count(); ++i) {
                if (markers.GetKind(i) == ieJpegAPP1 && IsEXIFBlock(markers.GetData(i), markers.GetLength(i))) {
                    markers.Remove(i);
                    break;
                }
            }
            markers.Append(ieJpegAPP1, exif.data(), int64_t(exif.size()));
        }
    }

    // A packet too large for one marker leaves the file's own in place.
    const std::vector<uint8_t> xmp = params.XMP_Text.empty() ? std::vector<uint8_t>{} : BuildXmpApp1(params);
    // Must come before the removal below, or the file's own packet would be lost with nothing to
    // replace it. Empty XMP text does reach the loop, so clearing the text takes the packet out.
    if (int64_t(xmp.size()) > IEMaxMarkerPayload) return;
    for (int32_t i = 0; i < markers.Count(); ++i) {
        if (markers.GetKind(i) == ieJpegAPP1 && FindXmpPacket(markers.GetData(i), markers.GetLength(i))) {
            markers.Remove(i);
            break;
        }
    }
    if (!xmp.empty()) markers.Append(ieJpegAPP1, xmp.data(), int64_t(xmp.size()));
}

}  // namespace ie
