// Basic types of the engine: the object root, pixel formats, locations and the
// packed pixel records every subsystem shares.
#pragma once

#include <cstdint>

namespace ie {

// Root of the engine's polymorphic objects (senders of events, things that can
// be assigned from one another).
class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = default;
    TObject& operator=(const TObject&) = default;
    virtual ~TObject() = default;
};

// One byte; the values are stored in files (raw serialisation, layers stream).
enum TIEBitmapPixelFormat : uint8_t {
    NoPixelFormat = 0,
    ie1g = 1,      // 8 pixels a byte, most significant bit first, 1 = white
    ie8p = 2,      // palette index, 256-entry B, G, R palette
    ie8g = 3,      // grey 0..255
    Grey16 = 4,    // grey, 16-bit little-endian
    ie24RGB = 5,   // B, G, R
    ie32f = 6,     // float grey, 1.0 = white
    ieCMYK = 7,    // C, M, Y, K stored inverted (255 = no ink)
    ieRGB48 = 8,   // R, G, B 16-bit little-endian words, red first
    ieCIELab = 9,  // L, a, b bytes
    RGBA32 = 10,   // B, G, R, A
};
inline constexpr int IEPixelFormatCount = 11;

inline constexpr int32_t IEBitsPerPixel[IEPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
inline constexpr int32_t IEChannelsPerPixel[IEPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

inline constexpr bool IsValidPixelFormat(int f) { return f >= 0 && f < IEPixelFormatCount; }

// Whole bytes of one pixel: 0 for ie1g (whose pixels are bits) and for no format.
inline constexpr int32_t IEBytesPerPixel(int f) { return IsValidPixelFormat(f) ? IEBitsPerPixel[f] / 8 : 0; }

enum TIEBitmapLocation : uint8_t {
    MemoryLocation = 0,
    TempFileLocation = 1,
    ieTBitmap = 2,
};

// A set: read bit 1, write bit 2.
using TIEBitmapAccess = uint8_t;
inline constexpr TIEBitmapAccess iebaRead = 1;
inline constexpr TIEBitmapAccess iebaWrite = 2;
inline constexpr TIEBitmapAccess iebaReadWrite = iebaRead | iebaWrite;

// The class library's colour value: red in bits 0..7, green 8..15, blue 16..23
// (the opposite of a packed B, G, R triple read as an integer).
using TColor = uint32_t;
inline constexpr uint8_t ColorRed(TColor c) { return uint8_t(c); }
inline constexpr uint8_t ColorGreen(TColor c) { return uint8_t(c >> 8); }
inline constexpr uint8_t ColorBlue(TColor c) { return uint8_t(c >> 16); }
inline constexpr TColor MakeColor(uint8_t r, uint8_t g, uint8_t b) {
    return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}

#pragma pack(push, 1)
// Packed B, G, R: the pixel of ie24RGB and the palette entry of the engine.
struct TRGB {
    uint8_t b, g, r;
    friend bool operator==(const TRGB&, const TRGB&) = default;
};
// B, G, R, A: the pixel of RGBA32.
struct TRGBA {
    uint8_t b, g, r, a;
    friend bool operator==(const TRGBA&, const TRGBA&) = default;
};
// R, G, B 16-bit words: the pixel of ieRGB48.
struct TRGB48 {
    uint16_t r, g, b;
    friend bool operator==(const TRGB48&, const TRGB48&) = default;
};
// C, M, Y, K stored inverted: the pixel of ieCMYK.
struct TCMYK {
    uint8_t c, m, y, k;
    friend bool operator==(const TCMYK&, const TCMYK&) = default;
};
// L, a, b: the pixel of ieCIELab (a and b signed).
struct TCIELab {
    uint8_t l;
    int8_t a, b;
    friend bool operator==(const TCIELab&, const TCIELab&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6 && sizeof(TCMYK) == 4 &&
              sizeof(TCIELab) == 3);

// The resampling filter, one byte (its values are stored by callers and passed
// between the scaled drawing and the resamplers). rfNone draws by index maps only;
// rfProjectBW and rfProjectWB keep a bilevel picture bilevel.
enum TResampleFilter : uint8_t {
    rfNone = 0,
    rfTriangle = 1,
    rfHermite = 2,
    rfBell = 3,
    rfBSpline = 4,
    rfLanczos3 = 5,
    rfMitchell = 6,
    rfNearest = 7,
    rfLinear = 8,
    rfFastLinear = 9,
    rfBilinear = 10,
    rfBicubic = 11,
    rfProjectBW = 12,
    rfProjectWB = 13,
};

inline constexpr TRGB MakeRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

}  // namespace ie
