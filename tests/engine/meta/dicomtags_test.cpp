// The DICOM tag list: what it keeps of each data element and how it copies.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "meta/iedicomtags.h"

using namespace ie;

TEST(DICOMTags, AddTagKeepsTwoCharacterVRsAndZeroTerminatesValues) {
    struct Case { const char* vr; char v0, v1; } cases[] = {
        {"PN", 'P', 'N'}, {"PNX", 0, 0}, {"", 0, 0}, {"P", 0, 0},
    };
    TIEDICOMTags tags;
    for (const auto& c : cases) {
        const int32_t i = tags.AddTag(0x0010, 0x0010, 4, {'J', 'A', 'N', 'A', 0}, c.vr);
        const TIEDICOMTag* t = tags.GetTag(i);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->VR[0], c.v0) << c.vr;
        EXPECT_EQ(t->VR[1], c.v1) << c.vr;
        EXPECT_EQ(t->Length, 4);
        ASSERT_EQ(t->Data.size(), 5u);
        EXPECT_STREQ(reinterpret_cast<const char*>(t->DataPtr()), "JANA");
    }
    EXPECT_EQ(tags.Count(), 4);
    EXPECT_EQ(tags.GetTag(4), nullptr);
    EXPECT_EQ(tags.GetTag(-1), nullptr);
}

TEST(DICOMTags, LengthsAndBlocksThatDisagree) {
    TIEDICOMTags tags;
    // A negative length stores no value.
    const TIEDICOMTag* t = tags.GetTag(tags.AddTag(0x7FE0, 0x0010, -1, {1, 2, 3}, "OB"));
    EXPECT_EQ(t->Length, 0);
    EXPECT_EQ(t->DataPtr(), nullptr);
    // A block shorter than the stated length is padded, never read past.
    t = tags.GetTag(tags.AddTag(0x0008, 0x0060, 6, {'C', 'T'}, "CS"));
    EXPECT_EQ(t->Length, 6);
    ASSERT_EQ(t->Data.size(), 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->DataPtr()), 7), std::string("CT\0\0\0\0\0", 7));
    // An empty value with no block has none.
    t = tags.GetTag(tags.AddTag(0x0008, 0x0070, 0, {}, "LO"));
    EXPECT_EQ(t->Length, 0);
    EXPECT_EQ(t->DataPtr(), nullptr);
}

TEST(DICOMTags, CopyIsIndependentOfTheSource) {
    TIEDICOMTags copy;
    copy.AddTag(1, 1, 1, {'x'}, "LO");  // replaced by the copy
    {
        auto src = std::make_unique<TIEDICOMTags>();
        src->AddTag(0x0010, 0x0020, 3, {'1', '2', '3', 0}, "LO");
        src->AddTag(0x0008, 0x0070, 0, {0}, "LO");  // length 0: the copy gets no block
        src->AddTag(0x0028, 0x0010, 2, {0x00, 0x02, 0}, "US");
        copy.CopyFrom(*src);
    }
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_EQ(copy.GetTag(0)->Group, 0x0010);
    EXPECT_EQ(copy.GetTag(0)->Element, 0x0020);
    EXPECT_STREQ(reinterpret_cast<const char*>(copy.GetTag(0)->DataPtr()), "123");
    EXPECT_EQ(copy.GetTag(1)->DataPtr(), nullptr);
    EXPECT_EQ(copy.GetTag(2)->Data, (std::vector<uint8_t>{0x00, 0x02, 0}));
    EXPECT_EQ(copy.GetTag(2)->VR[0], 'U');
    copy.CopyFrom(copy);  // onto itself: unchanged
    EXPECT_EQ(copy.Count(), 3);
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
}
