#include "colormgmt/iecms.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace iecms {

struct TCmsProfile {
    cmsHPROFILE h;
};

struct TCmsTransform {
    cmsHTRANSFORM h;
    int inLayout;
    int outLayout;
};

namespace {

enum Kind { kRGB, kCMYK, kLab, kGrey, kYCbCr, kNone };

Kind LayoutKind(int layout) {
    switch (layout) {
        case cmsLayoutRGB:
        case cmsLayoutBGR:
        case cmsLayoutRGB48:
        case cmsLayoutRGB48BE: return kRGB;
        case cmsLayoutCMYKStored:
        case cmsLayoutCMYKInk6: return kCMYK;
        case cmsLayoutLab: return kLab;
        case cmsLayoutGrey: return kGrey;
        case cmsLayoutYCbCr: return kYCbCr;
        default: return kNone;
    }
}

// Every transform runs on 16-bit values, as the byte layouts are scaled up by
// 257 and taken back by their high byte; the library's 8-bit shortcuts would
// lose more in the dark tones of a printer profile.
cmsUInt32Number WorkFormat(Kind k) {
    switch (k) {
        case kRGB: return TYPE_RGB_16;
        case kCMYK: return TYPE_CMYK_16;
        case kLab: return TYPE_Lab_16;
        case kGrey: return TYPE_GRAY_16;
        case kYCbCr: return TYPE_YCbCr_16;
        default: return 0;
    }
}

uint16_t Up(uint8_t b) { return uint16_t(b * 257); }
uint16_t LoadNative16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void StoreNative16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
uint16_t LoadBig16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
void StoreBig16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

// Row pixels of a layout into the library's 16-bit values of its kind. CMYK
// becomes ink (0 = none); L*a*b* takes the library's encoding, where a and b
// are offset by 128 while the engine's bytes hold them signed.
void Unpack(int layout, const uint8_t* in, uint16_t* w, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        switch (layout) {
            case cmsLayoutRGB: w[0] = Up(in[0]), w[1] = Up(in[1]), w[2] = Up(in[2]), in += 3, w += 3; break;
            case cmsLayoutBGR: w[0] = Up(in[2]), w[1] = Up(in[1]), w[2] = Up(in[0]), in += 3, w += 3; break;
            case cmsLayoutCMYKStored:
                for (int k = 0; k < 4; ++k) w[k] = uint16_t(65535 - Up(in[k]));
                in += 4, w += 4;
                break;
            case cmsLayoutCMYKInk6:
                for (int k = 0; k < 4; ++k) w[k] = Up(in[k]);
                in += 6, w += 4;
                break;
            case cmsLayoutLab:
                w[0] = Up(in[0]), w[1] = Up(uint8_t(in[1] ^ 0x80)), w[2] = Up(uint8_t(in[2] ^ 0x80));
                in += 3, w += 3;
                break;
            case cmsLayoutGrey: w[0] = Up(in[0]), in += 1, w += 1; break;
            case cmsLayoutRGB48:
                for (int k = 0; k < 3; ++k) w[k] = LoadNative16(in + 2 * k);
                in += 6, w += 3;
                break;
            case cmsLayoutRGB48BE:
                for (int k = 0; k < 3; ++k) w[k] = LoadBig16(in + 2 * k);
                in += 6, w += 3;
                break;
            case cmsLayoutYCbCr: w[0] = Up(in[0]), w[1] = Up(in[1]), w[2] = Up(in[2]), in += 3, w += 3; break;
        }
    }
}

