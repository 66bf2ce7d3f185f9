#include "jasper/iejpcwalk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace iejasper {

namespace {

// Markers, and which of them OpenJPEG knows and where it takes them: in the
// main header, in a tile-part header, or (SIZ) only first. A marker the
// library does not know makes it read on two bytes at a time until it meets
// one it knows, so the walk does the same: whatever it skips, the library
// skips.
constexpr uint32_t kSOC = 0xFF4F, kSIZ = 0xFF51, kCOD = 0xFF52, kCOC = 0xFF53, kSOT = 0xFF90, kSOD = 0xFF93,
                   kEOC = 0xFFD9;

enum : uint8_t { kInMain = 1, kInTilePart = 2 };

uint8_t Where(uint32_t marker) {
    switch (marker) {
        case kSOT: return kInMain;  // ends the main header
        case 0xFF52:                // COD
        case 0xFF53:                // COC
        case 0xFF5E:                // RGN
        case 0xFF5C:                // QCD
        case 0xFF5D:                // QCC
        case 0xFF5F:                // POC
        case 0xFF64:                // COM
        case 0xFF74:                // MCT
        case 0xFF75:                // MCC
        case 0xFF77:                // MCO
            return kInMain | kInTilePart;
        case 0xFF55:  // TLM
        case 0xFF57:  // PLM
        case 0xFF60:  // PPM
        case 0xFF63:  // CRG
        case 0xFF78:  // CBD
        case 0xFF50:  // CAP
        case 0xFF59:  // CPF
            return kInMain;
        case 0xFF58:  // PLT
        case 0xFF61:  // PPT
            return kInTilePart;
        default: return 0;
    }
}

bool Known(uint32_t marker) {
    // SIZ is known but taken only first; SOP is known and taken nowhere.
    return Where(marker) != 0 || marker == kSIZ || marker == 0xFF91;
}

// Reads big-endian values at absolute positions of the stream, never past
// the end of the code stream, through a small window so that walking
// markers two bytes at a time does not cost a stream call each.
struct TReader {
    jas_stream_t* s;
    int64_t start, end;  // absolute
    uint8_t window[4096];
    int64_t windowAt = -1, windowLength = 0;

