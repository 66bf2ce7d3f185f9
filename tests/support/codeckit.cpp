/*
 * Sets the engine's bitmaps against those of outside programs, and cuts codec input and output
 * short to see what the engine makes of it. Outside decoders run through the shell and end in a
 * binary netpbm file, which ReadPnmFile turns into a bitmap; WritePnmFile goes the other way. The
 * three comparisons share one walk, EachChannel, which relies on its callers having compared the
 * sizes. Both cut checks do one whole read or write first for a reference, then repeat it at the
 * lengths from CutLengths. Failures go to gtest, so these functions belong inside a running test.
 */
#include "codeckit.h"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "core/iecolorutils.h"
#include "core/ieexcept.h"
#include "core/ieguard.h"
#include "io/ieimageio.h"
#include "meta/ieparams.h"

namespace testsupport {

using namespace ie;

std::string Tool(const std::string& command) {
    const ToolResult r = RunTool(command);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function; after a
    // failure the caller still gets whatever output there was.
    EXPECT_EQ(r.exitCode, 0) << command;
    return r.output;
}

void MakeBlendPicture(const std::filesystem::path& file, TBlendPicture kind, const std::string& options) {
    // The corner points are the last column and row (36 and 22 for 37x23), so a new size needs new
    // points as well.
    std::string command =
        "convert -size 37x23 xc: -sparse-color bilinear '0,0 red 36,0 yellow 0,22 blue 36,22 white' ";
    // The centre is the picture's middle pixel; the second point lies on the rim, 11 - 4 = 7
    // pixels above it, which is the radius.
    if (kind == TBlendPicture::Disc) command += "-fill '#20c040' -draw 'circle 18,11 18,4' ";
    // The options go in unquoted, so the shell splits them into separate arguments; the file name
    // is quoted.
    Tool(command + options + " " + Quote(file));
}

// --- reference pictures ----------------------------------------------------

namespace {

// netpbm's converter for a file, by its extension.
std::string NetpbmConverter(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> converters = {
        {".bmp", "bmptopnm"},  {".dib", "bmptopnm"},     {".tif", "tifftopnm"}, {".tiff", "tifftopnm"},
        {".gif", "giftopnm"},  {".png", "pngtopnm"},     {".pcx", "pcxtoppm"},  {".tga", "tgatoppm"},
        {".ico", "winicontoppm"}, {".jpg", "jpegtopnm"}, {".jpeg", "jpegtopnm"}, {".pbm", "pamtopnm"},
        {".pgm", "pamtopnm"},  {".ppm", "pamtopnm"},     {".pnm", "pamtopnm"},  {".wbmp", "wbmptopbm"},
    };
    std::string ext = file.extension().string();
    // The lower-case copy lets .TIF find .tif. The lambda takes unsigned char because tolower is
    // undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto it = converters.find(ext);
    // An empty name means that no converter is known; DecodeWithTool turns it into a test failure.
    return it == converters.end() ? std::string() : it->second;
}

}  // namespace

std::unique_ptr<TIEBitmap> DecodeWithTool(TRefDecoder decoder, const std::filesystem::path& file,
                                          const std::string& options) {
    TempDir out;
    const std::filesystem::path pnm = out / "ref.pnm";
    std::string command;
    switch (decoder) {
        case TRefDecoder::ImageMagick:
            // The [0] is quoted together with the name, so the shell does not take it for a
            // pattern. -depth 8 follows the caller's options to keep the maxval at 255, the only
            // one ReadPnmFile accepts.
            command = "convert " + Quote(file.string() + "[0]") + " " + options + " -depth 8 pnm:" + Quote(pnm);
            break;
        case TRefDecoder::Netpbm: {
            const std::string converter = NetpbmConverter(file);
            if (converter.empty()) {
                ADD_FAILURE() << "no netpbm converter for " << file;
                return nullptr;
            }
            command = converter + " " + options + " " + Quote(file) + " > " + Quote(pnm);
            break;
        }
        case TRefDecoder::Djpeg:
            command = "djpeg " + options + " -pnm -outfile " + Quote(pnm) + " " + Quote(file);
            break;
        case TRefDecoder::Pil:
            // The script stands in single quotes for the shell, so it must contain none itself;
            // the paths come in through sys.argv. Converting to RGB makes the result P6 even for
            // grey or palette files.
            command = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                      "Image.open(sys.argv[1]).convert(\"RGB\").save(sys.argv[2], \"PPM\")' " +
                      Quote(file) + " " + Quote(pnm);
            break;
        // The && makes a failure of either program the status of the whole command, so a failed
        // JxrDecApp is not hidden by the conversion after it.
        case TRefDecoder::JxrDecApp:
            // It names its output's format by the extension, and insists on it.
            command = "JxrDecApp -i " + Quote(file) + " -o " + Quote(out / "ref.tif") + " " + options +
                      " >/dev/null && tifftopnm -quiet " + Quote(out / "ref.tif") + " > " + Quote(pnm);
            break;
    }
    if (RunTool(command).exitCode != 0) {
        ADD_FAILURE() << "failed: " << command;
        return nullptr;
    }
    return ReadPnmFile(pnm);
}

// Tokens are taken from the front of the file until the header ends, then the raster is read at
// fixed offsets. Bytes after the first raster are ignored.
std::unique_ptr<TIEBitmap> ReadPnmFile(const std::filesystem::path& file) {
    const std::vector<uint8_t> bytes = ReadFileBytes(file);
    size_t at = 0;
    // The next header token; comments run to the end of their line.
    const auto token = [&] {
        std::string t;
        while (at < bytes.size()) {
            if (bytes[at] == '#')
                while (at < bytes.size() && bytes[at] != '\n') ++at;
            else if (std::isspace(bytes[at]))
                ++at;
            else
                break;
        }
        while (at < bytes.size() && !std::isspace(bytes[at]) && bytes[at] != '#') t += char(bytes[at++]);
        // The position stays on the byte that ended the token, which the step to the raster counts
        // on. At the end of the file the token is empty; atoi makes that 0, and the size check
        // rejects it.
        return t;
    };
    const std::string magic = token();
    if (magic != "P4" && magic != "P5" && magic != "P6") {
        ADD_FAILURE() << file << ": not a binary netpbm file (" << magic << ")";
        return nullptr;
    }
    const int32_t w = std::atoi(token().c_str()), h = std::atoi(token().c_str());
    // P4 has no maxval, so the magic is tested first: calling token() there would eat raster
    // bytes.
    if (magic != "P4" && token() != "255") {
        ADD_FAILURE() << file << ": maxval other than 255";
        return nullptr;
    }
    // Exactly one byte is skipped, since the raster may itself begin with values that look like
    // white space or '#'.
    ++at;  // the one white-space byte before the raster
    const TIEBitmapPixelFormat format = magic == "P4" ? ie1g : magic == "P5" ? ie8g : ie24RGB;
    // Netpbm rows are packed without padding to a wider boundary: a width of 37 takes 5 bytes in
    // P4, 37 in P5 and 111 in P6.
    const size_t line = format == ie1g ? size_t(w + 7) / 8 : format == ie8g ? size_t(w) : size_t(w) * 3;
    // This bounds the row copies below: past it, each source row lies wholly inside the bytes
    // read.
    if (w <= 0 || h <= 0 || bytes.size() < at + line * size_t(h)) {
        ADD_FAILURE() << file << ": " << w << " x " << h << " does not fit the file";
        return nullptr;
    }
    auto b = std::make_unique<TIEBitmap>(w, h, format);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = b->RowPointer(y);
        const uint8_t* s = bytes.data() + at + line * size_t(y);
        // P4 bits are inverted because PBM's 1 is black, the unused bits of the last byte along
        // with them. Colour rows are stored with red and blue exchanged.
        if (format == ie1g)
            for (size_t i = 0; i < line; ++i) row[i] = uint8_t(~s[i]);
        else if (format == ie8g)
            std::memcpy(row, s, line);
        else
            CopySwapRedBlue(row, s, w);
    }
    return b;
}

