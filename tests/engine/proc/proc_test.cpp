// The processing object: attachment, the operation frame, the pixel-format
// guard, undo and redo, and the unit start.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "core/ieclipboard.h"
#include "core/ieglobals.h"
#include "core/iemask.h"
#include "core/ielayer.h"
#include "core/iestartup.h"
#include "io/ielayers.h"
#include "proc/ieproc.h"
#include "proc_support.h"

using namespace ie;
using namespace proctest;

namespace {

// After each test the engine's globals go back to their defaults. AttachmentStates compares with
// IEGlobals().DefaultDpiX, so a value left changed by one test must not reach the next.
class ProcTest : public ::testing::Test {
protected:
    void TearDown() override { ResetIEGlobals(); }
};

// Takes a snapshot for comparison after later operations have changed the picture in place. A
// failed Assign is reported, but the bitmap is still returned, so callers never get null.
std::unique_ptr<TIEBitmap> Copy(TIEBitmap& b) {
    auto c = std::make_unique<TIEBitmap>();
    EXPECT_TRUE(c->Assign(&b));
    return c;
}

// Compares colour data only; the alpha channel and the palette are not looked at. Size and format
// are compared first, because the row comparison is only valid when both pictures have rows of the
// same layout.
bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
    // Bytes of a row that hold pixels, rounded up: 5 pixels of 24 bits give (120 + 7) / 8 = 15,
    // and 10 pixels of 1 bit give 2. Padding after them is left out, since its content may differ
    // between equal pictures. The 64-bit product keeps a wide picture from overflowing.
    const size_t n = size_t((int64_t(a.Width()) * a.BitsPerPixel() + 7) / 8);
    for (int32_t y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.RowPointer(y), b.RowPointer(y), n) != 0) return false;
    return true;
}

}  // namespace

// Walks one object through its attachments in order: its own bitmap, a caller's bitmap, a view,
// the caller's bitmap again, the view again, and its own bitmap once the view is gone. Each step
// starts from the state the previous one left, so the steps cannot be reordered freely.
TEST_F(ProcTest, AttachmentStates) {
    TImageProc proc;
    EXPECT_FALSE(proc.AutoUndo());
    EXPECT_TRUE(TImageProc(true).AutoUndo());
    ASSERT_NE(proc.WorkBitmap(), nullptr);
    EXPECT_TRUE(proc.OwnsWorkBitmap());
    EXPECT_EQ(proc.GetDpiX(), IEGlobals().DefaultDpiX);

    TIEBitmap mine(4, 4, ie24RGB);
    proc.AttachBitmap(&mine);
    EXPECT_EQ(proc.WorkBitmap(), &mine);
    EXPECT_FALSE(proc.OwnsWorkBitmap());
    proc.SetBackground(MakeColor(1, 2, 3));
    EXPECT_EQ(proc.Background(), MakeColor(1, 2, 3));

    FakeView view;
    view.IEBitmap()->AllocateImage(5, 5, ie8g);
    proc.SetAttachedView(&view);
    EXPECT_EQ(proc.WorkBitmap(), view.IEBitmap());
    // The fake view reports 72 for X and 96 for Y, so a mix-up of the two axes would show here.
    EXPECT_EQ(proc.GetDpiY(), 96);
    proc.SetBackground(MakeColor(9, 9, 9));
    // With a view attached the background is written through to the view, whereas for a plain
    // bitmap above the object answered with the colour itself.
    EXPECT_EQ(view.background, MakeColor(9, 9, 9));
    proc.AttachBitmap(nullptr);  // ignored while a view is attached
    EXPECT_EQ(proc.AttachedView(), &view);

    // The view replaces its picture: the object follows.
    view.SetLayersCurrent(view.LayersAdd());
    // SetLayersCurrent announces the change to the registered events, and that is how the object
    // learns of the new bitmap. Without the event it would go on working on layer 0.
    EXPECT_EQ(proc.WorkBitmap(), view.LayerBitmap(1));

    // A caller's bitmap ends the attachment to the view.
    proc.AttachBitmap(&mine);
    EXPECT_EQ(proc.AttachedView(), nullptr);
    // Leaving the view must also remove the event handler; otherwise the view would later call
    // into an object that no longer belongs to it.
    EXPECT_EQ(view.Registrations(), 0u);

    // A view that goes away leaves the object on an empty bitmap of its own,
    // not on the view's freed one.
    proc.SetAttachedView(&view);
    // Announce(true) plays the view's end while the view itself stays alive, so the state of the
    // object can be examined afterwards. The fake empties its event table before calling the
    // handlers.
    view.Announce(true);
    EXPECT_EQ(proc.AttachedView(), nullptr);
    EXPECT_TRUE(proc.OwnsWorkBitmap());
    // An operation on the empty bitmap must pass without effect, leaving it empty.
    proc.Rotate(90);
    EXPECT_TRUE(proc.WorkBitmap()->HasNoPixels());
}

