#include "formats/jpeg/jpegbands.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/iestreams.h"
#include "core/iethreadpool.h"

namespace ie {

namespace {

uint32_t BE16(const uint8_t* p) {
    return uint32_t(p[0]) << 8 | p[1];
}

// Zero bytes after a band's coded data: the decoder reads ahead, and an MCU
// (at most ten blocks of 64 codes of 16 bits with 15 bits of value each) is
// checked against the data's end only once it is read.
constexpr size_t kTail = 4096;

// A Huffman table as the band decoder and the DC coder use it.
struct THuffman {
    static constexpr int kFast = 11;                             // codes up to this long come from one lookup
    std::array<uint8_t, 1 << kFast> fastSymbol{}, fastLength{};  // length 0: a longer code
    int32_t maxCode[17]{};                                       // the largest code of each length, -1 when none
    int32_t valueOffset[17]{};  // a code's symbol is values[code + valueOffset[length]]
    uint8_t values[256]{};
    uint16_t code[256]{};   // each symbol's code...
    uint8_t length[256]{};  // ...and its length, 0 for none
    // As an AC table, for codes up to kFast long: the bits the code and its
    // value take, and the coefficients it covers (0 for the end of block).
    std::array<uint8_t, 1 << kFast> acAdvance{}, acStep{};

    // counts: the codes of each length 1 to 16; false when they overflow.
    bool Build(const uint8_t* counts, const uint8_t* symbols, int total) {
        std::copy(symbols, symbols + total, values);
        uint32_t next = 0;
        int k = 0;
        for (int len = 1; len <= 16; ++len) {
            const int n = counts[len - 1];
            maxCode[len] = -1;
            if (n > 0) {
                valueOffset[len] = k - int32_t(next);
                for (int i = 0; i < n; ++i, ++k, ++next) {
                    if (next >= (1u << len)) return false;
                    const uint8_t s = symbols[k];
                    if (length[s] == 0) code[s] = uint16_t(next), length[s] = uint8_t(len);
                    if (len <= kFast)
                        for (uint32_t j = 0; j < (1u << (kFast - len)); ++j) {
                            const uint32_t at = (next << (kFast - len)) | j;
                            fastSymbol[at] = s;
                            fastLength[at] = uint8_t(len);
                        }
                }
                maxCode[len] = int32_t(next) - 1;
            }
            next <<= 1;
        }
        for (uint32_t at = 0; at < (1u << kFast); ++at) {
            if (fastLength[at] == 0) continue;
            const int run = fastSymbol[at] >> 4, size = fastSymbol[at] & 15;
            acAdvance[at] = uint8_t(fastLength[at] + size);
            acStep[at] = uint8_t(size != 0 ? run + 1 : run == 15 ? 16 : 0);
        }
        return true;
    }
    // The symbol of a code longer than kFast at the top of `look` (16 bits)
    // and the code's length; -1 for no code.
    int Slow(uint32_t look, int& len) const {
        for (len = kFast + 1; len <= 16; ++len) {
            const int32_t c = int32_t(look >> (16 - len));
            if (c <= maxCode[len]) return values[c + valueOffset[len]];
        }
        return -1;
    }
};

// Bits of unstuffed coded data, the first one the top bit of the first byte.
struct TBitReader {
    const uint8_t* data;
    uint64_t pos = 0;

    uint32_t Peek32() const {
        uint64_t word;
        std::memcpy(&word, data + (pos >> 3), 8);
        return uint32_t((__builtin_bswap64(word) << (pos & 7)) >> 32);
    }
};

// The decoder's reader: up to 64 bits at the top of a word, refilled four
// bytes at a time.
struct TDecodeBits {
    const uint8_t* base;
    const uint8_t* p;
    uint64_t buf = 0;
    int count = 0;

    void Refill() {
        if (count > 32) return;
        uint32_t w;
        std::memcpy(&w, p, 4);
        buf |= uint64_t(__builtin_bswap32(w)) << (32 - count);
        p += 4;
        count += 32;
    }
    uint64_t Pos() const { return uint64_t(p - base) * 8 - uint64_t(count); }
    void Skip(int n) {
        buf <<= n;
        count -= n;
    }
    uint32_t Take(int n) {
        if (n == 0) return 0;
        const uint32_t v = uint32_t(buf >> (64 - n));
        Skip(n);
        return v;
    }
};

// Bits written after `lead` zero bits, which the join fills from the band
// before; the last byte's unwritten bits stay zero.
struct TBitWriter {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int count = 0;  // bits in acc not yet in out