    bool Bytes(int64_t at, uint8_t* out, int64_t n) {
        if (at < start || n < 0 || at > end - n) return false;
        if (n == 0) return true;  // an empty segment: nothing to copy, and maybe nowhere to
        if (n > int64_t(sizeof window))
            return jas_stream_seek(s, at, 0) == at && jas_stream_read(s, out, n) == n;
        if (windowAt < 0 || at < windowAt || at + n > windowAt + windowLength) {
            const int64_t want = std::min<int64_t>(int64_t(sizeof window), end - at);
            windowAt = -1;
            if (jas_stream_seek(s, at, 0) != at || jas_stream_read(s, window, want) != want) return false;
            windowAt = at;
            windowLength = want;
        }
        std::memcpy(out, window + (at - windowAt), size_t(n));
        return true;
    }
    bool U16(int64_t at, uint32_t& v) {
        uint8_t b[2];
        if (!Bytes(at, b, 2)) return false;
        v = (uint32_t(b[0]) << 8) | b[1];
        return true;
    }
    bool U32(int64_t at, uint32_t& v) {
        uint8_t b[4];
        if (!Bytes(at, b, 4)) return false;
        v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        return true;
    }
};

// The coding of one component of one tile, as COD and COC give it.
struct TComponentCoding {
    int levels = 5;
    int xcb = 6, ycb = 6;  // code-block size exponents
    uint8_t ppx[33], ppy[33];
    TComponentCoding() {
        std::fill(std::begin(ppx), std::end(ppx), uint8_t(15));
        std::fill(std::begin(ppy), std::end(ppy), uint8_t(15));
    }
};

struct TTileCoding {
    int layers = 1;
    std::vector<TComponentCoding> comps;
};

struct TSiz {
    uint32_t x1, y1, x0, y0, tw, th, tx0, ty0;
    int comps;
    std::vector<uint8_t> dx, dy;
    int64_t tilesX, tilesY;
};

int64_t CeilDiv(int64_t a, int64_t b) {
    return a >= 0 ? (a + b - 1) / b : -((-a) / b);
}

// Cells of 2^e anchored at 0 that the run [a, b) touches.
double Cells(int64_t a, int64_t b, int e) {
    if (b <= a) return 0;
    const int64_t size = int64_t(1) << e;
    return double(CeilDiv(b, size) - (a >= 0 ? a / size : -CeilDiv(-a, size)));
}

// SPcod or SPcoc at p (bytes left: n), with precinct sizes when custom.
// Values the library refuses are taken to their nearest bound here: the
// library refuses the stream itself.
bool ReadSPco(const uint8_t* p, int64_t n, bool customPrecincts, TComponentCoding& c) {
    if (n < 5) return false;
    c.levels = std::min<int>(p[0], 32);
    c.xcb = std::clamp(p[1] + 2, 2, 10);
    c.ycb = std::clamp(p[2] + 2, 2, 10);
    if (customPrecincts) {
        if (n < 5 + c.levels + 1) return false;
        for (int r = 0; r <= c.levels; ++r) {
            c.ppx[r] = uint8_t(p[5 + r] & 0x0F);
            c.ppy[r] = uint8_t(p[5 + r] >> 4);
        }
    } else {
        std::fill(std::begin(c.ppx), std::end(c.ppx), uint8_t(15));
        std::fill(std::begin(c.ppy), std::end(c.ppy), uint8_t(15));
    }
    return true;
}

// The costlier of two codings at every point: where a tile or component is
// coded by more than one segment, the library's own order of taking them is
// not relied on.
TComponentCoding Costlier(const TComponentCoding& a, const TComponentCoding& b) {
    TComponentCoding c;
    c.levels = std::max(a.levels, b.levels);
    c.xcb = std::min(a.xcb, b.xcb);
    c.ycb = std::min(a.ycb, b.ycb);
    for (int r = 0; r < 33; ++r) {
        c.ppx[r] = std::min(a.ppx[r], b.ppx[r]);
        c.ppy[r] = std::min(a.ppy[r], b.ppy[r]);
    }
    return c;
}

// Takes a COD or COC segment (its content) into a tile's coding: the first
// COD of the main header sets it, every other segment makes it costlier.
bool ApplySegment(uint32_t marker, const std::vector<uint8_t>& seg, int comps, TTileCoding& t, bool first) {
    const int64_t n = int64_t(seg.size());
    if (marker == kCOD) {
        if (n < 5) return false;
        const bool custom = seg[0] & 1;
        const int layers = std::max<int>((seg[2] << 8) | seg[3], 1);
        TComponentCoding c;
        if (!ReadSPco(seg.data() + 5, n - 5, custom, c)) return false;
        t.layers = first ? layers : std::max(t.layers, layers);
        for (auto& each : t.comps) each = first ? c : Costlier(each, c);
        return true;
    }
    // COC: the component in one byte, or two beyond 256 components.
    const int room = comps <= 256 ? 1 : 2;
    if (n < room + 1) return false;
    const int comp = room == 1 ? seg[0] : (seg[0] << 8) | seg[1];
    if (comp >= comps) return false;
    const bool custom = seg[size_t(room)] & 1;
    TComponentCoding c;
    if (!ReadSPco(seg.data() + room + 1, n - room - 1, custom, c)) return false;
    t.comps[size_t(comp)] = Costlier(t.comps[size_t(comp)], c);
    return true;
}

// What OpenJPEG allocates and does for one tile, from its structures in
// 2.5: the tile's samples (4 bytes each), its code-blocks (the block with its
// segments and its nodes in the two tag trees), the precincts of every band,
// every packet it walks, and the table of packets already included, which
// it sizes by the largest count of precincts of any resolution.
constexpr double kSampleBytes = 4, kCodeBlockBytes = 512, kPrecinctBandBytes = 256, kPacketWork = 64;
// The coding kept for every declared tile and component while the main
// header is read.
constexpr double kTileBytes = 8192, kTileComponentBytes = 1536;

struct TTileCost {
    double samples = 0, codeblocks = 0, precinctBands = 0, packets = 0, include = 0;
    int maxLevels = 0;
    double Memory() const {
        return samples * kSampleBytes + codeblocks * kCodeBlockBytes + precinctBands * kPrecinctBandBytes + include;
    }
    double Work() const {
        return samples * kSampleBytes + codeblocks * kCodeBlockBytes + precinctBands * kPrecinctBandBytes +
               packets * kPacketWork;
    }
};

TTileCost CostOfTile(const TSiz& siz, int64_t tile, const TTileCoding& coding) {
    TTileCost cost;
    const int64_t p = tile % siz.tilesX, q = tile / siz.tilesX;
    const int64_t tx0 = std::max<int64_t>(siz.tx0 + p * int64_t(siz.tw), siz.x0);
    const int64_t tx1 = std::min<int64_t>(siz.tx0 + (p + 1) * int64_t(siz.tw), siz.x1);
    const int64_t ty0 = std::max<int64_t>(siz.ty0 + q * int64_t(siz.th), siz.y0);
    const int64_t ty1 = std::min<int64_t>(siz.ty0 + (q + 1) * int64_t(siz.th), siz.y1);
    double maxPrecincts = 0;
    int maxResolutions = 0;
    for (int c = 0; c < siz.comps; ++c) {
        const TComponentCoding& cc = coding.comps[size_t(c)];
        const int64_t cx0 = CeilDiv(tx0, siz.dx[size_t(c)]), cx1 = CeilDiv(tx1, siz.dx[size_t(c)]);
        const int64_t cy0 = CeilDiv(ty0, siz.dy[size_t(c)]), cy1 = CeilDiv(ty1, siz.dy[size_t(c)]);
        cost.samples += double(std::max<int64_t>(cx1 - cx0, 0)) * double(std::max<int64_t>(cy1 - cy0, 0));
        cost.maxLevels = std::max(cost.maxLevels, cc.levels);
        maxResolutions = std::max(maxResolutions, cc.levels + 1);
        for (int r = 0; r <= cc.levels; ++r) {
            const int n = cc.levels - r;
            const int64_t rx0 = CeilDiv(cx0, int64_t(1) << n), rx1 = CeilDiv(cx1, int64_t(1) << n);
            const int64_t ry0 = CeilDiv(cy0, int64_t(1) << n), ry1 = CeilDiv(cy1, int64_t(1) << n);
            const double precincts = Cells(rx0, rx1, cc.ppx[r]) * Cells(ry0, ry1, cc.ppy[r]);
            maxPrecincts = std::max(maxPrecincts, precincts);
            cost.packets += precincts * coding.layers;
            if (r == 0) {
                const int xcb = std::min<int>(cc.xcb, cc.ppx[0]), ycb = std::min<int>(cc.ycb, cc.ppy[0]);
                cost.codeblocks += Cells(rx0, rx1, xcb) * Cells(ry0, ry1, ycb);
                cost.precinctBands += precincts;
                continue;
            }
            // The three bands of this level, by their offsets: HL, LH, HH.
            const int xcb = std::min<int>(cc.xcb, std::max(cc.ppx[r] - 1, 0));
            const int ycb = std::min<int>(cc.ycb, std::max(cc.ppy[r] - 1, 0));
            const int nb = n + 1;
            const int64_t half = int64_t(1) << (nb - 1), size = int64_t(1) << nb;
            for (auto [ox, oy] : {std::pair{1, 0}, {0, 1}, {1, 1}}) {
                const int64_t bx0 = CeilDiv(cx0 - ox * half, size), bx1 = CeilDiv(cx1 - ox * half, size);
                const int64_t by0 = CeilDiv(cy0 - oy * half, size), by1 = CeilDiv(cy1 - oy * half, size);
                cost.codeblocks += Cells(bx0, bx1, xcb) * Cells(by0, by1, ycb);
            }
            cost.precinctBands += 3 * precincts;
        }
    }
    cost.include = (coding.layers + 1.0) * siz.comps * maxResolutions * maxPrecincts * 2;
    return cost;
}

int64_t ToBytes(double v) {
    return v >= 9.0e18 ? int64_t(9000000000000000000) : int64_t(v);
}

struct TWalk {
    TReader& in;
    std::string& reason;

