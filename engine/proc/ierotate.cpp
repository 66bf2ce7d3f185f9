#include "proc/ierotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <string>
#include <vector>

#include "core/iealloc.h"
#include "core/iebitmap.h"
#include "core/iecolorutils.h"
#include "core/ieglobals.h"
#include "core/ienumeric.h"
#include "core/iethreadpool.h"
#include "core/ieutils.h"

// The vector helpers below never cross a call boundary (always inlined), so
// the warning about their calling convention does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ie {

namespace {

// Rows of a temporary-file bitmap are handled this many at a time, so that a
// picture too large for memory is not pulled into it whole.
constexpr int32_t kFileBandRows = 256;

double Radians(double angle) { return angle * std::numbers::pi / 180; }

bool InFile(TIEBitmap& b) { return b.Location() == TempFileLocation; }

bool VectorKernels() { return IEGlobals().VectorKernelsAllowed; }

// Rows of a temporary-file bitmap go through one shared window at a time:
// only pictures in memory (or in a TBitmap) split among workers.
bool Splittable(TIEBitmap& a, TIEBitmap& b) { return !InFile(a) && !InFile(b); }

// Items done when band 0 of `bands` (on the caller's thread, the only one that
// reports progress) has done its item i: as if every band were as far.
int64_t Reached(int64_t i, int32_t bands, int64_t count) { return std::min<int64_t>(count, (i + 1) * bands); }

// Rows y0..y1-1 of a bitmap, addressable at once. Rows in memory or in a
// TBitmap stay where they are; rows of a temporary-file bitmap are locked
// windows, written back (as the bitmap's access says) by Release.
class TRowSpan {
public:
    TRowSpan(TIEBitmap& b, int32_t y0, int32_t y1) : b_(b), y0_(y0), locked_(InFile(b)) {
        rows_.reserve(size_t(std::max(0, y1 - y0)));
        for (int32_t y = y0; y < y1; ++y) {
            uint8_t* row = locked_ ? b.LockRow(y) : b.RowPointer(y);
            if (!row) throw std::bad_alloc();
            rows_.push_back(row);
        }
    }
    ~TRowSpan() {
        try {
            Release();
        } catch (...) {
            // Only reached while another exception is already on its way.
        }
    }
    TRowSpan(const TRowSpan&) = delete;
    TRowSpan& operator=(const TRowSpan&) = delete;

    uint8_t* operator[](int32_t y) const { return rows_[size_t(y - y0_)]; }