    explicit TBitWriter(int lead, uint64_t bits) {
        out.reserve(size_t((bits + uint64_t(lead)) / 8 + 8));
        count = lead;
    }
    void Put(uint32_t v, int n) {  // n up to 32
        if (n == 0) return;
        acc = (acc << n) | (n == 32 ? v : v & ((1u << n) - 1));
        count += n;
        while (count >= 8) {
            count -= 8;
            out.push_back(uint8_t(acc >> count));
        }
    }
    void Copy(const uint8_t* data, uint64_t from, uint64_t to) {
        TBitReader r{data, from};
        while (to - r.pos >= 32) {
            Put(r.Peek32(), 32);
            r.pos += 32;
        }
        const int rest = int(to - r.pos);
        if (rest > 0) Put(r.Peek32() >> (32 - rest), rest);
    }
    void Finish() {
        if (count > 0) out.push_back(uint8_t(acc << (8 - count)));
    }
};

// The file's layout up to its scan's coded data.
struct THeader {
    size_t tables = 0;     // the first table or frame segment
    size_t sof = 0;        // the frame header's marker
    size_t dataStart = 0;  // the first byte after the scan header
    uint32_t width = 0, height = 0;
    int components = 0;
    int h[4]{}, v[4]{}, id[4]{};
    int scanComponent[4]{};  // the frame component of each scan component
    int dcTable[4]{}, acTable[4]{};
    THuffman* huffman[2][4]{};  // DC, AC
};

// Parses a band's header; tables (DC, AC by number) are built only when
// given. False for anything but one sequential Huffman scan of every
// component, without restart markers.
bool ParseHeader(const std::vector<uint8_t>& f, THeader& h, std::array<THuffman, 8>* tables) {
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8 || f[f.size() - 2] != 0xFF || f[f.size() - 1] != 0xD9)
        return false;
    size_t pos = 2;
    while (pos + 4 <= f.size()) {
        if (f[pos] != 0xFF) return false;
        const uint8_t marker = f[pos + 1];
        const size_t length = BE16(&f[pos + 2]);
        if (length < 2 || pos + 2 + length > f.size()) return false;
        const uint8_t* s = &f[pos + 4];
        const size_t n = length - 2;
        if ((marker == 0xDB || marker == 0xC4 || marker == 0xC0 || marker == 0xC1) && h.tables == 0) h.tables = pos;
        if (marker == 0xC4) {
            for (size_t p = 0; p < n;) {
                if (p + 17 > n) return false;
                const int kind = s[p] >> 4, number = s[p] & 15;
                if (kind > 1 || number > 3) return false;
                int total = 0;
                for (int i = 1; i <= 16; ++i) total += s[p + size_t(i)];
                if (total > 256 || p + 17 + size_t(total) > n) return false;
                if (tables) {
                    THuffman& t = (*tables)[size_t(kind * 4 + number)];
                    t = THuffman();
                    if (!t.Build(s + p + 1, s + p + 17, total)) return false;
                    h.huffman[kind][number] = &t;
                }
                p += 17 + size_t(total);
            }
        } else if (marker == 0xC0 || marker == 0xC1) {
            if (n < 6 || s[0] != 8) return false;
            h.sof = pos;
            h.height = BE16(s + 1);
            h.width = BE16(s + 3);
            h.components = s[5];
            if (h.components < 1 || h.components > 4 || n != 6 + 3 * size_t(h.components)) return false;
            for (int i = 0; i < h.components; ++i) {
                h.id[i] = s[6 + 3 * i];
                h.h[i] = s[7 + 3 * i] >> 4;
                h.v[i] = s[7 + 3 * i] & 15;
                if (h.h[i] < 1 || h.h[i] > 4 || h.v[i] < 1 || h.v[i] > 4) return false;
            }
        } else if ((marker >= 0xC2 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)) {
            return false;  // another process than sequential Huffman coding
        } else if (marker == 0xDD) {
            if (n < 2 || BE16(s) != 0) return false;
        } else if (marker == 0xDA) {
            if (h.sof == 0 || n < 1 || s[0] != h.components || n != 4 + 2 * size_t(s[0])) return false;
            for (int i = 0; i < h.components; ++i) {
                const int* at = std::find(h.id, h.id + h.components, int(s[1 + 2 * i]));
                if (at == h.id + h.components) return false;
                h.scanComponent[i] = int(at - h.id);
                h.dcTable[i] = s[2 + 2 * i] >> 4;
                h.acTable[i] = s[2 + 2 * i] & 15;
                if (h.dcTable[i] > 3 || h.acTable[i] > 3) return false;
            }
            const uint8_t* tail = s + 1 + 2 * h.components;
            if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) return false;
            h.dataStart = pos + 2 + length;
            return h.width > 0 && h.height > 0;
        }
        pos += 2 + length;
    }
    return false;
}