    bool Fail(const char* format, long long a = 0, long long b = 0) {
        char text[256];
        std::snprintf(text, sizeof text, format, a, b);
        reason = text;
        return false;
    }

    // The marker at pos, or the first one the library would take after an
    // unknown one, with its position. False when the stream ends first.
    bool NextKnown(int64_t& pos, uint32_t& marker) {
        if (!in.U16(pos, marker)) return false;
        if (marker < 0xFF00 || Known(marker)) return true;
        for (int64_t at = pos + 2;; at += 2) {
            uint32_t v;
            if (!in.U16(at, v)) return false;
            if (v >= 0xFF00 && Known(v)) {
                pos = at;
                marker = v;
                return true;
            }
        }
    }

    // A marker segment's content [pos + 4, pos + 2 + length).
    bool Segment(int64_t pos, int64_t limit, std::vector<uint8_t>& out, int64_t& next) {
        uint32_t length;
        if (!in.U16(pos + 2, length) || length < 2 || pos + 2 + int64_t(length) > limit) return false;
        out.resize(length - 2);
        if (!in.Bytes(pos + 4, out.data(), int64_t(out.size()))) return false;
        next = pos + 2 + length;
        return true;
    }
};

}  // namespace

bool WalkCodestream(jas_stream_t* s, int64_t start, int64_t length, jas_image_codinginfo_t& info,
                    std::string& reason) {
    info = jas_image_codinginfo_t();
    TReader in{s, start, start + length, {}};
    TWalk walk{in, reason};
    uint32_t marker;
    if (!in.U16(start, marker) || marker != kSOC) return walk.Fail("the code stream does not start with SOC");

    // The main header: SIZ first, then whatever comes until the first SOT.
    TSiz siz{};
    TTileCoding main;
    bool hasSiz = false, hasCod = false;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> mainCoc;
    int64_t pos = start + 2;
    std::vector<uint8_t> seg;
    for (;;) {
        if (!walk.NextKnown(pos, marker))
            return walk.Fail("the main header ends at byte %lld, before the first tile-part", pos - start);
        if (marker < 0xFF00) return walk.Fail("no marker at byte %lld of the main header", pos - start);
        if (marker == kSOT && hasSiz) break;
        const bool allowed = hasSiz ? (Where(marker) & kInMain) != 0 : marker == kSIZ;
        if (!allowed)
            return walk.Fail(hasSiz ? "marker %04llX at byte %lld has no place in the main header"
                                    : "marker %04llX at byte %lld comes before SIZ",
                             marker, pos - start);
        int64_t next;
        if (!walk.Segment(pos, in.end, seg, next))
            return walk.Fail("the segment of marker %04llX at byte %lld runs past the stream", marker, pos - start);
        if (marker == kSIZ) {
            const auto be32 = [&](size_t i) {
                return (uint32_t(seg[i]) << 24) | (uint32_t(seg[i + 1]) << 16) | (uint32_t(seg[i + 2]) << 8) |
                       seg[i + 3];
            };
            if (seg.size() < 38) return walk.Fail("SIZ holds %lld bytes", (long long)seg.size());
            siz.x1 = be32(2), siz.y1 = be32(6), siz.x0 = be32(10), siz.y0 = be32(14);
            siz.tw = be32(18), siz.th = be32(22), siz.tx0 = be32(26), siz.ty0 = be32(30);
            siz.comps = (seg[34] << 8) | seg[35];
            if (siz.comps < 1 || siz.comps > 16384 || seg.size() != 36 + 3 * size_t(siz.comps))
                return walk.Fail("SIZ declares %lld components in %lld bytes", siz.comps, (long long)seg.size());
            if (siz.x1 <= siz.x0 || siz.y1 <= siz.y0)
                return walk.Fail("SIZ declares an empty image area %lld x %lld", int64_t(siz.x1) - siz.x0,
                                 int64_t(siz.y1) - siz.y0);
            if (siz.tw == 0 || siz.th == 0 || siz.tx0 > siz.x0 || siz.ty0 > siz.y0 ||
                int64_t(siz.tx0) + siz.tw <= siz.x0 || int64_t(siz.ty0) + siz.th <= siz.y0)
                return walk.Fail("SIZ declares tiles of %lld x %lld that miss the image", siz.tw, siz.th);
            for (int c = 0; c < siz.comps; ++c) {
                const uint8_t dx = seg[37 + 3 * size_t(c)], dy = seg[38 + 3 * size_t(c)];
                if (dx == 0 || dy == 0) return walk.Fail("component %lld has a sampling of 0", c);
                siz.dx.push_back(dx);
                siz.dy.push_back(dy);
            }
            siz.tilesX = CeilDiv(int64_t(siz.x1) - siz.tx0, siz.tw);
            siz.tilesY = CeilDiv(int64_t(siz.y1) - siz.ty0, siz.th);
            main.comps.assign(size_t(siz.comps), TComponentCoding());
            hasSiz = true;
        } else if (marker == kCOD) {
            if (!ApplySegment(kCOD, seg, siz.comps, main, !hasCod))
                return walk.Fail("COD of the main header is cut short");
            hasCod = true;
        } else if (marker == kCOC) {
            mainCoc.emplace_back(marker, seg);
        }
        pos = next;
    }
    if (!hasCod) return walk.Fail("the main header has no COD");
    for (const auto& [m, content] : mainCoc)
        if (!ApplySegment(m, content, siz.comps, main, false))
            return walk.Fail("a COC of the main header is cut short");

    info.width = int64_t(siz.x1) - siz.x0;
    info.height = int64_t(siz.y1) - siz.y0;
    info.numcmpts = siz.comps;
    info.tiles = siz.tilesX * siz.tilesY;  // at most 2^64 / 1, kept below by the check
    if (siz.tilesX > 65535 || siz.tilesY > 65535 || info.tiles > 65535)
        return walk.Fail("SIZ declares %lld x %lld tiles, more than 65535", siz.tilesX, siz.tilesY);
    info.headerbytes = ToBytes(double(info.tiles) * (kTileBytes + siz.comps * kTileComponentBytes));

    // The tile-parts: each SOT says how long its tile-part is. Where one
    // cannot be walked the stream is taken to end there, so that the library
    // finds no tile-part header the walk has not seen.
    std::vector<bool> seen(size_t(info.tiles), false);
    std::map<int64_t, TTileCoding> own;
    int64_t vouched = pos;
    while (pos < in.end) {
        uint32_t isot, psot;
        uint8_t lsot[2];
        if (!in.U16(pos, marker) || marker != kSOT || !in.Bytes(pos + 2, lsot, 2) || lsot[0] != 0 || lsot[1] != 10 ||
            !in.U16(pos + 4, isot) || !in.U32(pos + 6, psot) || isot >= uint32_t(info.tiles) ||
            (psot != 0 && psot < 14 && psot != 12))
            break;
        const int64_t partEnd = psot == 0 ? in.end : std::min<int64_t>(pos + psot, in.end);
        bool headerWalked = psot == 12;
        std::vector<std::pair<uint32_t, std::vector<uint8_t>>> codings;
        for (int64_t at = pos + 12; !headerWalked;) {
            uint32_t m;
            if (!in.U16(at, m) || (m != kSOD && !(Where(m) & kInTilePart))) break;
            if (m == kSOD) {
                headerWalked = true;
                break;
            }
            int64_t next;
            if (!walk.Segment(at, partEnd, seg, next)) break;
            if (m == kCOD || m == kCOC) codings.emplace_back(m, seg);
            at = next;
        }
        if (headerWalked && !codings.empty()) {
            const auto o = own.find(isot);
            TTileCoding coding = o == own.end() ? main : o->second;
            for (const auto& [m, content] : codings)
                if (!ApplySegment(m, content, siz.comps, coding, false)) headerWalked = false;
            if (headerWalked) own[isot] = std::move(coding);
        }
        if (!headerWalked) break;
        ++info.tileparts;
        seen[isot] = true;
        if (psot == 0 || partEnd >= in.end) {
            vouched = in.end;
            break;
        }
        vouched = partEnd;
        uint32_t after;
        if (!in.U16(partEnd, after)) {
            vouched = in.end;
            break;
        }
        if (after == kEOC) {
            vouched = partEnd + 2;
            break;
        }
        pos = partEnd;
    }
    info.length = vouched - start;

    // What the tiles that are there cost.
    double imageSamples = 0;
    for (int c = 0; c < siz.comps; ++c)
        imageSamples += double(CeilDiv(siz.x1, siz.dx[size_t(c)]) - CeilDiv(siz.x0, siz.dx[size_t(c)])) *
                        double(CeilDiv(siz.y1, siz.dy[size_t(c)]) - CeilDiv(siz.y0, siz.dy[size_t(c)]));
    double work = double(info.headerbytes) + imageSamples * kSampleBytes;
    double peakTile = 0, samples = 0, codeblocks = 0, packets = 0;
    int64_t steps = 0;
    info.maxlayers = main.layers;
    for (int64_t t = 0; t < info.tiles; ++t) {
        if (!seen[size_t(t)]) continue;
        const auto o = own.find(t);
        const TTileCoding& coding = o == own.end() ? main : o->second;
        steps += int64_t(siz.comps) * 33;
        if (steps > (int64_t(1) << 25))
            return walk.Fail("%lld tiles of %lld components are more than the reader weighs", info.tiles, siz.comps);
        const TTileCost cost = CostOfTile(siz, t, coding);
        work += cost.Work();
        peakTile = std::max(peakTile, cost.Memory());
        samples += cost.samples;
        codeblocks += cost.codeblocks;
        packets += cost.packets;
        info.maxlevels = std::max(info.maxlevels, cost.maxLevels);
        info.maxlayers = std::max(info.maxlayers, coding.layers);
    }
    // One tile's buffer becomes the image; several are copied into it.
    const double image = info.tiles > 1 ? imageSamples * kSampleBytes : 0;
    info.samples = ToBytes(samples);
    info.codeblocks = ToBytes(codeblocks);
    info.packets = ToBytes(packets);
    info.memory = ToBytes(double(info.headerbytes) + image + peakTile);
    info.work = ToBytes(info.tiles > 1 ? work : work - imageSamples * kSampleBytes);
    return true;
}

}  // namespace iejasper
