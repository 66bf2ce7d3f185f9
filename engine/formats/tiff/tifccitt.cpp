#include "formats/tiff/tifccitt.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/iebitmap.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"

namespace ie {

namespace {

// --- code tables (ITU-T T.4 Tables 2, 3a and 3b) -------------------------------------

// Terminating codes of runs 0 to 63, make-up codes of 64 to 1,728 in steps of 64.
constexpr const char* kWhiteTerminating[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};
constexpr const char* kWhiteMakeUp[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};
constexpr const char* kBlackTerminating[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};
constexpr const char* kBlackMakeUp[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",  "000000110100",
    "000000110101",  "0000001101100", "0000001101101", "0000001001010", "0000001001011", "0000001001100",
    "0000001001101", "0000001110010", "0000001110011", "0000001110100", "0000001110101", "0000001110110",
    "0000001110111", "0000001010010", "0000001010011", "0000001010100", "0000001010101", "0000001011010",
    "0000001011011", "0000001100100", "0000001100101"};
// Make-up codes of 1,792 to 2,560, shared by both colours.
constexpr const char* kExtendedMakeUp[13] = {"00000001000",  "00000001100",  "00000001101",  "000000010010",
                                             "000000010011", "000000010100", "000000010101", "000000010110",
                                             "000000010111", "000000011100", "000000011101", "000000011110",
                                             "000000011111"};

struct TCode {
    uint16_t Bits = 0;
    uint8_t Length = 0;
};

constexpr TCode ParseCode(const char* text) {
    TCode c;
    for (; *text; ++text) {
        c.Bits = uint16_t(c.Bits << 1 | (*text == '1'));
        ++c.Length;
    }
    return c;
}

// Encoder side: index 0..63 terminating, 64 + k the make-up code of (k + 1) × 64
// for k = 0..39 (up to 2,560).
struct TRunCodes {
    std::array<TCode, 104> Code{};
};

constexpr TRunCodes MakeRunCodes(const char* const* terminating, const char* const* makeUp) {
    TRunCodes t;
    for (int i = 0; i < 64; ++i) t.Code[size_t(i)] = ParseCode(terminating[i]);
    for (int i = 0; i < 27; ++i) t.Code[size_t(64 + i)] = ParseCode(makeUp[i]);
    for (int i = 0; i < 13; ++i) t.Code[size_t(91 + i)] = ParseCode(kExtendedMakeUp[i]);
    return t;
}

constexpr TRunCodes kWhiteCodes = MakeRunCodes(kWhiteTerminating, kWhiteMakeUp);
constexpr TRunCodes kBlackCodes = MakeRunCodes(kBlackTerminating, kBlackMakeUp);

// Decoder side: every code of a colour is at most 13 bits and none begins with
// eight zeros, so the top 13 bits of the window select the code directly;
// windows that begin with eight zeros hold the EOL and the skipped patterns
// and are told apart by their leading zeros.
constexpr int32_t kLookupBits = 13;

struct TLookupEntry {
    int16_t Run = 0;
    uint8_t Length = 0;  // 0: no code
    uint8_t MakeUp = 0;
};

struct TLookup {
    std::array<TLookupEntry, size_t(1) << kLookupBits> Entry{};
};

constexpr TLookup MakeLookup(const TRunCodes& codes) {
    TLookup t;
    for (int i = 0; i < 104; ++i) {
        const TCode c = codes.Code[size_t(i)];
        const int shift = kLookupBits - c.Length;
        const int first = c.Bits << shift;
        for (int k = 0; k < (1 << shift); ++k) {
            TLookupEntry& e = t.Entry[size_t(first + k)];
            e.Run = int16_t(i < 64 ? i : (i - 63) * 64);
            e.Length = c.Length;
            e.MakeUp = i >= 64;
        }
    }
    return t;
}

constexpr TLookup kWhiteLookup = MakeLookup(kWhiteCodes);
constexpr TLookup kBlackLookup = MakeLookup(kBlackCodes);

constexpr TCode kEol = {1, 12};
constexpr TCode kPass = {1, 4};
constexpr TCode kHorizontal = {1, 3};
// Vertical codes by a1 − b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
constexpr TCode kVertical[7] = {{2, 7}, {2, 6}, {2, 3}, {1, 1}, {3, 3}, {3, 6}, {3, 7}};

// --- reading bits --------------------------------------------------------------------

constexpr std::array<uint8_t, 256> MakeReversed() {
    std::array<uint8_t, 256> r{};
    for (int i = 0; i < 256; ++i) {
        int v = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) v |= 0x80 >> b;
        r[size_t(i)] = uint8_t(v);
    }
    return r;
}

constexpr std::array<uint8_t, 256> kReversed = MakeReversed();

class TBitReader {
public:
    TBitReader(const uint8_t* data, int64_t length, int32_t fillOrder)
        : data_(data), length_(std::max<int64_t>(length, 0)), bits_(length_ * 8), reversed_(fillOrder == 2) {}