// The blocks of one MCU and how the picture's rows fall into MCU rows.
struct TLayout {
    int blocks = 0;
    int component[10]{};   // the scan component of each block
    bool first[10]{};      // the first block of its component in the MCU
    uint32_t columns = 0;  // MCUs across
    uint32_t mcuRows = 0;  // rows of the picture in an MCU row
    const THuffman* dc[4]{};
    const THuffman* ac[4]{};
};

bool MakeLayout(const THeader& h, TLayout& l) {
    int hMax = 1, vMax = 1;
    for (int i = 0; i < h.components; ++i) hMax = std::max(hMax, h.h[i]), vMax = std::max(vMax, h.v[i]);
    for (int i = 0; i < h.components; ++i) {
        l.dc[i] = h.huffman[0][h.dcTable[i]];
        l.ac[i] = h.huffman[1][h.acTable[i]];
        if (!l.dc[i] || !l.ac[i]) return false;
    }
    if (h.components == 1) {
        // One component is coded block by block, whatever its factors.
        const int c = h.scanComponent[0];
        const uint32_t samples = uint32_t((uint64_t(h.width) * uint64_t(h.h[c]) + uint64_t(hMax) - 1) / uint64_t(hMax));
        l.blocks = 1;
        l.first[0] = true;
        l.columns = (samples + 7) / 8;
        // Rows of the picture per row of blocks.
        l.mcuRows = uint32_t(8 * vMax / h.v[c]);
        if (l.mcuRows * uint32_t(h.v[c]) != uint32_t(8 * vMax)) return false;
        return true;
    }
    for (int i = 0; i < h.components; ++i) {
        const int c = h.scanComponent[i];
        for (int b = 0; b < h.h[c] * h.v[c]; ++b) {
            if (l.blocks == 10) return false;
            l.component[l.blocks] = i;
            l.first[l.blocks] = b == 0;
            ++l.blocks;
        }
    }
    l.columns = (h.width + uint32_t(8 * hMax) - 1) / uint32_t(8 * hMax);
    l.mcuRows = uint32_t(8 * vMax);
    return true;
}

// What decoding a band's coded data found.
struct TBand {
    THeader header;
    std::vector<uint8_t> data;  // the coded data without stuffing, then kTail zero bytes
    uint64_t dataBits = 0;
    uint64_t end = 0;                                 // the end of the last block
    int32_t firstDc[4]{}, lastDc[4]{};                // per scan component
    uint64_t dcStart[10]{}, dcEnd[10]{}, mcuEnd = 0;  // of the first MCU
    uint32_t newCode[4]{};                            // the first blocks' DC differences coded again
    int newLength[4]{};
    uint64_t bits = 0, start = 0;  // its length and place in the joined data
    std::vector<uint8_t> out;
};

bool Unstuff(const std::vector<uint8_t>& f, size_t from, std::vector<uint8_t>& data) {
    const uint8_t* p = f.data() + from;
    const uint8_t* const e = f.data() + f.size() - 2;
    data.reserve(size_t(e - p) + kTail);
    while (p < e) {
        const auto* ff = static_cast<const uint8_t*>(std::memchr(p, 0xFF, size_t(e - p)));
        if (!ff) {
            data.insert(data.end(), p, e);
            break;
        }
        data.insert(data.end(), p, ff + 1);
        if (ff + 1 >= e || ff[1] != 0) return false;
        p = ff + 2;
    }
    return true;
}

int32_t Extend(uint32_t v, int s) {
    return s == 0 ? 0 : v < (1u << (s - 1)) ? int32_t(v) - int32_t((1u << s) - 1) : int32_t(v);
}