void WritePnmFile(TIEBitmap& b, const std::filesystem::path& file) {
    const int32_t w = b.Width(), h = b.Height();
    const TIEBitmapPixelFormat format = b.PixelFormat();
    const char* magic = format == ie1g ? "P4" : format == ie8g ? "P5" : "P6";
    std::string head = std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
    if (format != ie1g) head += "255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    // At least one element, so that data() points at real storage even for a width of 0.
    std::vector<TRGB> rgb(size_t(std::max(w, 1)));
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = b.RowPointer(y);
        if (format == ie1g) {
            for (int32_t i = 0; i < (w + 7) / 8; ++i) {
                uint8_t v = uint8_t(~row[i]);
                // Clears the padding bits, which the inversion may have set. For a width of 37 the
                // last byte is number 4 and holds 5 pixels: 0xFF << 3 leaves the mask 0xF8. A
                // width of 40 fills its last byte and needs no mask.
                if (i == (w - 1) / 8 && w % 8) v &= uint8_t(0xFF << (8 - w % 8));
                bytes.push_back(v);
            }
        } else if (format == ie8g) {
            // Takes w bytes and not the bitmap's whole row, which may be padded.
            bytes.insert(bytes.end(), row, row + w);
        } else {
            ReadRowAsRGB(b, y, rgb.data());
            for (int32_t x = 0; x < w; ++x) bytes.insert(bytes.end(), {rgb[x].r, rgb[x].g, rgb[x].b});
        }
    }
    WriteFileBytes(file, bytes);
}