    void Release() {
        if (locked_)
            for (size_t i = rows_.size(); i-- > 0;) b_.UnlockRow(y0_ + int32_t(i));
        locked_ = false;
    }

private:
    TIEBitmap& b_;
    int32_t y0_;
    bool locked_;
    std::vector<uint8_t*> rows_;
};

// A plain zeroed memory block for the shear road's intermediate pictures.
class TScratch {
public:
    explicit TScratch(int64_t bytes) : p_(static_cast<uint8_t*>(AllocLargeBlock(std::max<int64_t>(bytes, 1)))) {
        if (!p_) throw std::bad_alloc();
    }
    ~TScratch() { FreeLargeBlock(p_); }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
    uint8_t* get() const { return p_; }

private:
    uint8_t* p_;
};

// A new bitmap of the given shape for a road's result, laid out like `like`.
std::unique_ptr<TIEBitmap> NewResult(TIEBitmap& like, int32_t width, int32_t height, TIEBitmapPixelFormat format) {
    auto result = std::make_unique<TIEBitmap>();
    // The source stays in memory beside the result until the turn ends: the
    // two together count against what may be held in memory.
    int64_t threshold = like.MemoryThreshold();
    if (like.Location() == MemoryLocation) threshold = std::max<int64_t>(threshold - like.RawSize(), 0);
    result->SetMemoryThreshold(threshold);
    result->SetRowAlignment(like.RowAlignment());
    result->SetBilevelMethod(like.BilevelMethod());
    result->SetAllocator(like.Allocator());
    if (!result->AllocateImage(width, height, format)) throw std::bad_alloc();
    if (format == ie8p) like.CopyPaletteTo(result.get());
    return result;
}

// The bitmap takes the result's size, format, pixels and palette, as
// CopyImageFrom does, but hands the pixels over instead of copying them where
// it can (a caller's TBitmap must be filled in place). The bitmap's alpha
// channel stays when the size stays, else it becomes opaque again.
void TakeResult(TIEBitmap& bitmap, TIEBitmap& result) {
    if (bitmap.Location() == ieTBitmap || result.Location() == ieTBitmap) {
        if (!bitmap.CopyImageFrom(&result)) throw std::bad_alloc();
        return;
    }
    std::unique_ptr<TIEBitmap> alpha;
    if (bitmap.AlphaChannelPresent()) {
        const int32_t w = result.Width(), h = result.Height();
        if (bitmap.AlphaChannel()->Width() == w && bitmap.AlphaChannel()->Height() == h) {
            alpha = std::make_unique<TIEBitmap>();
            bitmap.AlphaChannel()->MoveContentTo(alpha.get());
        } else {
            alpha = TIEBitmap::CreateAlphaChannel(w, h, result.Location());
        }
    }
    result.MoveContentTo(&bitmap);
    bitmap.SetFull(false);
    bitmap.SetChanged(true);
    if (alpha) bitmap.AttachAlphaChannel(std::move(alpha));
}

// ---------------------------------------------------------------------------
// Exact turns

enum class TTurn { Left, Right, Half };

template <int N>
inline void CopyPixel(uint8_t* d, const uint8_t* s) {
    std::memcpy(d, s, N);
}

// Target rows ty0..ty1-1 from source rows sy0..sy1-1 (for quarter turns the
// source rows are target columns). Quarter turns go by square tiles, so that
// the rows read and the rows written both stay in cache.
template <int N>
void TurnRegion(const TRowSpan& src, const TRowSpan& dst, TTurn turn, int32_t w, int32_t h, int32_t ty0,
                int32_t ty1, int32_t sy0, int32_t sy1) {
    if (turn == TTurn::Half) {
        for (int32_t y = ty0; y < ty1; ++y) {
            const uint8_t* s = src[h - 1 - y] + size_t(w - 1) * N;
            uint8_t* d = dst[y];
            for (int32_t x = 0; x < w; ++x, d += N, s -= N) CopyPixel<N>(d, s);
        }
        return;
    }
    constexpr int32_t kTile = N >= 4 ? 32 : 64;
    const bool left = turn == TTurn::Left;
    const int32_t x0 = left ? sy0 : h - sy1, x1 = left ? sy1 : h - sy0;
    for (int32_t by = ty0; by < ty1; by += kTile) {
        const int32_t ey = std::min(by + kTile, ty1);
        for (int32_t bx = x0; bx < x1; bx += kTile) {
            const int32_t ex = std::min(bx + kTile, x1);
            for (int32_t y = by; y < ey; ++y) {
                uint8_t* d = dst[y] + size_t(bx) * N;
                const int32_t column = left ? w - 1 - y : y;
                const size_t sx = size_t(column) * N;
                if constexpr (N == 3) {
                    // Whole 32-bit words: the fourth byte read is the next
                    // source pixel's, the fourth written is overwritten by the
                    // next target pixel. So neither on the last source column
                    // nor on the tile's last target pixel.
                    if (column < w - 1) {
                        for (int32_t x = bx; x < ex - 1; ++x, d += N) {
                            uint32_t v;
                            std::memcpy(&v, (left ? src[x] : src[h - 1 - x]) + sx, 4);
                            std::memcpy(d, &v, 4);
                        }
                        CopyPixel<N>(d, (left ? src[ex - 1] : src[h - ex]) + sx);
                        continue;
                    }
                }
                if (left)
                    for (int32_t x = bx; x < ex; ++x, d += N) CopyPixel<N>(d, src[x] + sx);
                else
                    for (int32_t x = bx; x < ex; ++x, d += N) CopyPixel<N>(d, src[h - 1 - x] + sx);
            }
        }
    }
}

// The same on ie1g rows. The target rows start cleared; only set bits are written.
void TurnRegionBits(const TRowSpan& src, const TRowSpan& dst, TTurn turn, int32_t w, int32_t h, int32_t ty0,
                    int32_t ty1, int32_t sy0, int32_t sy1) {
    if (turn == TTurn::Half) {
        // Bytes reversed with their bits reversed, then shifted left over the
        // spare bits of the last source byte.
        const int32_t nb = (w + 7) / 8, spare = nb * 8 - w;
        for (int32_t y = ty0; y < ty1; ++y) {
            const uint8_t* s = src[h - 1 - y];
            uint8_t* d = dst[y];
            for (int32_t i = 0; i < nb; ++i) d[i] = IEReversedBits[s[nb - 1 - i]];
            if (spare)
                for (int32_t i = 0; i < nb; ++i)
                    d[i] = uint8_t((d[i] << spare) | (i + 1 < nb ? d[i + 1] >> (8 - spare) : 0));
        }
        return;
    }
    const bool left = turn == TTurn::Left;
    const int32_t x0 = left ? sy0 : h - sy1, x1 = left ? sy1 : h - sy0;
    for (int32_t y = ty0; y < ty1; ++y) {
        uint8_t* d = dst[y];
        const int32_t sx = left ? w - 1 - y : y;
        const int32_t byte = sx >> 3;
        const uint8_t mask = uint8_t(0x80 >> (sx & 7));
        for (int32_t x = x0; x < x1; ++x)
            if (src[left ? x : h - 1 - x][byte] & mask) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
}

// Fills target, allocated to the turned size in the source's format, from source.
void TurnInto(TIEBitmap& source, TIEBitmap& target, TTurn turn) {
    const int32_t w = source.Width(), h = source.Height(), th = target.Height();
    const TIEBitmapPixelFormat format = source.PixelFormat();
    TIEAccessScope reading(source, iebaRead);
    TIEAccessScope writing(target, iebaWrite);
    const int32_t band = kFileBandRows;
    const auto region = [&](const TRowSpan& s, const TRowSpan& d, int32_t ty0, int32_t ty1, int32_t sy0,
                            int32_t sy1) {
        switch (format) {
            case ie1g: TurnRegionBits(s, d, turn, w, h, ty0, ty1, sy0, sy1); break;
            case ie8p:
            case ie8g: TurnRegion<1>(s, d, turn, w, h, ty0, ty1, sy0, sy1); break;
            case Grey16: TurnRegion<2>(s, d, turn, w, h, ty0, ty1, sy0, sy1); break;
            case ie24RGB:
            case ieCIELab: TurnRegion<3>(s, d, turn, w, h, ty0, ty1, sy0, sy1); break;
            case ie32f:
            case ieCMYK:
            case RGBA32: TurnRegion<4>(s, d, turn, w, h, ty0, ty1, sy0, sy1); break;
            case ieRGB48: TurnRegion<6>(s, d, turn, w, h, ty0, ty1, sy0, sy1); break;
            default: break;
        }
    };
    if (Splittable(source, target)) {
        // Bands of target rows; a quarter turn's band reads a column strip of every source row.
        ParallelBands(th, int64_t(target.RowLength()) * 2, true, [&](int32_t ty0, int32_t ty1, int32_t, int32_t) {
            TRowSpan d(target, ty0, ty1);
            if (turn == TTurn::Half) {
                TRowSpan s(source, h - ty1, h - ty0);
                region(s, d, ty0, ty1, h - ty1, h - ty0);
            } else {
                TRowSpan s(source, 0, h);
                region(s, d, ty0, ty1, 0, h);
            }
        });
        return;
    }
    for (int32_t ty0 = 0; ty0 < th; ty0 += band) {
        const int32_t ty1 = std::min(th, ty0 + band);
        TRowSpan d(target, ty0, ty1);
        if (turn == TTurn::Half) {
            TRowSpan s(source, h - ty1, h - ty0);
            region(s, d, ty0, ty1, h - ty1, h - ty0);
            s.Release();
        } else {
            for (int32_t sy0 = 0; sy0 < h; sy0 += band) {
                const int32_t sy1 = std::min(h, sy0 + band);
                TRowSpan s(source, sy0, sy1);
                region(s, d, ty0, ty1, sy0, sy1);
                s.Release();
            }
        }
        d.Release();
    }
}

// Allocates target for the turn (freshly, so that ie1g rows start cleared) and fills it.
void TurnIntoNew(TIEBitmap& source, TIEBitmap& target, TTurn turn) {
    const int32_t w = source.Width(), h = source.Height();
    target.SetChanged(true);
    if (!(turn == TTurn::Half ? target.AllocateImage(w, h, source.PixelFormat())
                              : target.AllocateImage(h, w, source.PixelFormat())))
        throw std::bad_alloc();
    if (source.PixelFormat() == ie8p) source.CopyPaletteTo(&target);
    TurnInto(source, target, turn);
}

// Row y of a half turn: the pixels of `in` in reverse order.
template <int N>
void ReverseRow(const uint8_t* in, uint8_t* out, int32_t w) {
    const uint8_t* s = in + size_t(w - 1) * N;
    for (int32_t x = 0; x < w; ++x, out += N, s -= N) CopyPixel<N>(out, s);
}

void ReverseBitRow(const uint8_t* in, uint8_t* out, int32_t w) {
    const int32_t nb = (w + 7) / 8, spare = nb * 8 - w;
    for (int32_t i = 0; i < nb; ++i) out[i] = IEReversedBits[in[nb - 1 - i]];
    if (spare)
        for (int32_t i = 0; i < nb; ++i) out[i] = uint8_t((out[i] << spare) | (i + 1 < nb ? out[i + 1] >> (8 - spare) : 0));
}

// A half turn within the bitmap's own block: rows y and h - 1 - y trade places
// reversed. No second picture is made, so the turn needs no fresh memory (whose
// first touch is most of a large turn's time) and holds one picture at its peak.
void HalfTurnInPlace(TIEBitmap& bitmap) {
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    const TIEBitmapPixelFormat format = bitmap.PixelFormat();
    void (*reverse)(const uint8_t*, uint8_t*, int32_t) = nullptr;
    switch (format) {
        case ie1g: reverse = ReverseBitRow; break;
        case ie8p:
        case ie8g: reverse = ReverseRow<1>; break;
        case Grey16: reverse = ReverseRow<2>; break;
        case ie24RGB:
        case ieCIELab: reverse = ReverseRow<3>; break;
        case ie32f:
        case ieCMYK:
        case RGBA32: reverse = ReverseRow<4>; break;
        case ieRGB48: reverse = ReverseRow<6>; break;
        default: return;
    }
    const size_t used = size_t((int64_t(w) * IEBitsPerPixel[format] + 7) / 8);
    ParallelBands((h + 1) / 2, int64_t(used) * 4, true, [&](int32_t first, int32_t last, int32_t, int32_t) {
        std::vector<uint8_t> top(used + 8), bottom(used + 8);
        for (int32_t y = first; y < last; ++y) {
            uint8_t* a = bitmap.RowPointer(y);
            uint8_t* b = bitmap.RowPointer(h - 1 - y);
            reverse(a, top.data(), w);
            reverse(b, bottom.data(), w);
            std::memcpy(a, bottom.data(), used);
            std::memcpy(b, top.data(), used);
        }
    });
    bitmap.SetFull(false);
    bitmap.SetChanged(true);
}

// Turns the bitmap by quarterTurns x 90 degrees counter-clockwise (any integer).
void ExactTurn(TIEBitmap& bitmap, int32_t quarterTurns) {
    const int32_t q = ((quarterTurns % 4) + 4) % 4;
    if (q == 0 || bitmap.HasNoPixels()) return;
    if (q == 2 && bitmap.Location() == MemoryLocation) {
        HalfTurnInPlace(bitmap);
        return;
    }
    const TTurn turn = q == 1 ? TTurn::Left : q == 2 ? TTurn::Half : TTurn::Right;
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    auto result = NewResult(bitmap, q == 2 ? w : h, q == 2 ? h : w, bitmap.PixelFormat());
    TurnInto(bitmap, *result, turn);
    TakeResult(bitmap, *result);
}

// Quarter turns for an angle that is a whole multiple of 90, else nothing.
bool ExactTurnForAngle(TIEBitmap& bitmap, double angle) {
    const double a = std::fmod(angle, 360.0);
    if (!IsMultipleOf90(a)) return false;
    ExactTurn(bitmap, int32_t(a) / 90);
    return true;
}

// ---------------------------------------------------------------------------
// Resampled rotation

inline void CubicWeights(double d, double (&w)[4]) {
    const double e = 1 - d;
    w[0] = -d * e * e;
    w[1] = 1 - 2 * d * d + d * d * d;
    w[2] = d * (1 + d - d * d);
    w[3] = d * d * (d - 1);
}

// A bicubic sum becomes its truncated value clamped to 0..255: a negative sum
// is undershoot next to an edge and stays dark.
inline uint8_t CubicByte(double v) { return uint8_t(std::clamp(Trunc(v), 0, 255)); }

// What one target row of the resampled rotation needs. Target pixel x of the
// row is the sampler's value at the source position (ax[x] - ds, ay[x] + dc)
// in the coordinates of the source with a 3-pixel background border on every
// side. The border is not built: every read outside the source reads the
// background.
struct TResampleRow {
    const double* ax;
    const double* ay;
    int32_t x0, x1;  // target pixels to compute
    double ds, dc;
    const TRowSpan* rows;
    int32_t w, h;  // source
    const uint8_t* background;
    uint8_t* out;
};

template <int C>
inline const uint8_t* SourceAt(const TResampleRow& r, int32_t x, int32_t y) {
    x -= 3;
    y -= 3;
    if (x < 0 || y < 0 || x >= r.w || y >= r.h) return r.background;
    return (*r.rows)[y] + size_t(x) * C;
}

// The 16 taps of a bicubic sample at the truncated position (ix, iy).
template <int C>
inline void BicubicTaps(const TResampleRow& r, int32_t ix, int32_t iy, const uint8_t* (&p)[4][4]) {
    const int32_t ox = ix - 3, oy = iy - 3;
    if (ox >= 1 && oy >= 1 && ox + 2 < r.w && oy + 2 < r.h) {
        for (int j = 0; j < 4; ++j) {
            const uint8_t* row = (*r.rows)[oy - 1 + j] + size_t(ox - 1) * C;
            for (int i = 0; i < 4; ++i) p[j][i] = row + i * C;
        }
    } else {
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) p[j][i] = SourceAt<C>(r, ix - 1 + i, iy - 1 + j);
    }
}

using v4i = int32_t __attribute__((vector_size(16)));
using v4d = double __attribute__((vector_size(32)));

using v4b = uint8_t __attribute__((vector_size(4)));

// Always inlined: a vector value must not cross between the plain and the
// AVX2 build, whose calling conventions for it differ.
[[gnu::always_inline]] inline v4d Channels3(const uint8_t* p) { return __builtin_convertvector((v4i{p[0], p[1], p[2], 0}), v4d); }
// The same from one 32-bit load: the fourth lane carries the next pixel's
// first byte, which no result uses. Only where that byte lies in the row.
[[gnu::always_inline]] inline v4d Channels3Wide(const uint8_t* p) {
    v4b b;
    std::memcpy(&b, p, 4);
    return __builtin_convertvector(__builtin_convertvector(b, v4i), v4d);
}

// The weights are computed once per pixel and shared by the channels, which go
// side by side in one vector: every lane does exactly the scalar sum's steps.
template <int C>
[[gnu::always_inline]] inline void BicubicRowBody(const TResampleRow& r) {
    uint8_t* out = r.out + size_t(r.x0) * C;
    for (int32_t x = r.x0; x < r.x1; ++x, out += C) {
        const double sx = r.ax[x] - r.ds, sy = r.ay[x] + r.dc;
        // Positions stay within a few picture sizes of it: plain truncation.
        const int32_t ix = int32_t(sx), iy = int32_t(sy);
        double wx[4], wy[4];
        CubicWeights(sx - ix, wx);
        CubicWeights(sy - iy, wy);
        if constexpr (C == 3) {
            v4d v = {0, 0, 0, 0};
            const int32_t ox = ix - 3, oy = iy - 3;
            if (ox >= 1 && oy >= 1 && ox + 3 < r.w && oy + 2 < r.h) {
                // All 16 taps inside, and a byte after the last one in its row.
                for (int j = 0; j < 4; ++j) {
                    const uint8_t* q = (*r.rows)[oy - 1 + j] + size_t(ox - 1) * 3;
                    const v4d rs = wx[0] * Channels3Wide(q) + wx[1] * Channels3Wide(q + 3) +
                                   wx[2] * Channels3Wide(q + 6) + wx[3] * Channels3Wide(q + 9);
                    v += wy[j] * rs;
                }
            } else if (ox + 2 < 0 || oy + 2 < 0 || ox - 1 >= r.w || oy - 1 >= r.h) {
                // Every tap reads the background: the four row sums are one sum.
                const v4d b = Channels3(r.background);
                const v4d rs = wx[0] * b + wx[1] * b + wx[2] * b + wx[3] * b;
                for (int j = 0; j < 4; ++j) v += wy[j] * rs;
            } else {
                const uint8_t* p[4][4];
                BicubicTaps<C>(r, ix, iy, p);
                for (int j = 0; j < 4; ++j) {
                    const v4d rs = wx[0] * Channels3(p[j][0]) + wx[1] * Channels3(p[j][1]) +
                                   wx[2] * Channels3(p[j][2]) + wx[3] * Channels3(p[j][3]);
                    v += wy[j] * rs;
                }
            }
            const v4i t = __builtin_convertvector(v, v4i);
            for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::clamp(t[c], 0, 255));
        } else {
            const uint8_t* p[4][4];
            BicubicTaps<C>(r, ix, iy, p);
            for (int c = 0; c < C; ++c) {
                double v = 0;
                for (int j = 0; j < 4; ++j) {
                    const double rs = wx[0] * p[j][0][c] + wx[1] * p[j][1][c] + wx[2] * p[j][2][c] +
                                      wx[3] * p[j][3][c];
                    v += wy[j] * rs;
                }
                out[c] = CubicByte(v);
            }
        }
    }
}