TEST_F(ProcTest, FinishWorkAndViewNotices) {
    FakeView view;
    view.IEBitmap()->AllocateImage(6, 4, ie24RGB);
    TImageProc proc(true);
    proc.SetAttachedView(&view);
    std::vector<std::string> events;
    proc.OnProgress = [&](TObject* sender, int per) {
        EXPECT_EQ(sender, &proc);
        events.push_back("progress " + std::to_string(per));
    };
    proc.OnFinishWork = [&](TObject*) { events.push_back("finish"); };
    // A turn by 0 degrees is no operation at all: no progress, no finish event, no view update,
    // and no undo entry although automatic undo is on.
    proc.Rotate(0);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_EQ(view.updates, 0);
    proc.Rotate(90);
    // Guards the index size() - 2 below. How many progress steps come earlier is left open; only
    // the last two events and their order are fixed.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "progress 100");
    EXPECT_EQ(events.back(), "finish");
    // One operation makes exactly one update and one change notice, however many progress steps it
    // reported.
    EXPECT_EQ(view.updates, 1);
    EXPECT_EQ(view.imageChanges, 1);
    EXPECT_EQ(view.IEBitmap()->Width(), 4);
}

// The guard converts to the first format of the current format's row that the
// set allows, else to the highest format the set allows.
TEST_F(ProcTest, FormatGuardConvertsByPreference) {
    // The first two cases allow a single format, so only the conversion itself is tested. The
    // other three allow two formats each, so the order of preference decides: from ie1g, for
    // instance, Grey16 wins over ie24RGB.
    const struct {
        TIEBitmapPixelFormat from;
        TIEPixelFormatSet allowed;
        TIEBitmapPixelFormat to;
    } cases[] = {
        {ie24RGB, PixelFormatBit(ie8g), ie8g},
        {ie8g, PixelFormatBit(RGBA32), RGBA32},  // not in ie8g's row
        {ie24RGB, PixelFormatBit(ie8g) | PixelFormatBit(ieCMYK), ieCMYK},
        {ie1g, PixelFormatBit(ie24RGB) | PixelFormatBit(Grey16), Grey16},
        {RGBA32, PixelFormatBit(ie8g) | PixelFormatBit(ie1g), ie8g},
    };
    for (const auto& c : cases)
        for (bool autoConvert : {true, false}) {
            SCOPED_TRACE(::testing::Message() << int(c.from) << " -> " << int(c.to) << " auto " << autoConvert);
            // A new bitmap for each run, because a successful guard converts the picture in place
            // and would spoil the starting format of the next run.
            TIEBitmap b(5, 3, c.from);
            FillPattern(b);
            auto proc = TImageProc::CreateForBitmap(&b);
            proc->SetAutoConvertFormat(autoConvert);
            // With conversion switched off the same request is refused and the picture keeps its
            // format. The size must survive in both runs.
            EXPECT_EQ(proc->CanProcess(c.allowed), autoConvert);
            EXPECT_EQ(b.PixelFormat(), autoConvert ? c.to : c.from);
            EXPECT_EQ(b.Width(), 5);
        }
}

