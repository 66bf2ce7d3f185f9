// The layer object and its one-layer record (what the layer undo keeps).
#include <gtest/gtest.h>

#include <cstring>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ielayer.h"
#include "core/iestream.h"

using namespace ie;

namespace {

// Fills each row over its whole byte length with a pattern that depends on the seed, the column
// and the row, wrapping at 256. Shifted or swapped rows therefore show up in a comparison. The
// caller owns the result and may release it to a layer.
std::unique_ptr<TIEBitmap> Picture(int32_t w, int32_t h, TIEBitmapPixelFormat f, uint8_t seed) {
    auto b = std::make_unique<TIEBitmap>(w, h, f);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < b->RowLength(); ++x) b->RowPointer(y)[x] = uint8_t(seed + x * 7 + y * 13);
    return b;
}

// Size and format are compared first, because the row length of one bitmap is then used to read
// both. Neither the alpha channel nor a palette is compared, so tests that need them must check
// them separately.
bool SamePixels(TIEBitmap& a, TIEBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.RowPointer(y), b.RowPointer(y), size_t(a.RowLength())) != 0) return false;
    return true;
}

}  // namespace

TEST(Layer, DefaultsGuidsAndRotation) {
    TIELayer a(nullptr), b(nullptr);
    // Each new layer gets its own identifier, and it is not the all-zero one.
    EXPECT_FALSE(SameGuid(a.Guid(), b.Guid()));
    EXPECT_FALSE(SameGuid(a.Guid(), TGUID{}));
    EXPECT_EQ(a.Visible, 1);
    EXPECT_EQ(a.Opacity, 255);
    EXPECT_EQ(a.DisplayFlagC, 1);
    EXPECT_EQ(a.DisplayBlock[17], 1);
    EXPECT_EQ(LoadLEFloat(a.DisplayBlock + 12), 2.0f);
    EXPECT_EQ(a.CenterX, 0.5);

    // Whole turns become 0, but other angles are kept as set: 720.5 is not reduced to 0.5.
    const struct {
        double set, kept;
    } turns[] = {{720, 0}, {-360, 0}, {720.5, 720.5}, {90, 90}};
    for (auto t : turns) {
        a.SetRotation(t.set);
        EXPECT_EQ(a.Rotation(), t.kept) << t.set;
    }

    // A template gives its size and format, not its pixels.
    auto tmpl = Picture(5, 3, ie8g, 40);
    // The layer is only lent the template through get(), so the test still owns it. The layers
    // built with true below are given a released bitmap instead.
    TIELayer c(nullptr, false, tmpl.get());
    EXPECT_EQ(c.Bitmap()->Width(), 5);
    EXPECT_EQ(c.Bitmap()->PixelFormat(), ie8g);
    EXPECT_TRUE(c.Bitmap()->AllBytesZero());
    EXPECT_EQ(c.EffectiveWidth(), 5);
    // A width set on the layer takes precedence over the bitmap's, while the height, left unset,
    // still comes from the bitmap.
    c.Width = 9;
    EXPECT_EQ(c.EffectiveWidth(), 9);
    EXPECT_EQ(c.EffectiveHeight(), 3);
}

TEST(Layer, CopyPropertiesKeepsIdentityAndUserData) {
    // Every property here differs from the default, so the checks can tell a copied value from one
    // left alone.
    TIELayer from(nullptr, true, Picture(4, 4, ie24RGB, 1).release());
    from.Name = "pozadí";
    from.PosX = 7;
    from.Opacity = 90;
    from.SetRotation(30);
    from.UserData = {1, 2, 3};
    from.CenterX = 0.1;
    TIELayer to(nullptr);
    to.UserData = {9};
    const TGUID guid = to.Guid();
    to.CopyProperties(from);
    EXPECT_TRUE(SamePixels(*to.Bitmap(), *from.Bitmap()));
    EXPECT_EQ(to.Name, "pozadí");
    EXPECT_EQ(to.PosX, 7);
    EXPECT_EQ(to.Opacity, 90);
    // Rotation and centre are not copied either: the target keeps its defaults of 0 and 0.5 rather
    // than taking 30 and 0.1.
    EXPECT_EQ(to.Rotation(), 0);
    EXPECT_TRUE(SameGuid(to.Guid(), guid));
    EXPECT_EQ(to.UserData, std::vector<uint8_t>{9});
    EXPECT_EQ(to.CenterX, 0.5);
}

