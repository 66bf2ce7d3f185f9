// Engine-wide settings and facts. One struct, so that tests can put everything
// back to the start values with ResetIEGlobals(). Each subsystem keeps its fields
// in its own block below.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/ielzwprocs.h"

namespace ie {

// An atomic that the globals struct can still copy (ResetIEGlobals assigns it).
template <typename T>
struct TIEAtomic {
    std::atomic<T> value;
    TIEAtomic(T v = T{}) : value(v) {}
    TIEAtomic(const TIEAtomic& other) : value(other.load()) {}
    TIEAtomic& operator=(const TIEAtomic& other) {
        store(other.load());
        return *this;
    }
    T load() const { return value.load(std::memory_order_acquire); }
    void store(T v) { value.store(v, std::memory_order_release); }
};

// Entry i = 64 - 64 × cos(i × pi / 255), rounded: the blend kernel's ramp from 0 to 128.
std::array<int32_t, 256> MakeCosineRamp();

struct TIEGlobals {
    // --- core ---------------------------------------------------------------
    int32_t GreyWeights[4] = {21, 71, 8, 0};  // red, green, blue in per cent; fourth carried
    int64_t MemoryThreshold = -1;             // -1: each bitmap derives its own from physical memory
    bool FileFallbackAllowed = true;          // failed memory allocation may move to a temporary file
    bool RowBlocksAllowed = true;             // failed one-block allocation may split into row blocks
    int32_t DefaultDpiX = 300;
    int32_t DefaultDpiY = 300;
    TIEAtomic<int32_t> ProcessorCount{-1};  // cache of ProcessorCoreCount; -1: not asked yet
    uint8_t OSVersion = 9;                  // OSVersionCode
    bool IsNT = true;                       // OSVersion > 2
    std::array<int32_t, 256> CosineRamp = MakeCosineRamp();
    std::string TempFolder;  // empty: $TMPDIR, else /tmp
    std::string DebugLogName;  // the input/output debug log's file; empty: no log

    // --- reader guard ------------------------------------------------------
    // Budget that every reader checks before it allocates an image.
    int64_t MaxImagePixels = int64_t(1) << 30;  // about a gigapixel
    int64_t MaxImageBytes = int64_t(1) << 35;   // 32 GiB of pixel data

    // --- input/output -------------------------------------------------------
    // The installed LZW codecs: set by the input/output start, copied into every
    // new TIOParamsVals; readers and writers fall back to them when the
    // parameters' own are null. Null while no codec is installed.
    TTiffLzwDecodeProc TiffLzwDecode = nullptr;
    TTiffLzwEncodeProc TiffLzwEncode = nullptr;
    TGifLzwDecodeProc GifLzwDecode = nullptr;
    TGifLzwEncodeProc GifLzwEncode = nullptr;
    // A metafile whose larger side would be above this many pixels is drawn
    // scaled down to it.
    int32_t MetafileMaxSide = 8000;

    // --- palette quantizer --------------------------------------------------
    // Which reducer TIEQuantizer runs for a colour image with more colours than
    // wanted: -1 median cut below 128 colours, else the neural net; 0 the
    // neural net; 1 median cut; any other value the neural net.
    int32_t QuantizerMethod = -1;
    // The neural net's quality: -1 chosen from the image size, else 0..100
    // (100 samples every pixel, 0 every 30th).
    int32_t NeuralNetQuality = -1;

    // --- pixel storage -----------------------------------------------------
    // Test hook: every large allocation (pixel blocks, row blocks, work rows)
    // asks it first with its size in bytes; true makes that allocation fail.
    // Linux overcommits, so the storage fall-backs are otherwise unreachable.
    std::function<bool(int64_t bytes)> AllocationFailureHook;

    // --- JPEG codec -------------------------------------------------------------
    // Scans a progressive JPEG may have before the reader gives up on it (the
    // library's own tools use the same figure); hostile files repeat tiny
    // scans to keep the decoder busy.
    int32_t JpegMaxScans = 500;
    // Working memory the library may take for one image; 0: twice the pixel
    // budget in bytes plus 16 MiB, which every image the budget admits stays
    // under (a progressive image keeps two bytes per sample of every
    // component) and which a file of many or oddly sampled components cannot
    // push past, and never more than the memory a bitmap may hold before it
    // moves to a temporary file (the library has no such file to move to).
    int64_t JpegMaxMemory = 0;

    // --- PNG codec ------------------------------------------------------------
    // Bytes the library may take for one ancillary chunk (texts after
    // inflating, profiles, unknown chunks); a larger one is dropped. The
    // library's own default.
    int64_t PngMaxChunkBytes = 8000000;

    // --- scaled drawing ------------------------------------------------------
    // Test hook: false sends every draw through the index maps (no 1:1 block
    // copies), so that tests can compare both paths byte for byte.
    bool RenderFastPaths = true;

    // --- processing workers ---------------------------------------------------
    // Threads that rotation, resampling, conversion, colour transforms, fills
    // and scaled drawing split their rows among; 0: one per physical core;
    // 1: every operation on the caller's thread. Results are the same bytes
    // for any number.
    int32_t Workers = 0;
    // Work (in bytes of rows) below which a band is not given its own worker,
    // so that small pictures stay on one thread. Tests lower it to split the
    // smallest pictures.
    int64_t MinBandBytes = 256 * 1024;

    // --- colour management ----------------------------------------------------
    bool ColorManagement = false;       // rows convert through the image's ICC profiles
    bool CMYKProfileConversion = true;  // CMYK pixels convert through the built-in printer profile

    // --- processing ----------------------------------------------------------
    // Kernels may use the processor's vector extensions where it has them.
    // Their results are the plain kernels' to the byte; tests switch this off
    // to prove it.
    bool VectorKernelsAllowed = true;
};

// The codec procedures that the engine start-up installed. They live apart
// from the settings: ResetIEGlobals brings the settings back to those of a
// started engine, so it puts these back (and drops a stand-in that was put in
// their place) instead of leaving the engine without its codecs.
struct TIEInstalledProcs {
    TTiffLzwDecodeProc TiffLzwDecode = nullptr;
    TTiffLzwEncodeProc TiffLzwEncode = nullptr;
    TGifLzwDecodeProc GifLzwDecode = nullptr;
    TGifLzwEncodeProc GifLzwEncode = nullptr;
};

TIEGlobals& IEGlobals();
TIEInstalledProcs& IEInstalledProcs();
// Every setting back to its start value; the installed procedures back in place.
void ResetIEGlobals();

// Weighted grey of B, G, R by the engine's weights: (R×wr + G×wg + B×wb) div 100.
inline int32_t WeightedGrey(int32_t r, int32_t g, int32_t b) {
    const auto& w = IEGlobals().GreyWeights;
    return (r * w[0] + g * w[1] + b * w[2]) / 100;
}

}  // namespace ie