TEST_F(ProcTest, FormatGuardWithoutConversion) {
    TIEBitmap b(3, 3, ie24RGB);
    auto proc = TImageProc::CreateForBitmap(&b);
    EXPECT_TRUE(proc->EnsurePixelFormat(AnyPixelFormat));
    // The current format is in the set, so the guard agrees and converts nothing, even though
    // automatic conversion has not been switched off yet.
    EXPECT_TRUE(proc->EnsurePixelFormat(PixelFormatBit(ie8g) | PixelFormatBit(ie24RGB)));
    proc->SetAutoConvertFormat(false);
    EXPECT_FALSE(proc->CanProcess(PixelFormatBit(ie8g)));
    EXPECT_EQ(b.PixelFormat(), ie24RGB);
    // Without a bitmap there is nothing to process, so even a set that admits every format gives
    // false.
    EXPECT_FALSE(TImageProc::CreateForBitmap(nullptr)->CanProcess(AnyPixelFormat));
}

// Limits 0 (and below) and 1 with a view; captions; the entry stays after undo;
// redo keeps the replaced state.
TEST_F(ProcTest, UndoAndRedoWithLimits) {
    // Limits of 0 and -3 must behave alike: nothing is stored and no save event fires, neither for
    // the automatic save in Rotate nor for the explicit calls. The operation itself still runs and
    // finishes once, turning 5 x 3 into a picture 3 wide.
    for (int32_t limit : {0, -3}) {
        FakeView view;
        view.IEBitmap()->AllocateImage(5, 3, ie24RGB);
        FillPattern(*view.IEBitmap());
        TImageProc proc(true);
        proc.SetAttachedView(&view);
        proc.SetUndoLimit(limit);
        int saves = 0, finishes = 0;
        proc.OnSaveUndo = [&](TObject*, TIEUndoSource) { ++saves; };
        proc.OnFinishWork = [&](TObject*) { ++finishes; };
        proc.Rotate(90);
        proc.SaveUndo(ieuImage);
        proc.SaveRedo(ieuImage);
        EXPECT_EQ(proc.UndoCount(), 0) << limit;
        EXPECT_EQ(proc.RedoCount(), 0);
        EXPECT_EQ(saves, 0);
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(view.IEBitmap()->Width(), 3);
        proc.Undo();  // nothing to undo
        EXPECT_EQ(view.IEBitmap()->Width(), 3);
    }

    FakeView view;
    view.IEBitmap()->AllocateImage(5, 3, ie24RGB);
    FillPattern(*view.IEBitmap());
    auto original = Copy(*view.IEBitmap());
    TImageProc proc(true);
    proc.SetAttachedView(&view);
    std::vector<TIEUndoSource> saved;
    proc.OnSaveUndo = [&](TObject*, TIEUndoSource s) { saved.push_back(s); };
    proc.Rotate(90);
    auto once = Copy(*view.IEBitmap());
    // An angle that is not a quarter turn also shows the caption's number format: -90.5 appears
    // with two decimals as -90.50.
    proc.Rotate(-90.5);
    EXPECT_EQ(proc.UndoCount(), 1);  // the default limit keeps only the newest
    EXPECT_EQ(saved, (std::vector<TIEUndoSource>{ieuImage, ieuImage}));
    std::string caption = "untouched";
    // Only index 0 exists, so asking for entry 1 leaves the caller's string as it was.
    proc.UndoCaption(1, caption);
    EXPECT_EQ(caption, "untouched");
    proc.UndoCaption(0, caption);
    EXPECT_EQ(caption, "Rotate -90.50");
    auto twice = Copy(*view.IEBitmap());

    const int updates = view.updates;
    // Passing true stores the current state for redo before the undo entry is restored, so "twice"
    // becomes the redo entry. The undo entry is not consumed, and its count stays 1.
    proc.Undo(true);
    EXPECT_TRUE(SamePixels(*view.IEBitmap(), *once));
    EXPECT_EQ(view.updates, updates + 1);
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.RedoCount(), 1);
    std::string redoCaption = "x";
    // The string starts as "x", so the empty result proves that the call wrote to it: a redo entry
    // exists but has no caption.
    proc.RedoCaption(0, redoCaption);
    EXPECT_EQ(redoCaption, "");
    proc.Rotate(180);  // replaces the only undo entry with the state "once"
    proc.Undo();
    proc.Undo();  // the same copy again
    EXPECT_TRUE(SamePixels(*view.IEBitmap(), *once));
    proc.Redo();
    // The redo entry is still the one stored by Undo(true). Neither the 180 degree turn nor the
    // two plain undos replaced it, or the result would not be "twice".
    EXPECT_TRUE(SamePixels(*view.IEBitmap(), *twice));
    // The three events belong to the turns by 90, -90.5 and 180 degrees.
    EXPECT_EQ(saved.size(), 3u);  // redo saves fire no event
    // Guards the comparisons above: if the first turn had changed nothing, they would prove
    // little.
    EXPECT_FALSE(SamePixels(*original, *once));

    proc.DropLastUndo();
    proc.DropLastRedo();
    EXPECT_FALSE(proc.CanUndo());
    EXPECT_FALSE(proc.CanRedo());
}