// --- comparisons -------------------------------------------------------------

namespace {

bool SameSize(TIEBitmap& a, TIEBitmap& b) {
    return a.Width() == b.Width() && a.Height() == b.Height();
}

// Calls f(x, y, channel, ours, theirs) for every channel value of two
// pictures of the same size, R, G, B; stops when f returns false.
template <typename F>
void EachChannel(TIEBitmap& a, TIEBitmap& b, F f) {
    // The buffers and both loops are sized by a alone, so b must have the same size; callers check
    // that before they come here.
    const int32_t w = a.Width();
    std::vector<TRGB> ra(size_t(std::max(w, 1))), rb(size_t(std::max(w, 1)));
    for (int32_t y = 0; y < a.Height(); ++y) {
        ReadRowAsRGB(a, y, ra.data());
        ReadRowAsRGB(b, y, rb.data());
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t va[3] = {ra[x].r, ra[x].g, ra[x].b}, vb[3] = {rb[x].r, rb[x].g, rb[x].b};
            for (int c = 0; c < 3; ++c)
                if (!f(x, y, c, va[c], vb[c])) return;
        }
    }
}

}  // namespace

std::string PixelDiff(TIEBitmap& ours, TIEBitmap& theirs) {
    if (!SameSize(ours, theirs))
        return "size " + std::to_string(ours.Width()) + " x " + std::to_string(ours.Height()) + " against " +
               std::to_string(theirs.Width()) + " x " + std::to_string(theirs.Height());
    std::string diff;
    // Returning false ends the walk, so the report names the first difference in row order;
    // without one, diff stays empty.
    EachChannel(ours, theirs, [&](int32_t x, int32_t y, int c, uint8_t a, uint8_t b) {
        if (a == b) return true;
        diff = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + "RGB"[c] + ": " +
               std::to_string(a) + " against " + std::to_string(b);
        return false;
    });
    return diff;
}

// A real difference lies in 0 to 255, so -1 cannot be mistaken for one, but a caller that tests
// only an upper bound must rule it out too.
int MaxDifference(TIEBitmap& ours, TIEBitmap& theirs) {
    if (!SameSize(ours, theirs) || (ours.PixelFormat() == ie8g) != (theirs.PixelFormat() == ie8g)) return -1;
    int worst = 0;
    EachChannel(ours, theirs, [&](int32_t, int32_t, int, uint8_t a, uint8_t b) {
        worst = std::max(worst, std::abs(int(a) - int(b)));
        return true;
    });
    return worst;
}

