// The processing object's resampling, fill, clear, canvas and clipboard
// operations: sizes, undo entries, finish events, the selection, and the
// clipboard through an in-memory backend.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieclipboard.h"
#include "core/ieglobals.h"
#include "core/iemask.h"
#include "core/iestreams.h"
#include "proc/iefill.h"
#include "proc/ieproc.h"
#include "proc_support.h"

using namespace ie;
using namespace proctest;

namespace {

// The clipboard as a map of formats, with switches for a busy clipboard and
// refused data, and counts of opens and closes.
class MemoryClipboard : public IClipboard {
public:
    // Gives each new name the next number from 0xC000 upwards and returns the same number when a
    // name is registered again. The map's size is read before the insertion, so the first name
    // gets 0xC000 and the second 0xC001.
    uint32_t RegisterFormat(const std::string& name) override {
        auto [it, added] = formats_.try_emplace(name, 0xC000 + uint32_t(formats_.size()));
        return it->second;
    }
    // Opening twice without a close fails as well, so a forgotten Close makes the next operation
    // fail. Only successful opens are counted.
    bool Open() override {
        if (busy || open) return false;
        open = true;
        ++opens;
        return true;
    }
    bool Empty() override {
        data.clear();
        return open;
    }
    bool SetData(uint32_t format, std::vector<uint8_t> bytes) override {
        // Data is accepted only between Open and Close. A format counts as refused as soon as it
        // has an entry in the map, whatever the entry's value.
        if (!open || refused.count(format)) return false;
        data[format] = std::move(bytes);
        return true;
    }
    bool Close() override {
        const bool was = open;
        open = false;
        // Counts every call, even one without a matching open, so opens == closes shows that each
        // successful open was closed exactly once.
        ++closes;
        return was;
    }

    std::map<uint32_t, std::vector<uint8_t>> data;
    std::map<uint32_t, bool> refused;
    bool busy = false, open = false;
    int opens = 0, closes = 0;

private:
    std::map<std::string, uint32_t> formats_;
};

class ProcOps : public ::testing::Test {
protected:
    void SetUp() override {
        ResetIEGlobals();
        previous_ = InstallClipboard(&clipboard);
    }
    void TearDown() override {
        // The clipboard is a member of the fixture, so the previous one must be back in place
        // before the fixture is destroyed.
        InstallClipboard(previous_);
        ResetIEGlobals();
    }

    // The picture placed under the private format, read back.
    std::unique_ptr<TIEBitmap> RawOnClipboard() {
        // Null means either that the format was not placed or that its bytes could not be read as
        // a picture. The lookup uses find, because operator[] would add an empty entry and spoil
        // checks on the number of formats.
        auto it = clipboard.data.find(IERawClipboardFormat());
        if (it == clipboard.data.end()) return nullptr;
        TIEMemStream stream(it->second.data(), int64_t(it->second.size()));
        auto b = std::make_unique<TIEBitmap>();
        return b->ReadRaw(stream) ? std::move(b) : nullptr;
    }

    MemoryClipboard clipboard;

private:
    IClipboard* previous_ = nullptr;
};

}  // namespace

TEST_F(ProcOps, ResampleToResolvesSizes) {
    struct Case {
        int32_t w, h, wantW, wantH;
    };
    // From a 400 x 200 picture, -1 derives a side from the other one by the aspect ratio: height
    // 100 gives 100 * 400 / 200 = 200. A 0 takes the picture's own side, and -50 counts as 50.
    // Width 1 would give half a row, which comes out as 1.
    const Case cases[] = {
        {-1, 100, 200, 100}, {0, -1, 400, 200},  {-1, 0, 400, 200},  // the resolved height, not the argument
        {-50, 30, 50, 30},   {100, 0, 100, 200}, {-1, 1, 2, 1},     {1, -1, 1, 1},
    };
    auto picture = PatternPicture(400, 200, ie24RGB, false);
    TImageProc proc;
    proc.AttachBitmap(picture.get());
    for (const Case& c : cases) {
        TIEBitmap target;
        proc.ResampleTo(&target, c.w, rfTriangle, c.h);
        EXPECT_EQ(target.Width(), c.wantW) << c.w << ", " << c.h;
        EXPECT_EQ(target.Height(), c.wantH) << c.w << ", " << c.h;
    }
    TIEBitmap untouched;
    // With -1 for both sides there is nothing to derive a size from, so the target stays as it
    // was.
    proc.ResampleTo(&untouched, -1, rfTriangle, -1);
    EXPECT_TRUE(untouched.HasNoPixels());
}