TEST_F(ProcTest, UndoStoreOrderAndDrops) {
    TIEBitmap b(4, 4, ie8g);
    TImageProc proc;
    proc.AttachBitmap(&b);
    proc.SetUndoLimit(3);
    // Each step marks the first row with 10 * i before saving, so an entry can be told by its
    // bytes as well as by its caption. With a limit of 3, the fourth save pushes out "step 0".
    for (int i = 0; i < 4; ++i) {
        std::memset(b.RowPointer(0), 10 * i, 4);
        proc.SaveUndoCaptioned("step " + std::to_string(i));
    }
    ASSERT_EQ(proc.UndoCount(), 3);
    std::string c;
    // Index 0 is the newest entry. After four saves the indexes 0, 1 and 2 hold steps 3, 2 and 1.
    proc.UndoCaption(2, c);
    EXPECT_EQ(c, "step 1");  // the oldest kept
    EXPECT_EQ(proc.UndoSourceAt(0), ieuImage);
    EXPECT_EQ(proc.UndoSourceAt(3), ieuUnknown);
    EXPECT_EQ(proc.UndoSourceAt(-1), ieuUnknown);
    // Entry 2 is "step 1", whose first row was filled with 10 * 1.
    proc.UndoAt(2);
    EXPECT_EQ(b.RowPointer(0)[0], 10);
    proc.UndoAt(5);  // outside: nothing
    EXPECT_EQ(b.RowPointer(0)[0], 10);
    // Removing "step 2" from the middle moves the older "step 1" from index 2 to index 1.
    proc.DropUndoAt(1);
    proc.UndoCaption(1, c);
    EXPECT_EQ(c, "step 1");
    proc.DropUndoAt(7);
    EXPECT_EQ(proc.UndoCount(), 2);
    proc.DropAllUndo();
    EXPECT_EQ(proc.UndoCount(), 0);

    // Too small a picture keeps no entry; the plain save still tells.
    TIEBitmap thin(1, 5, ie24RGB);
    proc.AttachBitmap(&thin);
    int events = 0;
    proc.OnSaveUndo = [&](TObject*, TIEUndoSource) { ++events; };
    // The two ways of saving differ when no entry can be kept: the captioned save stays silent,
    // while SaveUndo still fires its event.
    proc.SaveUndoCaptioned("thin");
    EXPECT_EQ(events, 0);
    proc.SaveUndo(ieuImage);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(proc.UndoCount(), 0);
    proc.SetAutoUndo(true);
    // A picture too thin for an undo entry is still processed: 1 x 5 turns into 5 wide, only
    // without a way back.
    proc.Rotate(90);
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_EQ(thin.Width(), 5);
}