template <int C>
void BicubicRowPlain(const TResampleRow& r) {
    BicubicRowBody<C>(r);
}
template <int C>
[[gnu::target("avx2")]] void BicubicRowAvx2(const TResampleRow& r) {
    BicubicRowBody<C>(r);
}

template <int C>
void BilinearRow(const TResampleRow& r) {
    uint8_t* out = r.out + size_t(r.x0) * C;
    for (int32_t x = r.x0; x < r.x1; ++x, out += C) {
        const double sx = r.ax[x] - r.ds, sy = r.ay[x] + r.dc;
        const int32_t ix = Trunc(sx), iy = Trunc(sy);
        const double fx = sx - std::floor(sx), fy = sy - std::floor(sy);
        const uint8_t *p00 = SourceAt<C>(r, ix, iy), *p10 = SourceAt<C>(r, ix + 1, iy),
                      *p01 = SourceAt<C>(r, ix, iy + 1), *p11 = SourceAt<C>(r, ix + 1, iy + 1);
        for (int c = 0; c < C; ++c) {
            const double top = (double(p10[c]) - p00[c]) * fx + p00[c];
            const double bottom = (double(p11[c]) - p01[c]) * fx + p01[c];
            out[c] = uint8_t(std::clamp(Trunc(top + (bottom - top) * fy), 0, 255));
        }
    }
}

