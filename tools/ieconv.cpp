// ieconv: the engine's command line. Reads a picture through TImageIO (a
// file by its extension or as a named type, a web address, or standard input
// by its content), prints its parameters and writes it in the format of the
// output's extension (or of the named type on standard output). `ieconv
// --help` tells the options.
//
// Exit status: 0 done, 1 a read or write failed (the reason on standard
// error, naming the file), 2 bad usage. Nothing is written when the read or
// the write fails: a file write goes through the engine's safe write, and
// standard output gets the picture only once it is whole.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieexcept.h"
#include "core/iestartup.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "ieversion.h"
#include "io/iecodeclist.h"
#include "io/ieimageio.h"
#include "io/iemetafile.h"
#include "io/ieregistry.h"
#ifdef IE_METAFILE_MODULE
#include <dlfcn.h>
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

constexpr int kDone = 0, kFailed = 1, kBadUsage = 2;

// The picture for standard output, held until it is whole in a file that
// lives in memory only, then handed to the kernel to send in one go. A
// growing block of memory cost a copy and a clearing of every byte at each
// doubling and a page fault for each of its fresh pages, which made the
// output of a large picture several times slower than a file write; here the
// writer's rows are gathered into one reused block of a mebibyte (as the file
// write gathers them) and the memory file takes its pages without a fault in
// this process. The writers may seek back over what they wrote and read it.
//
// Standard output that is a file the shell opened for writing at its end
// (`>file`) is written in place instead, as the file write does, without the
// copy through memory: a conversion that fails cuts it back to where it
// ended, so that it holds nothing of the picture as before.
class TStdoutSpool : public THandleStream {
public:
    // None under a file size limit, which the memory file would be held to
    // as any file (standard output may be a pipe that has none), or when the
    // system gives no memory file: the picture is then gathered in memory.
    static std::unique_ptr<TStdoutSpool> Open() {
        rlimit limit{};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return nullptr;
        struct stat st;
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        if (flags >= 0 && !(flags & O_APPEND) && (flags & O_ACCMODE) != O_RDONLY && ::fstat(STDOUT_FILENO, &st) == 0 &&
            S_ISREG(st.st_mode)) {
            const off_t end = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
            if (end == st.st_size) {
                auto direct = std::unique_ptr<TStdoutSpool>(new TStdoutSpool(STDOUT_FILENO));
                direct->base_ = end;
                direct->direct_ = true;
                direct->readable_ = (flags & O_ACCMODE) == O_RDWR;
                return direct;
            }
        }
        int fd = ::memfd_create("ieconv-output", MFD_CLOEXEC);
        if (fd >= 0 && fd <= STDERR_FILENO) {
            // Standard output closed: it must stay closed (a write to it fails
            // as before), not become the memory file.
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            ::close(fd);
            fd = moved;
        }
        if (fd < 0) return nullptr;
        return std::unique_ptr<TStdoutSpool>(new TStdoutSpool(fd));
    }
    ~TStdoutSpool() override {
        if (!direct_) ::close(handle_);
        if (reader_ >= 0) ::close(reader_);
    }
    TStdoutSpool(const TStdoutSpool&) = delete;
    TStdoutSpool& operator=(const TStdoutSpool&) = delete;