// An image entry restores into the layer it was taken from; selections go
// through the view's own bytes and need an image view.
TEST_F(ProcTest, UndoOnLayersAndSelections) {
    FakeView view;
    view.IEBitmap()->AllocateImage(4, 4, ie24RGB);
    view.SetLayersCurrent(view.LayersAdd());
    view.IEBitmap()->AllocateImage(6, 2, ie24RGB);
    FillPattern(*view.IEBitmap(), 3);
    TImageProc proc(true);
    proc.SetAttachedView(&view);
    proc.Rotate(90);
    EXPECT_EQ(view.LayerBitmap(1)->Width(), 2);
    auto layer0 = Copy(*view.LayerBitmap(0));
    // Layer 0 is made current before the undo, so a restore into the current work bitmap would
    // overwrite it. The entry has to find layer 1 by itself, where the width goes from 2 back to
    // 6.
    view.SetLayersCurrent(0);
    proc.Undo();
    EXPECT_EQ(view.LayerBitmap(1)->Width(), 6);
    EXPECT_TRUE(SamePixels(*view.LayerBitmap(0), *layer0));

    view.selection = {1, 2, 3};
    // With the default limit this entry takes the place of the image entry, so it is found at
    // index 0. Its bytes are whatever the view wrote to the stream.
    proc.SaveUndo(ieuSelection);
    EXPECT_EQ(proc.UndoSourceAt(0), ieuSelection);
    view.selection.clear();
    proc.Undo();
    EXPECT_EQ(view.selection, (std::vector<uint8_t>{1, 2, 3}));

    FakeView plain(false);
    plain.IEBitmap()->AllocateImage(4, 4, ie24RGB);
    proc.SetAttachedView(&plain);
    // The selection entry is dropped first, so the count of 0 below speaks only for the three
    // saves that follow. All three kinds must be refused here.
    proc.DropAllUndo();
    proc.SaveUndo(ieuSelection);
    proc.SaveUndo(ieuObject);
    proc.SaveUndo(ieuUnknown);
    EXPECT_EQ(proc.UndoCount(), 0);
}