// Decodes every block of the band: its coded length, where the first MCU's
// DC codes lie and each component's first and last DC value.
bool DecodeBand(TBand& b, const TLayout& l) {
    const uint32_t rows = (b.header.height + l.mcuRows - 1) / l.mcuRows;
    const uint64_t mcus = uint64_t(rows) * l.columns;
    int32_t predictor[4] = {};
    TDecodeBits r{b.data.data(), b.data.data()};
    for (uint64_t m = 0; m < mcus; ++m) {
        for (int k = 0; k < l.blocks; ++k) {
            const int c = l.component[k];
            const THuffman& dc = *l.dc[c];
            const THuffman& ac = *l.ac[c];
            r.Refill();
            if (m == 0) b.dcStart[k] = r.Pos();
            uint32_t at = uint32_t(r.buf >> (64 - THuffman::kFast));
            int len = dc.fastLength[at], s = dc.fastSymbol[at];
            if (len == 0) s = dc.Slow(uint32_t(r.buf >> 48), len);
            if (s < 0 || s > 11) return false;
            r.Skip(len);
            predictor[c] += Extend(r.Take(s), s);
            if (m == 0) {
                b.dcEnd[k] = r.Pos();
                if (l.first[k]) b.firstDc[c] = predictor[c];
            }
            // Each code with the bits of its value at once; the coefficients
            // go past the block's 63 only in a damaged file.
            for (int i = 1; i < 64;) {
                r.Refill();
                at = uint32_t(r.buf >> (64 - THuffman::kFast));
                int advance = ac.acAdvance[at], step = ac.acStep[at];
                if (advance == 0) {
                    const int rs = ac.Slow(uint32_t(r.buf >> 48), len);
                    if (rs < 0) return false;
                    const int run = rs >> 4, size = rs & 15;
                    advance = len + size;
                    step = size != 0 ? run + 1 : run == 15 ? 16 : 0;
                }
                r.Skip(advance);
                if (step == 0) break;
                i += step;
                if (i > 64) return false;
            }
        }
        if (m == 0) b.mcuEnd = r.Pos();
        if (r.Pos() > b.dataBits) return false;
    }
    b.end = r.Pos();
    std::copy(predictor, predictor + 4, b.lastDc);
    // What follows the last block fills its byte with ones, and no more.
    const uint64_t rest = b.dataBits - b.end;
    if (rest >= 8) return false;
    r.Refill();
    return rest == 0 || (r.buf >> (64 - rest)) == (uint64_t(1) << rest) - 1;
}

// The DC difference as the table codes it: the code of its size, then its bits.
bool CodeDc(const THuffman& t, int32_t diff, uint32_t& code, int& length) {
    const uint32_t magnitude = uint32_t(diff < 0 ? -diff : diff);
    const int size = magnitude == 0 ? 0 : 32 - __builtin_clz(magnitude);
    if (size > 11 || t.length[size] == 0) return false;
    const uint32_t bits = uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << size) - 1);
    code = (uint32_t(t.code[size]) << size) | bits;
    length = t.length[size] + size;
    return true;
}

void Repack(TBand& b, const TLayout& l, bool first) {
    TBitWriter w(int(b.start & 7), b.bits);
    const uint8_t* d = b.data.data();
    if (first) {
        w.Copy(d, 0, b.end);
    } else {
        for (int k = 0; k < l.blocks; ++k) {
            const int c = l.component[k];
            if (l.first[k])
                w.Put(b.newCode[c], b.newLength[c]);
            else
                w.Copy(d, b.dcStart[k], b.dcEnd[k]);
            w.Copy(d, b.dcEnd[k], k + 1 < l.blocks ? b.dcStart[k + 1] : b.mcuEnd);
        }
        w.Copy(d, b.mcuEnd, b.end);
    }
    w.Finish();
    b.out = std::move(w.out);
    std::vector<uint8_t>().swap(b.data);
}

}  // namespace