    int64_t Write(const void* buffer, int64_t count) override {
        if (count <= 0 || writeError_ != 0) return 0;
        // Only bytes that follow the gathered ones join them.
        if (!pending_.empty() && position_ != pendingAt_ + int64_t(pending_.size()) && !Flush()) return 0;
        if (pending_.empty()) pendingAt_ = position_;
        const auto* from = static_cast<const uint8_t*>(buffer);
        if (count >= kBlock) {
            // What was gathered before it goes out first.
            if (!Flush() || !Put(from, count, position_)) return 0;
        } else {
            if (pending_.capacity() < size_t(kBlock)) pending_.reserve(size_t(kBlock));
            int64_t left = count;
            while (left > 0) {
                const int64_t piece = std::min<int64_t>(left, kBlock - int64_t(pending_.size()));
                pending_.insert(pending_.end(), from, from + piece);
                from += piece, left -= piece;
                if (int64_t(pending_.size()) == kBlock && !Flush()) return 0;
                if (pending_.empty()) pendingAt_ = position_ + (count - left);
            }
        }
        position_ += count;
        return count;
    }
    int64_t Read(void* buffer, int64_t count) override {
        if (count <= 0 || !Flush()) return 0;
        int64_t total = 0;
        auto* to = static_cast<uint8_t*>(buffer);
        const int from = ReadHandle();
        while (total < count) {
            const ssize_t n = ::pread(from, to + total, size_t(count - total), off_t(base_ + position_ + total));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            total += n;
        }
        position_ += total;
        return total;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t base = origin == soCurrent ? position_ : origin == soEnd ? Size() : 0;
        if (__builtin_add_overflow(base, offset, &position_)) position_ = offset < 0 ? 0 : INT64_MAX;
        if (position_ < 0) position_ = 0;
        return position_;
    }
    int64_t Size() override {
        struct stat st;
        const int64_t file = ::fstat(handle_, &st) == 0 ? std::max<int64_t>(0, int64_t(st.st_size) - base_) : 0;
        return std::max(file, pending_.empty() ? 0 : pendingAt_ + int64_t(pending_.size()));
    }
    void SetSize(int64_t newSize) override {
        Flush();
        if (newSize < 0 || ::ftruncate(handle_, off_t(base_ + newSize)) != 0)
            throw EStreamError("Cannot resize the file. " + std::string(std::strerror(newSize < 0 ? EINVAL : errno)));
        position_ = std::min(position_, newSize);
    }

    // Sends the whole picture to the descriptor: 0, or the system's error
    // (that of a write to the spool that fell short first).
    int SendTo(int fd) {
        if (!Flush()) return writeError_;
        const int64_t size = Size();
        if (direct_) {
            // In place already: what follows on standard output comes after it.
            return ::lseek(handle_, off_t(base_ + size), SEEK_SET) < 0 ? errno : 0;
        }
        off_t at = 0;
        // The kernel copies file to file or pipe; a descriptor it cannot send
        // to (one opened for appending, on older systems) gets plain writes.
        while (at < size) {
            const ssize_t n = ::sendfile(fd, handle_, &at, size_t(std::min<int64_t>(size - at, kSendPiece)));
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && at == 0 && (errno == EINVAL || errno == ENOSYS)) return CopyTo(fd, size);
            return n < 0 ? errno : EIO;
        }
        return 0;
    }

    // A conversion that failed: standard output as it was before it.
    void Discard() {
        pending_.clear();
        if (direct_) (void)::ftruncate(handle_, off_t(base_));
    }

