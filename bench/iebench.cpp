// The engine's side of the benchmarks: makes the shared input picture, and
// runs one operation as a whole process (read the PPM, work, write the PPM),
// which bench/run times from outside like the peers' programs. The engine's
// workers: IEBENCH_WORKERS when set (1: one thread), else one per physical core.
//
//   iebench make WIDTH HEIGHT OUT.ppm
//   iebench copy IN.ppm OUT.ppm
//   iebench rotate IN.ppm OUT.ppm ANGLE ANTIALIAS(0|1) shear|bilinear|bicubic
//   iebench draw IN.ppm OUT.ppm DEST-W DEST-H SRC-X SRC-Y SRC-W SRC-H [FILTER-CODE]
//     (a view's paint: the source rectangle drawn scaled into a 24-bit window buffer)
//   iebench resample IN.ppm OUT.ppm WIDTH HEIGHT FILTER-NUMBER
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

#include "core/iebitmap.h"
#include "core/ieglobals.h"
#include "core/iestartup.h"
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
    std::vector<char> line(size_t(b.Width()) * 3);
    for (int32_t y = 0; y < b.Height(); ++y) {
        const uint8_t* row = b.RowPointer(y);
        for (int32_t x = 0; x < b.Width(); ++x) {
            line[size_t(x) * 3] = char(row[x * 3 + 2]);
            line[size_t(x) * 3 + 1] = char(row[x * 3 + 1]);
            line[size_t(x) * 3 + 2] = char(row[x * 3]);
        }
        out.write(line.data(), std::streamsize(line.size()));
    }
    if (!out) Fail("cannot write " + path);
}

std::unique_ptr<TIEBitmap> ReadPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (!in || magic != "P6" || maxval != 255 || w <= 0 || h <= 0) Fail("not a binary 8-bit PPM: " + path);
    auto b = std::make_unique<TIEBitmap>(w, h, ie24RGB);
    if (b->Width() != w) Fail("no memory for the picture");
    std::vector<char> line(size_t(w) * 3);
    for (int32_t y = 0; y < h; ++y) {
        in.read(line.data(), std::streamsize(line.size()));
        uint8_t* row = b->RowPointer(y);
        for (int32_t x = 0; x < w; ++x) {
            row[x * 3] = uint8_t(line[size_t(x) * 3 + 2]);
            row[x * 3 + 1] = uint8_t(line[size_t(x) * 3 + 1]);
            row[x * 3 + 2] = uint8_t(line[size_t(x) * 3]);
        }
    }
    if (!in) Fail("short PPM: " + path);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (const char* workers = std::getenv("IEBENCH_WORKERS")) IEGlobals().Workers = std::atoi(workers);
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
    Fail(
        "usage: iebench make W H OUT.ppm | copy IN.ppm OUT.ppm | rotate IN.ppm OUT.ppm ANGLE AA "
        "shear|bilinear|bicubic | draw IN.ppm OUT.ppm DW DH SX SY SW SH [FILTER] | "
        "resample IN.ppm OUT.ppm W H FILTER");
}