TEST_F(ProcOps, ResampleKeepsOrChangesTheFormatByFilter) {
    // Of the four filters, only rfLanczos3 brings the 48-bit picture down to 24 bits; the other
    // three keep its format. Each run builds a new picture, because Resample changes it in place.
    for (auto [filter, want] : {std::pair{rfLanczos3, ie24RGB}, std::pair{rfBilinear, ieRGB48},
                                std::pair{rfBicubic, ieRGB48}, std::pair{rfNone, ieRGB48}}) {
        auto picture = PatternPicture(12, 10, ieRGB48, false);
        TImageProc proc;
        proc.AttachBitmap(picture.get());
        proc.Resample(7, 5, filter);
        EXPECT_EQ(picture->PixelFormat(), want) << int(filter);
        EXPECT_EQ(picture->Width(), 7);
        EXPECT_EQ(picture->Height(), 5);
    }
    // A CMYK picture reaches the kernel filters through a 24-bit copy.
    TIEBitmap cmyk(8, 8, ieCMYK);
    cmyk.FillAll(double(MakeColor(255, 0, 0)));
    TImageProc proc;
    proc.AttachBitmap(&cmyk);
    proc.Resample(3, 3, rfMitchell);
    ASSERT_EQ(cmyk.PixelFormat(), ie24RGB);
    const TRGB c = cmyk.GetPixelRGB(1, 1);
    // The bounds are loose because converting between CMYK and RGB need not be exact; the colour
    // only has to remain clearly red.
    EXPECT_TRUE(c.r > 200 && c.g < 60 && c.b < 60) << int(c.r) << " " << int(c.g) << " " << int(c.b);
}

TEST_F(ProcOps, ResampleUndoAndFinishEvents) {
    FakeView view;
    view.IEBitmap()->Assign(PatternPicture(20, 10, ie24RGB, false).get());
    TImageProc proc(true);
    proc.SetAttachedView(&view);
    int finishes = 0;
    proc.OnFinishWork = [&](TObject*) { ++finishes; };
    proc.Resample(20, 10, rfLanczos3);  // the current size: nothing at all
    proc.Resample(-1, -1, rfLanczos3);  // no size to be had: nothing either
    // Automatic undo is on, so the empty store shows that both calls gave up before saving
    // anything.
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_EQ(finishes, 0);
    proc.Resample(10, 5, rfLanczos3);
    EXPECT_EQ(view.IEBitmap()->Width(), 10);
    EXPECT_EQ(finishes, 2);  // once from ResampleTo, once at the end
    std::string caption;
    proc.UndoCaption(0, caption);
    EXPECT_EQ(caption, "Resample 10, 5");
    proc.Undo();
    EXPECT_EQ(view.IEBitmap()->Width(), 20);
}