private:
    static constexpr int64_t kBlock = int64_t(1) << 20;
    static constexpr int64_t kSendPiece = int64_t(1) << 30;

    bool Put(const uint8_t* bytes, int64_t count, int64_t at) {
        while (count > 0) {
            const ssize_t n = ::pwrite(handle_, bytes, size_t(std::min(count, kSendPiece)), off_t(base_ + at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeError_ = n < 0 ? errno : EIO;
                return false;
            }
            bytes += n, count -= n, at += n;
        }
        return true;
    }
    bool Flush() {
        if (writeError_ != 0) return false;
        if (pending_.empty()) return true;
        const bool put = Put(pending_.data(), int64_t(pending_.size()), pendingAt_);
        pending_.clear();
        return put;
    }
    int CopyTo(int fd, int64_t size) {
        std::vector<uint8_t> block(size_t(std::min(size, kBlock)));
        for (int64_t at = 0; at < size;) {
            const ssize_t n = ::pread(handle_, block.data(), size_t(std::min(size - at, kBlock)), off_t(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(fd, block.data() + done, size_t(n - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return w < 0 ? errno : EIO;
                done += w;
            }
            at += n;
        }
        return 0;
    }

    explicit TStdoutSpool(int fd) : THandleStream(fd) {}

    // Standard output opened for writing only is read back through a
    // descriptor of its own.
    int ReadHandle() {
        if (!direct_ || readable_) return handle_;
        if (reader_ < 0) reader_ = ::open(("/proc/self/fd/" + std::to_string(handle_)).c_str(), O_RDONLY | O_CLOEXEC);
        return reader_;
    }

    std::vector<uint8_t> pending_;  // bytes written, not yet in the file, from pendingAt_ on
    int64_t pendingAt_ = 0;
    int64_t position_ = 0;
    int64_t base_ = 0;      // where the picture starts in the file
    bool direct_ = false;   // written into standard output itself
    bool readable_ = true;  // the file can be read through handle_
    int reader_ = -1;
};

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

const TIEParamField* FindField(const std::string& name) {
    for (const TIEParamField* f : AllFields())
        if (name == f->Name) return f;
    return nullptr;
}

struct TSetting {
    const TIEParamField* Field;
    int32_t Number;
    std::string Text;

    void Apply(TIOParamsVals& params) const {
        if (Field->SetText)
            Field->SetText(params, Text);
        else
            Field->Set(params, Number);
    }
};

const char* const kPixelFormatNames[] = {"none",  "ie1g",   "ie8p",    "ie8g",     "Grey16", "ie24RGB",
                                         "ie32f", "ieCMYK", "ieRGB48", "ieCIELab", "RGBA32"};

void PrintFieldList(FILE* out, bool text) {
    int column = 0;
    for (const TIEParamField* f : AllFields()) {
        if ((f->SetText != nullptr) != text) continue;
        const int width = int(std::strlen(f->Name)) + 1;
        if (column + width > 78) {
            std::fputc('\n', out);
            column = 0;
        }
        std::fprintf(out, " %s", f->Name);
        column += width;
    }
    std::fputc('\n', out);
}

int Help() {
    std::printf(
        "usage: ieconv [OPTION]... INPUT [-o OUTPUT]\n"
        "Reads a picture through the image engine, prints its parameters and, with -o,\n"
        "writes it in the format that OUTPUT's extension names.\n"
        "\n"
        "  INPUT             a file, an http://, https:// or ftp:// address, or - for\n"
        "                    standard input (recognised by its content unless -t names it)\n"
        "  -o OUTPUT         write the picture there; - writes it to standard output\n"
        "                    (the type named by -t) and the parameters to standard error\n"
        "  -t TYPE           a type number or an extension (bmp, jpg, png, ...): with -o -\n"
        "                    the type written to standard output, otherwise the type\n"
        "                    INPUT is read as (instead of its extension)\n"
        "  -p                read the parameters only (nothing to write)\n"
        "  --set NAME=VALUE  set a parameter before the read and again before the write;\n"
        "                    a number field takes a whole number (0x for hexadecimal;\n"
        "                    a field of one byte 0 to 255), a text field any text\n"
        "  -q                print nothing but errors\n"
        "  --formats         list the formats that are read and written\n"
        "  --help            print this text\n"
        "  --version         print the version\n"
        "\n"
        "Exit status: 0 done, 1 the read or the write failed, 2 bad usage.\n"
        "\n"
        "Number fields:\n");
    PrintFieldList(stdout, false);
    std::printf("Text fields:\n");
    PrintFieldList(stdout, true);
    return kDone;
}

int BadUsage(const std::string& message) {
    std::fprintf(stderr, "ieconv: %s\nTry 'ieconv --help'.\n", message.c_str());
    return kBadUsage;
}

// Lower-case extensions of a registry list ("TIF;TIFF") as "tif tiff".
std::string ExtensionWords(const char* list) {
    std::string words;
    for (const char* c = list; *c; ++c) {
        const char ch = *c == ';' ? ' ' : char(std::tolower(static_cast<unsigned char>(*c)));
        words += ch;
    }
    return words;
}

int Formats() {
    std::printf("%-5s %-4s %-5s %-32s %s\n", "type", "read", "write", "format", "extensions");
    for (const TIECodecDescriptor* d : CodecDescriptors()) {
        if (!d->Description) continue;
        std::printf("%-5d %-4s %-5s %-32s %s\n", int(d->Type), d->Read ? "yes" : "no", d->Write ? "yes" : "no",
                    d->Description, ExtensionWords(d->Extensions).c_str());
    }
    return kDone;
}

bool ParseNumber(const std::string& text, int32_t& value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* start = text.c_str() + (hex ? 2 : 0);
    if (*start == 0 || std::isspace(static_cast<unsigned char>(*start))) return false;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(start, &end, hex ? 16 : 10);
    if (errno != 0 || *end != 0 || n < INT32_MIN || n > (hex ? int64_t(UINT32_MAX) : INT32_MAX)) return false;
    value = int32_t(uint32_t(n));
    return true;
}

// A type number of a known format, or an extension a registry row lists or a
// write takes; ieftUnknown for neither.
TIEFileTypeId TypeOf(const std::string& text) {
    int32_t n = 0;
    if (ParseNumber(text, n)) return FindCodec(TIEFileTypeId(n)) || FindFormatByType(TIEFileTypeId(n)) ? TIEFileTypeId(n)
                                                                                                      : ieftUnknown;
    if (const TIEFileFormatInfo* row = FindFormatByExtension(text)) return row->TypeId;
    std::string dotted = text.empty() || text[0] != '.' ? "." + text : text;
    for (char& c : dotted) c = char(std::tolower(static_cast<unsigned char>(c)));
    return WriteTypeOfExtension(dotted);
}

bool Writable(TIEFileTypeId type) {
    const TIECodecDescriptor* d = FindCodec(type);
    if (d && d->Write) return true;
    const TIEFileFormatInfo* row = FindFormatByType(type);
    return row && !row->BuiltIn && row->Writer;
}

bool IsAddress(const std::string& name) {
    return name.starts_with("http://") || name.starts_with("https://") || name.starts_with("ftp://");
}

// ".ext" of the file name, empty without one.
std::string Extension(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string extension = name.substr(dot);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The type a write to this file name takes, as TImageIO::WriteFile chooses it.
TIEFileTypeId WriteTypeOfName(const std::string& name) {
    const std::string extension = Extension(name);
    if (extension.empty()) return ieftUnknown;
    const TIEFileTypeId type = WriteTypeOfExtension(extension);
    if (type != ieftUnknown) return type;
    const TIEFileFormatInfo* row = FindFormatByExtension(extension);
    return row ? row->TypeId : ieftUnknown;
}

bool ReadAll(FILE* in, std::vector<uint8_t>& bytes) {
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    return !std::ferror(in);
}

void PrintParams(FILE* out, TImageIO& io) {
    const TIOParamsVals& p = io.Params();
    TIEBitmap* b = io.IEBitmap();
    std::fprintf(out, "file type: %d\n", p.FileType);
    std::fprintf(out, "width: %d\nheight: %d\n", p.Width, p.Height);
    std::fprintf(out, "bits per sample: %d\nsamples per pixel: %d\n", p.BitsPerSample, p.SamplesPerPixel);
    std::fprintf(out, "dpi: %d x %d\n", p.DpiX(), p.DpiY());
    std::fprintf(out, "image count: %d\n", p.ImageCount());
    std::fprintf(out, "colour map: %d\n", p.ColorMapCount());
    if (b) {
        std::fprintf(out, "bitmap: %d x %d %s%s\n", b->Width(), b->Height(),
                     kPixelFormatNames[b->PixelFormat() % 11], b->AlphaChannelPresent() ? " with alpha" : "");
    }
}

int Failed(const std::string& name, const std::string& reason) {
    std::fprintf(stderr, "ieconv: %s: %s\n", name.c_str(), reason.c_str());
    return kFailed;
}

// Runs a read or a write; an exception it raises is a failure of that file
// (the stream errors name the file themselves).
template <typename F>
int Guarded(const std::string& name, F&& work) {
    try {
        work();
        return kDone;
    } catch (const std::bad_alloc&) {
        return Failed(name, "out of memory");
    } catch (const EStreamError& e) {
        std::fprintf(stderr, "ieconv: %s\n", e.what());
        return kFailed;
    } catch (const std::exception& e) {
        return Failed(name, e.what());
    }
}

struct TOptions {
    std::string Input, Output, TypeText;
    bool ParamsOnly = false, Quiet = false;
    std::vector<TSetting> Settings;
};

// 0 to go on, else the exit status (after --help, --version, --formats or bad usage).
int ParseArguments(int argc, char** argv, TOptions& o, bool& stop) {
    stop = true;
    bool haveInput = false, optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!optionsEnd && (a == "-t" || a == "-o" || a == "--set")) {
            if (i + 1 >= argc) return BadUsage("option " + a + " needs a value");
            const std::string value = argv[++i];
            if (a == "-t") {
                o.TypeText = value;
            } else if (a == "-o") {
                if (value.empty()) return BadUsage("option -o needs a file name");
                o.Output = value;
            } else {
                const size_t eq = value.find('=');
                if (eq == std::string::npos) return BadUsage("--set takes NAME=VALUE, not '" + value + "'");
                const std::string name = value.substr(0, eq);
                const TIEParamField* field = FindField(name);
                if (!field) return BadUsage("unknown field '" + name + "'");
                TSetting s{field, 0, value.substr(eq + 1)};
                if (!field->SetText && !ParseNumber(s.Text, s.Number))
                    return BadUsage("the value of " + name + " is not a whole number: '" + s.Text + "'");
                if (!field->SetText && (s.Number < field->Min || s.Number > field->Max))
                    return BadUsage("the value of " + name + " is not from " + std::to_string(field->Min) + " to " +
                                    std::to_string(field->Max) + ": '" + s.Text + "'");
                o.Settings.push_back(std::move(s));
            }
        } else if (!optionsEnd && a == "-p") {
            o.ParamsOnly = true;
        } else if (!optionsEnd && a == "-q") {
            o.Quiet = true;
        } else if (!optionsEnd && a == "--help") {
            return Help();
        } else if (!optionsEnd && a == "--version") {
            std::printf("ieconv %s\n", IE_VERSION);
            return kDone;
        } else if (!optionsEnd && a == "--formats") {
            return Formats();
        } else if (!optionsEnd && a == "--") {
            optionsEnd = true;
        } else if (!optionsEnd && a.size() > 1 && a[0] == '-') {
            return BadUsage("unknown option '" + a + "'");
        } else if (!haveInput) {
            if (a.empty()) return BadUsage("the input's name is empty");
            o.Input = a;
            haveInput = true;
        } else {
            return BadUsage("one input only ('" + o.Input + "' and '" + a + "')");
        }
    }
    if (!haveInput) return BadUsage("no input named");
    if (o.ParamsOnly && !o.Output.empty()) return BadUsage("-p reads no pixels that -o could write");
    stop = false;
    return kDone;
}

int Run(const TOptions& o) {
    const bool fromStdin = o.Input == "-";
    const bool toStdout = o.Output == "-";
    const std::string inputName = fromStdin ? "standard input" : o.Input;
    const std::string outputName = toStdout ? "standard output" : o.Output;

    // Types are settled before anything is read.
    TIEFileTypeId inputType = ieftUnknown, outputType = ieftUnknown;
    if (!o.TypeText.empty()) {
        const TIEFileTypeId t = TypeOf(o.TypeText);
        if (t == ieftUnknown) return BadUsage("unknown type '" + o.TypeText + "'");
        (toStdout ? outputType : inputType) = t;
    }
    if (toStdout) {
        if (outputType == ieftUnknown) return BadUsage("writing to standard output needs its type (-t TYPE)");
        if (!Writable(outputType)) return BadUsage("type '" + o.TypeText + "' is not written");
    } else if (!o.Output.empty()) {
        outputType = WriteTypeOfName(o.Output);
        if (outputType == ieftUnknown || !Writable(outputType))
            return BadUsage(o.Output + ": no format is written by this file name's extension (ieconv --formats)");
    }
    // The report goes where the picture does not.
    FILE* report = o.Quiet ? nullptr : toStdout ? stderr : stdout;

    TImageIO io;
    for (const TSetting& s : o.Settings) s.Apply(io.Params());
    std::vector<uint8_t> input;
    if (fromStdin && !ReadAll(stdin, input)) return Failed(inputName, std::strerror(errno));
    if (fromStdin && input.empty()) return Failed(inputName, "nothing to read");
    const int read = Guarded(inputName, [&] {
        if (fromStdin && o.ParamsOnly)
            io.ReadBufferParams(input.data(), int64_t(input.size()), inputType);
        else if (fromStdin)
            io.ReadBuffer(input.data(), int64_t(input.size()), inputType);
        else if (o.ParamsOnly)
            inputType ? io.ReadFileParamsOfType(o.Input, inputType) : io.ReadFileParams(o.Input);
        else
            inputType ? io.ReadFileOfType(o.Input, inputType) : io.ReadFile(o.Input);
    });
    if (read != kDone) return read;
    if (io.Aborting()) {
        const bool nameTellsNothing =
            !fromStdin && !inputType && !IsAddress(o.Input) && !FindFormatByExtension(Extension(o.Input));
        return Failed(inputName, io.LastError() + (nameTellsNothing ? " (name the type with -t)" : ""));
    }
    // Read, but not all of it from the file (a file cut short).
    if (!o.Quiet)
        for (const std::string& warning : io.Params().ReadWarnings)
            std::fprintf(stderr, "ieconv: %s: warning: %s\n", inputName.c_str(), warning.c_str());
    if (report) PrintParams(report, io);
    if (o.Output.empty()) return kDone;

    // The settings choose the encoding; the read filled the same fields.
    for (const TSetting& s : o.Settings) s.Apply(io.Params());
    // Nothing looks at the picture after the write.
    io.SetPictureSpentByWrite(true);
    std::unique_ptr<TStdoutSpool> spool = toStdout ? TStdoutSpool::Open() : nullptr;
    TMemoryStream memory;
    TStream& picture = spool ? static_cast<TStream&>(*spool) : memory;
    const int written = Guarded(outputName, [&] {
        if (toStdout)
            io.WriteStreamOfType(picture, outputType);
        else
            io.WriteFile(o.Output);
    });
    if (spool && (written != kDone || io.Aborting())) spool->Discard();
    if (written != kDone) return written;
    if (io.Aborting()) return Failed(outputName, io.LastError());
    if (spool) {
        if (const int error = spool->SendTo(STDOUT_FILENO)) return Failed(outputName, std::strerror(error));
    } else if (toStdout && (std::fwrite(memory.Memory(), 1, size_t(memory.Size()), stdout) != size_t(memory.Size()) ||
                            std::fflush(stdout) != 0)) {
        return Failed(outputName, std::strerror(errno));
    }
    if (report) std::fprintf(report, "written: %s\n", outputName.c_str());
    return kDone;
}

}  // namespace

int main(int argc, char** argv) {
    TOptions options;
    bool stop = false;
    const int status = ParseArguments(argc, argv, options, stop);
    if (stop) return status;

    TIEEngineScope engine;
#ifdef IE_METAFILE_MODULE
    TModuleMetafileRenderer metafiles;
    InstallMetafileRenderer(&metafiles);
#endif
    return Run(options);
}