TEST(Layer, RecordRoundTripAndDamagedRecords) {
    TIELayer layer(nullptr, true, Picture(6, 3, ie8p, 3).release());
    // The alpha channel must travel with the record too, and 77 is easy to recognise after
    // reading.
    layer.Bitmap()->EnsureAlphaChannel()->FillAll(77);
    layer.Name = "vrstva";
    layer.PosY = -4;
    layer.SetRotation(12.5);
    layer.Grips = 1;
    layer.IsMask = 1;
    // Bytes that never get a value are stored as zeros.
    std::memset(layer.DisplayBlock + 1, 0xEE, 7);

    TMemoryStream stream;
    // Two foreign bytes put the record at offset 2, so code that assumed it starts at the
    // beginning of the stream would fail.
    stream.WriteBuffer("xy", 2);
    layer.WriteRecord(stream, true);
    const int64_t end = stream.Position();
    EXPECT_EQ(end, stream.Size());
    // The record opens with its own length as four little-endian bytes, and the length includes
    // those four bytes. The identifier follows directly, at stream offset 2 + 4.
    EXPECT_EQ(int64_t(LoadLE32(stream.Memory() + 2)), end - 2);
    EXPECT_EQ(std::memcmp(stream.Memory() + 6, layer.Guid().Bytes, 16), 0);
    // Display block at 4 + 16 + 8 + 3 + 4 + 8 + 16 + 2 from the record's start.
    for (int i = 1; i < 8; ++i) EXPECT_EQ(stream.Memory()[2 + 61 + i], 0) << i;

    TIELayer back(nullptr);
    stream.SetPosition(2);
    ASSERT_TRUE(back.ReadRecord(stream));
    EXPECT_EQ(stream.Position(), end);
    // Unlike CopyProperties, reading a record also takes over the stored identifier.
    EXPECT_TRUE(SameGuid(back.Guid(), layer.Guid()));
    EXPECT_EQ(back.Name, "vrstva");
    EXPECT_EQ(back.PosY, -4);
    EXPECT_EQ(back.Rotation(), 12.5);
    EXPECT_EQ(back.Grips, 1);
    EXPECT_EQ(back.IsMask, 1);
    EXPECT_TRUE(SamePixels(*back.Bitmap(), *layer.Bitmap()));
    ASSERT_TRUE(back.Bitmap()->AlphaChannelPresent());
    // The last pixel of the 6 by 3 bitmap shows that the alpha channel was read to its end.
    EXPECT_EQ(back.Bitmap()->GetAlphaValue(5, 2), 77);

    // Without the bitmap the layer keeps its own pixels.
    TMemoryStream bare;
    layer.Name = "jen vlastnosti";
    // Reading this record into a layer that already has a bitmap must change the name and leave
    // the bitmap in place.
    layer.WriteRecord(bare, false);
    bare.SetPosition(0);
    ASSERT_TRUE(back.ReadRecord(bare));
    EXPECT_EQ(back.Name, "jen vlastnosti");
    EXPECT_EQ(back.Bitmap()->Width(), 6);

    // Every cut of the record, a length beyond the stream and a name longer
    // than the record are refused, with the layer and the position unchanged.
    const std::vector<uint8_t> whole(stream.Bytes().begin() + 2, stream.Bytes().end());
    // The cuts go in steps of 7 from an empty stream upwards. Some fall inside the length field;
    // later ones leave a length that promises more than the stream holds.
    for (size_t cut = 0; cut < whole.size(); cut += 7) {
        TMemoryStream part(std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
        TIELayer target(nullptr);
        EXPECT_FALSE(target.ReadRecord(part)) << cut;
        EXPECT_EQ(part.Position(), 0);
        EXPECT_EQ(target.Name, "");
    }
    std::vector<uint8_t> longName = whole;
    // The offsets add up to 92, where the name's length is stored. The record's own length stays
    // correct, so only the name is wrong. Adding 92 to this value would overflow a signed 32-bit
    // integer, so the check must not rely on such a sum.
    StoreLE32(longName.data() + 4 + 16 + 8 + 3 + 4 + 8 + 16 + 2 + 24 + 1 + 4 + 2, 0x7FFFFFF0);
    TMemoryStream named(longName);
    EXPECT_FALSE(back.ReadRecord(named));
    // The name from the previous successful read must survive the refusal.
    EXPECT_EQ(back.Name, "jen vlastnosti");
}
