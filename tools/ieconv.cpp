// ieconv: the engine's command-line driver for tests, fixtures and
// benchmarks. Reads an image file through TImageIO (by its extension, or as a
// named type), prints the image parameters and the aborting state, and
// optionally writes the image by the output file's extension.
//
//   ieconv INPUT [-t TYPE] [-p] [--set NAME=VALUE]... [-o OUTPUT]
//
//   -t TYPE   read as this type: a number or an extension ("bmp", "jpg")
//   -p        read the parameters only
//   --set     set a parameter before reading and writing (see kFields)
//   -o FILE   write the image; its extension chooses the format
//
// Exit codes: 0 done, 1 the read aborted, 2 the write aborted, 3 bad usage or
// an error raised by the engine (its text on standard error).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/ieguard.h"
#include "core/iestartup.h"
#include "io/ieimageio.h"
#include "io/ieregistry.h"

using namespace ie;

namespace {

// Parameters that --set can change; a codec that lands adds its fields here.
struct Field {
    const char* name;
    std::function<void(TIOParamsVals&, int)> set;
};
const Field kFields[] = {
    {"BitsPerSample", [](TIOParamsVals& p, int v) { p.BitsPerSample = v; }},
    {"SamplesPerPixel", [](TIOParamsVals& p, int v) { p.SamplesPerPixel = v; }},
    {"DpiX", [](TIOParamsVals& p, int v) { p.SetDpiX(v); }},
    {"DpiY", [](TIOParamsVals& p, int v) { p.SetDpiY(v); }},
    {"NativePixelFormat", [](TIOParamsVals& p, int v) { p.NativePixelFormat = v != 0; }},
    {"ImageIndex", [](TIOParamsVals& p, int v) { p.SetImageIndex(v); }},
    {"BMP_Version", [](TIOParamsVals& p, int v) { p.BMP_Version = uint8_t(v); }},
    {"BMP_Compression", [](TIOParamsVals& p, int v) { p.BMP_Compression = uint8_t(v); }},
    {"BMP_Alpha", [](TIOParamsVals& p, int v) { p.BMP_Alpha = v != 0; }},
    {"AdjustOrientation", [](TIOParamsVals& p, int v) { p.SetAdjustOrientation(v != 0); }},
    {"JPEG_Quality", [](TIOParamsVals& p, int v) { p.JPEG_Quality = v; }},
    {"JPEG_ColorSpace", [](TIOParamsVals& p, int v) { p.JPEG_ColorSpace = uint8_t(v); }},
    {"JPEG_DCTMethod", [](TIOParamsVals& p, int v) { p.JPEG_DCTMethod = uint8_t(v); }},
    {"JPEG_ChromaSampling", [](TIOParamsVals& p, int v) { p.JPEG_ChromaSampling = uint8_t(v); }},
    {"JPEG_OptimalHuffman", [](TIOParamsVals& p, int v) { p.JPEG_OptimalHuffman = v != 0; }},
    {"JPEG_Smoothing", [](TIOParamsVals& p, int v) { p.JPEG_Smoothing = v; }},
    {"JPEG_Progressive", [](TIOParamsVals& p, int v) { p.JPEG_Progressive = v != 0; }},
    {"JPEG_ReadScale", [](TIOParamsVals& p, int v) { p.JPEG_ReadScale = uint8_t(v); }},
};

const char* const kPixelFormatNames[] = {"none",  "ie1g",   "ie8p",    "ie8g",     "Grey16", "ie24RGB",
                                         "ie32f", "ieCMYK", "ieRGB48", "ieCIELab", "RGBA32"};

int Usage() {
    std::fprintf(stderr, "usage: ieconv INPUT [-t TYPE] [-p] [--set NAME=VALUE]... [-o OUTPUT]\nfields:");
    for (const Field& f : kFields) std::fprintf(stderr, " %s", f.name);
    std::fprintf(stderr, "\n");
    return 3;
}

TIEFileTypeId TypeOf(const std::string& text) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (end && *end == 0 && !text.empty()) return TIEFileTypeId(n);
    const TIEFileFormatInfo* row = FindFormatByExtension(text);
    return row ? row->TypeId : ieftUnknown;
}

void PrintParams(TImageIO& io) {
    const TIOParamsVals& p = io.Params();
    TIEBitmap* b = io.IEBitmap();
    std::printf("file type: %d\n", p.FileType);
    std::printf("width: %d\nheight: %d\n", p.Width, p.Height);
    std::printf("bits per sample: %d\nsamples per pixel: %d\n", p.BitsPerSample, p.SamplesPerPixel);
    std::printf("dpi: %d x %d\n", p.DpiX(), p.DpiY());
    std::printf("image count: %d\n", p.ImageCount());
    std::printf("colour map: %d\n", p.ColorMapCount());
    if (b) {
        std::printf("bitmap: %d x %d %s%s\n", b->Width(), b->Height(), kPixelFormatNames[b->PixelFormat() % 11],
                    b->AlphaChannelPresent() ? " with alpha" : "");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string input, output, typeText;
    bool paramsOnly = false;
    std::vector<std::pair<const Field*, int>> settings;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "-t" || a == "-o" || a == "--set") && i + 1 >= argc) return Usage();
        if (a == "-t") {
            typeText = argv[++i];
        } else if (a == "-o") {
            output = argv[++i];
        } else if (a == "-p") {
            paramsOnly = true;
        } else if (a == "--set") {
            const std::string s = argv[++i];
            const size_t eq = s.find('=');
            const Field* found = nullptr;
            for (const Field& f : kFields)
                if (eq != std::string::npos && s.compare(0, eq, f.name) == 0 && std::strlen(f.name) == eq) found = &f;
            if (!found) return Usage();
            settings.emplace_back(found, std::atoi(s.c_str() + eq + 1));
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else if (input.empty()) {
            input = a;
        } else {
            return Usage();
        }
    }
    if (input.empty()) return Usage();

    TIEEngineScope engine;
    TImageIO io;
    for (const auto& [field, value] : settings) field->set(io.Params(), value);
    try {
        ClearReaderError();
        const TIEFileTypeId type = typeText.empty() ? ieftUnknown : TypeOf(typeText);
        if (!typeText.empty() && type == ieftUnknown) {
            std::fprintf(stderr, "ieconv: unknown type %s\n", typeText.c_str());
            return 3;
        }
        if (paramsOnly)
            type ? io.ReadFileParamsOfType(input, type) : io.ReadFileParams(input);
        else
            type ? io.ReadFileOfType(input, type) : io.ReadFile(input);
        PrintParams(io);
        std::printf("aborting: %s\n", io.Aborting() ? "yes" : "no");
        if (io.Aborting()) {
            if (!LastReaderError().empty()) std::printf("reader error: %s\n", LastReaderError().c_str());
            return 1;
        }
        if (!output.empty()) {
            // The settings choose the encoding; the read filled the same fields.
            for (const auto& [field, value] : settings) field->set(io.Params(), value);
            io.WriteFile(output);
            std::printf("written: %s\n", io.Aborting() ? "no" : "yes");
            if (io.Aborting()) return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ieconv: %s\n", e.what());
        return 3;
    }
    return 0;
}