TEST_F(ProcOps, FillOnBilevelAndInTheSelection) {
    TIEBitmap bits(10, 4, ie1g);
    TImageProc proc(true);
    proc.AttachBitmap(&bits);
    // The colour argument is 0xRRGGBB, as the caption (255, 0, 0) confirms. On a bilevel picture
    // it has to become black or white: pure red sets the bits, pure blue clears them.
    proc.Fill(0xFF0000);  // red only: every bit set
    // Byte 0 holds the first 8 of the 10 pixels. The second byte also has unused bits, so it is
    // not compared.
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(bits.RowPointer(y)[0], 0xFF);
    std::string caption;
    proc.UndoCaption(0, caption);
    EXPECT_EQ(caption, "Fill (255, 0, 0)");
    proc.Fill(0x0000FF);  // blue only: every bit cleared
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(bits.RowPointer(y)[0], 0);

    FakeView view;
    view.IEBitmap()->Assign(PatternPicture(8, 8, ie24RGB, false).get());
    // The pattern depends only on position and seed, so a second picture with the same arguments
    // equals the one in the view before the fill.
    auto original = PatternPicture(8, 8, ie24RGB, false);
    TIEMask mask;
    ASSERT_TRUE(mask.AllocateMap(8, 8, 1));
    // Two pixels on a diagonal give a box of 3 x 2, four of whose pixels are not selected and must
    // keep their colour.
    mask.SetMaskValue(2, 2, 1);
    mask.SetMaskValue(4, 3, 1);
    view.mask = &mask;
    view.selecting = true;
    TImageProc viewProc(true);
    viewProc.SetAttachedView(&view);
    // Three different channel values, so that swapped red and blue would be caught.
    viewProc.Fill(0x112233);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            const bool selected = (x == 2 && y == 2) || (x == 4 && y == 3);
            EXPECT_EQ(view.IEBitmap()->GetPixelRGB(x, y),
                      selected ? MakeRGB(0x11, 0x22, 0x33) : original->GetPixelRGB(x, y))
                << x << ", " << y;
        }
}

TEST_F(ProcOps, ClearAndCanvasResize) {
    auto picture = PatternPicture(6, 4, ie24RGB, false);
    TImageProc proc(true);
    proc.AttachBitmap(picture.get());
    proc.SetBackground(MakeColor(1, 2, 3));
    proc.Clear();
    EXPECT_EQ(picture->GetPixelRGB(5, 3), MakeRGB(1, 2, 3));
    std::string caption;
    proc.UndoCaption(0, caption);
    EXPECT_EQ(caption, "Clear");

    // The same size does nothing; growing centred with alpha 0 splits the new
    // columns around the picture and makes them transparent.
    int finishes = 0;
    proc.OnFinishWork = [&](TObject*) { ++finishes; };
    proc.ImageResize(6, 4, 0, 1, 0);
    EXPECT_EQ(finishes, 0);
    // The picture had no alpha channel before, so the resize has to create one. Of the 10 - 6 = 4
    // new columns two go to each side, and the old picture fills columns 2 to 7 with alpha 255.
    proc.ImageResize(10, 4, 0, 1, 0);
    ASSERT_EQ(picture->Width(), 10);
    proc.UndoCaption(0, caption);
    EXPECT_EQ(caption, "ImageResize 10,4");
    ASSERT_TRUE(picture->AlphaChannelPresent());
    for (int32_t x = 0; x < 10; ++x)
        EXPECT_EQ(picture->AlphaChannel()->RowPointer(1)[x], x >= 2 && x < 8 ? 255 : 0) << x;

    // A single pixel is cleared first.
    TIEBitmap dot(1, 1, ie24RGB);
    dot.SetPixelRGB(0, 0, MakeRGB(9, 9, 9));
    TImageProc dotProc;
    dotProc.AttachBitmap(&dot);
    dotProc.SetBackground(MakeColor(200, 100, 50));
    dotProc.ImageResize(3, 2);
    // The old colour (9, 9, 9) does not survive: the original pixel takes the background just like
    // the newly added ones.
    EXPECT_EQ(dot.GetPixelRGB(0, 0), MakeRGB(200, 100, 50));
    EXPECT_EQ(dot.GetPixelRGB(2, 1), MakeRGB(200, 100, 50));
}

