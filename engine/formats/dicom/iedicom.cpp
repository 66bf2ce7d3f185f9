#include "formats/dicom/iedicom.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieexcept.h"
#include "core/ieguard.h"
#include "core/ienumeric.h"
#include "core/ieprogress.h"
#include "core/iestream.h"
#include "core/iestreams.h"
#include "formats/dicom/dicomdict.h"
#include "formats/dicom/losslessjpeg.h"
#include "formats/j2k/iej2000.h"
#include "formats/jpeg/jpegfilt.h"
#include "meta/ieparams.h"

namespace ie {

const char* DicomDictionaryVR(uint16_t group, uint16_t element) {
    int32_t low = 0, high = kDicomDictionarySize - 1;
    const uint32_t key = (uint32_t(group) << 16) | element;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        const TDicomDictEntry& e = kDicomDictionary[middle];
        const uint32_t k = (uint32_t(e.Group) << 16) | e.Element;
        if (k == key) return e.VR;
        if (k < key)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return "xs";
}

namespace {

constexpr const char* kFormat = "DICOM";
constexpr int32_t kBufferSize = 8192;
constexpr int64_t kUndefinedLength = -1;

// How the pixel data of a transfer syntax is coded.
enum class TCoding { Uncompressed, Deflated, JpegBaseline, JpegLossless, Jpeg2000, Rle, Unsupported };

TCoding CodingOf(const std::string& uid) {
    if (uid == "1.2.840.10008.1.2.1.99") return TCoding::Deflated;
    if (uid == "1.2.840.10008.1.2.4.50") return TCoding::JpegBaseline;
    if (uid == "1.2.840.10008.1.2.4.57" || uid == "1.2.840.10008.1.2.4.70") return TCoding::JpegLossless;
    // The lossless-only JPEG 2000 syntax is the same code stream as the other.
    if (uid == "1.2.840.10008.1.2.4.90" || uid == "1.2.840.10008.1.2.4.91") return TCoding::Jpeg2000;
    if (uid == "1.2.840.10008.1.2.5") return TCoding::Rle;
    // Every other syntax of the compressed family (extended JPEG, JPEG-LS,
    // MPEG, ...) would be read as raw bytes and shown as noise.
    if (uid.rfind("1.2.840.10008.1.2.4.", 0) == 0) return TCoding::Unsupported;
    return TCoding::Uncompressed;
}

// What a value's text says once padding is gone.
std::string ValueText(const std::vector<uint8_t>& v, int64_t length) {
    std::string s(reinterpret_cast<const char*>(v.data()), size_t(std::max<int64_t>(length, 0)));
    const size_t zero = s.find('\0');
    if (zero != std::string::npos) s.resize(zero);
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const size_t last = s.find_last_not_of(' ');
    return s.substr(first, last - first + 1);
}

// A decimal string: the part before the first backslash, a comma or a point
// as separator; nullopt-like -1 flag through ok.
bool ParseDecimal(std::string text, double& value) {
    const size_t bs = text.find('\\');
    if (bs != std::string::npos) text.resize(bs);
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return false;
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    std::replace(text.begin(), text.end(), ',', '.');
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end && std::isfinite(value);
}

// The deflated rest of a data set, inflated only as far as it is read: the
// walk needs the elements up to the pixel data and the frame its own bytes,
// while a few compressed bytes may stand for gigabytes that nothing asks for.
// Bytes before the kept mark are dropped, so a skipped frame costs time only.
class TInflatingStream : public TStream {
public:
    TInflatingStream(TStream& source, int64_t at) : source_(source), in_(at), inEnd_(source.Size()) {
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw EStreamError("no inflater");
    }
    ~TInflatingStream() override { inflateEnd(&z_); }
    TInflatingStream(const TInflatingStream&) = delete;
    TInflatingStream& operator=(const TInflatingStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override {
        if (count <= 0) return 0;
        Reach(pos_ + count);
        if (pos_ < base_) return 0;
        const int64_t n = std::clamp<int64_t>(Size() - pos_, 0, count);
        if (n > 0) std::memcpy(buffer, window_.data() + start_ + size_t(pos_ - base_), size_t(n));
        pos_ += n;
        return n;
    }
    int64_t Write(const void*, int64_t) override { throw EStreamError("an inflating stream cannot write"); }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        const int64_t from = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : Size();
        pos_ = std::max<int64_t>(from + offset, 0);
        return pos_;
    }
    // The bytes inflated so far; all of them once the data has ended.
    int64_t Size() override { return base_ + int64_t(window_.size() - start_); }
    bool HasKnownSize() override { return ended_; }

    // Inflates until [0, end) is there or the data ends; returns Size().
    int64_t Reach(int64_t end) {
        uint8_t skipped[16384];
        while (!ended_ && Size() < end) {
            if (start_ == window_.size() && keep_ > base_) {
                // Nothing kept is before the mark: what lies before it is passed.
                base_ += int64_t(Inflate(skipped, size_t(std::min<int64_t>(keep_ - base_, sizeof skipped))));
                continue;
            }
            // A little more than asked, so that small reads do not each call the inflater.
            const size_t want = size_t(std::clamp<int64_t>(end - Size(), kReadAhead, int64_t(1) << 26));
            const size_t old = window_.size();
            window_.resize(old + want);
            window_.resize(old + Inflate(window_.data() + old, want));
        }
        return Size();
    }
    // Bytes before from are not read again.
    void Keep(int64_t from) {
        keep_ = std::max(keep_, from);
        const size_t drop = size_t(std::clamp<int64_t>(keep_ - base_, 0, int64_t(window_.size() - start_)));
        start_ += drop;
        base_ += int64_t(drop);
        if (start_ >= kReadAhead && start_ >= window_.size() / 2) {
            window_.erase(window_.begin(), window_.begin() + long(start_));
            start_ = 0;
        }
    }
    bool Damaged() const { return damaged_; }

private:
    static constexpr int64_t kReadAhead = 65536;

    size_t Inflate(uint8_t* out, size_t count) {
        z_.next_out = out;
        z_.avail_out = uInt(count);
        while (z_.avail_out > 0 && !ended_) {
            if (z_.avail_in == 0) {
                const int64_t n = std::min<int64_t>(int64_t(sizeof input_), inEnd_ - in_);
                source_.Seek(in_, soBeginning);
                const int64_t got = n > 0 ? ReadFully(source_, input_, n) : 0;
                if (got <= 0) {
                    ended_ = true;  // cut short: what was inflated stands
                    break;
                }
                in_ += got;
                z_.next_in = input_;
                z_.avail_in = uInt(got);
            }
            const int rc = inflate(&z_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) ended_ = true;
            else if (rc != Z_OK && !(rc == Z_BUF_ERROR && z_.avail_in == 0))
                ended_ = damaged_ = true;
        }
        return count - z_.avail_out;
    }

