// ICC colour profiles as carried by an image, colour transforms between them,
// the built-in CMYK printer profile behind the engine's CMYK pixel conversions,
// and the row colour converter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/iedefs.h"

namespace iecms {
struct TCmsProfile;
struct TCmsTransform;
}  // namespace iecms

namespace ie {

class TIEBitmap;
class TIOParamsVals;
class TStream;

// Pixel layouts of a row, for the row converter and profile transforms.
enum TIEPixelRowColorSpace : int32_t {
    iepcRGB = 0,      // R, G, B bytes
    iepcBGR = 1,      // B, G, R bytes (ie24RGB)
    iepcCMYK = 2,     // C, M, Y, K bytes stored inverted (ieCMYK)
    iepcCMYK6 = 3,    // C, M, Y, K ink bytes in the first 4 of 6-byte pixels
    iepcCIELab = 4,   // L*a*b* bytes (ieCIELab)
    iepcGray8 = 5,    // 8-bit grey
    iepcRGB48 = 6,    // R, G, B 16-bit words, machine order (ieRGB48)
    iepcRGB48BE = 7,  // R, G, B 16-bit words, big-endian
    iepcYCbCr = 8,    // Y, Cb, Cr bytes
};

class TIEICC {
public:
    TIEICC() = default;
    ~TIEICC();
    TIEICC(const TIEICC&) = delete;
    TIEICC& operator=(const TIEICC&) = delete;

    // Replaces the profile by a private copy of the bytes, opens it and reads its
    // description and copyright. Bytes that do not open as a profile stay (with
    // their texts) but IsValid() is false.
    void LoadFromBuffer(const uint8_t* data, int64_t length);
    // The same from the other profile (the standard sRGB profile stays that);
    // Applied is carried over, since it describes the pixels read with it.
    void CopyFrom(const TIEICC& other);
    // Without rawOnly an int32 length first; then the bytes.
    void SaveToStream(TStream& stream, bool rawOnly) const;
    // Closes the profile (its transform first), frees the bytes, clears the
    // texts and Applied.
    void Clear();
    // The standard sRGB profile (built in memory; no bytes are kept).
    void LoadStandardSRGB();

    bool IsValid() const { return profile_ != nullptr; }
    bool IsEmpty() const { return raw_.empty(); }
    const uint8_t* Raw() const { return raw_.empty() ? nullptr : raw_.data(); }
    int64_t RawLength() const { return int64_t(raw_.size()); }

    // Whether a file of samples of this colour space (the four characters of
    // the profile's header field, "RGB ", "GRAY", "CMYK", "Lab ") should carry
    // the profile: it opens, was not applied on reading (the pixels were then
    // brought to another) and describes samples of that space.
    bool DescribesWritten(const char* space) const;

    bool HasTransform() const { return transform_ != nullptr; }
    // Deletes the transform; when there was one, Applied is set.
    void FreeTransform();

    // Converts n pixels of layout inCode described by this profile into layout
    // outCode described by the target profile. The transform is made on the
    // first call and kept while the layouts, the target, intent and flags stay
    // the same (intent and flags only select the cached transform; every
    // transform is perceptual). The input is never changed. False, with
    // nothing written, when no transform can be made between the two.
    bool TransformPixels(TIEICC& target, int32_t inCode, int64_t n, void* out, const void* in, uint32_t flags,
                         int32_t intent, int32_t outCode);

    // Converts the bitmap (ie8g, ie24RGB, ieCMYK, ieRGB48, ieCIELab) to the
    // target format (one of the same) through this profile and the target
    // profile, then frees the transform (Applied set). False, with the bitmap
    // unchanged, for another format on either side, a failed transform or no
    // storage. The alpha channel stays.
    bool ConvertBitmap(TIEBitmap& bitmap, TIEBitmapPixelFormat targetFormat, TIEICC& targetProfile);

    // The transform in use (for the engine's CMYK pixel conversions), else null.
    iecms::TCmsTransform* TransformHandle() const { return transform_; }

    std::string Description;
    std::string Copyright;
    // Set when a transform of this profile was used and deleted: the pixels read
    // with it already carry the conversion.
    uint8_t Applied = 0;

private:
    void ReadTexts();
    void DeleteTransform();

    std::vector<uint8_t> raw_;
    bool standardSRGB_ = false;
    uint64_t serial_ = 0;  // changes with every profile opened; keys the transform cache
    iecms::TCmsProfile* profile_ = nullptr;
    iecms::TCmsTransform* transform_ = nullptr;
    bool transformTried_ = false;  // a failed creation is remembered too
    int32_t cachedIn_ = -1, cachedOut_ = -1, cachedIntent_ = 0;
    uint32_t cachedFlags_ = 0;
    uint64_t cachedTarget_ = 0;
};

// Opens the built-in CMYK printer profile and the sRGB profile with their two
// transforms, once per process (until FreeCMYKProfiles), safely from any
// thread. A failure is remembered: later calls report it at once and the CMYK
// conversions keep to their formulas.
bool PrepareCMYKProfiles();
// Frees what PrepareCMYKProfiles made; the next call prepares again. Run only
// while no conversion is in progress (the input/output unit's end).
void FreeCMYKProfiles();

// The built-in profile's bytes, inflated (tests and tools look at them).
std::vector<uint8_t> BuiltinCMYKProfileBytes();

// Converts a row of n pixels: through the parameters' profiles when colour
// management is on and they allow it, otherwise by formula (RGB to B, G, R;
// B, G, R to B, G, R, CMYK, L*a*b* or grey; CMYK, L*a*b*, grey, 48-bit RGB and
// YCbCr to B, G, R). The input row is never changed. False, with nothing
// written, for a pair that neither path converts.
bool ConvertPixelRow(const void* in, int32_t inCode, void* out, TIOParamsVals* params, int64_t n, int32_t outCode);

// Start and end of colour management in the input/output unit: the flags
// (colour management off, CMYK profile conversion on), the profile path of the
// CMYK pixel conversions; the end frees the profiles.
void StartColorProfiles();
void EndColorProfiles();

}  // namespace ie