template <int C>
void ResampleRows(TIEBitmap& source, TIEBitmap& target, const uint8_t* background, TRotateSampling sampling,
                  TObject* sender, const TIEProgressEvent& progress, double angle) {
    const int32_t w = source.Width(), h = source.Height();
    const int64_t bw = int64_t(w) + 6, bh = int64_t(h) + 6;
    const double t = Radians(angle), st = std::sin(t), ct = std::cos(t);
    const int32_t tw = Round(std::fabs(st) * (bh - 1) + std::fabs(ct) * (bw - 1));
    const int32_t th = Round(std::fabs(ct) * (bh - 1) + std::fabs(st) * (bw - 1));
    const int32_t fw = target.Width(), fh = target.Height();
    const double scx = (bw - 1) / 2.0, scy = (bh - 1) / 2.0, tcx = (tw - 1) / 2.0, tcy = (th - 1) / 2.0;

    std::vector<double> ax(static_cast<size_t>(fw)), ay(static_cast<size_t>(fw));
    for (int32_t x = 0; x < fw; ++x) {
        ax[size_t(x)] = (x + 3 - tcx) * ct + scx;
        ay[size_t(x)] = (x + 3 - tcx) * st + scy;
    }
    void (*row)(const TResampleRow&) = sampling == rsBilinear ? BilinearRow<C>
                                       : VectorKernels() && __builtin_cpu_supports("avx2") ? BicubicRowAvx2<C>
                                                                                           : BicubicRowPlain<C>;

    // The target goes by tiles: the source rows that one tile reads stay few,
    // where a whole target row at an angle would touch a page of every source row.
    constexpr int32_t kTileRows = 32, kTileColumns = 128;
    TIEAccessScope reading(source, iebaRead);
    TRowSpan rows(source, 0, h);
    const int32_t tiles = (fh + kTileRows - 1) / kTileRows;
    // Tiles first, first + step, ... : a band takes every step-th tile, so that
    // the bands share the empty corners of the turned picture alike.
    const auto tileRows = [&](int32_t first, int32_t step, int32_t band) {
        TResampleRow r{ax.data(), ay.data(), 0, 0, 0, 0, &rows, w, h, background, nullptr};
        for (int32_t tile = first; tile < tiles; tile += step) {
            const int32_t fy0 = tile * kTileRows, fy1 = std::min(fh, fy0 + kTileRows);
            TRowSpan out(target, fy0, fy1);
            for (int32_t x0 = 0; x0 < fw; x0 += kTileColumns) {
                r.x0 = x0;
                r.x1 = std::min(fw, x0 + kTileColumns);
                for (int32_t fy = fy0; fy < fy1; ++fy) {
                    const int32_t y = fy + 3;
                    r.ds = (y - tcy) * st;
                    r.dc = (y - tcy) * ct;
                    r.out = out[fy];
                    row(r);
                }
            }
            out.Release();
            // Band 0's rows stand for the same rows of every band.
            if (progress && band == 0)
                for (int32_t fy = fy0; fy < fy1; ++fy) {
                    const int64_t reached = std::min<int64_t>(fh, fy0 + int64_t(fy - fy0 + 1) * step);
                    progress(sender, int32_t((reached - 1 + 3) * 100 / th));
                }
        }
    };
    const int32_t bands = BandCount(fh, int64_t(fw) * C * 8, Splittable(source, target));
    if (bands == 1) {
        tileRows(0, 1, 0);
    } else {
        // Whole tiles, so that no band's tiles differ from the single thread's.
        ParallelBands(tiles, int64_t(fw) * C * 8 * kTileRows, true,
                      [&](int32_t, int32_t, int32_t band, int32_t n) { tileRows(band, n, band); });
        if (progress) progress(sender, int32_t((int64_t(fh) - 1 + 3) * 100 / th));
    }
    rows.Release();
}