TEST_F(ProcOps, PictureOnTheClipboard) {
    auto picture = PatternPicture(3, 2, ie24RGB, true);
    TImageProc proc;
    proc.AttachBitmap(picture.get());
    ASSERT_TRUE(proc.PutOnClipboard(true));
    EXPECT_EQ(clipboard.opens, 1);
    EXPECT_EQ(clipboard.closes, 1);
    ASSERT_EQ(clipboard.data[CF_DIB].size(), 68u);
    EXPECT_EQ(clipboard.data[CF_DIB], CopyBitmaptoDIBEx(*picture, 0, 0, 0, 0, 300, 300));
    auto raw = RawOnClipboard();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->Width(), 3);
    // The private format carries the alpha channel along, so the picture comes back complete.
    EXPECT_TRUE(raw->AlphaChannelPresent());
    EXPECT_EQ(raw->GetPixelRGB(2, 1), picture->GetPixelRGB(2, 1));

    // Without the flag only the DIB; the clipboard was emptied first.
    ASSERT_TRUE(proc.PutImageOnClipboard(false));
    EXPECT_EQ(clipboard.data.size(), 1u);

    // A refused DIB fails and still closes; a refused private format does not matter.
    clipboard.refused[CF_DIB] = true;
    EXPECT_FALSE(proc.PutImageOnClipboard(true));
    // The failed attempt had opened the clipboard before the DIB was refused, so it has to close
    // it as well.
    EXPECT_EQ(clipboard.opens, clipboard.closes);
    clipboard.refused.clear();
    clipboard.refused[IERawClipboardFormat()] = true;
    EXPECT_TRUE(proc.PutImageOnClipboard(true));

    // A clipboard that stays busy, or none at all, gives false.
    clipboard.busy = true;
    EXPECT_FALSE(proc.PutOnClipboard(true));
    clipboard.busy = false;
    InstallClipboard(nullptr);
    EXPECT_FALSE(proc.PutImageOnClipboard(true));
    // Reinstalled before the empty picture is tried, so that the failure there comes from the
    // picture and not from a missing clipboard.
    InstallClipboard(&clipboard);

    TIEBitmap empty;
    TImageProc emptyProc;
    emptyProc.AttachBitmap(&empty);
    EXPECT_FALSE(emptyProc.PutImageOnClipboard(true));
    // Covers the busy attempt too: a Close after an Open that failed would raise only one of the
    // two counts.
    EXPECT_EQ(clipboard.opens, clipboard.closes);
}

TEST_F(ProcOps, SelectionOnTheClipboard) {
    FakeView view;
    view.IEBitmap()->Assign(PatternPicture(10, 8, ie24RGB, false).get());
    TIEMask mask;
    ASSERT_TRUE(mask.AllocateMap(10, 8, 8));
    for (int32_t y = 2; y <= 4; ++y)
        for (int32_t x = 3; x <= 6; ++x) mask.SetMaskValue(x, y, 255);
    view.mask = &mask;
    view.selecting = true;
    TImageProc proc(true);
    proc.SetAttachedView(&view);
    ASSERT_TRUE(proc.PutOnClipboard(true));
    // Valid only until the next put, which empties the map; the checks on the second picture
    // therefore look the entry up again.
    const std::vector<uint8_t>& dib = clipboard.data[CF_DIB];
    // Fields of the DIB header, stored little-endian: width at byte 4, height at byte 8 and
    // horizontal pixels per metre at byte 24. The view's 72 DPI gives 72 * 39.3700787 = 2834.6,
    // cut to 2834.
    EXPECT_EQ(LoadLE32(&dib[4]), 4u);
    EXPECT_EQ(LoadLE32(&dib[8]), 3u);
    EXPECT_EQ(LoadLE32(&dib[24]), uint32_t(72 * 39.3700787));  // the view's DPI
    auto raw = RawOnClipboard();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->Width(), 4);
    EXPECT_EQ(raw->Height(), 3);
    // Pixel (0, 0) of the cut-out is the top left corner of the selection's box, (3, 2) in the
    // picture.
    EXPECT_EQ(raw->GetPixelRGB(0, 0), view.IEBitmap()->GetPixelRGB(3, 2));

    // Selecting without a selected pixel puts the whole picture.
    TIEMask blank;
    ASSERT_TRUE(blank.AllocateMap(10, 8, 1));
    view.mask = &blank;
    ASSERT_TRUE(proc.PutOnClipboard(true));
    // The full width of 10 instead of the box's 4 shows that the blank mask is treated as no
    // selection, although the view is still selecting.
    EXPECT_EQ(LoadLE32(&clipboard.data[CF_DIB][4]), 10u);
    ASSERT_TRUE(RawOnClipboard());
    EXPECT_EQ(RawOnClipboard()->Width(), 10);
}
