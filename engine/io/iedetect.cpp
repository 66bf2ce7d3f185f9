#include "io/iedetect.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/iestreams.h"
#include "core/ietext.h"
#include "formats/jpegfilt.h"
#include "io/ieregistry.h"

namespace ie {

namespace {

// True when the stream begins with the bytes of text and, with zeroAfter, a
// zero byte right after them.
bool BeginsWith(TStream& stream, const char* text, bool zeroAfter) {
    const int64_t n = int64_t(std::strlen(text)) + (zeroAfter ? 1 : 0);
    uint8_t b[8] = {};
    if (ReadFully(stream, b, n) != n) return false;
    if (std::memcmp(b, text, std::strlen(text)) != 0) return false;
    return !zeroAfter || b[n - 1] == 0;
}

// Each test gets the stream at the image's start and the bytes that remain
// from there; the caller restores the position after each.
using TDetectTest = bool (*)(TStream& stream, int64_t size);

struct TDetectStep {
    TIEFileTypeId type;
    TDetectTest test;
};

bool IsJpegStreamHeader(TStream& s, int64_t size) {
    return size > 12 && BeginsWith(s, "JFIF", true);
}
bool IsGifSignature(TStream& s, int64_t size) {
    return size > 13 && BeginsWith(s, "GIF", false);
}
bool IsPcxStreamHeader(TStream& s, int64_t size) {
    return size > 12 && BeginsWith(s, "PCX2", true);
}
// The older PCX stream header: "PCX" and a zero byte, data to the end.
bool IsOldPcxStreamHeader(TStream& s, int64_t size) {
    return size > 4 && BeginsWith(s, "PCX", true);
}
bool IsBmpSignature(TStream& s, int64_t size) {
    uint8_t b[2];
    return size > 14 && ReadFully(s, b, 2) == 2 && LoadLE16(b) == 0x4D42;
}
bool IsPcxSignature(TStream& s, int64_t size) {
    uint8_t b[2];
    return size > 128 && ReadFully(s, b, 2) == 2 && b[0] == 10 && b[1] <= 5;
}
bool IsTiffStreamHeader(TStream& s, int64_t size) {
    return size > 12 && BeginsWith(s, "TIFF", true);
}
bool IsAviTest(TStream& s, int64_t) {
    return IsAVIStream(s);
}
bool IsJpegSearch(TStream& s, int64_t) {
    return ProbeJpegStream(s, true) >= 0;
}

// The tests in the order that decides between formats whose signatures
// overlap. A codec's content test takes its place here when the codec lands:
// after the TIFF stream header come HD Photo, TIFF (unless a camera RAW TIFF),
// PNG, DICOM, ICO, CUR, TGA, PNM, JP2 and J2K; after AVI come DCX, WMF, EMF,
// PSD, the view's vector objects, the layers stream, the view's layers and
// objects and the JPEG search. The registry rows' detectors follow the table,
// the camera RAW test ends the walk.
// clang-format off
constexpr TDetectStep kSteps[] = {
    {ieftJPEG, IsJpegStreamHeader},
    {ieftGIF, IsGifSignature},
    {ieftPCX, IsPcxStreamHeader},
    {ieftPCX, IsOldPcxStreamHeader},
    {ieftBMP, IsBmpSignature},
    {ieftPCX, IsPcxSignature},
    {ieftTIFF, IsTiffStreamHeader},
    {ieftAVI, IsAviTest},
    {ieftJPEG, IsJpegSearch},
};
// clang-format on

}  // namespace

bool IsAVIStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    uint8_t b[12];
    if (ReadFully(stream, b, 12) != 12) return false;
    return std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0;
}

TIEFileTypeId DetectStreamFormat(TStream& stream) {
    TIEPositionKeeper keep(stream);
    // What remains from the position: a stream that holds several images has
    // only its tail for the image at hand.
    const int64_t size = stream.Size() - keep.At();
    try {
        for (const TDetectStep& step : kSteps) {
            keep.Restore();
            if (step.test(stream, size)) return step.type;
        }
        for (int32_t i = 0; i < FormatRegistryCount(); ++i) {
            const TIEFileFormatInfo* row = FormatRegistryRow(i);
            if (!row || !row->Detector) continue;
            keep.Restore();
            if (row->Detector(stream, row->TypeId)) return row->TypeId;
        }
    } catch (const std::exception&) {
        // A content test that raises has not recognised its format.
    }
    return ieftUnknown;
}

TIEFileTypeId DetectFileFormat(const std::string& fileName, bool verify) {
    if (fileName.empty() || !FileExistsA(fileName)) return ieftUnknown;
    TIEFileTypeId result = ieftUnknown;
    try {
        TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
        result = DetectStreamFormat(file);
    } catch (const std::exception&) {
        result = ieftUnknown;
    }
    const TIEFileFormatInfo* row = FindFormatByExtension(FileExtension(fileName, true));
    // TIFF-structured camera files that the camera RAW test does not single
    // out are still camera RAW when their extension says so.
    if (row && row->TypeId == ieftRAW && result == ieftTIFF) result = ieftRAW;
    if (row && !row->BuiltIn) return row->TypeId;
    if (verify && result != ieftUnknown) {
        if (!row || result == ieftICO || result == ieftCUR)
            result = row ? row->TypeId : ieftUnknown;
        else if (row->TypeId != result)
            result = ieftUnknown;
    }
    return result;
}

void MakeStreamHeader(const char* tag, int32_t length, uint8_t out[IEStreamHeaderSize]) {
    std::memset(out, 0, IEStreamHeaderSize);
    std::memcpy(out, tag, std::min<size_t>(std::strlen(tag), 4));
    StoreLE32(out + 8, uint32_t(length));
}

bool ReadStreamHeader(TStream& stream, const char* tag, int32_t& length) {
    uint8_t b[IEStreamHeaderSize];
    if (ReadFully(stream, b, IEStreamHeaderSize) != IEStreamHeaderSize) return false;
    const size_t n = std::strlen(tag);
    if (std::memcmp(b, tag, n) != 0 || b[n] != 0) return false;
    length = int32_t(LoadLE32(b + 8));
    return true;
}

}  // namespace ie