TEST_F(ProcTest, LayerUndoRestoresLayersByIdentity) {
    // The real layer host is needed here, because the fake view's layers are bare bitmaps without
    // name, position or opacity.
    TIELayerHost view;
    view.Layer(0)->Bitmap()->AllocateImage(4, 4, ie24RGB);
    FillPattern(*view.Layer(0)->Bitmap(), 1);
    view.SetLayersCurrent(view.LayersAdd());
    view.IEBitmap()->AllocateImage(6, 3, ie24RGB);
    FillPattern(*view.IEBitmap(), 2);
    view.Layer(1)->Name = "horní";
    view.Layer(1)->PosX = 5;
    view.Layer(0)->Opacity = 40;
    auto top = Copy(*view.LayerBitmap(1));
    auto bottom = Copy(*view.LayerBitmap(0));
    TImageProc proc(true);
    proc.SetAttachedView(&view);

    for (TIEUndoSource source : {ieuLayer, ieuFullLayer}) {
        SCOPED_TRACE(int(source));
        // Puts the pixels of layer 1 back to the pattern held in "top". The ieuLayer pass leaves
        // them at seed 9, so the second pass would otherwise save the wrong picture.
        FillPattern(*view.LayerBitmap(1), 2);
        proc.SaveUndo(source);
        ASSERT_EQ(proc.UndoSourceAt(0), source);
        view.Layer(1)->Name = "jiná";
        view.Layer(1)->PosX = -1;
        view.Layer(0)->Opacity = 255;
        // Both layers are painted over after the save, which shows whose pixels the undo brings
        // back.
        FillPattern(*view.LayerBitmap(1), 9);
        FillPattern(*view.LayerBitmap(0), 9);
        proc.Undo();
        TIELayer& restored = *view.Layer(1);
        EXPECT_EQ(restored.Name, "horní");
        EXPECT_EQ(restored.PosX, 5);
        // Pixels come back only in a full-layer entry, and only the current layer's.
        EXPECT_EQ(SamePixels(*restored.Bitmap(), *top), source == ieuFullLayer);
        EXPECT_EQ(view.Layer(0)->Opacity, 40);
        EXPECT_FALSE(SamePixels(*view.LayerBitmap(0), *bottom));
        proc.DropAllUndo();
    }

    // Records find their layer by its identity, not its place; a record whose
    // layer is gone is passed over.
    proc.SaveUndo(ieuLayer);
    view.Layer(1)->PosX = 77;
    // The former layer 1 moves to index 0. A restore by place would give it the record of the
    // removed layer; by identity it gets its own, and PosX goes from 1 back to 5.
    view.LayersRemove(0);
    view.Layer(0)->PosX = 1;
    const int updates = view.Updates();
    proc.Undo();
    EXPECT_EQ(view.LayersCount(), 1);
    EXPECT_EQ(view.Layer(0)->PosX, 5);
    EXPECT_GT(view.Updates(), updates);

    // A view without layers keeps no layer entry.
    FakeView plain(false);
    plain.IEBitmap()->AllocateImage(4, 4, ie24RGB);
    proc.SetAttachedView(&plain);
    proc.DropAllUndo();
    proc.SaveUndo(ieuLayer);
    proc.SaveUndo(ieuFullLayer);
    EXPECT_EQ(proc.UndoCount(), 0);
}

namespace {
// Notes the names of the registered formats and answers with one fixed number, which the test can
// recognise later. The other calls merely succeed.
class FakeClipboard : public IClipboard {
public:
    uint32_t RegisterFormat(const std::string& name) override {
        names.push_back(name);
        return 0xC123;
    }
    bool Open() override { return true; }
    bool Empty() override { return true; }
    bool SetData(uint32_t, std::vector<uint8_t>) override { return true; }
    bool Close() override { return true; }
    std::vector<std::string> names;
};
}  // namespace

TEST_F(ProcTest, UnitStartRegistersTheRawClipboardFormat) {
    FakeClipboard clipboard;
    // Must come before the engine scope, whose start does the registering. The previous clipboard
    // goes back only after the scope has ended, and before this local one is destroyed.
    IClipboard* previous = InstallClipboard(&clipboard);
    {
        TIEEngineScope engine;
        EXPECT_EQ(clipboard.names, std::vector<std::string>{"IEBITMAP RAW FORMAT"});
        EXPECT_EQ(IERawClipboardFormat(), 0xC123u);
    }
    InstallClipboard(previous);
    // The table spreads the bits of a byte, highest first, over three bytes per pixel. 0x80 sets
    // the first pixel, bytes 0 to 2, so byte 3 is 0; 0x01 sets the eighth, which starts at byte 7
    // * 3 = 21.
    const auto& table = IEBitExpansionTable();
    EXPECT_EQ(table[0x80][0], 255);
    EXPECT_EQ(table[0x80][3], 0);
    EXPECT_EQ(table[0x01][21], 255);
}