double Psnr(TIEBitmap& ours, TIEBitmap& theirs) {
    if (!SameSize(ours, theirs)) return -1;
    double sum = 0;
    int64_t n = 0;
    EachChannel(ours, theirs, [&](int32_t, int32_t, int, uint8_t a, uint8_t b) {
        sum += double(int(a) - int(b)) * double(int(a) - int(b));
        ++n;
        return true;
    });
    // The sum adds squares of whole numbers, so it is exactly 0 when nothing differs. Returning
    // here also avoids dividing by zero, or by an n of 0 for empty pictures.
    if (sum == 0) return std::numeric_limits<double>::infinity();
    // The peak squared over the mean squared error: if each channel value is off by 1, the mean is
    // 1 and the result 10 * log10(65025), about 48.1 dB.
    return 10 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// --- cuts --------------------------------------------------------------------

std::vector<size_t> CutLengths(size_t size, size_t step) {
    // With step 0 the lengths go up by one to 16, then 18, 20, 22, 24, 27, 30, 33, 37 and so on.
    // The minimum of 1 keeps the loop moving while length / 8 is 0. The full size is not among
    // them, and a size of 0 gives an empty list.
    std::vector<size_t> lengths;
    for (size_t length = 0; length < size; length += step ? step : std::max<size_t>(1, length / 8))
        lengths.push_back(length);
    return lengths;
}

void ExpectEveryCutEndsCleanly(const std::vector<uint8_t>& whole, TIEFileTypeId type, const TCutCheck& options) {
    const auto prepare = [&](TImageIO& io) {
        if (options.prepare) options.prepare(io);
    };
    TImageIO full;
    prepare(full);
    // Cleared so that the message below cannot show an error left by an earlier read.
    ClearReaderError();
    full.ReadBuffer(whole.data(), int64_t(whole.size()), type);
    ASSERT_FALSE(full.Aborting()) << "the whole file does not read: " << LastReaderError();
    // Two references are kept: the bitmap's size for the full reads, and the parameters' size for
    // the parameters-only reads.
    const int32_t width = full.IEBitmap()->Width(), height = full.IEBitmap()->Height();
    const int32_t paramsWidth = full.Params().Width, paramsHeight = full.Params().Height;
    ASSERT_GT(width, 0);
    for (size_t length : CutLengths(whole.size(), options.step)) {
        SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(whole.size()));
        // A buffer of its own, so that a read past the cut meets the sanitizer.
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(length));
        // A new object for each cut, so that a picture from an earlier read cannot pass for this
        // one's.
        TImageIO io;
        prepare(io);
        io.ReadBuffer(cut.data(), int64_t(length), type);
        if (!io.Aborting()) {
            EXPECT_EQ(io.IEBitmap()->Width(), width);
            EXPECT_EQ(io.IEBitmap()->Height(), height);
        }
        // Called for aborted reads too, so the callback must look at Aborting() before it relies
        // on a picture.
        if (options.check) options.check(io, length);

        TImageIO params;
        prepare(params);
        params.ReadBufferParams(cut.data(), int64_t(length), type);
        // A cut before the first picture may leave a file of no pictures (a
        // GIF's end counts as its trailer): no size then, but never a wrong one.
        const bool nothing = params.Params().Width == 0 && params.Params().Height == 0;
        // Only a size with both sides 0 is excused; one zero side still fails the comparison.
        if (!params.Aborting() && !nothing) {
            EXPECT_EQ(params.Params().Width, paramsWidth) << "parameters only";
            EXPECT_EQ(params.Params().Height, paramsHeight) << "parameters only";
        }
    }
}

namespace {

// The process may write no file beyond the limit while the object lives; a
// write that would go past it fails (EFBIG) instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(size_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // The default action of SIGXFSZ ends the process; ignored, it lets the write return an
        // error.
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit goes down. The hard one stays, so the destructor can raise the soft
        // limit again without privileges. The minimum is needed because setrlimit refuses a soft
        // limit above the hard one.
        limit.rlim_cur = std::min<rlim_t>(rlim_t(bytes), saved_.rlim_max);
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*signal_)(int) = nullptr;
};

// A set, because the order of directory iteration is unspecified; two snapshots then compare equal
// whenever the names match. Subfolders are listed but not entered.
std::set<std::filesystem::path> FolderEntries(const std::filesystem::path& folder) {
    std::set<std::filesystem::path> entries;
    for (const auto& e : std::filesystem::directory_iterator(folder)) entries.insert(e.path());
    return entries;
}

}  // namespace

void ExpectEveryCutWriteLeavesTheFile(TImageIO& io, TIEFileTypeId type, const std::filesystem::path& file) {
    const std::vector<uint8_t> old = {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
    WriteFileBytes(file, old);
    // Taken after the old file is written, so the file itself belongs to the expected entries.
    const std::set<std::filesystem::path> before = FolderEntries(file.parent_path());
    // The whole write goes to a folder of its own, so it adds no entry to the one being watched.
    TempDir measure;
    io.WriteFormatFile(type, (measure / "whole").string());
    ASSERT_FALSE(io.Aborting()) << "the whole write fails";
    const size_t size = size_t(std::filesystem::file_size(measure / "whole"));
    // Each length is below the full size, so the limit is at least one byte short. The old bytes
    // are written only once, before the loop: if one write damages the file, later cuts may fail
    // as well, and the first trace is the one to look at.
    for (size_t length : CutLengths(size)) {
        SCOPED_TRACE("write cut at " + std::to_string(length) + " of " + std::to_string(size));
        bool raised = false;
        {
            // The block lifts the limit before the checks: it holds for the whole process, and
            // would also hit a log file that the test's output goes to.
            FileSizeLimit limit(length);
            try {
                io.WriteFormatFile(type, file.string());
            } catch (const ie::Exception&) {
                raised = true;
            }
        }
        EXPECT_TRUE(io.Aborting() || raised) << "a write cut short reported success";
        // The reason is the system's: a size limit is what a full disk looks like.
        if (!raised) EXPECT_NE(io.LastError().find("File too large"), std::string::npos) << io.LastError();
        EXPECT_EQ(ReadFileBytes(file), old);
        EXPECT_EQ(FolderEntries(file.parent_path()), before);
    }
}

}  // namespace testsupport
