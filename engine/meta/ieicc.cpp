/*
 * Opens ICC profiles, converts pixels between them, and puts a built-in profile pair behind the
 * engine's CMYK conversions. A TIEICC holds the profile bytes, the opened handle and one cached
 * transform to the last target used; TransformPixels makes that transform, and FreeTransform drops
 * it and records in Applied that it existed. The CMYK pair is shared by the whole process:
 * StartColorProfiles registers two row functions, the first call of either tries to open the pair,
 * and EndColorProfiles unregisters and frees it. ConvertPixelRow tries the parameters' profiles
 * first and falls back to the formulas.
 */
#include "meta/ieicc.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "colormgmt/iecms.h"
#include "core/iebitmap.h"
#include "core/iethreadpool.h"
#include "core/iebytes.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/iestream.h"
#include "core/iezlib.h"
#include "meta/ieparams.h"

namespace ie {

// The built-in profile, zlib-compressed (generated from io/data/cmykprofile.icc.z).
extern const unsigned char IEBuiltinCMYKProfile[];
extern const size_t IEBuiltinCMYKProfileSize;

// The codes go to iecms::CreateTransform untranslated. This catches a layout added on one side
// only; a reordering that keeps the count would still compile.
static_assert(iepcYCbCr + 1 == iecms::cmsLayoutCount, "row layouts and colour-management layouts share their codes");

namespace {

// Starts at 1, so the 0 in a fresh object's serial_ and cachedTarget_ matches no opened profile.
std::atomic<uint64_t> gNextSerial{1};

// Longest text taken from a profile's "desc" or "cprt" tag, and most tags read.
constexpr int64_t kMaxText = 1000;
constexpr int64_t kMaxTags = 1000;

}  // namespace

// ---------------------------------------------------------------------------
// TIEICC

TIEICC::~TIEICC() { Clear(); }

// Forgets a remembered failure as well, so the next TransformPixels tries again. Applied is left
// alone; only FreeTransform sets it on deletion.
void TIEICC::DeleteTransform() {
    iecms::DeleteTransform(transform_);
    transform_ = nullptr;
    transformTried_ = false;
}

// Transforms that other objects cached with this profile as their target are not reached from
// here. They are replaced later, when TransformPixels sees a different serial_.
void TIEICC::Clear() {
    DeleteTransform();
    iecms::CloseProfile(profile_);
    profile_ = nullptr;
    standardSRGB_ = false;
    raw_.clear();
    Description.clear();
    Copyright.clear();
    Applied = 0;
}

// The data must not point into this object's own bytes, because Clear empties them before the copy
// is made.
void TIEICC::LoadFromBuffer(const uint8_t* data, int64_t length) {
    Clear();
    if (!data || length <= 0) return;
    raw_.assign(data, data + length);
    profile_ = iecms::OpenProfileFromMemory(raw_.data(), raw_.size());
    serial_ = gNextSerial.fetch_add(1);
    ReadTexts();
}

// With raw_ empty, the object is both IsValid() and IsEmpty(): SaveToStream writes no profile
// bytes for it and DescribesWritten returns false.
void TIEICC::LoadStandardSRGB() {
    Clear();
    profile_ = iecms::CreateSRGBProfile();
    standardSRGB_ = profile_ != nullptr;
    serial_ = gNextSerial.fetch_add(1);
}

void TIEICC::CopyFrom(const TIEICC& other) {
    // Copying onto itself would clear the bytes before they were read.
    if (&other == this) return;
    if (other.standardSRGB_)
        LoadStandardSRGB();
    else
        LoadFromBuffer(other.Raw(), other.RawLength());
    // Must follow the load, since both load methods go through Clear, which zeroes Applied. The
    // transform is not copied; the new object makes its own.
    Applied = other.Applied;
}

// An empty profile still writes its length, four zero bytes, unless rawOnly, when nothing is
// written.
void TIEICC::SaveToStream(TStream& stream, bool rawOnly) const {
    if (!rawOnly) {
        uint8_t len[4];
        StoreLE32(len, uint32_t(raw_.size()));
        stream.WriteBuffer(len, 4);
    }
    if (!raw_.empty()) stream.WriteBuffer(raw_.data(), int64_t(raw_.size()));
}

// The header is 128 bytes, then a big-endian tag count and 12-byte entries
// (signature, offset, size). Every offset and size comes from the file and is
// checked against the bytes we have; a text is taken only with its
// terminating zero inside the profile.
void TIEICC::ReadTexts() {
    const int64_t len = int64_t(raw_.size());
    // 132 is the 128-byte header plus the 4-byte tag count.
    if (len < 132) return;
    const uint8_t* p = raw_.data();
    // Read as signed, so a count with its top bit set turns negative and is refused below.
    const int64_t count = int32_t(LoadBE32(p + 128));
    if (count < 0 || count > kMaxTags) return;
    auto text = [&](int64_t start) -> std::string {
        // An offset equal to len passes the entry check, and the callers add 8 or 12 to it, so
        // start can lie past the end.
        if (start >= len) return {};
        const int64_t limit = std::min(len, start + kMaxText);
        const void* zero = std::memchr(p + start, 0, size_t(limit - start));
        if (!zero) return {};
        return std::string(reinterpret_cast<const char*>(p + start), static_cast<const uint8_t*>(zero) - (p + start));
    };
    for (int64_t i = 0; i < count; ++i) {
        const int64_t entry = 132 + 12 * i;
        // With two tags the entries start at 132 and 144, and the second needs a profile of at
        // least 156 bytes.
        if (entry + 12 > len) break;
        const int64_t offset = int32_t(LoadBE32(p + entry + 4));
        const int64_t size = int32_t(LoadBE32(p + entry + 8));
        // The sum is taken in 64 bits and cannot wrap. A bad entry ends the reading, but texts
        // found before it are kept.
        if (offset < 0 || size < 0 || offset > len || size > len || offset + size > len) break;
        if (size >= kMaxText) continue;
        if (std::memcmp(p + entry, "cprt", 4) == 0)
            Copyright = text(offset + 8);
        else if (std::memcmp(p + entry, "desc", 4) == 0)
            Description = text(offset + 12);
    }
}

bool TIEICC::DescribesWritten(const char* space) const {
    // Bytes 16 to 19 of the header name the colour space of the samples; space must supply four
    // characters.
    return IsValid() && !Applied && raw_.size() >= 20 && std::memcmp(raw_.data() + 16, space, 4) == 0;
}

void TIEICC::FreeTransform() {
    // Has to be tested before DeleteTransform sets the pointer to null.
    if (transform_) Applied = 1;
    DeleteTransform();
}

bool TIEICC::TransformPixels(TIEICC& target, int32_t inCode, int64_t n, void* out, const void* in, uint32_t flags,
                             int32_t intent, int32_t outCode) {
    if (!profile_ || !target.profile_) return false;
    // The target is compared by serial, not by address, because the same object may have been
    // reloaded with another profile. This object's own profile needs no key: reloading it clears
    // transformTried_.
    const bool same = transformTried_ && cachedIn_ == inCode && cachedOut_ == outCode && cachedIntent_ == intent &&
                      cachedFlags_ == flags && cachedTarget_ == target.serial_;
    if (!same) {
        DeleteTransform();
        transform_ = iecms::CreateTransform(profile_, inCode, target.profile_, outCode);
        // Set even when creation failed, so later rows with the same key return false without
        // another attempt.
        transformTried_ = true;
        cachedIn_ = inCode;
        cachedOut_ = outCode;
        cachedIntent_ = intent;
        cachedFlags_ = flags;
        cachedTarget_ = target.serial_;
    }
    if (!transform_) return false;
    // A call with n of 0 only prepares the transform, and then in and out may be null.
    if (n <= 0) return true;
    return iecms::TranslateRow(transform_, in, out, size_t(n));
}

bool TIEICC::ConvertBitmap(TIEBitmap& bitmap, TIEBitmapPixelFormat targetFormat, TIEICC& targetProfile) {
    auto code = [](TIEBitmapPixelFormat f) {
        switch (f) {
            case ie8g: return int32_t(iepcGray8);
            case ie24RGB: return int32_t(iepcBGR);
            case ieCMYK: return int32_t(iepcCMYK);
            case ieRGB48: return int32_t(iepcRGB48);
            case ieCIELab: return int32_t(iepcCIELab);
            default: return int32_t(-1);
        }
    };
    const int32_t inCode = code(bitmap.PixelFormat()), outCode = code(targetFormat);
    if (inCode < 0 || outCode < 0) return false;
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    if (w <= 0 || h <= 0) return false;
    TIEBitmap converted;
    if (!converted.AllocateImage(w, h, targetFormat)) return false;
    // The transform is made once here; the bands then only read it (the
    // colour library lets threads share a transform).
    if (!TransformPixels(targetProfile, inCode, 0, nullptr, nullptr, 0, 0, outCode)) return false;
    std::atomic<bool> ok{true};
    {
        // Both scopes close with this block, before CopyImageFrom replaces the bitmap's contents.
        TIEAccessScope readOnly(bitmap, iebaRead);
        TIEAccessScope writeOnly(converted, iebaWrite);
        const bool splittable = bitmap.Location() != TempFileLocation && converted.Location() != TempFileLocation;
        ParallelBands(h, std::max(bitmap.RowLength(), converted.RowLength()) * 8, splittable,
                      [&](int32_t first, int32_t last, int32_t, int32_t) {
                          // The flag only lets the other bands stop early, so relaxed order is
                          // enough; the verdict is read after ParallelBands returns. Each call
                          // repeats the key prepared above, so TransformPixels changes no member
                          // while threads share it.
                          for (int32_t y = first; y < last && ok.load(std::memory_order_relaxed); ++y)
                              if (!TransformPixels(targetProfile, inCode, w, converted.RowPointer(y),
                                                   bitmap.RowPointer(y), 0, 0, outCode))
                                  ok.store(false, std::memory_order_relaxed);
                      });
    }
    // Rows went to a separate bitmap, so a failure here leaves the caller's pixels as they were
    // and Applied unset.
    if (!ok.load()) return false;
    FreeTransform();
    return bitmap.CopyImageFrom(&converted);
}

// ---------------------------------------------------------------------------
// The built-in CMYK profile and the engine's CMYK pixel conversions

std::vector<uint8_t> BuiltinCMYKProfileBytes() {
    // A profile is a few hundred kilobytes; a megabyte is a generous cap.
    std::vector<uint8_t> bytes;
    InflateWholeBuffer(IEBuiltinCMYKProfile, int64_t(IEBuiltinCMYKProfileSize), bytes, 0, int64_t(1) << 20);
    return bytes;
}

namespace {

struct TCMYKProfiles {
    TIEICC cmyk;  // holds the CMYK-to-sRGB transform
    TIEICC srgb;  // holds the sRGB-to-CMYK transform
};

enum : int { kNotTried = 0, kReady = 1, kFailed = 2 };
std::mutex gPrepareLock;
std::atomic<int> gPrepareState{kNotTried};
std::unique_ptr<TCMYKProfiles> gProfiles;  // written under the lock; read once the state is kReady

// Uses the transform handle directly rather than TransformPixels, so concurrent rows never touch
// the cache fields.
bool ProfileCMYKToRGB(const TCMYK* in, TRGB* out, int64_t n) {
    if (!PrepareCMYKProfiles()) return false;
    return iecms::TranslateRow(gProfiles->cmyk.TransformHandle(), in, out, size_t(n));
}

bool ProfileRGBToCMYK(const TRGB* in, TCMYK* out, int64_t n) {
    if (!PrepareCMYKProfiles()) return false;
    return iecms::TranslateRow(gProfiles->srgb.TransformHandle(), in, out, size_t(n));
}

const TIECMYKProfilePath kProfilePath{ProfileCMYKToRGB, ProfileRGBToCMYK};

}  // namespace

bool PrepareCMYKProfiles() {
    const int state = gPrepareState.load(std::memory_order_acquire);
    if (state != kNotTried) return state == kReady;
    std::lock_guard<std::mutex> lock(gPrepareLock);
    // Another thread may have finished the preparation while this one waited for the lock.
    if (gPrepareState.load(std::memory_order_relaxed) != kNotTried) return gPrepareState.load() == kReady;
    bool ok = false;
    try {
        // Built in a local object and moved to gProfiles only on success, so a failure leaves the
        // global pointer null.
        auto profiles = std::make_unique<TCMYKProfiles>();
        const auto bytes = BuiltinCMYKProfileBytes();
        // The header's size field must match what came out of the inflate.
        if (bytes.size() >= 132 && LoadBE32(bytes.data()) == bytes.size()) {
            profiles->cmyk.LoadFromBuffer(bytes.data(), int64_t(bytes.size()));
            profiles->srgb.LoadStandardSRGB();
            // One pixel each way makes the two transforms that then stay.
            const TCMYK ink{255, 255, 255, 255};
            TRGB rgb{255, 255, 255};
            TCMYK back;
            // The first transform writes rgb and the second reads it. The resulting colours are
            // not checked, only that both transforms could be made and run.
            ok = profiles->cmyk.IsValid() && profiles->srgb.IsValid() &&
                 profiles->cmyk.TransformPixels(profiles->srgb, iepcCMYK, 1, &rgb, &ink, 0, 0, iepcBGR) &&
                 profiles->srgb.TransformPixels(profiles->cmyk, iepcBGR, 1, &back, &rgb, 0, 0, iepcCMYK);
            if (ok) gProfiles = std::move(profiles);
        }
    } catch (const std::exception&) {
        ok = false;  // a damaged built-in profile: the formulas serve
    }
    // Stored after gProfiles is set: the release pairs with the acquire load at the top, so a
    // thread that sees kReady may use the profiles without the lock.
    gPrepareState.store(ok ? kReady : kFailed, std::memory_order_release);
    return ok;
}

// The lock does not hold back rows being converted, since they read gProfiles without it.
// Resetting the state also forgets an earlier failure.
void FreeCMYKProfiles() {
    std::lock_guard<std::mutex> lock(gPrepareLock);
    gProfiles.reset();
    gPrepareState.store(kNotTried, std::memory_order_release);
}

void StartColorProfiles() {
    IEGlobals().ColorManagement = false;
    IEGlobals().CMYKProfileConversion = true;
    SetCMYKProfilePath(&kProfilePath);
}

void EndColorProfiles() {
    // Unregistered first, so that a later CMYK conversion does not open the profiles again after
    // they are freed.
    SetCMYKProfilePath(nullptr);
    FreeCMYKProfiles();
}

// ---------------------------------------------------------------------------
// Row conversion

namespace {

// One side of each supported pair is iepcBGR; other pairs, such as RGB to CMYK, return false
// before anything is written.
bool ConvertRowByFormula(const uint8_t* in, int32_t inCode, uint8_t* out, int64_t n, int32_t outCode) {
    if (outCode == iepcBGR) {
        switch (inCode) {
            case iepcRGB: CopySwapRedBlue(out, in, n); return true;
            case iepcBGR: std::memmove(out, in, size_t(n) * 3); return true;
            case iepcCMYK: {
                // Through a copy: the output row may be the input row.
                std::vector<TCMYK> row(static_cast<size_t>(n));
                std::memcpy(row.data(), in, size_t(n) * 4);
                CMYKToRGBRow(row.data(), reinterpret_cast<TRGB*>(out), n);
                return true;
            }
            case iepcCMYK6: {
                // Ink bytes become stored (inverted) bytes in a copy; the
                // caller's row stays as it was.
                std::vector<TCMYK> row(static_cast<size_t>(n));
                for (int64_t i = 0; i < n; ++i) {
                    const uint8_t* p = in + 6 * i;
                    // Ink 0 is stored as 255 and ink 255 as 0. The last two bytes of each 6-byte
                    // pixel are ignored.
                    row[size_t(i)] = TCMYK{uint8_t(~p[0]), uint8_t(~p[1]), uint8_t(~p[2]), uint8_t(~p[3])};
                }
                CMYKToRGBRow(row.data(), reinterpret_cast<TRGB*>(out), n);
                return true;
            }
            case iepcCIELab:
                for (int64_t i = 0; i < n; ++i, in += 3, out += 3) {
                    const TRGB c = CIELabToRGB(TCIELab{in[0], int8_t(in[1]), int8_t(in[2])});
                    std::memcpy(out, &c, 3);
                }
                return true;
            case iepcGray8:
                // From the last pixel back, so that the row may convert in place.
                for (int64_t i = n - 1; i >= 0; --i) std::memset(out + 3 * i, in[i], 3);
                return true;
            case iepcRGB48:
                for (int64_t i = 0; i < n; ++i, in += 6, out += 3) {
                    uint16_t r, g, b;
                    std::memcpy(&r, in, 2), std::memcpy(&g, in + 2, 2), std::memcpy(&b, in + 4, 2);
                    // Keeps the high byte of each word, so 0x80FF becomes 0x80. Output advances 3
                    // bytes against 6 of input, so a row converted in place never overwrites
                    // unread pixels.
                    out[0] = uint8_t(b >> 8), out[1] = uint8_t(g >> 8), out[2] = uint8_t(r >> 8);
                }
                return true;
            case iepcRGB48BE:
                for (int64_t i = 0; i < n; ++i, in += 6, out += 3) {
                    // In big-endian words the high byte comes first, hence offsets 0, 2 and 4.
                    const uint8_t r = in[0], g = in[2], b = in[4];
                    out[0] = b, out[1] = g, out[2] = r;
                }
                return true;
            case iepcYCbCr:
                for (int64_t i = 0; i < n; ++i, in += 3, out += 3) {
                    const TRGB c = YCbCrToRGB(in[0], in[1], in[2]);
                    std::memcpy(out, &c, 3);
                }
                return true;
            default: return false;
        }
    }
    if (inCode != iepcBGR) return false;
    const TRGB* src = reinterpret_cast<const TRGB*>(in);
    switch (outCode) {
        case iepcCMYK: {
            // CMYK pixels are wider than the input's: in place, the first output pixel would cover
            // byte 3, the blue of the second input pixel. The copy prevents that.
            std::vector<TRGB> row(src, src + n);
            RGBToCMYKRow(row.data(), reinterpret_cast<TCMYK*>(out), n);
            return true;
        }
        case iepcCIELab:
            for (int64_t i = 0; i < n; ++i, out += 3) {
                const TCIELab c = RGBToCIELab(src[i]);
                std::memcpy(out, &c, 3);
            }
            return true;
        case iepcGray8:
            for (int64_t i = 0; i < n; ++i) out[i] = uint8_t(WeightedGrey(src[i].r, src[i].g, src[i].b));
            return true;
        default: return false;
    }
}

}  // namespace

bool ConvertPixelRow(const void* in, int32_t inCode, void* out, TIOParamsVals* params, int64_t n, int32_t outCode) {
    if (!in || !out || n < 0) return false;
    // An empty row succeeds for any pair of layouts, even one that has no conversion.
    if (n == 0) return true;
    if (params && IEGlobals().ColorManagement) {
        TIEICC* profile = params->InputICCProfile();
        TIEICC* fallback = params->DefaultICCProfile();
        // The default stands in only for a missing or unopened input profile. One that is valid
        // but already Applied is kept, and the row then goes to the formulas.
        if (fallback && (!profile || !profile->IsValid())) profile = fallback;
        if (profile && profile->IsValid() && !profile->Applied) {
            TIEICC& output = params->GetOutputICCProfile();
            // When no transform can be made between the two profiles, the row still gets its
            // chance by formula below.
            if (output.IsValid() && profile->TransformPixels(output, inCode, n, out, in, 0, 0, outCode)) return true;
        }
    }
    return ConvertRowByFormula(static_cast<const uint8_t*>(in), inCode, static_cast<uint8_t*>(out), n, outCode);
}

}  // namespace ie