template <int C>
void Resample(TIEBitmap& bitmap, const uint8_t* background, TRotateSampling sampling, TObject* sender,
              const TIEProgressEvent& progress, double angle) {
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    const int64_t bw = int64_t(w) + 6, bh = int64_t(h) + 6;
    const double t = Radians(angle), st = std::fabs(std::sin(t)), ct = std::fabs(std::cos(t));
    const int32_t tw = Round(st * (bh - 1) + ct * (bw - 1));
    const int32_t th = Round(ct * (bh - 1) + st * (bw - 1));
    // Cutting the border can leave nothing of a 1-pixel picture turned by a
    // hair; it keeps one pixel then.
    auto result = NewResult(bitmap, std::max(1, tw - 6), std::max(1, th - 6), bitmap.PixelFormat());
    {
        TIEAccessScope writing(*result, iebaWrite);
        ResampleRows<C>(bitmap, *result, background, sampling, sender, progress, angle);
    }
    TakeResult(bitmap, *result);
}

// ---------------------------------------------------------------------------
// Shear rotation

// The weighted pair of the shears: previous x K + current x D with 12-bit
// weights, rounded (half up) and clamped.
inline uint8_t Mix(int32_t previous, int32_t current, int32_t k, int32_t d) {
    return uint8_t(std::clamp((previous * k + current * d + 2048) >> 12, 0, 255));
}

template <int C>
void FillPixels(uint8_t* p, int64_t count, const uint8_t* value) {
    if constexpr (C == 1) {
        std::memset(p, value[0], size_t(count));
    } else {
        for (int64_t i = 0; i < count; ++i, p += C) std::memcpy(p, value, C);
    }
}

// Writes count pixels of src into the line dst (width pixels, step pixels
// apart) from position shift on, clipped to the line; antialiased, each pixel
// is weighted with the one before it (the background before the first) and a
// trailing pixel follows when k > 0. "Previous" advances on written pixels only.
template <int C>
void ShearLine(uint8_t* dst, int64_t step, int32_t width, const uint8_t* src, int64_t srcStep, int32_t count,
               int32_t shift, bool antialias, int32_t k, const uint8_t* background) {
    const int32_t first = std::max(0, -shift), last = std::min(count, width - shift);  // i in [first, last)
    if (!antialias) {
        for (int32_t i = first; i < last; ++i) std::memcpy(dst + (shift + i) * step, src + i * srcStep, C);
        return;
    }
    const int32_t d = 4096 - k;
    uint8_t previous[C];
    std::memcpy(previous, background, C);
    for (int32_t i = first; i < last; ++i) {
        const uint8_t* s = src + i * srcStep;
        uint8_t* o = dst + (shift + i) * step;
        for (int c = 0; c < C; ++c) o[c] = Mix(previous[c], s[c], k, d);
        std::memcpy(previous, s, C);
    }
    const int32_t trail = shift + count;
    if (k > 0 && trail >= 0 && trail < width) {
        uint8_t* o = dst + trail * step;
        for (int c = 0; c < C; ++c) o[c] = Mix(previous[c], background[c], k, d);
    }
}