// An operation on the selection works on a copy of the mask's bounding box;
// only the selected pixels (and alpha values) come back.
TEST_F(ProcTest, SelectionFrame) {
    FakeView view;
    TIEBitmap& picture = *view.IEBitmap();
    picture.AllocateImage(10, 8, ie24RGB);
    picture.FillAll(double(MakeColor(10, 20, 30)));
    picture.EnsureAlphaChannel();
    TIEMask mask;
    mask.AllocateMap(10, 8, 1);
    // Selects columns 3 to 6 and rows 2 to 4 except the corner (3, 2). That corner stays inside
    // the bounding box without being selected, so copying the whole box back would be noticed.
    for (int32_t y = 2; y <= 4; ++y)
        for (int32_t x = 3; x <= 6; ++x)
            if (x != 3 || y != 2) mask.SetMaskValue(x, y, 1);
    view.mask = &mask;
    TImageProc proc(true);
    proc.SetAttachedView(&view);

    int32_t x1, y1, x2, y2;
    TIEMask* m = nullptr;
    // The mask already has pixels, but the view is not selecting, so the answer is false. The mask
    // and the extent of the whole picture are filled in all the same.
    EXPECT_FALSE(proc.GetSelectionInfo(x1, y1, x2, y2, m));
    EXPECT_EQ(m, &mask);
    EXPECT_EQ(x2, 10);
    view.selecting = true;
    view.polygon = {{3, 2}, {6, 4}};
    std::vector<TIEViewPoint> polygon;
    EXPECT_TRUE(proc.GetSelectionInfo(x1, y1, x2, y2, m, &polygon));
    // The right and bottom edges are exclusive: the last selected column is 6 and the last row 4,
    // giving 7 and 5.
    EXPECT_EQ((std::vector<int32_t>{x1, y1, x2, y2}), (std::vector<int32_t>{3, 2, 7, 5}));
    EXPECT_EQ(polygon.size(), 2u);

    TImageProc::TSelectionWork work;
    ASSERT_TRUE(proc.BeginSelectionOperation(AnyPixelFormat, "Fill", work));
    EXPECT_EQ(proc.UndoCount(), 1);
    ASSERT_NE(work.Bitmap, &picture);
    // The copy measures 7 - 3 = 4 by 5 - 2 = 3, and X2 and Y2 now count within the copy, not
    // within the picture.
    EXPECT_EQ((std::vector<int32_t>{work.Bitmap->Width(), work.Bitmap->Height(), work.X2, work.Y2}),
              (std::vector<int32_t>{4, 3, 4, 3}));
    EXPECT_EQ(work.Bitmap->GetPixelRGB(0, 0), MakeRGB(10, 20, 30));
    // Fills the entire copy, including the unselected corner; it is EndSelectionOperation that
    // picks out the selected pixels.
    work.Bitmap->FillAll(double(MakeColor(200, 0, 0)));
    work.Bitmap->AlphaChannel()->FillAll(0);
    proc.EndSelectionOperation(work);
    EXPECT_EQ(work.Temporary, nullptr);
    EXPECT_EQ(picture.GetPixelRGB(4, 3), MakeRGB(200, 0, 0));
    EXPECT_EQ(picture.GetPixelRGB(3, 2), MakeRGB(10, 20, 30));  // not selected
    EXPECT_EQ(picture.GetPixelRGB(7, 3), MakeRGB(10, 20, 30));  // outside the box
    EXPECT_EQ(picture.GetAlphaValue(4, 3), 0);
    EXPECT_EQ(picture.GetAlphaValue(3, 2), 255);
    // Alpha values of 0 came back with the selection, so the channel may no longer report itself
    // as fully opaque.
    EXPECT_FALSE(picture.AlphaChannel()->Full());

    // Without a selection the operation works on the picture itself.
    mask.AllocateMap(10, 8, 1);
    // The newly allocated mask has no selected pixel. The view still says it is selecting, yet the
    // work bitmap is now the picture itself, with no copy.
    ASSERT_TRUE(proc.BeginSelectionOperation(AnyPixelFormat, "Fill", work));
    EXPECT_EQ(work.Bitmap, &picture);
    EXPECT_EQ(work.X2, 10);
    proc.EndSelectionOperation(work);
}
