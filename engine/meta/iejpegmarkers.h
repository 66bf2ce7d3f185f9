// The metadata of the image parameters put back into JPEG markers before a
// JPEG is written: the resolution resource and the IPTC resource of the
// Photoshop APP13 block, the EXIF block and the XMP packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ie {

class TIEIPTCInfoList;
class TIEMarkerList;
class TIOParamsVals;

// One image resource of a Photoshop APP13 payload ("Photoshop 3.0", then
// resources "8BIM", id, padded Pascal name, 32-bit size, data padded to even).
struct TIEPhotoshopResource {
    uint32_t Signature = 0;  // the 4 bytes, big-endian ("8BIM" as a rule)
    uint16_t Id = 0;
    int64_t Start = 0;      // offset of the signature in the payload
    int64_t DataStart = 0;  // offset of the data
    int64_t DataSize = 0;   // as the size field says (without the pad byte)
    int64_t End = 0;        // offset after the data and its pad byte
};

// The resources of an APP13 payload, in order, as far as they lie wholly
// inside it; false when the payload is not a Photoshop block. tailStart is
// where the last whole resource ends (bytes from there on were not understood
// and are kept as they are by the editors below).
bool ParsePhotoshopResources(const uint8_t* data, int64_t length, std::vector<TIEPhotoshopResource>& resources,
                             int64_t& tailStart);

// Writes the DPI into the resolution resource (id 0x03ED) of the first APP13
// marker: horizontal and vertical resolution as 16.16 fixed point with unit 1
// (pixels per inch) and display unit 1. Only a resource of at least 16 bytes
// inside the marker is written; false when there is none.
bool UpdateAPP13Resolution(TIEMarkerList& markers, int32_t dpiX, int32_t dpiY);

// Puts the IPTC datasets into the IPTC resource (id 0x0404) of the first
// APP13 marker, keeping every other resource of it; appends an APP13 marker
// when there is none. With no datasets the IPTC resource is taken out (and an
// APP13 marker left without resources goes). False, with the markers as they
// were, when the result would not fit one marker.
bool PutIPTCIntoMarkers(TIEMarkerList& markers, const TIEIPTCInfoList& iptc);

// What the JPEG writer needs in the marker list besides the APP13 resolution
// (UpdateAPP13Resolution, which the writes run first): the IPTC datasets when the user changed them (or the list holds datasets
// and there are no markers at all), the EXIF block when the parameters carry
// EXIF (it replaces the file's earlier EXIF marker), and the XMP packet.
void PrepareJpegMarkers(TIOParamsVals& params);

// An ICC profile as the APP2 "ICC_PROFILE" chunks that carry it in a JPEG
// file, appended to the list; false (nothing appended) when the list holds
// such chunks already or the profile needs more than 255 of them.
bool AppendICCChunks(TIEMarkerList& markers, const uint8_t* profile, int64_t length);
// Takes every APP2 "ICC_PROFILE" chunk out of the list.
void RemoveICCChunks(TIEMarkerList& markers);
// The colour space field (4 characters, e.g. "RGB ") of the profile the
// list's APP2 "ICC_PROFILE" chunks carry, from the first chunk; empty when
// there is none or it is too short to say.
std::string ICCChunksSpace(const TIEMarkerList& markers);

}  // namespace ie