// The three shears of an angle |a| <= 45 (not 0) on the already quarter-turned
// picture, which then takes the result.
template <int C>
void ShearRotate(TIEBitmap& bitmap, bool antialias, const uint8_t* background, TObject* sender,
                 const TIEProgressEvent& progress, double a) {
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    const double t = Radians(a);
    const double k = std::fabs(std::sin(t / 2) / std::cos(t / 2)), s = std::fabs(std::sin(t));
    const bool positive = t > 0;
    // In 64 bits: a picture near the engine's size limits must fail the
    // allocation, not overflow the arithmetic.
    const int64_t w1l = Round64(h * k + w + 1);
    const int64_t e2 = Round64(double(w1l - w) * s);
    const int64_t h2 = Round64(double(w1l) * s + h + 1);
    const int64_t e3 = Round64(double(h2 - h - e2) * k);
    const int64_t h2l = std::max<int64_t>(1, h2 - 2 * e2);
    const int64_t w3l = std::max<int64_t>(1, Round64(double(h2l) * k + double(w1l) + 1 - 2 * double(e3)));
    if (!FitsInt32(w1l) || !FitsInt32(h2l) || !FitsInt32(w3l) || !FitsInt32(e2) || !FitsInt32(e3))
        throw std::bad_alloc();
    const int32_t w1 = int32_t(w1l), h2c = int32_t(h2l), w3 = int32_t(w3l);
    const double step = 100.0 / (double(h) + w1 + h2c);
    const auto report = [&](int64_t n) {
        if (progress) progress(sender, Trunc(double(n) * step));
    };

    auto result = NewResult(bitmap, w3, h2c, bitmap.PixelFormat());
    const int64_t line1 = int64_t(w1) * C;
    TScratch first(line1 * h), second(line1 * h2c);

    // Band 0 of each pass runs on the caller's thread and alone reports.
    const bool splittable = Splittable(bitmap, *result);

    // First shear, horizontal: source rows into w1 x h.
    {
        TIEAccessScope reading(bitmap, iebaRead);
        ParallelBands(h, line1, splittable, [&](int32_t r0, int32_t r1, int32_t band, int32_t bands) {
            for (int32_t r = r0; r < r1; ++r) {
                const double o = positive ? r * k : (h - r) * k;
                const int32_t n = Round(o);
                uint8_t* dst = first.get() + r * line1;
                FillPixels<C>(dst, w1, background);
                ShearLine<C>(dst, C, w1, bitmap.RowPointer(r), C, w, n, antialias, Trunc((o - n) * 4096),
                             background);
                if (band == 0) report(Reached(r, bands, h) - 1);
            }
        });
    }

    // Second shear, vertical: columns of the first block into w1 x h2c. Columns
    // go in strips so that each source row is read once per strip; the bands
    // are runs of strips, which write columns of their own.
    {
        ParallelBands(h2c, line1, true, [&](int32_t r0, int32_t r1, int32_t, int32_t) {
            FillPixels<C>(second.get() + r0 * line1, int64_t(w1) * (r1 - r0), background);
        });
        constexpr int32_t kStrip = 64;
        const int32_t strips = (w1 + kStrip - 1) / kStrip;
        ParallelBands(strips, (int64_t(h) + h2c) * kStrip * C, true,
                      [&](int32_t s0, int32_t s1, int32_t band, int32_t bands) {
            int32_t shift[kStrip], kk[kStrip];
            uint8_t previous[kStrip][C];
            for (int32_t c0 = s0 * kStrip; c0 < std::min(w1, s1 * kStrip); c0 += kStrip) {
                const int32_t c1 = std::min(w1, c0 + kStrip);
                for (int32_t c = c0; c < c1; ++c) {
                    const double o = positive ? (w1 - c) * s : c * s;
                    const int32_t n = Round(o);
                    kk[c - c0] = Round((o - n) * 4096);
                    shift[c - c0] = n - e2;
                    std::memcpy(previous[c - c0], background, C);
                }
                for (int32_t r = 0; r < h; ++r) {
                    const uint8_t* src = first.get() + r * line1;
                    for (int32_t c = c0; c < c1; ++c) {
                        const int32_t y = r + shift[c - c0];
                        if (y < 0 || y >= h2c) continue;
                        const uint8_t* p = src + int64_t(c) * C;
                        uint8_t* o = second.get() + y * line1 + int64_t(c) * C;
                        if (antialias) {
                            const int32_t kc = kk[c - c0], dc = 4096 - kc;
                            for (int ch = 0; ch < C; ++ch) o[ch] = Mix(previous[c - c0][ch], p[ch], kc, dc);
                            std::memcpy(previous[c - c0], p, C);
                        } else {
                            std::memcpy(o, p, C);
                        }
                    }
                }
                for (int32_t c = c0; c < c1; ++c) {
                    const int32_t y = shift[c - c0] + h;
                    const int32_t kc = kk[c - c0];
                    if (antialias && kc > 0 && y >= 0 && y < h2c) {
                        uint8_t* o = second.get() + y * line1 + int64_t(c) * C;
                        for (int ch = 0; ch < C; ++ch)
                            o[ch] = Mix(previous[c - c0][ch], background[ch], kc, 4096 - kc);
                    }
                    if (band == 0) report(int64_t(h) + Reached(c, bands, w1) - 1);
                }
            }
        });
    }

    // Third shear, horizontal: rows of the second block into the result.
    {
        TIEAccessScope writing(*result, iebaWrite);
        ParallelBands(h2c, line1, splittable, [&](int32_t r0, int32_t r1, int32_t band, int32_t bands) {
            for (int32_t r = r0; r < r1; ++r) {
                const double o = positive ? r * k : (h2c - r) * k;
                const int32_t n = Round(o);
                uint8_t* dst = result->RowPointer(r);
                FillPixels<C>(dst, w3, background);
                ShearLine<C>(dst, C, w3, second.get() + r * line1, C, w1, n - e3, antialias, Round((o - n) * 4096),
                             background);
                if (band == 0) report(int64_t(h) + w1 + Reached(r, bands, h2c) - 1);
            }
        });
    }
    TakeResult(bitmap, *result);
}