    TStream& source_;
    int64_t in_, inEnd_;
    z_stream z_{};
    uint8_t input_[65536];
    std::vector<uint8_t> window_;  // bytes from start_ on are those from base_ on
    size_t start_ = 0;
    int64_t base_ = 0, pos_ = 0, keep_ = 0;
    bool ended_ = false, damaged_ = false;
};

// The elements of a deflated data set are kept within this many bytes (their
// values and a share for each element, which also bounds the time the walk
// takes over them), since they need not have been stored to cost memory.
constexpr int64_t kDeflatedElementBudget = int64_t(64) << 20;
constexpr int64_t kElementCost = 256;

struct TDicomContext {
    TDicomContext(TIOParamsVals& p, TIEProgressRecord& r) : params(p), progress(r) {}
    TIOParamsVals& params;
    TIEProgressRecord& progress;
    bool paramsOnly = false;
    TIEBitmap* output = nullptr;  // the target, or the work bitmap in its place

    bool littleEndian = true;
    std::string transferSyntax;
    int32_t samplesPerPixel = 1;
    std::string photometric;
    int32_t planar = 0;
    int32_t frames = 1;
    int32_t pixelRepresentation = 0;
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t bitsAllocated = 0;
    int32_t bitsStored = 0;
    // The palette tables by raw index (16-bit entries), made from the
    // descriptors (entry count, first index mapped, bits an entry) and the
    // data when the frame needs them.
    std::vector<uint16_t> palette[3];
    uint16_t paletteDescriptor[3][3] = {};
    bool paletteDescribed[3] = {};
    std::vector<uint16_t> paletteWords[3];
    double windowCentre = -1;
    double windowWidth = -1;
    double intercept = 0;
    double slope = 1;

    bool frameDecoded = false;
    int64_t directJpeg = -1;  // a JPEG stream placed straight in the pixel data value
    int64_t directJpegLength = 0;
    int32_t depth = 0;        // sequences of undefined length the walk is inside
    // Bytes written as 16-bit words (OW) in a big-endian data set come in
    // swapped pairs.
    bool swappedBytes = false;
    int64_t elementBytes = 0;  // what the elements of a deflated data set cost so far
    std::string failure;       // why the walk gave up, when it did

