// The engine's side of the benchmarks: makes the shared input picture, and
// runs one operation as a whole process (read the PPM, work, write the PPM),
// which bench/run times from outside like the peers' programs. The engine's
// workers: IE_WORKERS when set (1: one thread), else one per physical core.
//
//   iebench make WIDTH HEIGHT OUT.ppm
//   iebench copy IN.ppm OUT.ppm
//   iebench rotate IN.ppm OUT.ppm ANGLE ANTIALIAS(0|1) shear|bilinear|bicubic
//   iebench draw IN.ppm OUT.ppm DEST-W DEST-H SRC-X SRC-Y SRC-W SRC-H [FILTER-CODE]
//     (a view's paint: the source rectangle drawn scaled into a 24-bit window buffer)
//   iebench resample IN.ppm OUT.ppm WIDTH HEIGHT FILTER-NUMBER
//   iebench jpegread IN.jpg      (the file read into a picture through TImageIO)
//   iebench libjpegread IN.jpg [huge]  (the same file read into one buffer of the
//     whole picture by libjpeg's own calls with its defaults, as its djpeg does:
//     what the engine costs over the library, both processes holding the
//     picture; "huge" asks for the buffer in huge pages, as the engine does)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/mman.h>

#include "core/iebitmap.h"
#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "io/ieimageio.h"
#include "proc/ieproc.h"

using namespace ie;

namespace {

[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "iebench: " << message << "\n";
    std::exit(2);
}

// A photograph-like picture: smooth gradients under fine noise, so that no
// peer can shortcut flat areas.
std::unique_ptr<TIEBitmap> MakePicture(int32_t w, int32_t h) {
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    if (b->Width() != w) Fail("no memory for the picture");
    uint32_t seed = 12345;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b->RowPointer(y);
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            row[x * 3] = uint8_t(std::clamp(int(x * 255 / w) + noise, 0, 255));
            row[x * 3 + 1] = uint8_t(std::clamp(int(y * 255 / h) + noise, 0, 255));
            row[x * 3 + 2] = uint8_t(std::clamp(int(128 + 100 * std::sin((x + y) / 97.0)) + noise, 0, 255));
        }
    }
    return b;
}

void WritePpm(TIEBitmap& b, const std::string& path) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << b.Width() << " " << b.Height() << "\n255\n";
    const int32_t w = b.Width(), h = b.Height();
    std::vector<char> line(size_t(w) * 3);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = b.RowPointer(y);
        for (int32_t x = 0; x < w; ++x) {
            line[size_t(x) * 3] = char(row[x * 3 + 2]);
            line[size_t(x) * 3 + 1] = char(row[x * 3 + 1]);
            line[size_t(x) * 3 + 2] = char(row[x * 3]);
        }
        out.write(line.data(), std::streamsize(line.size()));
    }
    if (!out) Fail("cannot write " + path);
}

// The input through the engine's own PNM reader, as any program of ours reads it.
std::unique_ptr<TIEBitmap> ReadPpm(const std::string& path) {
    auto b = std::make_unique<TIEBitmap>();
    TImageIO io(b.get());
    io.ReadFile(path);
    if (io.Aborting() || b->Width() == 0 || b->PixelFormat() != ie24RGB) Fail("not a readable 8-bit PPM: " + path);
    return b;
}

// The file decoded by libjpeg's calls alone, its rows into one buffer.
void LibjpegRead(const std::string& path, bool hugePages) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) Fail("cannot open " + path);
    jpeg_decompress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_decompress(&c);
    jpeg_stdio_src(&c, f);
    jpeg_read_header(&c, TRUE);
    jpeg_start_decompress(&c);
    const size_t stride = size_t(c.output_width) * size_t(c.output_components);
    const size_t bytes = stride * c.output_height;
    constexpr size_t kHuge = size_t(2) << 20;
    std::unique_ptr<uint8_t, decltype(&std::free)> picture(
        static_cast<uint8_t*>(hugePages ? std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge)
                                        : std::malloc(bytes)),
        &std::free);
    if (!picture) Fail("no memory for the picture");
    if (hugePages) madvise(picture.get(), (bytes + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
    while (c.output_scanline < c.output_height) {
        JSAMPROW row = picture.get() + stride * c.output_scanline;
        jpeg_read_scanlines(&c, &row, 1);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    TIEEngineScope engine;
    if (a.size() == 4 && a[0] == "make") {
        auto b = MakePicture(std::stoi(a[1]), std::stoi(a[2]));
        WritePpm(*b, a[3]);
        return 0;
    }
    if (a.size() == 3 && a[0] == "copy") {
        auto b = ReadPpm(a[1]);
        TIEBitmap copy;
        if (!copy.Assign(b.get())) Fail("no memory for the copy");
        WritePpm(copy, a[2]);
        return 0;
    }
    if (a.size() == 6 && a[0] == "rotate") {
        auto b = ReadPpm(a[1]);
        const double angle = std::stod(a[3]);
        const bool antialias = a[4] == "1";
        const TRotateSampling sampling = a[5] == "shear" ? rsShear : a[5] == "bilinear" ? rsBilinear : rsBicubic;
        auto proc = TImageProc::CreateForBitmap(b.get());
        proc->Rotate(angle, antialias, sampling, 0);
        WritePpm(*b, a[2]);
        return 0;
    }
    if ((a.size() == 9 || a.size() == 10) && a[0] == "draw") {
        auto b = ReadPpm(a[1]);
        const int32_t dw = std::stoi(a[3]), dh = std::stoi(a[4]);
        const int32_t sx = std::stoi(a[5]), sy = std::stoi(a[6]), sw = std::stoi(a[7]), sh = std::stoi(a[8]);
        TIEBitmap window(dw, dh, ie24RGB);
        if (window.Width() != dw) Fail("no memory for the window");
        TIEDrawOptions options;
        options.RepeatRows = true;
        if (a.size() > 9) options.Filter = TResampleFilter(std::stoi(a[9]));
        b->DrawScaled(window, 0, 0, dw, dh, sx, sy, sw, sh, options);
        WritePpm(window, a[2]);
        return 0;
    }
    if (a.size() == 6 && a[0] == "resample") {
        auto b = ReadPpm(a[1]);
        const int32_t w = std::stoi(a[3]), h = std::stoi(a[4]);
        const auto filter = TResampleFilter(std::stoi(a[5]));
        TIEBitmap result;
        auto proc = TImageProc::CreateForBitmap(b.get());
        proc->ResampleTo(&result, w, filter, h);
        WritePpm(result, a[2]);
        return 0;
    }
    if (a.size() == 2 && a[0] == "jpegread") {
        TImageIO io;
        io.ReadFile(a[1]);
        if (io.Aborting() || io.IEBitmap()->Width() == 0) Fail("cannot read " + a[1]);
        return 0;
    }
    if ((a.size() == 2 || (a.size() == 3 && a[2] == "huge")) && a[0] == "libjpegread") {
        LibjpegRead(a[1], a.size() == 3);
        return 0;
    }
    Fail(
        "usage: iebench make W H OUT.ppm | copy IN.ppm OUT.ppm | rotate IN.ppm OUT.ppm ANGLE AA "
        "shear|bilinear|bicubic | draw IN.ppm OUT.ppm DW DH SX SY SW SH [FILTER] | "
        "resample IN.ppm OUT.ppm W H FILTER | jpegread IN.jpg | libjpegread IN.jpg [huge]");
}