// The angle the shear road works with: thousandths, within -360..360.
double ShearAngle(double angle) {
    return double(Trunc64(std::fmod(angle, 360.0) * 1000) % 360000) / 1000;
}

// Quarter turns that bring the angle within -45..45; returns the rest.
double SplitQuarterTurns(double a, int32_t& quarterTurns) {
    quarterTurns = 0;
    while (a > 45) {
        ++quarterTurns;
        a -= 90;
    }
    while (a < -45) {
        --quarterTurns;
        a += 90;
    }
    return a;
}

template <int C>
void RotateShearBytes(TIEBitmap& bitmap, bool antialias, const uint8_t* background, TObject* sender,
                      const TIEProgressEvent& progress, double angle) {
    int32_t quarterTurns = 0;
    const double rest = SplitQuarterTurns(ShearAngle(angle), quarterTurns);
    ExactTurn(bitmap, quarterTurns);
    if (rest != 0) ShearRotate<C>(bitmap, antialias, background, sender, progress, rest);
}

// Nearest-neighbour turn of RotateBilevel and RotateGrey8Nearest, with sine and
// cosine cut to four decimals. Bits: the target starts cleared and set bits are
// written; bytes: every target byte is written.
template <bool Bits>
void RotateCutNearest(TIEBitmap& bitmap, uint8_t background, TObject* sender, const TIEProgressEvent& progress,
                      double angle) {
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    const double tp = -angle / (180 / std::numbers::pi);
    const double c = double(Trunc(std::cos(tp) * 10000)) / 10000;
    const double s = double(Trunc(std::sin(tp) * 10000)) / 10000;
    // Cut sine and cosine can leave a 1-pixel picture with no pixel at all.
    const int32_t tw = std::max(1, Trunc(std::fabs(w * c) + std::fabs(h * s)));
    const int32_t th = std::max(1, Trunc(std::fabs(-w * s) + std::fabs(c * h)));
    auto result = NewResult(bitmap, tw, th, bitmap.PixelFormat());

    std::vector<int32_t> px(static_cast<size_t>(tw)), py(static_cast<size_t>(tw));
    const double halfW = tw / 2.0 - 0.5;
    for (int32_t x = 0; x < tw; ++x) {
        px[size_t(x)] = Trunc(c * (x - halfW));
        py[size_t(x)] = Trunc(s * -(x - halfW));
    }
    TIEAccessScope reading(bitmap, iebaRead);
    TIEAccessScope writing(*result, iebaWrite);
    TRowSpan rows(bitmap, 0, h);
    ParallelBands(th, result->RowLength(), Splittable(bitmap, *result),
                  [&](int32_t y0, int32_t y1, int32_t band, int32_t bands) {
        for (int32_t y = y0; y < y1; ++y) {
            const double u = y - (th / 2.0 - 0.5);
            const int32_t bx = Trunc((w / 2.0 - 0.5) + s * u), by = Trunc((h / 2.0 - 0.5) + c * u);
            uint8_t* out = result->RowPointer(y);
            for (int32_t x = 0; x < tw; ++x) {
                const int32_t sx = bx + px[size_t(x)], sy = by + py[size_t(x)];
                const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
                if constexpr (Bits) {
                    const bool set = inside ? (rows[sy][sx >> 3] & (0x80 >> (sx & 7))) != 0 : background != 0;
                    if (set) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
                } else {
                    out[x] = inside ? rows[sy][sx] : background;
                }
            }
            if (progress && band == 0) progress(sender, int32_t((Reached(y, bands, th) - 1) * 100 / th));
        }
    });
    rows.Release();
    TakeResult(bitmap, *result);
}