    int64_t Bits() const { return bits_; }
    bool AtEnd(int64_t position) const { return position >= bits_; }

    // The 32 bits from position, most significant first; zeros past the end.
    uint32_t Window(int64_t position) const {
        const int64_t at = position >> 3;
        uint64_t v = 0;
        if (at + 8 <= length_) {
            uint64_t raw;
            std::memcpy(&raw, data_ + at, 8);
            v = ToBigEndian(raw);
            if (reversed_) v = ReverseEachByte(v);
        } else {
            for (int i = 0; i < 8; ++i) {
                v <<= 8;
                if (at + i < length_) v |= reversed_ ? kReversed[data_[at + i]] : data_[at + i];
            }
        }
        return uint32_t((v << (position & 7)) >> 32);
    }

    int32_t Bit(int64_t position) const { return int32_t(Window(position) >> 31); }

private:
    static uint64_t ToBigEndian(uint64_t v) {
        if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
        return v;
    }
    static uint64_t ReverseEachByte(uint64_t v) {
        v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
        v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
        v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
        return v;
    }

    const uint8_t* data_;
    int64_t length_;
    int64_t bits_;
    bool reversed_;
};

enum TCodeKind : uint8_t {
    ckRun,      // a terminating code
    ckMakeUp,   // a make-up code: the same colour goes on
    ckSkip,     // nine to eleven bits of zeros ending in a 1: stepped over
    ckEol,      // EOL, with or without fill zeros before it
    ckInvalid,  // no code: one bit is stepped over
};

struct TReadCode {
    TCodeKind Kind;
    int32_t Run;
    int32_t Length;
};

TReadCode ReadRunCode(const TBitReader& in, int64_t position, bool black) {
    const uint32_t w = in.Window(position);
    if ((w >> 24) == 0) {
        // Fill zeros before an EOL: up to 20 beyond its own eleven fit the window.
        const int zeros = std::countl_zero(w);
        if (zeros >= 32) return {ckInvalid, 0, 1};
        if (zeros >= 11) return {ckEol, 0, zeros + 1};
        return {ckSkip, 0, zeros + 1};
    }
    const TLookupEntry& e = (black ? kBlackLookup : kWhiteLookup).Entry[w >> (32 - kLookupBits)];
    if (e.Length == 0) return {ckInvalid, 0, 1};
    return {e.MakeUp ? ckMakeUp : ckRun, e.Run, e.Length};
}

// --- row pixels ----------------------------------------------------------------------

inline int32_t RowBytes(int32_t width) { return int32_t((int64_t(width) + 7) / 8); }

inline int32_t PixelAt(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The first position after p whose pixel differs from the pixel at p (the
// pixel before the row, p = −1, is white: whiteBit); width when there is none.
// Whole runs of one colour are skipped eight bytes, then one byte at a time.
int32_t NextChange(const uint8_t* row, int32_t width, int32_t p, int32_t whiteBit) {
    if (p >= width - 1) return width;
    const int32_t colour = p < 0 ? whiteBit : PixelAt(row, p);
    const uint8_t flip = colour ? 0xFF : 0x00;
    int32_t q = p + 1;
    const int32_t bytes = RowBytes(width);
    int32_t at = q >> 3;
    uint8_t b = uint8_t((row[at] ^ flip) & (0xFF >> (q & 7)));
    while (b == 0) {
        ++at;
        const uint64_t flip64 = colour ? ~uint64_t(0) : 0;
        while (at + 8 <= bytes) {
            uint64_t v;
            std::memcpy(&v, row + at, 8);
            if ((v ^ flip64) != 0) break;
            at += 8;
        }
        if (at >= bytes) return width;
        b = uint8_t(row[at] ^ flip);
    }
    return std::min(at * 8 + std::countl_zero(b), width);
}

// Sets (value 1) or clears the pixels [from, to).
void FillPixels(uint8_t* row, int32_t from, int32_t to, bool value) {
    if (from >= to) return;
    int32_t first = from >> 3;
    const int32_t last = (to - 1) >> 3;
    const uint8_t head = uint8_t(0xFF >> (from & 7));
    const uint8_t tail = uint8_t(0xFF << (7 - ((to - 1) & 7)));
    if (first == last) {
        const uint8_t m = head & tail;
        row[first] = value ? uint8_t(row[first] | m) : uint8_t(row[first] & ~m);
        return;
    }
    row[first] = value ? uint8_t(row[first] | head) : uint8_t(row[first] & ~head);
    ++first;
    if (last > first) std::memset(row + first, value ? 0xFF : 0x00, size_t(last - first));
    row[last] = value ? uint8_t(row[last] | tail) : uint8_t(row[last] & ~tail);
}

// Decoded rows: black clears bits.
inline void PaintBlack(uint8_t* row, int64_t from, int64_t to, int32_t width) {
    FillPixels(row, int32_t(std::clamp<int64_t>(from, 0, width)), int32_t(std::clamp<int64_t>(to, 0, width)),
               false);
}

// A run of one colour: make-up codes and a terminating code. Negative when an
// EOL (left unread) or the end of the data comes first.
int64_t ReadRun(const TBitReader& in, int64_t& position, bool black) {
    int64_t run = 0;
    while (!in.AtEnd(position)) {
        const TReadCode c = ReadRunCode(in, position, black);
        if (c.Kind == ckEol) return -1;
        position += c.Length;
        if (c.Kind == ckRun) return run + c.Run;
        if (c.Kind == ckMakeUp) run += c.Run;
    }
    return -1;
}

// --- two-dimensional modes ------------------------------------------------------------

enum TMode : uint8_t {
    mdFill,  // twelve zeros
    mdPass,
    mdHorizontal,
    mdVertical,
    mdUncompressed,
    mdEol,
    mdUnmatched,
};

struct TModeCode {
    TMode Mode;
    int64_t Length;
    int32_t Offset;  // a1 − b1 of a vertical mode
};

TModeCode ReadMode(uint32_t w) {
    const int zeros = std::countl_zero(w);
    switch (zeros) {
        case 0:
            return {mdVertical, 1, 0};
        case 1:
            return {mdVertical, 3, (w >> 29) & 1 ? 1 : -1};
        case 2:
            return {mdHorizontal, 3, 0};
        case 3:
            return {mdPass, 4, 0};
        case 4:
            return {mdVertical, 6, (w >> 26) & 1 ? 2 : -2};
        case 5:
            return {mdVertical, 7, (w >> 25) & 1 ? 3 : -3};
        case 6:  // 0000001111
            return ((w >> 22) & 0xF) == 0xF ? TModeCode{mdUncompressed, 10, 0} : TModeCode{mdUnmatched, 12, 0};
        case 8:  // 000000001111
            return ((w >> 20) & 0xF) == 0xF ? TModeCode{mdUncompressed, 12, 0} : TModeCode{mdUnmatched, 12, 0};
        case 11:
            return {mdEol, 12, 0};
        default:
            return zeros >= 12 ? TModeCode{mdFill, 12, 0} : TModeCode{mdUnmatched, 12, 0};
    }
}

// Uncompressed mode is stepped over: its pixels stay white. Each codeword is
// up to ten zeros ending in a 1; seven to eleven bits end the mode, and the
// bit after them gives the colour that follows.
void SkipUncompressed(const TBitReader& in, int64_t& position, int64_t& a0, bool& black, int32_t width) {
    while (!in.AtEnd(position) && a0 < width) {
        const int zeros = std::countl_zero(in.Window(position));
        if (zeros > 10) return;  // not a codeword: left for the mode reader
        const int n = zeros + 1;
        position += n;
        if (n <= 5) {
            a0 += n;
        } else if (n == 6) {
            a0 += 5;
        } else {
            a0 += n - 7;
            if (!in.AtEnd(position)) {
                black = in.Bit(position) == 0;
                ++position;
            }
            return;
        }
    }
}

// --- writing bits ---------------------------------------------------------------------

class TBitWriter {
public:
    TBitWriter(int32_t width, int32_t pendingBits, uint8_t pendingByte)
        : accumulator_(pendingBits > 0 ? pendingByte >> (8 - pendingBits) : 0), bits_(pendingBits) {
        bytes_.reserve(size_t(RowBytes(width)) + 16);
    }

    void Put(TCode c) { Put(c.Bits, c.Length); }
    void Put(uint32_t code, int32_t length) {
        accumulator_ = accumulator_ << length | code;
        bits_ += length;
        while (bits_ >= 8) {
            bits_ -= 8;
            bytes_.push_back(uint8_t(accumulator_ >> bits_));
        }
        accumulator_ &= (uint64_t(1) << bits_) - 1;
    }

    void PutRun(int32_t run, bool black) {
        const TRunCodes& codes = black ? kBlackCodes : kWhiteCodes;
        while (run > 2560) {
            Put(codes.Code[103]);
            run -= 2560;
        }
        if (run >= 64) {
            Put(codes.Code[size_t(63 + run / 64)]);
            run %= 64;
        }
        Put(codes.Code[size_t(run)]);
    }

    void PadToByte() {
        if (bits_ > 0) Put(0, 8 - bits_);
    }

    // Writes the whole bytes and hands back the pending bits.
    void Flush(TStream& stream, int32_t fillOrder, bool* aborting, int32_t& pendingBits, uint8_t& pendingByte) {
        if (fillOrder == 2)
            for (uint8_t& b : bytes_) b = kReversed[b];
        if (!bytes_.empty()) WriteStreamOrAbort(stream, aborting, bytes_.data(), int64_t(bytes_.size()));
        bytes_.clear();
        pendingBits = bits_;
        pendingByte = uint8_t(accumulator_ << (8 - bits_));
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t accumulator_;
    int32_t bits_;
};

// Input rows: 1 = black, the pixel before the row white.
void CodeRow1D(TBitWriter& out, const uint8_t* row, int32_t width) {
    int32_t a0 = 0;
    bool black = false;
    // A row that begins black begins with a white run of 0.
    if (PixelAt(row, 0)) {
        out.PutRun(0, false);
        black = true;
    }
    while (a0 < width) {
        const int32_t a1 = NextChange(row, width, a0, 0);
        out.PutRun(a1 - a0, black);
        a0 = a1;
        black = !black;
    }
}

// T.4 modified READ coding of row against reference (both input sense).
void CodeRow2D(TBitWriter& out, const uint8_t* row, const uint8_t* reference, int32_t width) {
    int32_t a0 = 0;
    int32_t a1 = NextChange(row, width, -1, 0);
    int32_t b1 = NextChange(reference, width, -1, 0);
    for (;;) {
        const int32_t b2 = NextChange(reference, width, b1, 0);
        if (b2 < a1) {
            out.Put(kPass);
            a0 = b2;
        } else if (const int32_t d = a1 - b1; d < -3 || d > 3) {
            const int32_t a2 = NextChange(row, width, a1, 0);
            out.Put(kHorizontal);
            const bool firstBlack = a0 + a1 != 0 && PixelAt(row, a0);
            out.PutRun(a1 - a0, firstBlack);
            out.PutRun(a2 - a1, !firstBlack);
            a0 = a2;
        } else {
            out.Put(kVertical[d + 3]);
            a0 = a1;
        }
        if (a0 >= width) break;
        const int32_t colour = PixelAt(row, a0);
        a1 = NextChange(row, width, a0, 0);
        // b1: the first change to the opposite colour right of a0, skipping a
        // run of the opposite colour that a0 stands in.
        int32_t s = a0;
        if (PixelAt(reference, s) != colour) s = NextChange(reference, width, s, 0);
        b1 = s < width ? NextChange(reference, width, s, 0) : width;
    }
}

void SaveReference(TCcittStripState& state, const uint8_t* row, int32_t width) {
    // Whole 32-bit words, the reference's size on every path.
    state.Reference.assign(size_t((int64_t(width) + 31) / 32 * 4), 0);
    std::memcpy(state.Reference.data(), row, size_t(RowBytes(width)));
}

void FinishStrip(TCcittStripState& state, int32_t width, TStream& stream, int32_t fillOrder, bool* aborting,
                 int32_t eols) {
    TBitWriter out(width, state.PendingBits, state.PendingByte);
    for (int32_t i = 0; i < eols; ++i) out.Put(kEol);
    out.PadToByte();
    out.Flush(stream, fillOrder, aborting, state.PendingBits, state.PendingByte);
    state = TCcittStripState{};
}

}  // namespace

// --- decoders -------------------------------------------------------------------------

int64_t DecodeCcittRow1D(uint8_t* row, const uint8_t* data, int64_t dataLength, int32_t fillOrder,
                         int64_t bitPosition, int32_t width) {
    if (width <= 0) return bitPosition;
    std::memset(row, 0xFF, size_t(RowBytes(width)));
    const TBitReader in(data, dataLength, fillOrder);
    int64_t position = std::max<int64_t>(bitPosition, 0);
    int64_t rowStart = position;
    int64_t a = 0;
    bool black = false;
    bool makeUp = false;
    while (a < width || makeUp) {
        if (in.AtEnd(position)) {
            // The end of the data ends the row as an EOL would.
            if (black) PaintBlack(row, a, width, width);
            break;
        }
        const TReadCode c = ReadRunCode(in, position, black);
        if (c.Kind == ckInvalid) {
            ++position;
            ++rowStart;
            continue;
        }
        if (c.Kind == ckEol) {
            if (position == rowStart) {
                position += c.Length;
                continue;
            }
            if (black) PaintBlack(row, a, width, width);
            break;
        }
        position += c.Length;
        if (c.Kind == ckSkip) continue;
        if (black) PaintBlack(row, a, a + c.Run, width);
        a += c.Run;
        makeUp = c.Kind == ckMakeUp;
        if (!makeUp) black = !black;
    }
    return position;
}

int64_t DecodeCcittHuffmanStrip(uint8_t* row, const uint8_t* data, int64_t dataLength, int32_t fillOrder,
                                int32_t width) {
    const int64_t bits = DecodeCcittRow1D(row, data, dataLength, fillOrder, 0, width);
    return (bits + 7) / 8;
}

namespace {

// Fill before an EOL in Group 3 data: zeros up to the next 1 bit, which ends
// the EOL that m becomes. False, with position at the data's end, when the
// data ends first.
bool ReadFillToEol(const TBitReader& in, int64_t& position, TModeCode& m) {
    int64_t p = position + 12;
    while (!in.AtEnd(p) && in.Window(p) == 0) p += 32;
    if (!in.AtEnd(p)) p += std::countl_zero(in.Window(p));
    if (in.AtEnd(p)) {
        position = in.Bits();
        return false;
    }
    m = {mdEol, p + 1 - position, 0};
    return true;
}

// The coding line of one 2-D row against its reference row: a0, where the
// coding stands (-1 before the row, 0 once a mode has been applied), and
// the colour right of it. Each mode paints the black it covers.
class TCodingLine {
public:
    TCodingLine(uint8_t* row, const uint8_t* reference, int32_t width)
        : row_(row), reference_(reference), width_(width) {}

    bool Done() const { return a0_ >= width_; }

    void Pass() {
        int32_t b1, b2;
        Changes(b1, b2);
        const int64_t start = Start();
        if (black_) PaintBlack(row_, start, b2, width_);
        a0_ = std::max<int64_t>(b2, start);
    }

    void Horizontal(const TBitReader& in, int64_t& position) {
        const int64_t start = Start();
        const int64_t r1 = ReadRun(in, position, black_);
        if (r1 < 0) return;
        const int64_t r2 = ReadRun(in, position, !black_);
        if (r2 < 0) return;
        const int64_t a1 = std::min<int64_t>(start + r1, width_);
        const int64_t a2 = std::min<int64_t>(a1 + r2, width_);
        if (black_)
            PaintBlack(row_, start, a1, width_);
        else
            PaintBlack(row_, a1, a2, width_);
        a0_ = a2;
    }

    void Vertical(int32_t offset) {
        int32_t b1, b2;
        Changes(b1, b2);
        const int64_t start = Start();
        // A damaged row may point a1 before a0 or outside the row: a0 never
        // moves back.
        const int64_t a1 = std::clamp<int64_t>(int64_t(b1) + offset, start, width_);
        if (black_) PaintBlack(row_, start, a1, width_);
        a0_ = a1;
        black_ = !black_;
    }

    void Uncompressed(const TBitReader& in, int64_t& position) {
        int64_t a = Start();
        SkipUncompressed(in, position, a, black_, width_);
        a0_ = std::min<int64_t>(a, width_);
    }

    // An EOL within the row: the rest of it takes the current colour.
    void EndEarly() {
        if (black_) PaintBlack(row_, Start(), width_, width_);
    }

private:
    int64_t Start() const { return std::max<int64_t>(a0_, 0); }

    // b1: the first change on the reference row right of a0 to the colour
    // opposite the current one; b2: the change after it.
    void Changes(int32_t& b1, int32_t& b2) const {
        const int32_t p = int32_t(a0_);
        const int32_t c1 = NextChange(reference_, width_, p, 1);
        const int32_t atA0 = p < 0 ? 1 : PixelAt(reference_, p);
        // Decoded sense: 1 is white.
        b1 = (atA0 == (black_ ? 0 : 1)) ? c1 : NextChange(reference_, width_, c1, 1);
        b2 = NextChange(reference_, width_, b1, 1);
    }

    uint8_t* row_;
    const uint8_t* reference_;
    const int32_t width_;
    int64_t a0_ = -1;
    bool black_ = false;
};

}  // namespace

int64_t DecodeCcittRow2D(uint8_t* row, const uint8_t* data, int64_t dataLength, bool group3, int32_t fillOrder,
                         int64_t bitPosition, uint8_t* reference, int32_t width) {
    if (width <= 0) return bitPosition;
    const int32_t bytes = RowBytes(width);
    std::memset(row, 0xFF, size_t(bytes));
    const TBitReader in(data, dataLength, fillOrder);
    const int64_t rowStart = std::max<int64_t>(bitPosition, 0);
    int64_t position = rowStart;
    TCodingLine line(row, reference, width);
    while (!line.Done() && !in.AtEnd(position)) {
        const int64_t modeStart = position;
        TModeCode m = ReadMode(in.Window(position));
        if (m.Mode == mdFill && group3 && !ReadFillToEol(in, position, m)) break;
        switch (m.Mode) {
            case mdFill:
            case mdUnmatched:
                position += 12;
                break;
            case mdEol:
                if (modeStart != rowStart) {
                    // The next row's EOL: this row ends here.
                    line.EndEarly();
                    std::memcpy(reference, row, size_t(bytes));
                    return modeStart;
                }
                // An EOL that opens the row, and Group 3's tag bit after it:
                // 1 codes the row in one dimension.
                position += m.Length;
                if (in.AtEnd(position)) break;
                if (in.Bit(position++) == 1) {
                    position = DecodeCcittRow1D(row, data, dataLength, fillOrder, position, width);
                    std::memcpy(reference, row, size_t(bytes));
                    return position;
                }
                break;
            case mdPass:
                position += m.Length;
                line.Pass();
                break;
            case mdHorizontal:
                position += m.Length;
                line.Horizontal(in, position);
                break;
            case mdVertical:
                position += m.Length;
                line.Vertical(m.Offset);
                break;
            case mdUncompressed:
                position += m.Length;
                line.Uncompressed(in, position);
                break;
        }
    }
    std::memcpy(reference, row, size_t(bytes));
    return position;
}

// --- encoders -------------------------------------------------------------------------

void EncodeCcittMHRow(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder, bool* aborting) {
    if (!row || width <= 0) return;
    TBitWriter out(width, 0, 0);
    CodeRow1D(out, row, width);
    out.PadToByte();
    int32_t bits;
    uint8_t byte;
    out.Flush(stream, fillOrder, aborting, bits, byte);
}

void EncodeCcittRow1D(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder, bool* aborting,
                      TCcittStripState& state) {
    if (!row) {
        FinishStrip(state, width, stream, fillOrder, aborting, 0);
        return;
    }
    if (width <= 0) return;
    TBitWriter out(width, state.PendingBits, state.PendingByte);
    // Every reader of one-dimensional Group 3 data finds its rows by their
    // EOLs; without them the rows after the first are lost.
    out.Put(kEol);
    CodeRow1D(out, row, width);
    out.Flush(stream, fillOrder, aborting, state.PendingBits, state.PendingByte);
}

void EncodeCcittG3Strip(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder, bool* aborting,
                        TCcittStripState& state) {
    if (!row) {
        FinishStrip(state, width, stream, fillOrder, aborting, 1);
        return;
    }
    if (width <= 0) return;
    TBitWriter out(width, state.PendingBits, state.PendingByte);
    out.Put(kEol);
    if (state.Reference.empty()) {
        out.Put(1, 1);
        CodeRow1D(out, row, width);
    } else {
        out.Put(0, 1);
        CodeRow2D(out, row, state.Reference.data(), width);
    }
    out.Flush(stream, fillOrder, aborting, state.PendingBits, state.PendingByte);
    SaveReference(state, row, width);
}

void EncodeCcittG4Strip(const uint8_t* row, int32_t width, TStream& stream, int32_t fillOrder, bool* aborting,
                        TCcittStripState& state) {
    if (!row) {
        FinishStrip(state, width, stream, fillOrder, aborting, 2);
        return;
    }
    if (width <= 0) return;
    if (state.Reference.empty()) state.Reference.assign(size_t((int64_t(width) + 31) / 32 * 4), 0);
    TBitWriter out(width, state.PendingBits, state.PendingByte);
    CodeRow2D(out, row, state.Reference.data(), width);
    out.Flush(stream, fillOrder, aborting, state.PendingBits, state.PendingByte);
    SaveReference(state, row, width);
}

}  // namespace ie

namespace ie {

void EncodeCcittPicture(TIEBitmap& source, bool group4, TMemoryStream& out, TIEProgressRecord& progress) {
    const int32_t width = source.Width(), height = source.Height();
    bool aborting = false;
    TCcittStripState strip;
    auto encode = group4 ? &EncodeCcittG4Strip : &EncodeCcittG3Strip;
    for (int32_t y = 0; y < height; ++y) {
        encode(source.RowPointer(y), width, out, 1, &aborting, strip);
        progress.Report(int32_t(int64_t(y + 1) * 100 / height));
    }
    encode(nullptr, width, out, 1, &aborting, strip);
    out.Bytes().resize((out.Bytes().size() + 3) / 4 * 4, 0);
}

}  // namespace ie