// The inverse of Unpack. The padding bytes of 6-byte CMYK pixels are left alone.
void Pack(int layout, const uint16_t* w, uint8_t* out, size_t n) {
    auto hi = [](uint16_t v) { return uint8_t(v >> 8); };
    for (size_t i = 0; i < n; ++i) {
        switch (layout) {
            case cmsLayoutRGB: out[0] = hi(w[0]), out[1] = hi(w[1]), out[2] = hi(w[2]), out += 3, w += 3; break;
            case cmsLayoutBGR: out[0] = hi(w[2]), out[1] = hi(w[1]), out[2] = hi(w[0]), out += 3, w += 3; break;
            case cmsLayoutCMYKStored:
                for (int k = 0; k < 4; ++k) out[k] = uint8_t(255 - hi(w[k]));
                out += 4, w += 4;
                break;
            case cmsLayoutCMYKInk6:
                for (int k = 0; k < 4; ++k) out[k] = hi(w[k]);
                out += 6, w += 4;
                break;
            case cmsLayoutLab:
                out[0] = hi(w[0]), out[1] = uint8_t(hi(w[1]) ^ 0x80), out[2] = uint8_t(hi(w[2]) ^ 0x80);
                out += 3, w += 3;
                break;
            case cmsLayoutGrey: out[0] = hi(w[0]), out += 1, w += 1; break;
            case cmsLayoutRGB48:
                for (int k = 0; k < 3; ++k) StoreNative16(out + 2 * k, w[k]);
                out += 6, w += 3;
                break;
            case cmsLayoutRGB48BE:
                for (int k = 0; k < 3; ++k) StoreBig16(out + 2 * k, w[k]);
                out += 6, w += 3;
                break;
            case cmsLayoutYCbCr: out[0] = hi(w[0]), out[1] = hi(w[1]), out[2] = hi(w[2]), out += 3, w += 3; break;
        }
    }
}

}  // namespace

int LayoutBytesPerPixel(int layout) {
    static const int bytes[cmsLayoutCount] = {3, 3, 4, 6, 3, 1, 6, 6, 3};
    return layout >= 0 && layout < cmsLayoutCount ? bytes[layout] : 0;
}

TCmsProfile* OpenProfileFromMemory(const void* data, size_t size) {
    if (!data || size < 128 || size > UINT32_MAX) return nullptr;
    cmsHPROFILE h = cmsOpenProfileFromMem(data, cmsUInt32Number(size));
    return h ? new TCmsProfile{h} : nullptr;
}

TCmsProfile* CreateSRGBProfile() {
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    return h ? new TCmsProfile{h} : nullptr;
}

void CloseProfile(TCmsProfile* profile) {
    if (!profile) return;
    cmsCloseProfile(profile->h);
    delete profile;
}

uint32_t ProfileColorSpace(const TCmsProfile* profile) {
    return profile ? uint32_t(cmsGetColorSpace(profile->h)) : 0;
}

TCmsTransform* CreateTransform(TCmsProfile* input, int inLayout, TCmsProfile* output, int outLayout) {
    const Kind inKind = LayoutKind(inLayout), outKind = LayoutKind(outLayout);
    if (!input || !output || inKind == kNone || outKind == kNone) return nullptr;
    // The library checks the kinds against the profiles' colour spaces and
    // refuses a mismatch.
    cmsHTRANSFORM h = cmsCreateTransform(input->h, WorkFormat(inKind), output->h, WorkFormat(outKind),
                                         INTENT_PERCEPTUAL, cmsFLAGS_HIGHRESPRECALC);
    return h ? new TCmsTransform{h, inLayout, outLayout} : nullptr;
}

void DeleteTransform(TCmsTransform* transform) {
    if (!transform) return;
    cmsDeleteTransform(transform->h);
    delete transform;
}

bool TranslateRow(TCmsTransform* transform, const void* in, void* out, size_t n) {
    if (!transform) return false;
    // Stack slices: a single pixel (the CMYK pixel conversions) costs no allocation.
    constexpr size_t kSlice = 512;
    uint16_t wIn[kSlice * 4], wOut[kSlice * 4];
    const int inBpp = LayoutBytesPerPixel(transform->inLayout), outBpp = LayoutBytesPerPixel(transform->outLayout);
    const auto* src = static_cast<const uint8_t*>(in);
    auto* dst = static_cast<uint8_t*>(out);
    // A row converted onto itself (or onto an overlapping buffer) is read from a
    // copy, since the output may be wider than the input.
    std::vector<uint8_t> copy;
    const auto s0 = reinterpret_cast<uintptr_t>(src), s1 = s0 + n * size_t(inBpp);
    const auto d0 = reinterpret_cast<uintptr_t>(dst), d1 = d0 + n * size_t(outBpp);
    if (s0 < d1 && d0 < s1) {
        copy.assign(src, src + n * size_t(inBpp));
        src = copy.data();
    }
    for (size_t done = 0; done < n;) {
        const size_t k = std::min(n - done, kSlice);
        Unpack(transform->inLayout, src + done * inBpp, wIn, k);
        cmsDoTransform(transform->h, wIn, wOut, cmsUInt32Number(k));
        Pack(transform->outLayout, wOut, dst + done * outBpp, k);
        done += k;
    }
    return true;
}

}  // namespace iecms
