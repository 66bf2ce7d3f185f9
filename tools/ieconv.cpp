// ieconv: the engine's command-line driver for tests, fixtures and
// benchmarks. Reads an image file through TImageIO (by its extension, or as a
// named type), prints the image parameters and the aborting state, and
// optionally writes the image by the output file's extension.
//
//   ieconv INPUT [-t TYPE] [-p] [--set NAME=VALUE]... [-o OUTPUT]
//
//   -t TYPE   read as this type: a number or an extension ("bmp", "jpg")
//   -p        read the parameters only
//   --set     set a parameter before reading and writing (common fields and each format's own)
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
#include "io/iecodeclist.h"
#include "io/ieimageio.h"
#include "io/ieregistry.h"
#include "io/iemetafile.h"
#ifdef IE_METAFILE_MODULE
#include <dlfcn.h>
#include <unistd.h>
#endif

using namespace ie;

namespace {

#ifdef IE_METAFILE_MODULE
// Loads the metafile module beside the program on the first metafile and
// hands each one to the renderer it holds.
class TModuleMetafileRenderer : public IMetafileRenderer {
public:
    std::unique_ptr<IMetafile> Load(TStream& stream) override {
        if (!renderer_) renderer_ = Open();
        return renderer_->Load(stream);
    }

private:
    static IMetafileRenderer* Open() {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
        path = path.substr(0, path.find_last_of('/') + 1) + IE_METAFILE_MODULE;
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            const char* why = ::dlerror();
            throw EInvalidGraphic("metafiles cannot be drawn: " + std::string(why ? why : path));
        }
        auto* entry = reinterpret_cast<IMetafileRenderer* (*)()>(::dlsym(module, "ieconv_metafile_renderer"));
        if (!entry) throw EInvalidGraphic("metafiles cannot be drawn: " + path + " has no renderer");
        return entry();
    }

    IMetafileRenderer* renderer_ = nullptr;
};
#endif

// Parameters that --set can change: these common ones, then each format's
// own fields from its descriptor.
const TIEParamField kCommonFields[] = {
    {"BitsPerSample", [](TIOParamsVals& p, int32_t v) { p.BitsPerSample = v; }},
    {"SamplesPerPixel", [](TIOParamsVals& p, int32_t v) { p.SamplesPerPixel = v; }},
    {"DpiX", [](TIOParamsVals& p, int32_t v) { p.SetDpiX(v); }},
    {"DpiY", [](TIOParamsVals& p, int32_t v) { p.SetDpiY(v); }},
    {"NativePixelFormat", [](TIOParamsVals& p, int32_t v) { p.NativePixelFormat = v != 0; }},
    {"ImageIndex", [](TIOParamsVals& p, int32_t v) { p.SetImageIndex(v); }},
    {"AdjustOrientation", [](TIOParamsVals& p, int32_t v) { p.SetAdjustOrientation(v != 0); }},
};

std::vector<const TIEParamField*> AllFields() {
    std::vector<const TIEParamField*> all;
    for (const TIEParamField& f : kCommonFields) all.push_back(&f);
    for (const TIECodecDescriptor* d : CodecDescriptors())
        for (const TIEParamField& f : d->Fields) all.push_back(&f);
    return all;
}

const char* const kPixelFormatNames[] = {"none",  "ie1g",   "ie8p",    "ie8g",     "Grey16", "ie24RGB",
                                         "ie32f", "ieCMYK", "ieRGB48", "ieCIELab", "RGBA32"};

int Usage() {
    std::fprintf(stderr, "usage: ieconv INPUT [-t TYPE] [-p] [--set NAME=VALUE]... [-o OUTPUT]\nfields:");
    for (const TIEParamField* f : AllFields()) std::fprintf(stderr, " %s", f->Name);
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
    std::vector<std::pair<const TIEParamField*, int>> settings;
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
            const TIEParamField* found = nullptr;
            for (const TIEParamField* f : AllFields())
                if (eq != std::string::npos && s.compare(0, eq, f->Name) == 0 && std::strlen(f->Name) == eq) found = f;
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
#ifdef IE_METAFILE_MODULE
    TModuleMetafileRenderer metafiles;
    InstallMetafileRenderer(&metafiles);
#endif
    TImageIO io;
    for (const auto& [field, value] : settings) field->Set(io.Params(), value);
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
            for (const auto& [field, value] : settings) field->Set(io.Params(), value);
            ClearWriterError();
            io.WriteFile(output);
            std::printf("written: %s\n", io.Aborting() ? "no" : "yes");
            if (io.Aborting()) {
                if (!LastWriterError().empty()) std::printf("writer error: %s\n", LastWriterError().c_str());
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ieconv: %s\n", e.what());
        return 3;
    }
    return 0;
}
