// The engine's side of the benchmarks: makes the shared input picture and
// times one in-memory operation on it (the best of several runs), printing
// the seconds. Reading and writing are not timed: the engine has no codec for
// the peers' formats yet, so pictures travel as binary PPM.
//
//   iebench make WIDTH HEIGHT OUT.ppm
//   iebench copy IN.ppm [REPEAT]
//   iebench rotate IN.ppm ANGLE ANTIALIAS(0|1) shear|bilinear|bicubic [REPEAT]
//   iebench draw IN.ppm DEST-W DEST-H SRC-X SRC-Y SRC-W SRC-H [REPEAT [FILTER-CODE]]
//     (a view's paint: the source rectangle drawn scaled into a 24-bit window buffer)
//   iebench resample IN.ppm WIDTH HEIGHT FILTER-NUMBER [REPEAT] [OUT.ppm]
//   iebench jpegread IN.jpg [REPEAT]           (TImageIO's file read, timed whole)
//   iebench jpegwrite IN.ppm OUT.jpg QUALITY [REPEAT]  (TImageIO's file write, timed whole)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/iebitmap.h"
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

// Best wall time of `repeat` runs of op on a fresh copy of the picture.
double Best(TIEBitmap& picture, int repeat, const std::function<void(TIEBitmap&)>& op) {
    double best = 1e9;
    for (int i = 0; i < repeat; ++i) {
        TIEBitmap work;
        if (!work.Assign(&picture)) Fail("no memory for the copy");
        const auto start = std::chrono::steady_clock::now();
        op(work);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, s);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 4 && a[0] == "make") {
        auto b = MakePicture(std::stoi(a[1]), std::stoi(a[2]));
        WritePpm(*b, a[3]);
        return 0;
    }
    if (a.size() >= 2 && a[0] == "copy") {
        auto b = ReadPpm(a[1]);
        const int repeat = a.size() > 2 ? std::stoi(a[2]) : 5;
        std::printf("%.4f\n", Best(*b, repeat, [&](TIEBitmap& w) {
                        TIEBitmap copy;
                        copy.Assign(&w);
                    }));
        return 0;
    }
    if (a.size() >= 5 && a[0] == "rotate") {
        auto b = ReadPpm(a[1]);
        const double angle = std::stod(a[2]);
        const bool antialias = a[3] == "1";
        const TRotateSampling sampling = a[4] == "shear" ? rsShear : a[4] == "bilinear" ? rsBilinear : rsBicubic;
        const int repeat = a.size() > 5 ? std::stoi(a[5]) : 5;
        std::printf("%.4f\n", Best(*b, repeat, [&](TIEBitmap& w) {
                        auto proc = TImageProc::CreateForBitmap(&w);
                        proc->Rotate(angle, antialias, sampling, 0);
                    }));
        return 0;
    }
    if (a.size() >= 8 && a[0] == "draw") {
        auto b = ReadPpm(a[1]);
        const int32_t dw = std::stoi(a[2]), dh = std::stoi(a[3]);
        const int32_t sx = std::stoi(a[4]), sy = std::stoi(a[5]), sw = std::stoi(a[6]), sh = std::stoi(a[7]);
        const int repeat = a.size() > 8 ? std::stoi(a[8]) : 5;
        TIEBitmap window(dw, dh, ie24RGB);
        if (window.Width() != dw) Fail("no memory for the window");
        TIEDrawOptions options;
        options.RepeatRows = true;
        if (a.size() > 9) options.Filter = TResampleFilter(std::stoi(a[9]));
        TIEDrawMaps maps;
        options.Maps = &maps;
        double best = 1e9;
        for (int i = 0; i < repeat; ++i) {
            const auto start = std::chrono::steady_clock::now();
            b->DrawScaled(window, 0, 0, dw, dh, sx, sy, sw, sh, options);
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("%.4f\n", best);
        return 0;
    }
    if (a.size() >= 5 && a[0] == "resample") {
        auto b = ReadPpm(a[1]);
        const int32_t w = std::stoi(a[2]), h = std::stoi(a[3]);
        const auto filter = TResampleFilter(std::stoi(a[4]));
        const int repeat = a.size() > 5 ? std::stoi(a[5]) : 5;
        TIEBitmap result;
        std::printf("%.4f\n", Best(*b, repeat, [&](TIEBitmap& work) {
                        auto proc = TImageProc::CreateForBitmap(&work);
                        proc->ResampleTo(&result, w, filter, h);
                    }));
        if (a.size() > 6) WritePpm(result, a[6]);
        return 0;
    }
    // Any file the input/output object reads (JPEG, TIFF), best of several reads.
    if (a.size() >= 2 && (a[0] == "jpegread" || a[0] == "read")) {
        TIEEngineScope engine;
        const int repeat = a.size() > 2 ? std::stoi(a[2]) : 5;
        double best = 1e9;
        for (int i = 0; i < repeat; ++i) {
            TImageIO io;
            const auto start = std::chrono::steady_clock::now();
            io.ReadFile(a[1]);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (io.Aborting()) Fail("cannot read " + a[1]);
            best = std::min(best, s);
        }
        std::printf("%.4f\n", best);
        return 0;
    }
    if (a.size() >= 4 && a[0] == "jpegwrite") {
        TIEEngineScope engine;
        auto b = ReadPpm(a[1]);
        const int repeat = a.size() > 4 ? std::stoi(a[4]) : 5;
        TImageIO io(b.get());
        io.Params().JPEG_Quality = std::stoi(a[3]);
        double best = 1e9;
        for (int i = 0; i < repeat; ++i) {
            const auto start = std::chrono::steady_clock::now();
            io.WriteFile(a[2]);
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (io.Aborting()) Fail("cannot write " + a[2]);
            best = std::min(best, s);
        }
        std::printf("%.4f\n", best);
        return 0;
    }
    Fail(
        "usage: iebench make W H OUT.ppm | copy IN.ppm [N] | rotate IN.ppm ANGLE AA shear|bilinear|bicubic [N] | "
        "draw IN.ppm DW DH SX SY SW SH [N [FILTER]] | resample IN.ppm W H FILTER [N] [OUT.ppm] | "
        "jpegread IN.jpg [N] | jpegwrite IN.ppm OUT.jpg QUALITY [N]");
}
