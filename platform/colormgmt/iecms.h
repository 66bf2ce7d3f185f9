// Colour management: ICC profiles opened from memory and colour transforms
// between the pixel row layouts of the engine. Backed by LittleCMS 2.
//
// Handles are opaque; a null handle means "none". Every function accepts null
// handles and then does nothing or fails. Transforms may be used from several
// threads at once; profiles and transforms are created and freed by one owner.
#pragma once

#include <cstddef>
#include <cstdint>

namespace iecms {

// Pixel layouts of a row. The values are the engine's row colour-space codes.
enum TCmsLayout : int {
    cmsLayoutRGB = 0,         // R, G, B bytes
    cmsLayoutBGR = 1,         // B, G, R bytes
    cmsLayoutCMYKStored = 2,  // C, M, Y, K bytes stored inverted (255 = no ink)
    cmsLayoutCMYKInk6 = 3,    // C, M, Y, K ink bytes in the first 4 of 6 bytes
    cmsLayoutLab = 4,         // L (0..255 for 0..100), a and b signed bytes
    cmsLayoutGrey = 5,        // 8-bit grey
    cmsLayoutRGB48 = 6,       // R, G, B 16-bit words, machine order
    cmsLayoutRGB48BE = 7,     // R, G, B 16-bit words, big-endian
    cmsLayoutYCbCr = 8,       // Y, Cb, Cr bytes
};
inline constexpr int cmsLayoutCount = 9;

// Bytes per pixel of a layout; 0 for an unknown code.
int LayoutBytesPerPixel(int layout);

struct TCmsProfile;
struct TCmsTransform;

// The profile bytes are copied; null when the data is not a usable profile.
TCmsProfile* OpenProfileFromMemory(const void* data, size_t size);
// The standard sRGB profile, built in memory.
TCmsProfile* CreateSRGBProfile();
void CloseProfile(TCmsProfile* profile);

// Colour-space signature of the profile's data side ("RGB ", "CMYK", ...) as a
// big-endian four-character code; 0 without a profile.
uint32_t ProfileColorSpace(const TCmsProfile* profile);

// A perceptual transform from pixels of inLayout described by the input profile
// to pixels of outLayout described by the output profile. Null when either
// layout does not match its profile's colour space or the profiles cannot be
// joined.
TCmsTransform* CreateTransform(TCmsProfile* input, int inLayout, TCmsProfile* output, int outLayout);
void DeleteTransform(TCmsTransform* transform);

// Converts n pixels. The input is never changed; in and out may be one row.
// False without a transform.
bool TranslateRow(TCmsTransform* transform, const void* in, void* out, size_t n);

}  // namespace iecms
