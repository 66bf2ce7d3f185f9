// Fixtures of the processing tests: pictures whose every pixel differs from its
// neighbours and a fake image view.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iestream.h"
#include "core/ieviewhost.h"
#include "testsupport.h"

namespace proctest {

using namespace ie;

inline int32_t PixelBytes(TIEBitmap& b) { return b.BitsPerPixel() / 8; }

inline bool GetBit(const uint8_t* row, int32_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }

// Byte i of pixel (x, y) of a pattern in which no two pixels of a picture up to
// 256 pixels are equal (bits: an irregular pattern).
inline uint8_t PatternByte(int32_t x, int32_t y, int32_t w, int i, int seed) {
    return uint8_t(y * w + x + i * 53 + seed);
}
inline bool PatternBit(int32_t x, int32_t y, int seed) { return (x * 3 + y * 5 + seed) % 7 < 3; }

inline void FillPattern(TIEBitmap& b, int seed = 0) {
    const int32_t w = b.Width(), n = PixelBytes(b);
    for (int32_t y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.RowPointer(y);
        if (b.PixelFormat() == ie1g) {
            std::memset(row, 0, size_t(b.RowLength()));
            for (int32_t x = 0; x < w; ++x)
                if (PatternBit(x, y, seed)) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
            for (int32_t x = 0; x < w; ++x)
                for (int i = 0; i < n; ++i) row[x * n + i] = PatternByte(x, y, w, i, seed);
        }
    }
}

// A picture of the format filled with the pattern, with an alpha channel of
// its own pattern (and a palette for ie8p).
inline std::unique_ptr<TIEBitmap> PatternPicture(int32_t w, int32_t h, TIEBitmapPixelFormat f, bool alpha) {
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    EXPECT_EQ(b->Width(), w);
    FillPattern(*b);
    if (f == ie8p)
        for (int i = 0; i < 256; ++i) b->SetPaletteEntry(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    if (alpha) FillPattern(*b->EnsureAlphaChannel(), 100);
    return b;
}

// Where an exact turn by quarterTurns x 90 degrees counter-clockwise puts the
// source pixel (x, y) of a w x h picture.
inline void TurnedPosition(int quarterTurns, int32_t w, int32_t h, int32_t x, int32_t y, int32_t& tx, int32_t& ty) {
    switch (((quarterTurns % 4) + 4) % 4) {
        case 1: tx = y, ty = w - 1 - x; break;
        case 2: tx = w - 1 - x, ty = h - 1 - y; break;
        case 3: tx = h - 1 - y, ty = x; break;
        default: tx = x, ty = y; break;
    }
}

// Every pixel of the source is where the turn puts it, byte for byte (bit for bit).
inline ::testing::AssertionResult IsExactTurn(TIEBitmap& source, TIEBitmap& turned, int quarterTurns) {
    const int32_t w = source.Width(), h = source.Height();
    const bool across = quarterTurns % 2 != 0;
    if (turned.Width() != (across ? h : w) || turned.Height() != (across ? w : h))
        return ::testing::AssertionFailure() << "size " << turned.Width() << "x" << turned.Height();
    if (turned.PixelFormat() != source.PixelFormat())
        return ::testing::AssertionFailure() << "format " << int(turned.PixelFormat());
    const int32_t n = PixelBytes(source);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int32_t tx, ty;
            TurnedPosition(quarterTurns, w, h, x, y, tx, ty);
            const uint8_t* s = source.RowPointer(y);
            std::vector<uint8_t> want(s + (n ? x * n : 0), s + (n ? x * n + n : 0));
            const bool wantBit = n == 0 && GetBit(s, x);
            const uint8_t* t = turned.RowPointer(ty);
            const bool same = n == 0 ? GetBit(t, tx) == wantBit : std::memcmp(t + tx * n, want.data(), size_t(n)) == 0;
            if (!same)
                return ::testing::AssertionFailure()
                       << "source (" << x << ", " << y << ") not at (" << tx << ", " << ty << ")";
        }
    return ::testing::AssertionSuccess();
}

// --- a fake image view ------------------------------------------------------

// An image view with layers (layer 0 at first), a selection kept as bytes and
// counters of what the engine asked of it.
class FakeView : public IViewHost {
public:
    explicit FakeView(bool imageView = true) : imageView_(imageView) { layers_.push_back(std::make_unique<TIEBitmap>()); }
    ~FakeView() override { Announce(true); }

    bool IsImageView() const override { return imageView_; }
    TIEBitmap* IEBitmap() override { return layers_[size_t(current_)].get(); }
    int32_t DpiX() const override { return 72; }
    int32_t DpiY() const override { return 96; }
    void SetDpiX(int32_t) override {}
    void SetDpiY(int32_t) override {}
    TColor Background() const override { return background; }
    void SetBackground(TColor color) override { background = color; }
    void LockUpdate() override {}
    void UnlockUpdate() override {}
    void Update() override { ++updates; }
    void ImageChange() override { ++imageChanges; }
    int32_t RegisterBitmapChangedEvent(TIEViewBitmapChangedEvent event) override {
        events_[++lastHandle_] = std::move(event);
        return lastHandle_;
    }
    void RemoveBitmapChangedEvent(int32_t handle) override { events_.erase(handle); }
    bool IsOwnerThread() const override { return true; }
    bool HasParent() const override { return false; }
    void PostNotice(TIEViewNotice, int32_t) override {}

    TIEMask* SelectionMask() override { return mask; }
    bool Selecting() const override { return selecting; }
    std::vector<TIEViewPoint> SelectionPolygon() const override { return polygon; }
    void SaveSelectionToStream(TStream& stream) override { stream.WriteBuffer(selection.data(), int64_t(selection.size())); }
    void LoadSelectionFromStream(TStream& stream) override {
        selection.assign(size_t(stream.Size() - stream.Position()), 0);
        stream.ReadBuffer(selection.data(), int64_t(selection.size()));
    }

    int32_t LayersCount() const override { return int32_t(layers_.size()); }
    int32_t LayersCurrent() const override { return current_; }
    void SetLayersCurrent(int32_t index) override {
        current_ = index;
        Announce(false);
    }
    int32_t LayersAdd() override {
        layers_.push_back(std::make_unique<TIEBitmap>());
        return int32_t(layers_.size()) - 1;
    }
    TIEBitmap* LayerBitmap(int32_t index) override {
        return index >= 0 && index < LayersCount() ? layers_[size_t(index)].get() : nullptr;
    }

    // What the view does when it replaces its picture or goes away.
    void Announce(bool goingAway) {
        auto events = events_;
        if (goingAway) events_.clear();
        for (auto& [handle, event] : events) event(goingAway);
    }
    size_t Registrations() const { return events_.size(); }

    TColor background = 0;
    int updates = 0, imageChanges = 0;
    std::vector<uint8_t> selection;
    TIEMask* mask = nullptr;
    bool selecting = false;
    std::vector<TIEViewPoint> polygon;

private:
    bool imageView_;
    std::vector<std::unique_ptr<TIEBitmap>> layers_;
    int32_t current_ = 0;
    std::map<int32_t, TIEViewBitmapChangedEvent> events_;
    int32_t lastHandle_ = 0;
};

}  // namespace proctest