std::string RotateCaption(double angle) {
    // Fixed point with two decimals in the locale's notation.
    const int n = std::snprintf(nullptr, 0, "Rotate %.2f", angle);
    std::string text(size_t(std::max(n, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), "Rotate %.2f", angle);
    text.resize(size_t(std::max(n, 0)));
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public routines

bool IsMultipleOf90(double angle) {
    return std::isfinite(angle) && std::trunc(angle) == angle && std::fmod(angle, 90.0) == 0;
}

void RotateNearest(TIEBitmap& bitmap, TColor background, TObject* sender, const TIEProgressEvent& progress,
                   double angle) {
    if (bitmap.HasNoPixels() || !std::isfinite(angle)) return;
    if (ExactTurnForAngle(bitmap, angle)) return;
    const double t = Radians(std::fmod(angle, 360.0)), st = std::sin(t), ct = std::cos(t);
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    const int32_t tw = std::max(1, Round(std::fabs(ct) * w + std::fabs(st) * h));
    const int32_t th = std::max(1, Round(std::fabs(st) * w + std::fabs(ct) * h));
    const TIEBitmapPixelFormat format = bitmap.PixelFormat();
    auto result = NewResult(bitmap, tw, th, format);
    result->FillAll(format == ie1g ? 0.0 : double(background));

    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, tcx = (tw - 1) / 2.0, tcy = (th - 1) / 2.0;
    std::vector<int32_t> colX(static_cast<size_t>(tw)), colY(static_cast<size_t>(tw));
    for (int32_t x = 0; x < tw; ++x) {
        colX[size_t(x)] = Round((x - tcx) * ct + cx);
        colY[size_t(x)] = Round((x - tcx) * st + cy);
    }
    const int32_t n = bitmap.BitsPerPixel() / 8;
    TIEAccessScope reading(bitmap, iebaRead);
    TRowSpan rows(bitmap, 0, h);
    ParallelBands(th, result->RowLength(), Splittable(bitmap, *result),
                  [&](int32_t y0, int32_t y1, int32_t band, int32_t bands) {
        for (int32_t y = y0; y < y1; ++y) {
            const int32_t rowX = Round((y - tcy) * st), rowY = Round((y - tcy) * ct);
            uint8_t* out = result->RowPointer(y);
            for (int32_t x = 0; x < tw; ++x) {
                const int32_t sx = colX[size_t(x)] - rowX, sy = colY[size_t(x)] + rowY;
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                if (format == ie1g) {
                    if (rows[sy][sx >> 3] & (0x80 >> (sx & 7))) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
                } else {
                    std::memcpy(out + size_t(x) * n, rows[sy] + size_t(sx) * n, size_t(n));
                }
            }
            if (progress && band == 0) progress(sender, int32_t((Reached(y, bands, th) - 1) * 100 / th));
        }
    });
    rows.Release();
    TakeResult(bitmap, *result);
}

void RotateResampled(TIEBitmap& bitmap, TColor background, TRotateSampling sampling, TObject* sender,
                     const TIEProgressEvent& progress, double angle) {
    if (bitmap.PixelFormat() != ie24RGB || bitmap.HasNoPixels() || !std::isfinite(angle)) return;
    const TRGB bg = ColorToRGBTriple(background);
    Resample<3>(bitmap, &bg.b, sampling, sender, progress, std::fmod(angle, 360.0));
}

void RotateResampledAlpha(TIEBitmap& bitmap, uint8_t background, TRotateSampling sampling, double angle) {
    if (bitmap.BitsPerPixel() != 8 || bitmap.HasNoPixels() || !std::isfinite(angle)) return;
    Resample<1>(bitmap, &background, sampling, nullptr, nullptr, std::fmod(angle, 360.0));
}

void RotateShear(TIEBitmap& bitmap, bool antialias, TObject* sender, const TIEProgressEvent& progress,
                 TRGB background, double angle) {
    if (bitmap.HasNoPixels() || !std::isfinite(angle)) return;
    if (bitmap.PixelFormat() == ie24RGB) {
        RotateShearBytes<3>(bitmap, antialias, &background.b, sender, progress, angle);
        return;
    }
    if (ExactTurnForAngle(bitmap, angle)) return;
    const bool white = background.r != 0 && background.g != 0 && background.b != 0;
    RotateBilevel(bitmap, white, sender, progress, angle);
}

void RotateShearAlpha(TIEBitmap& bitmap, bool antialias, uint8_t background, TObject* sender,
                      const TIEProgressEvent& progress, double angle) {
    const TIEBitmapPixelFormat format = bitmap.PixelFormat();
    if ((format != ie8g && format != ie8p) || bitmap.HasNoPixels() || !std::isfinite(angle)) return;
    RotateShearBytes<1>(bitmap, antialias, &background, sender, progress, angle);
}

void QuarterTurnLeft(TIEBitmap& source, TIEBitmap& target) {
    if (!source.HasNoPixels()) TurnIntoNew(source, target, TTurn::Left);
}

void QuarterTurnRight(TIEBitmap& source, TIEBitmap& target) {
    if (!source.HasNoPixels()) TurnIntoNew(source, target, TTurn::Right);
}

void RotateBilevel(TIEBitmap& bitmap, bool whiteBackground, TObject* sender, const TIEProgressEvent& progress,
                   double angle) {
    if (bitmap.PixelFormat() != ie1g || bitmap.HasNoPixels() || !std::isfinite(angle)) return;
    // Every whole multiple of 90 turns exactly: through the cut sine and cosine
    // a turn by 360 or -270 would double one column and lose another.
    if (ExactTurnForAngle(bitmap, angle)) return;
    RotateCutNearest<true>(bitmap, whiteBackground ? 1 : 0, sender, progress, std::fmod(angle, 360.0));
}

void RotateGrey8Nearest(TIEBitmap& bitmap, uint8_t background, double angle) {
    const TIEBitmapPixelFormat format = bitmap.PixelFormat();
    if ((format != ie8g && format != ie8p) || bitmap.HasNoPixels() || !std::isfinite(angle)) return;
    if (ExactTurnForAngle(bitmap, angle)) return;
    RotateCutNearest<false>(bitmap, background, nullptr, nullptr, std::fmod(angle, 360.0));
}

// ---------------------------------------------------------------------------
// TImageProc::Rotate

void TImageProc::Rotate(double angle, bool antialias, TRotateSampling sampling, TColor background) {
    if (angle == 0 || !std::isfinite(angle)) return;
    if (!CanProcess(AnyPixelFormat) || bitmap_->HasNoPixels()) return;
    if (autoUndo_) SaveUndoCaptioned(RotateCaption(angle), ieuImage);
    if (background == ieDefaultBackground) background = Background();
    // A huge angle is reduced exactly before any product or rounding sees it;
    // 360 still turns (by nothing) and fires the events.
    const double a = std::fmod(angle, 360.0);
    TIEBitmap& work = *bitmap_;

    // The alpha channel turns as a separate picture; the original stays at
    // hand until the picture has turned, so that a failure loses nothing.
    std::unique_ptr<TIEBitmap> alphaOriginal, alpha;
    if (work.AlphaChannelPresent()) {
        alphaOriginal = std::make_unique<TIEBitmap>();
        work.AlphaChannel()->MoveContentTo(alphaOriginal.get());
        work.AttachAlphaChannel(nullptr);
        alpha = std::make_unique<TIEBitmap>();
        if (!alpha->Assign(alphaOriginal.get())) {
            work.AttachAlphaChannel(std::move(alphaOriginal));
            throw std::bad_alloc();
        }
    }
    try {
        const TIEBitmapPixelFormat format = work.PixelFormat();
        if (!antialias || (format != ie24RGB && format != ie1g)) {
            if (alpha) RotateNearest(*alpha, 0, nullptr, nullptr, a);
            RotateNearest(work, background, this, OnProgress, a);
        } else if (sampling != rsShear && !IsMultipleOf90(a) && format == ie24RGB) {
            if (alpha) RotateResampledAlpha(*alpha, 0, sampling, a);
            RotateResampled(work, background, sampling, this, OnProgress, a);
        } else {
            if (alpha) {
                if (format == ie1g) RotateGrey8Nearest(*alpha, 0, a);
                else RotateShearAlpha(*alpha, antialias, 0, this, OnProgress, a);
            }
            RotateShear(work, antialias, this, OnProgress, ColorToRGBTriple(background), a);
        }
    } catch (...) {
        if (alphaOriginal && work.Width() == alphaOriginal->Width() && work.Height() == alphaOriginal->Height())
            work.AttachAlphaChannel(std::move(alphaOriginal));
        throw;
    }
    if (alpha) work.AttachAlphaChannel(std::move(alpha));
    ImageChanged();
    DoFinishWork();
}

}  // namespace ie