bool JoinJpegBands(std::vector<std::vector<uint8_t>>& files, TStream& out, bool* aborting) {
    const int32_t count = int32_t(files.size());
    if (count == 0) return false;
    std::vector<TBand> bands(files.size());
    std::array<THuffman, 8> tables;
    if (!ParseHeader(files[0], bands[0].header, &tables)) return false;
    TLayout layout;
    if (!MakeLayout(bands[0].header, layout)) return false;
    const THeader& top = bands[0].header;
    uint64_t height = 0;
    for (int32_t k = 0; k < count; ++k) {
        THeader& h = bands[size_t(k)].header;
        const std::vector<uint8_t>& f = files[size_t(k)];
        if (k > 0) {
            if (!ParseHeader(f, h, nullptr)) return false;
            // The same tables and frame, the height aside.
            const size_t length = top.dataStart - top.tables;
            if (h.dataStart - h.tables != length || h.sof - h.tables != top.sof - top.tables) return false;
            const size_t heightAt = top.sof - top.tables + 5;
            for (size_t i = 0; i < length; ++i)
                if ((i < heightAt || i > heightAt + 1) && f[h.tables + i] != files[0][top.tables + i]) return false;
        }
        if (k + 1 < count && h.height % layout.mcuRows != 0) return false;
        height += h.height;
    }
    if (height > 65535) return false;
    std::vector<uint8_t> header(files[0].begin(), files[0].begin() + ptrdiff_t(top.dataStart));
    header[top.sof + 5] = uint8_t(height >> 8);
    header[top.sof + 6] = uint8_t(height);

    // The files are spent as their data is taken out.
    std::vector<uint8_t> decoded(files.size(), 0);
    ParallelBands(count, 1 << 20, true, [&](int32_t first, int32_t last, int32_t, int32_t) {
        for (int32_t k = first; k < last; ++k) {
            TBand& b = bands[size_t(k)];
            const bool unstuffed = Unstuff(files[size_t(k)], b.header.dataStart, b.data);
            std::vector<uint8_t>().swap(files[size_t(k)]);
            if (!unstuffed) continue;
            b.dataBits = uint64_t(b.data.size()) * 8;
            b.data.resize(b.data.size() + kTail, 0);
            decoded[size_t(k)] = DecodeBand(b, layout) ? 1 : 0;
        }
    });
    if (std::find(decoded.begin(), decoded.end(), 0) != decoded.end()) return false;

    // Each band's first blocks coded again from the DC where the band before
    // left each component, and where each band's bits go.
    uint64_t total = 0;
    for (int32_t k = 0; k < count; ++k) {
        TBand& b = bands[size_t(k)];
        b.bits = b.end;
        if (k > 0) {
            for (int i = 0; i < layout.blocks; ++i) {
                if (!layout.first[i]) continue;
                const int c = layout.component[i];
                if (!CodeDc(*layout.dc[c], b.firstDc[c] - bands[size_t(k - 1)].lastDc[c], b.newCode[c], b.newLength[c]))
                    return false;
                b.bits = b.bits - (b.dcEnd[i] - b.dcStart[i]) + uint64_t(b.newLength[c]);
            }
        }
        b.start = total;
        total += b.bits;
    }
    ParallelBands(count, 1 << 20, true, [&](int32_t first, int32_t last, int32_t, int32_t) {
        for (int32_t k = first; k < last; ++k) Repack(bands[size_t(k)], layout, k == 0);
    });

    // A byte two bands share is put together in the earlier band's bytes;
    // the last byte is filled with ones.
    std::vector<size_t> from(bands.size(), 0);
    uint8_t* lastByte = nullptr;
    for (size_t k = 0; k < bands.size(); ++k) {
        std::vector<uint8_t>& o = bands[k].out;
        if ((bands[k].start & 7) != 0 && lastByte && !o.empty()) {
            *lastByte |= o[0];
            from[k] = 1;
        }
        if (from[k] < o.size()) lastByte = &o.back();
    }
    if (!lastByte) return false;
    if ((total & 7) != 0) *lastByte |= uint8_t((1u << (8 - (total & 7))) - 1);

    // Written a mebibyte at a time, an FF byte followed by a zero.
    std::vector<uint8_t> piece = std::move(header);
    piece.reserve((size_t(2) << 20) + 2);
    auto flush = [&] {
        WriteStreamOrAbort(out, aborting, piece.data(), int64_t(piece.size()));
        piece.clear();
    };
    for (size_t k = 0; k < bands.size() && !*aborting; ++k) {
        const std::vector<uint8_t>& o = bands[k].out;
        const uint8_t* p = o.data() + from[k];
        const uint8_t* const e = o.data() + o.size();
        while (p < e && !*aborting) {
            const auto* ff = static_cast<const uint8_t*>(std::memchr(p, 0xFF, size_t(e - p)));
            const uint8_t* const stop = ff ? ff + 1 : e;
            piece.insert(piece.end(), p, stop);
            if (ff) piece.push_back(0);
            p = stop;
            if (piece.size() >= (size_t(1) << 20)) flush();
        }
        std::vector<uint8_t>().swap(bands[k].out);
    }
    piece.push_back(0xFF);
    piece.push_back(0xD9);
    if (!*aborting) flush();
    return true;
}

}  // namespace ie