    bool Palette() const { return photometric == "PALETTE COLOR"; }
    bool Monochrome1() const { return photometric == "MONOCHROME1"; }
    // Luminance and two colour differences in place of red, green and blue;
    // the 4:2:2 forms hold two luminances and one pair of differences for
    // each two pixels of a row.
    bool Ybr() const { return photometric == "YBR_FULL" || Ybr422(); }
    bool Ybr422() const { return photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422"; }
    bool Windowed() const { return windowCentre != -1 && windowWidth != -1; }
    bool Rescaled() const { return slope != 1 || intercept != 0; }
};

uint16_t Load16(const uint8_t* p, bool le) {
    return le ? LoadLE16(p) : LoadBE16(p);
}
uint32_t Load32(const uint8_t* p, bool le) {
    return le ? LoadLE32(p) : LoadBE32(p);
}

// The first number of a numeric value: by the VR's size, or by the length
// when the VR does not tell (implicit data sets of tags the dictionary lacks).
int32_t NumericValue(const std::vector<uint8_t>& v, int64_t length, const char vr[2], bool le) {
    int64_t n = length;
    if ((vr[0] == 'U' || vr[0] == 'S') && vr[1] == 'S') n = 2;
    else if ((vr[0] == 'U' || vr[0] == 'S') && vr[1] == 'L') n = 4;
    n = std::min(n, length);
    if (n >= 4) return int32_t(Load32(v.data(), le));
    if (n >= 2) return Load16(v.data(), le);
    if (n == 1) return v[0];
    return 0;
}

void TakeAttribute(TDicomContext& c, uint16_t element, const std::vector<uint8_t>& v, int64_t length,
                   const char vr[2]) {
    const bool le = c.littleEndian;
    switch (element) {
        case 0x0002:
            c.samplesPerPixel = NumericValue(v, length, vr, le);
            break;
        case 0x0004: {
            std::string p = ValueText(v, length);
            for (char& ch : p) ch = char(std::toupper(uint8_t(ch)));
            c.photometric = p;
            break;
        }
        case 0x0006:
            c.planar = NumericValue(v, length, vr, le);
            break;
        case 0x0008: {
            // "Number of frames" 0 or less, or no number at all, is one frame.
            const std::string t = ValueText(v, length);
            int32_t n = 0;
            auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
            c.frames = ec == std::errc() && p == t.data() + t.size() && n > 0 ? n : 1;
            break;
        }
        case 0x0010:
            c.rows = NumericValue(v, length, vr, le);
            break;
        case 0x0011:
            c.columns = NumericValue(v, length, vr, le);
            break;
        case 0x0100:
            c.bitsAllocated = NumericValue(v, length, vr, le);
            if (c.bitsStored == 0) c.bitsStored = c.bitsAllocated;
            break;
        case 0x0101:
            c.bitsStored = NumericValue(v, length, vr, le);
            if (c.bitsAllocated == 0) c.bitsAllocated = c.bitsStored;
            break;
        case 0x0103:
            c.pixelRepresentation = NumericValue(v, length, vr, le);
            break;
        case 0x1050:
        case 0x1051:
        case 0x1052:
        case 0x1053: {
            double d = 0;
            const bool ok = ParseDecimal(ValueText(v, length), d);
            if (element == 0x1050) c.windowCentre = ok && d != 0 ? d : -1;
            if (element == 0x1051) c.windowWidth = ok ? d : -1;
            // An unreadable rescale keeps the identity rather than a slope of −1.
            if (element == 0x1052 && ok) c.intercept = d;
            if (element == 0x1053 && ok) c.slope = d;
            break;
        }
        case 0x1101:
        case 0x1102:
        case 0x1103:
            if (length >= 6) {
                for (int i = 0; i < 3; ++i) c.paletteDescriptor[element - 0x1101][i] = Load16(&v[size_t(2 * i)], le);
                c.paletteDescribed[element - 0x1101] = true;
            }
            break;
        case 0x1201:
        case 0x1202:
        case 0x1203: {
            std::vector<uint16_t>& w = c.paletteWords[element - 0x1201];
            w.resize(size_t(std::min<int64_t>(length / 2, 65536)));
            for (size_t i = 0; i < w.size(); ++i) w[i] = Load16(&v[2 * i], le);
            break;
        }
        default:
            break;
    }
}

// The palette tables by raw index. Entries of 8 bits come two to a word (low
// byte first), or one to a word in older files; indices below the first one
// the descriptor maps take the first entry and those past its last the last;
// entries beyond the data are 0.
void MakePalettes(TDicomContext& c) {
    if (!c.palette[0].empty()) return;
    for (int k = 0; k < 3; ++k) {
        const std::vector<uint16_t>& words = c.paletteWords[k];
        const uint16_t* d = c.paletteDescriptor[k];
        // Without a descriptor every index has an entry, 0 past the data.
        const int64_t count = !c.paletteDescribed[k] || d[0] == 0 ? 65536 : d[0];
        const int64_t first = !c.paletteDescribed[k] ? 0 : c.pixelRepresentation == 1 ? int16_t(d[1]) : d[1];
        const bool eightBits = c.paletteDescribed[k] && d[2] <= 8;
        std::vector<uint16_t> entries(size_t(count), 0);
        if (eightBits && int64_t(words.size()) < count) {
            for (size_t i = 0; i < entries.size() && i / 2 < words.size(); ++i)
                entries[i] = uint16_t((i % 2 ? words[i / 2] >> 8 : words[i / 2] & 0xFF) * 257);
        } else {
            const bool highBytes = eightBits && std::any_of(words.begin(), words.end(), [](uint16_t w) { return w > 255; });
            for (size_t i = 0; i < entries.size() && i < words.size(); ++i)
                entries[i] = !eightBits ? words[i] : uint16_t((highBytes ? words[i] >> 8 : words[i] & 0xFF) * 257);
        }
        c.palette[k].resize(65536);
        const int32_t bits = std::clamp(c.bitsStored, 1, 16);
        for (int64_t raw = 0; raw < 65536; ++raw) {
            // The index as the pixel representation reads it.
            const int64_t index = c.pixelRepresentation == 1 && raw >> (bits - 1) & 1 && raw < (int64_t(1) << bits)
                                      ? raw - (int64_t(1) << bits)
                                      : raw;
            c.palette[k][size_t(raw)] = entries[size_t(std::clamp<int64_t>(index - first, 0, count - 1))];
        }
    }
}

// --- value scaling -------------------------------------------------------------

// Rescale, then the window (when the file gives one) to 0..max; the stretch
// over the real smallest and largest result follows in a second pass.
struct TValueMap {
    double slope, intercept, centre, width, max;
    bool window;
    double operator()(double raw) const {
        const double v = raw * slope + intercept;
        if (!window) return v;
        const double w1 = width - 1;
        const double c = centre - 0.5;
        if (w1 <= 0) return v <= c ? 0 : max;
        if (v <= c - w1 / 2) return 0;
        if (v > c + w1 / 2) return max;
        return std::clamp(((v - c) / w1 + 0.5) * max, 0.0, max);
    }
};

// Builds the output of every raw code (0..codes−1, as signed values when
// signedBits is given) from the codes used.
std::vector<uint16_t> ScaleTable(const TDicomContext& c, const std::vector<bool>& used, int32_t signedBits,
                                 double max) {
    const size_t codes = used.size();
    const TValueMap map{c.slope, c.intercept, c.windowCentre, c.windowWidth, max,
                        c.windowCentre != -1 && c.windowWidth != -1};
    auto raw = [&](size_t code) -> double {
        if (signedBits > 0 && (code >> (signedBits - 1)) & 1) return double(int64_t(code) - (int64_t(1) << signedBits));
        return double(code);
    };
    double lo = 0, hi = 0;
    bool any = false;
    for (size_t i = 0; i < codes; ++i)
        if (used[i]) {
            const double v = map(raw(i));
            if (!any) lo = hi = v, any = true;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    std::vector<uint16_t> table(codes, 0);
    for (size_t i = 0; i < codes; ++i) {
        const double v = map(raw(i));
        // A frame of one value everywhere has nothing to stretch: its value stays, within range.
        const double out = hi > lo ? (v - lo) / (hi - lo) * max : std::clamp(v, 0.0, max);
        table[i] = uint16_t(std::clamp(std::trunc(out), 0.0, max));
    }
    return table;
}

// 16-bit samples: the stored bits only, signed by the pixel representation.
void ScaleValues16(const TDicomContext& c, std::vector<uint16_t>& samples) {
    const int32_t bits = std::clamp(c.bitsStored, 1, 16);
    const uint32_t mask = (uint32_t(1) << bits) - 1;
    std::vector<bool> used(size_t(mask) + 1, false);
    for (uint16_t& s : samples) {
        s = uint16_t(s & mask);
        used[s] = true;
    }
    const std::vector<uint16_t> table = ScaleTable(c, used, c.pixelRepresentation == 1 ? bits : 0, 65535);
    for (uint16_t& s : samples) s = table[s];
}

void ScaleValues8(const TDicomContext& c, std::vector<uint8_t>& samples) {
    std::vector<bool> used(256, false);
    for (uint8_t s : samples) used[s] = true;
    const std::vector<uint16_t> table = ScaleTable(c, used, c.pixelRepresentation == 1 ? 8 : 0, 255);
    for (uint8_t& s : samples) s = uint8_t(table[s]);
}

// --- output --------------------------------------------------------------------

// Allocates the output and copies the rows (top first, packed) into it.
bool Deliver(TDicomContext& c, TIEReaderGuard& guard, int32_t width, int32_t height, TIEBitmapPixelFormat format,
             const uint8_t* data) {
    if (!c.output->AllocateImage(width, height, format)) {
        guard.Fail("no memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
        return false;
    }
    const size_t rowBytes = size_t(width) * size_t(IEBytesPerPixel(format));
    c.progress.BeginRows(height);
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(c.output->RowPointer(y), data + size_t(y) * rowBytes, rowBytes);
        c.progress.ReportRow(y);
    }
    return true;
}

// scale: the samples come from a compressed frame. Those are scaled when the
// file gives a window or a rescale; otherwise they stay as stored, brought up
// to 8 bits as the uncompressed ones are, so that one picture reads the same
// however it is stored.
bool DeliverGrey8(TDicomContext& c, TIEReaderGuard& guard, std::vector<uint8_t>& s, bool scale) {
    if (scale && !c.Windowed() && !c.Rescaled()) {
        const int32_t shift = 8 - std::clamp(c.bitsStored, 1, 8);
        if (shift > 0)
            for (uint8_t& v : s) v = uint8_t(v << shift);
        scale = false;
    }
    if (c.Palette()) {
        MakePalettes(c);
        std::vector<uint8_t> bgr(s.size() * 3);
        // The index as stored, not shifted up to 8 bits.
        const int32_t shift = 8 - std::clamp(c.bitsStored, 1, 8);
        for (size_t i = 0; i < s.size(); ++i)
            for (int k = 0; k < 3; ++k) bgr[3 * i + size_t(2 - k)] = uint8_t(c.palette[k][s[i] >> shift] / 257);
        return Deliver(c, guard, c.columns, c.rows, ie24RGB, bgr.data());
    }
    if (scale) {
        ScaleValues8(c, s);
    } else if (c.pixelRepresentation == 1) {
        // Signed samples from −128 (black) up: as stored bytes the negative
        // ones would show brighter than every positive one.
        for (uint8_t& v : s) v = uint8_t(v ^ 0x80);
    }
    if (c.Monochrome1())
        for (uint8_t& v : s) v = uint8_t(~v);
    return Deliver(c, guard, c.columns, c.rows, ie8g, s.data());
}

bool DeliverGrey16(TDicomContext& c, TIEReaderGuard& guard, std::vector<uint16_t>& s) {
    if (c.Palette()) {
        MakePalettes(c);
        std::vector<uint8_t> rgb(s.size() * 6);
        const uint32_t mask = (uint32_t(1) << std::clamp(c.bitsStored, 1, 16)) - 1;
        for (size_t i = 0; i < s.size(); ++i)
            for (int k = 0; k < 3; ++k) StoreLE16(&rgb[6 * i + 2 * size_t(k)], c.palette[k][s[i] & mask]);
        return Deliver(c, guard, c.columns, c.rows, ieRGB48, rgb.data());
    }
    ScaleValues16(c, s);
    std::vector<uint8_t> out(s.size() * 2);
    for (size_t i = 0; i < s.size(); ++i) StoreLE16(&out[2 * i], c.Monochrome1() ? uint16_t(~s[i]) : s[i]);
    return Deliver(c, guard, c.columns, c.rows, Grey16, out.data());
}

// Y, Cb, Cr bytes per pixel become R, G, B: the full range of the JPEG
// convention, or luminance over 16..235 and differences over 16..240 for the
// partial range.
void YbrToRgb(std::vector<uint8_t>& p, bool partial) {
    const double k = partial ? 255.0 / 219.0 : 1;
    const double kc = partial ? 255.0 / 224.0 : 1;
    for (size_t i = 0; i + 2 < p.size(); i += 3) {
        const double y = (p[i] - (partial ? 16.0 : 0.0)) * k;
        const double cb = (p[i + 1] - 128.0) * kc, cr = (p[i + 2] - 128.0) * kc;
        const double rgb[3] = {y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb};
        for (int j = 0; j < 3; ++j) p[i + size_t(j)] = uint8_t(std::clamp(std::lround(rgb[j]), 0L, 255L));
    }
}

// R, G, B bytes per pixel (or Y, Cb, Cr ones, by the photometric
// interpretation) become the engine's B, G, R.
bool DeliverRgb8(TDicomContext& c, TIEReaderGuard& guard, std::vector<uint8_t>& rgb) {
    if (c.Ybr()) YbrToRgb(rgb, c.photometric == "YBR_PARTIAL_422");
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    return Deliver(c, guard, c.columns, c.rows, ie24RGB, rgb.data());
}

// --- frame decoders ----------------------------------------------------------------

bool ReadBytes(TStream& s, int64_t at, int64_t count, std::vector<uint8_t>& out) {
    out.resize(size_t(count));
    s.Seek(at, soBeginning);
    return ReadFully(s, out.data(), count) == count;
}

// The bytes read from at, swapped in pairs; an odd last byte pairs with the
// value's padding byte.
void SwapPairs(TStream& s, int64_t at, std::vector<uint8_t>& b) {
    const size_t n = b.size();
    if (n % 2) {
        uint8_t pad = 0;
        s.Seek(at + int64_t(n), soBeginning);
        b.push_back(ReadFully(s, &pad, 1) == 1 ? pad : 0);
    }
    for (size_t i = 0; i + 1 < b.size(); i += 2) std::swap(b[i], b[i + 1]);
    b.resize(n);
}

bool DecodeUncompressed(TDicomContext& c, TIEReaderGuard& guard, TStream& s, int64_t at) {
    const int64_t pixels = int64_t(c.columns) * c.rows;
    const bool le = c.littleEndian;
    if (c.samplesPerPixel == 1 && c.bitsAllocated == 12 && c.bitsStored == 12 && !c.Palette()) {
        const int64_t need = (pixels * 3 + 1) / 2;
        std::vector<uint8_t> b;
        if (!guard.CheckRange("pixel data", at, need) || !ReadBytes(s, at, need, b)) return false;
        std::vector<uint16_t> v(static_cast<size_t>(pixels));
        for (int64_t i = 0; i < pixels; i += 2) {
            const uint8_t* p = &b[size_t(i / 2 * 3)];
            v[size_t(i)] = uint16_t(p[0] + (p[1] & 0x0F) * 256);
            if (i + 1 < pixels) v[size_t(i + 1)] = uint16_t((p[1] >> 4) + p[2] * 16);
        }
        return DeliverGrey16(c, guard, v);
    }
    if (c.samplesPerPixel == 1 && c.bitsStored > 8) {
        if (c.bitsAllocated != 16) return guard.Fail("bits allocated " + std::to_string(c.bitsAllocated) +
                                                     " for " + std::to_string(c.bitsStored) + " stored bits");
        std::vector<uint8_t> b;
        if (!guard.CheckRange("pixel data", at, pixels * 2) || !ReadBytes(s, at, pixels * 2, b)) return false;
        std::vector<uint16_t> v(static_cast<size_t>(pixels));
        for (int64_t i = 0; i < pixels; ++i) v[size_t(i)] = Load16(&b[size_t(2 * i)], le);
        return DeliverGrey16(c, guard, v);
    }
    if (c.samplesPerPixel == 1) {
        if (c.bitsAllocated != 8 && c.bitsAllocated != 16)
            return guard.Fail("bits allocated " + std::to_string(c.bitsAllocated) + " is not read");
        const int64_t step = c.bitsAllocated / 8;
        std::vector<uint8_t> b;
        if (!guard.CheckRange("pixel data", at, pixels * step) || !ReadBytes(s, at, pixels * step, b)) return false;
        if (step == 1 && c.swappedBytes) SwapPairs(s, at, b);
        // Of a 16-bit word the low byte holds the stored bits, first or second by the byte order.
        const int64_t low = step == 2 && !le ? 1 : 0;
        const int32_t shift = 8 - std::clamp(c.bitsStored, 1, 8);
        std::vector<uint8_t> v(static_cast<size_t>(pixels));
        for (int64_t i = 0; i < pixels; ++i) v[size_t(i)] = uint8_t(b[size_t(i * step + low)] << shift);
        return DeliverGrey8(c, guard, v, false);
    }
    if (c.samplesPerPixel == 3 && c.bitsAllocated == 8 && c.Ybr422()) {
        // Y1 Y2 Cb Cr for each two pixels, run on over the rows; an odd last
        // pixel has its luminance only and shows grey.
        const int64_t need = pixels * 2;
        std::vector<uint8_t> b;
        if (!guard.CheckRange("pixel data", at, need) || !ReadBytes(s, at, need, b)) return false;
        if (c.swappedBytes) SwapPairs(s, at, b);
        b.resize(size_t((pixels + 1) / 2 * 4), 128);
        std::vector<uint8_t> ybr(static_cast<size_t>(pixels * 3));
        for (int64_t i = 0; i < pixels; ++i) {
            const uint8_t* pair = &b[size_t(i / 2 * 4)];
            ybr[size_t(3 * i)] = pair[i % 2];
            ybr[size_t(3 * i + 1)] = pair[2];
            ybr[size_t(3 * i + 2)] = pair[3];
        }
        return DeliverRgb8(c, guard, ybr);
    }
    if (c.samplesPerPixel == 3 && c.bitsAllocated == 8) {
        std::vector<uint8_t> b;
        if (!guard.CheckRange("pixel data", at, pixels * 3) || !ReadBytes(s, at, pixels * 3, b)) return false;
        if (c.swappedBytes) SwapPairs(s, at, b);
        const int32_t shift = 8 - std::clamp(c.bitsStored, 1, 8);
        std::vector<uint8_t> rgb(static_cast<size_t>(pixels * 3));
        for (int64_t i = 0; i < pixels; ++i)
            for (int64_t k = 0; k < 3; ++k)
                rgb[size_t(3 * i + k)] = uint8_t(b[size_t(c.planar == 1 ? k * pixels + i : 3 * i + k)] << shift);
        return DeliverRgb8(c, guard, rgb);
    }
    return guard.Fail(std::to_string(c.samplesPerPixel) + " samples of " + std::to_string(c.bitsAllocated) +
                      " bits are not read");
}

// PackBits into exactly out.size() bytes; missing data leaves zeros.
void UnpackRleSegment(const uint8_t* p, const uint8_t* end, std::vector<uint8_t>& out) {
    size_t o = 0;
    while (p < end && o < out.size()) {
        const int8_t n = int8_t(*p++);
        if (n >= 0) {
            const size_t count = std::min<size_t>({size_t(n) + 1, size_t(end - p), out.size() - o});
            std::memcpy(&out[o], p, count);
            o += count;
            p += n + 1;
        } else if (n != -128) {
            if (p >= end) break;
            const size_t count = std::min<size_t>(size_t(1 - n), out.size() - o);
            std::memset(&out[o], *p++, count);
            o += count;
        }
    }
}

bool DecodeRle(TDicomContext& c, TIEReaderGuard& guard, const std::vector<uint8_t>& item) {
    const int64_t pixels = int64_t(c.columns) * c.rows;
    if (item.size() < 64) return guard.Fail("RLE header cut short");
    const uint32_t count = LoadLE32(item.data());
    // Which segments hold what: a 16-bit word's high byte comes first.
    std::vector<int32_t> wanted;
    if (c.samplesPerPixel == 1 && c.bitsAllocated <= 8) wanted = {0};
    else if (c.samplesPerPixel == 1 && c.bitsAllocated == 16 && c.bitsStored <= 8) wanted = {1};
    else if (c.samplesPerPixel == 1 && c.bitsAllocated == 16) wanted = {0, 1};
    else if (c.samplesPerPixel == 3 && c.bitsAllocated == 8) wanted = {0, 1, 2};
    else
        return guard.Fail("RLE data of " + std::to_string(c.samplesPerPixel) + " samples of " +
                          std::to_string(c.bitsAllocated) + " bits is not read");
    // Two bytes of PackBits give at most 128: a shorter item cannot fill its segments.
    if (int64_t(item.size()) * 64 < pixels * int64_t(wanted.size()))
        return guard.Fail("RLE item of " + std::to_string(item.size()) + " bytes cannot hold " +
                          std::to_string(pixels) + " pixels");
    const uint32_t need = uint32_t(wanted.back()) + 1;
    if (count < need || count > 15)
        return guard.Fail("RLE segment count " + std::to_string(count) + " where " + std::to_string(need) +
                          " are needed");
    std::vector<std::vector<uint8_t>> seg(wanted.size(), std::vector<uint8_t>(size_t(pixels), 0));
    for (size_t k = 0; k < wanted.size(); ++k) {
        const uint32_t i = uint32_t(wanted[k]);
        const uint64_t start = LoadLE32(&item[4 + 4 * i]);
        const uint64_t end = i + 1 < count ? LoadLE32(&item[8 + 4 * i]) : item.size();
        if (start < 64 || start > item.size() || end > item.size() || end < start)
            return guard.Fail("RLE segment " + std::to_string(i + 1) + " lies outside its item");
        UnpackRleSegment(&item[size_t(start)], item.data() + end, seg[k]);
    }
    if (c.samplesPerPixel == 3) {
        std::vector<uint8_t> rgb(static_cast<size_t>(pixels * 3));
        for (int64_t p = 0; p < pixels; ++p)
            for (size_t k = 0; k < 3; ++k) rgb[size_t(3 * p) + k] = seg[k][size_t(p)];
        return DeliverRgb8(c, guard, rgb);
    }
    if (wanted.size() == 2) {
        std::vector<uint16_t> v(static_cast<size_t>(pixels));
        for (int64_t p = 0; p < pixels; ++p) v[size_t(p)] = uint16_t(seg[0][size_t(p)] << 8 | seg[1][size_t(p)]);
        return DeliverGrey16(c, guard, v);
    }
    return DeliverGrey8(c, guard, seg[0], true);
}

bool DecodeLossless(TDicomContext& c, TIEReaderGuard& guard, const std::vector<uint8_t>& item) {
    const int64_t samples = int64_t(c.columns) * c.rows * c.samplesPerPixel;
    TIEMemStream mem(item.data(), int64_t(item.size()));
    std::vector<uint8_t> b8;
    std::vector<uint16_t> b16;
    // The precision decides which buffer the decoder fills: peek at it first.
    TLosslessJpegFrame frame;
    {
        TIEMemStream probe(item.data(), int64_t(item.size()));
        DecodeLosslessJpeg(probe, nullptr, nullptr, 0, nullptr, nullptr, int64_t(item.size()), &frame);
    }
    if (!frame.Lossless) return guard.Fail("the pixel data holds no lossless JPEG frame");
    if (frame.Width != c.columns || frame.Height != c.rows || frame.Components != c.samplesPerPixel)
        return guard.Fail("the lossless JPEG frame of " + std::to_string(frame.Width) + " x " +
                          std::to_string(frame.Height) + " x " + std::to_string(frame.Components) +
                          " differs from the data set's image");
    // No code is shorter than one bit: a shorter stream cannot hold the frame.
    if (int64_t(item.size()) * 8 < samples)
        return guard.Fail("lossless JPEG frame of " + std::to_string(item.size()) + " bytes cannot hold " +
                          std::to_string(samples) + " samples");
    if (frame.Precision == 8)
        b8.assign(size_t(samples), 0);
    else
        b16.assign(size_t(samples), 0);
    const TIEProgressEvent* event = c.progress.OnProgress ? &c.progress.OnProgress : nullptr;
    if (!DecodeLosslessJpeg(mem, b16.empty() ? nullptr : b16.data(), b8.empty() ? nullptr : b8.data(), samples,
                            c.progress.Sender, event, int64_t(item.size())))
        return guard.Fail("the lossless JPEG frame cannot be decoded");
    if (c.samplesPerPixel == 3) {
        if (frame.Precision != 8) return guard.Fail("lossless JPEG colour above 8 bits is not read");
        return DeliverRgb8(c, guard, b8);
    }
    if (c.samplesPerPixel != 1) return guard.Fail(std::to_string(c.samplesPerPixel) + " samples are not read");
    if (frame.Precision == 8) return DeliverGrey8(c, guard, b8, true);
    if (frame.Precision < 8 && c.bitsStored <= 8) {
        // Fewer than 8 bits come in the 16-bit buffer; they are shown as 8-bit samples are.
        b8.assign(b16.begin(), b16.end());
        return DeliverGrey8(c, guard, b8, true);
    }
    return DeliverGrey16(c, guard, b16);
}

// Whether a JPEG stream says its three components are red, green and blue as
// they are, not colour-transformed: an Adobe marker with transform 0, or,
// without an Adobe marker, components named R, G and B. A JFIF marker beside
// them makes the JPEG library assume YCbCr all the same.
bool UntransformedRgbJpeg(const std::vector<uint8_t>& item) {
    int32_t transform = -1;
    bool namedRgb = false;
    size_t at = 2;
    while (at + 4 <= item.size() && item[at] == 0xFF) {
        const uint8_t marker = item[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const size_t length = LoadBE16(&item[at + 2]);
        if (length < 2 || at + 2 + length > item.size()) break;
        const uint8_t* v = &item[at + 4];
        if (marker == 0xEE && length >= 14 && std::memcmp(v, "Adobe", 5) == 0) transform = v[11];
        if ((marker == 0xC0 || marker == 0xC1 || marker == 0xC2) && length >= 17 && v[5] == 3)
            namedRgb = v[6] == 'R' && v[9] == 'G' && v[12] == 'B';
        if (marker == 0xDA) break;
        at += 2 + length;
    }
    return transform >= 0 ? transform == 0 : namedRgb;
}

// Baseline JPEG and JPEG 2000 go through their own codecs into a work bitmap;
// one-sample results are then scaled as the data set says.
bool DecodeThroughCodec(TDicomContext& c, TIEReaderGuard& guard, const std::vector<uint8_t>& item, bool j2k) {
    TIEMemStream mem(item.data(), int64_t(item.size()));
    ClearReaderError();
    TIEBitmap work;
    TIOParamsVals scratch;
    bool aborted = false;
    TIEProgressRecord sub(aborted);
    sub.OnProgress = c.progress.OnProgress;
    sub.Sender = c.progress.Sender;
    bool rgbAsStored = false;
    if (j2k) {
        TJ2000ReadOptions options;
        options.KeepPrecision = true;  // the window is meant for the full values
        DecodeJ2000Stream(mem, &work, scratch, false, sub, options);
    } else {
        TJpegDecodeOptions options;
        options.Metadata = false;
        options.NativeFormat = true;
        // Untransformed colour is taken unconverted (and then put in the
        // engine's order) should the library take it for YCbCr.
        rgbAsStored = c.samplesPerPixel == 3 && c.photometric == "RGB" && UntransformedRgbJpeg(item);
        options.RawYCbCr = rgbAsStored;
        DecodeJpegStream(mem, &work, scratch, sub, options);
    }
    if (aborted || work.Width() == 0) {
        const std::string why = LastReaderError();
        return guard.Fail(std::string(j2k ? "JPEG 2000" : "JPEG") + " frame cannot be decoded" +
                          (why.empty() ? "" : ": " + why));
    }
    c.columns = work.Width();
    c.rows = work.Height();
    const int64_t pixels = int64_t(c.columns) * c.rows;
    if (c.samplesPerPixel == 1 && work.PixelFormat() == Grey16) {
        std::vector<uint16_t> v(static_cast<size_t>(pixels));
        for (int32_t y = 0; y < c.rows; ++y) {
            const uint8_t* row = work.RowPointer(y);
            for (int32_t x = 0; x < c.columns; ++x) v[size_t(y) * size_t(c.columns) + size_t(x)] = LoadLE16(row + 2 * x);
        }
        return DeliverGrey16(c, guard, v);
    }
    if (c.samplesPerPixel == 1 && (work.PixelFormat() == ie8g || work.PixelFormat() == ie24RGB)) {
        // A grey picture the codec gave as B, G, R: any channel holds it.
        const int32_t step = work.PixelFormat() == ie8g ? 1 : 3;
        std::vector<uint8_t> v(static_cast<size_t>(pixels));
        for (int32_t y = 0; y < c.rows; ++y) {
            const uint8_t* row = work.RowPointer(y);
            for (int32_t x = 0; x < c.columns; ++x) v[size_t(y) * size_t(c.columns) + size_t(x)] = row[x * step];
        }
        return DeliverGrey8(c, guard, v, true);
    }
    if (rgbAsStored && scratch.JPEG_ColorSpace == 2 && work.PixelFormat() == ie24RGB)
        for (int32_t y = 0; y < c.rows; ++y) {
            uint8_t* row = work.RowPointer(y);
            for (int32_t x = 0; x < c.columns; ++x) std::swap(row[3 * x], row[3 * x + 2]);
        }
    if (!c.output->Assign(&work)) return guard.Fail("no memory for the decoded frame");
    c.progress.Fire(100);
    return true;
}

using TFragments = std::vector<std::pair<int64_t, int64_t>>;  // where a frame's coded bytes lie

// What the frame is said to be, checked before anything of it is read: a
// coding we decode, a size within the budget, a sample layout we know. False
// with the reason in the guard.
bool CheckFrameLayout(const TDicomContext& c, TIEReaderGuard& guard, TCoding coding) {
    if (coding == TCoding::Unsupported) return guard.Fail("transfer syntax " + c.transferSyntax + " is not decoded");
    if (c.columns < 1 || c.rows < 1)
        return guard.Fail("image of " + std::to_string(c.columns) + " x " + std::to_string(c.rows) + " pixels");
    if (c.bitsAllocated < 1 || c.bitsAllocated > 16 || c.bitsStored < 1 || c.bitsStored > c.bitsAllocated)
        return guard.Fail("bits allocated " + std::to_string(c.bitsAllocated) + ", stored " +
                          std::to_string(c.bitsStored));
    if (c.samplesPerPixel != 1 && c.samplesPerPixel != 3)
        return guard.Fail(std::to_string(c.samplesPerPixel) + " samples per pixel are not read");
    const int32_t outBits = c.samplesPerPixel == 3 || c.Palette() ? (c.bitsStored > 8 ? 48 : 24)
                                                                   : (c.bitsStored > 8 ? 16 : 8);
    return guard.CheckImage(c.columns, c.rows, outBits);
}

bool IsItemTag(const uint8_t* head) { return LoadLE16(head) == 0xFFFE && LoadLE16(head + 2) == 0xE000; }

// The items of frame `index` in encapsulated pixel data: its item, found
// through the basic offset table or, without one long enough, by counting the
// items before it; a file of one frame may split it over several items, which
// all belong to it. False with the reason in the guard.
bool FindFrameItems(const TDicomContext& c, TIEReaderGuard& guard, TStream& s, int64_t valueStart, int32_t index,
                    TFragments& fragments) {
    uint8_t head[8] = {};
    s.Seek(valueStart + 4, soBeginning);
    if (ReadFully(s, head, 4) != 4) return guard.Fail("offset table cut short");
    const int64_t tableLength = LoadLE32(head);
    const int64_t tableEnd = valueStart + 8 + tableLength;
    if (!guard.CheckRange("offset table", valueStart + 8, tableLength)) return false;
    int64_t at = tableEnd;
    if (tableLength / 4 > index) {
        s.Seek(valueStart + 8 + 4 * int64_t(index), soBeginning);
        if (ReadFully(s, head, 4) != 4) return guard.Fail("offset table cut short");
        at = tableEnd + LoadLE32(head);
    } else {
        for (int32_t i = 0; i < index; ++i) {
            s.Seek(at, soBeginning);
            if (ReadFully(s, head, 8) != 8 || !IsItemTag(head))
                return guard.Fail("item " + std::to_string(i + 1) + " of the pixel data is missing");
            at += 8 + int64_t(LoadLE32(head + 4));
        }
    }
    s.Seek(at, soBeginning);
    if (ReadFully(s, head, 8) != 8 || !IsItemTag(head))
        return guard.Fail("the item of frame " + std::to_string(index + 1) + " is missing");
    const int64_t pixelStart = at + 8;
    const int64_t pixelLength = LoadLE32(head + 4);
    if (!guard.CheckRange("frame", pixelStart, pixelLength)) return false;
    fragments.push_back({pixelStart, pixelLength});
    for (int64_t next = pixelStart + pixelLength; c.frames == 1;) {
        s.Seek(next, soBeginning);
        if (ReadFully(s, head, 8) != 8 || !IsItemTag(head)) break;
        const int64_t length = LoadLE32(head + 4);
        if (!guard.CheckRange("fragment", next + 8, length)) return false;
        fragments.push_back({next + 8, length});
        next += 8 + length;
    }
    return true;
}

// The frame's coded bytes gathered from its items and decoded by its coding.
bool DecodeCodedFrame(TDicomContext& c, TIEReaderGuard& guard, TStream& s, TCoding coding,
                      const TFragments& fragments) {
    std::vector<uint8_t> item, part;
    for (const auto& [start, length] : fragments) {
        if (!ReadBytes(s, start, length, part)) return guard.Fail("frame cut short");
        item.insert(item.end(), part.begin(), part.end());
    }
    switch (coding) {
        case TCoding::Rle:
            return DecodeRle(c, guard, item);
        case TCoding::JpegLossless:
            return DecodeLossless(c, guard, item);
        case TCoding::JpegBaseline:
            return DecodeThroughCodec(c, guard, item, false);
        case TCoding::Jpeg2000:
            return DecodeThroughCodec(c, guard, item, true);
        default:
            return false;
    }
}

// Finds the selected frame's bytes and decodes them.
void DecodeFrame(TDicomContext& c, TStream& s, int64_t valueStart, int64_t valueLength, bool forceJpeg) {
    TInflatingStream* inflating = dynamic_cast<TInflatingStream*>(&s);
    TIEReaderGuard guard(kFormat, s.Size());
    c.frameDecoded = true;
    if (c.paramsOnly) return;
    const int32_t index = std::clamp(c.params.ImageIndex(), 0, c.frames - 1);
    c.params.SetImageIndex(index);

    TCoding coding = forceJpeg ? TCoding::JpegBaseline : CodingOf(c.transferSyntax);
    if (coding == TCoding::Deflated) coding = TCoding::Uncompressed;
    if (!CheckFrameLayout(c, guard, coding)) return c.progress.Abort();

    uint8_t head[4] = {};
    s.Seek(valueStart, soBeginning);
    const bool encapsulated = ReadFully(s, head, 4) == 4 && IsItemTag(head);
    int64_t pixelStart = valueStart;
    int64_t pixelLength = valueLength;
    TFragments fragments;
    if (encapsulated) {
        if (coding == TCoding::Uncompressed) {
            guard.Fail("encapsulated pixel data of transfer syntax " + c.transferSyntax + " is not decoded");
            return c.progress.Abort();
        }
        if (!FindFrameItems(c, guard, s, valueStart, index, fragments)) return c.progress.Abort();
    } else if (coding == TCoding::Uncompressed) {
        // 4:2:2 data holds two samples a pixel, not three.
        const int64_t frameBytes = (int64_t(c.columns) * c.rows * (c.Ybr422() ? 2 : c.samplesPerPixel) *
                                        c.bitsAllocated + 7) / 8;
        pixelStart = valueStart + int64_t(index) * frameBytes;
        if (inflating) {
            // The frames before this one are passed, and the frame inflated
            // (with the padding byte after it).
            inflating->Keep(pixelStart);
            inflating->Reach(pixelStart + frameBytes + 2);
            guard = TIEReaderGuard(kFormat, s.Size());
        }
    } else {
        if (inflating) {
            inflating->Reach(valueStart + (pixelLength < 0 ? kDeflatedElementBudget : pixelLength));
            guard = TIEReaderGuard(kFormat, s.Size());
        }
        if (pixelLength < 0) pixelLength = s.Size() - valueStart;
        if (!guard.CheckRange("pixel data", pixelStart, pixelLength)) return c.progress.Abort();
        fragments.push_back({pixelStart, pixelLength});
    }
    const bool ok = coding == TCoding::Uncompressed ? DecodeUncompressed(c, guard, s, pixelStart)
                                                    : DecodeCodedFrame(c, guard, s, coding, fragments);
    if (!ok) c.progress.Abort();
}

void StoreAttributes(TDicomContext& c) {
    TIOParamsVals& p = c.params;
    p.BitsPerSample = c.bitsStored;
    p.SamplesPerPixel = c.samplesPerPixel;
    p.Width = p.OriginalWidth = c.columns;
    p.Height = p.OriginalHeight = c.rows;
    p.SetImageCount(c.frames);
}

// Walks the data elements from the stream's position to its end (or to the
// pixel data). Returns the position where a deflated data set begins, or -1.
int64_t WalkDataSet(TDicomContext& c, TStream& s, bool deflatePending) {
    TInflatingStream* z = dynamic_cast<TInflatingStream*>(&s);
    const int64_t size = z ? -1 : s.Size();
    // Whether the stream holds [from, from + n): an inflating one inflates that far.
    auto holds = [&](int64_t from, int64_t n) { return z ? z->Reach(from + n) >= from + n : n <= size - from; };
    // An element of a deflated data set and its value within the budget, else
    // the walk gives up.
    auto afford = [&](int64_t bytes) {
        if (!z) return true;
        c.elementBytes += kElementCost + std::max<int64_t>(bytes, 0);
        if (c.elementBytes <= kDeflatedElementBudget) return true;
        c.failure = "the elements of the deflated data set need more than " +
                    std::to_string(kDeflatedElementBudget) + " bytes before the pixel data";
        return false;
    };
    int64_t metaEnd = -1;
    for (;;) {
        const int64_t at = s.Position();
        // Once walked past, an element is not read again (a remembered JPEG stream is).
        if (z && c.directJpeg < 0) z->Keep(at);
        uint8_t b[8];
        if (!holds(at, 8) || !afford(0) || ReadFully(s, b, 4) != 4) return -1;
        uint16_t group = LoadLE16(b), element = LoadLE16(b + 2);
        if (deflatePending && (metaEnd >= 0 ? at >= metaEnd : group != 2)) return at;
        if (!c.littleEndian && group != 2) {
            group = LoadBE16(b);
            element = LoadBE16(b + 2);
        }
        const bool le = c.littleEndian || group == 2;
        const char* dictVR = DicomDictionaryVR(group, element);
        char vr[2] = {0, 0};
        if (ReadFully(s, b + 4, 4) != 4) return -1;
        int64_t length;
        const bool explicitVR =
            group == 2 || (b[4] >= 'A' && b[4] <= 'Z' && b[5] >= 'A' && b[5] <= 'Z');
        if (std::strcmp(dictVR, "!!") == 0 || !explicitVR) {
            const uint32_t l = Load32(b + 4, le);
            length = l == 0xFFFFFFFF ? kUndefinedLength : int64_t(l);
            if (std::strcmp(dictVR, "!!") != 0 && std::strcmp(dictVR, "xs") != 0) std::memcpy(vr, dictVR, 2);
        } else {
            vr[0] = char(b[4]);
            vr[1] = char(b[5]);
            static constexpr const char* kLong[] = {"OB", "OW", "OF", "OD", "OL", "OV", "SQ",
                                                    "UN", "UT", "UC", "UR", "SV", "UV"};
            const bool longForm = std::any_of(std::begin(kLong), std::end(kLong),
                                              [&](const char* l) { return l[0] == vr[0] && l[1] == vr[1]; });
            if (longForm) {
                uint8_t l[4];
                if (ReadFully(s, l, 4) != 4) return -1;
                const uint32_t v = Load32(l, le);
                length = v == 0xFFFFFFFF ? kUndefinedLength : int64_t(v);
            } else {
                length = Load16(b + 6, le);
            }
        }
        const int64_t valueStart = s.Position();

        if (group == 0xFFFE) {
            // Items of undefined length are walked into; a sequence's end closes it.
            if (element == 0xE0DD && c.depth > 0) --c.depth;
            if (length <= 0) continue;
        } else if (group == 0x7FE0 && element == 0x0010 && c.depth == 0) {
            uint8_t head[4] = {};
            const bool jfif = ReadFully(s, head, 4) == 4 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF &&
                              head[3] == 0xE0;
            if (!jfif) {
                StoreAttributes(c);
                c.swappedBytes = !c.littleEndian && vr[0] == 'O' && vr[1] == 'W';
                DecodeFrame(c, s, valueStart, length, false);
                return -1;
            }
            c.directJpeg = valueStart;
            c.directJpegLength = length;
            if (length < 0 || !afford(length) || !holds(valueStart, length)) return -1;
            s.Seek(valueStart + length, soBeginning);
            continue;
        } else if (length == kUndefinedLength) {
            // A sequence: its elements are walked as elements of their own,
            // but they describe something else (an icon, a referenced image).
            ++c.depth;
            c.params.DICOM_Tags.AddTag(group, element, -1, {}, std::string_view(vr, vr[0] ? 2 : 0));
            continue;
        }

        if (length < 0 || length > INT32_MAX || !afford(length) || !holds(valueStart, length)) {
            // A value reaching past the end: the data set is cut here. The
            // element is kept without a value (the list would pad one to the
            // stated length).
            c.params.DICOM_Tags.AddTag(group, element, -1, {}, std::string_view(vr, vr[0] ? 2 : 0));
            return -1;
        }
        std::vector<uint8_t> value(size_t(length) + 1, 0);
        if (length > 0 && ReadFully(s, value.data(), length) != length) return -1;
        if (c.depth == 0) {
            if (group == 0x0002 && element == 0x0000 && length >= 4) metaEnd = valueStart + length + LoadLE32(value.data());
            if (group == 0x0002 && element == 0x0010) {
                c.transferSyntax = ValueText(value, length);
                if (c.transferSyntax == "1.2.840.10008.1.2.2") c.littleEndian = false;
                if (CodingOf(c.transferSyntax) == TCoding::Deflated) deflatePending = true;
            }
            if (group == 0x0028) TakeAttribute(c, element, value, length, vr);
        }
        if (length > 0)
            c.params.DICOM_Tags.AddTag(group, element, int32_t(length), std::move(value),
                                       std::string_view(vr, vr[0] ? 2 : 0));
        else
            c.params.DICOM_Tags.AddTag(group, element, 0, {}, std::string_view(vr, vr[0] ? 2 : 0));
    }
}

}  // namespace

bool ProbeDicomStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    uint8_t sig[4];
    stream.Seek(128, soCurrent);
    return ReadFully(stream, sig, 4) == 4 && std::memcmp(sig, "DICM", 4) == 0;
}

void DecodeDicomStream(TStream& stream, TIOParamsVals& params, TIEBitmap* target, bool paramsOnly,
                       TIEProgressRecord& progress) {
    try {
        TDicomContext c(params, progress);
        c.paramsOnly = paramsOnly || !target;
        // A class-library bitmap holds no 16-bit grey: the frame is made apart
        // and handed over as ie24RGB (or ie1g).
        std::unique_ptr<TIEBitmap> work;
        if (!c.paramsOnly) {
            if (target->Location() == ieTBitmap) work = std::make_unique<TIEBitmap>();
            c.output = work ? work.get() : target;
        }

        TIEBufferedReadStream in(stream, true, kBufferSize);
        uint8_t head[132];
        const bool preamble = ReadFully(in, head, 132) == 132 && std::memcmp(head + 128, "DICM", 4) == 0;
        in.Seek(preamble ? 132 : 0, soBeginning);
        const int64_t deflatedAt = WalkDataSet(c, in, false);
        std::unique_ptr<TInflatingStream> inflating;
        TStream* source = &in;
        if (deflatedAt >= 0) {
            inflating = std::make_unique<TInflatingStream>(in, deflatedAt);
            source = inflating.get();
            WalkDataSet(c, *inflating, false);
        }
        if (!c.failure.empty()) {
            TIEReaderGuard(kFormat, 0).Fail(c.failure);
            progress.Abort();
            return;
        }
        if (!c.frameDecoded && c.directJpeg >= 0) {
            StoreAttributes(c);
            DecodeFrame(c, *source, c.directJpeg, c.directJpegLength, true);
        }
        params.SetImageCount(c.frames);
        if (!c.frameDecoded && !c.paramsOnly) {
            TIEReaderGuard(kFormat, 0).Fail(inflating && inflating->Damaged() ? "the deflated data set is damaged "
                                                                                "before the pixel data"
                                                                              : "no pixel data");
            progress.Abort();
        }
        if (work && work->Width() > 0 && !progress.Aborted()) {
            if (work->PixelFormat() != ie1g && work->PixelFormat() != ie24RGB) work->ConvertPixelFormat(ie24RGB);
            target->Assign(work.get());
        }
    } catch (const std::exception& e) {
        TIEReaderGuard(kFormat, 0).Fail(std::string("read error: ") + e.what());
        progress.Abort();
    }
}

int32_t CountDicomFramesInStream(TStream& stream) {
    TIEPositionKeeper keep(stream);
    TIOParamsVals params;
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    DecodeDicomStream(stream, params, nullptr, true, progress);
    return aborting ? 0 : params.ImageCount();
}

int32_t CountDicomFrames(const std::string& fileName) {
    TIEWideFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    return CountDicomFramesInStream(file);
}

}  // namespace ie
