// The parameters' metadata put back into JPEG markers before writing: the
// APP13 resolution and IPTC resources, EXIF and XMP, checked with exiftool.
#include <gtest/gtest.h>

#include <cstring>

#include "core/iebitmap.h"
#include "core/iebytes.h"
#include "core/ieglobals.h"
#include "core/iestream.h"
#include "formats/jpeg/jpegfilt.h"
#include "meta/iejpegmarkers.h"
#include "meta/iemarkerlist.h"
#include "meta/ieparams.h"
#include "codeckit.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

// One resource: "8BIM", id, Pascal name padded to even, size, data padded.
std::vector<uint8_t> Resource(uint16_t id, const std::string& name, const std::vector<uint8_t>& data) {
    // The name's length byte gives the unpadded length, so a reader has to work out the padding
    // itself.
    std::vector<uint8_t> r = {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id), uint8_t(name.size())};
    r.insert(r.end(), name.begin(), name.end());
    // Seven bytes precede the name, so the padding falls on names of even length: an empty name
    // pads 7 to 8, "ab" pads 9 to 10, and "abc" already ends at 10.
    if (r.size() % 2) r.push_back(0);
    // The size is big-endian and leaves out the padding byte that follows odd data.
    for (int s = 24; s >= 0; s -= 8) r.push_back(uint8_t(data.size() >> s));
    r.insert(r.end(), data.begin(), data.end());
    if (data.size() % 2) r.push_back(0);
    return r;
}

std::vector<uint8_t> Photoshop(const std::vector<std::vector<uint8_t>>& resources) {
    std::vector<uint8_t> p = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
    for (const auto& r : resources) p.insert(p.end(), r.begin(), r.end());
    return p;
}

std::vector<uint8_t> Marker(const TIEMarkerList& m, int i) {
    return std::vector<uint8_t>(m.GetData(i), m.GetData(i) + m.GetLength(i));
}

// A ResolutionInfo resource of dpi pixels per inch each way.
std::vector<uint8_t> ResolutionInfo(uint32_t dpi) {
    std::vector<uint8_t> d(16);
    // Resolutions are 16.16 fixed-point numbers, so 300 dpi is stored as 0x012C0000. The words of
    // 1 after each are units, 1 meaning per inch.
    StoreBE32(&d[0], dpi << 16);
    StoreBE16(&d[4], 1);
    StoreBE16(&d[6], 1);
    StoreBE32(&d[8], dpi << 16);
    StoreBE16(&d[12], 1);
    StoreBE16(&d[14], 1);
    return Resource(0x03ED, "", d);
}

// A JPEG made by ImageMagick with a Photoshop block holding a resolution
// resource after the start of image (exiftool adds to such a block but does
// not start one for the resolution alone).
void MakeJpegWithResolution(const std::filesystem::path& file, uint32_t dpi) {
    Tool("convert -size 40x30 gradient:red-blue " + Quote(file));
    auto bytes = ReadFileBytes(file);
    const auto payload = Photoshop({ResolutionInfo(dpi)});
    // A segment's length counts its own two bytes but not the FF ED before them. Here the payload
    // is 14 + 28 = 42 bytes, so the length is 44.
    std::vector<uint8_t> segment = {0xFF, 0xED, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    // Offset 2 is just behind the two-byte start-of-image marker, which must stay first.
    bytes.insert(bytes.begin() + 2, segment.begin(), segment.end());
    WriteFileBytes(file, bytes);
}

class JpegMarkers : public ::testing::Test {
protected:
    void SetUp() override { ResetIEGlobals(); }
    void TearDown() override { ResetIEGlobals(); }

    // Reads the file's markers and metadata as the reader gives them.
    static void ReadInto(const std::filesystem::path& file, TIEBitmap& bmp, TIOParamsVals& params) {
        // The helper returns void because ASSERT macros need that. A failed one leaves only this
        // helper, and the calling test goes on.
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        TMemoryStream s(ReadFileBytes(file));
        DecodeJpegStream(s, &bmp, params, progress);
        ASSERT_FALSE(aborting);
    }
    static void WriteTo(const std::filesystem::path& file, TIEBitmap& bmp, TIOParamsVals& params) {
        // Both marker steps change the list inside params and must precede EncodeJpegStream, or
        // the file would carry the old metadata.
        UpdateAPP13Resolution(params.JPEG_MarkerList, params.DpiX(), params.DpiY());
        PrepareJpegMarkers(params);
        bool aborting = false;
        TIEProgressRecord progress(aborting);
        TMemoryStream s;
        EncodeJpegStream(s, bmp, params, progress);
        ASSERT_FALSE(aborting);
        WriteFileBytes(file, s.Bytes());
    }
    static std::string ExifTool(const std::filesystem::path& file, const std::string& tags) {
        // Three -s options print bare values, one per line, which is why the expected strings end
        // in a line break.
        return Tool("exiftool -s -s -s " + tags + " " + Quote(file));
    }

    TempDir dir_;
};

TEST_F(JpegMarkers, ResolutionResourceIsFoundPastPaddedNamesAndWrittenOnlyInsideTheMarker) {
    // A filler that no valid update produces, so overwritten and untouched data are easy to tell
    // apart.
    const std::vector<uint8_t> resolution(16, 0xAA);
    struct {
        const char* name;
        std::vector<uint8_t> payload;
        bool written;
    } cases[] = {
        // A name of odd length (with its length byte, even): "abc".
        {"named", Photoshop({Resource(0x0409, "abc", {1, 2, 3}), Resource(0x03ED, "", resolution)}), true},
        {"name of even length", Photoshop({Resource(0x03ED, "ab", resolution)}), true},
        {"too small", Photoshop({Resource(0x03ED, "", std::vector<uint8_t>(10, 0xAA))}), false},
        // A size running past the marker: the resource is not there.
        {"cut short",
         [&] {
             auto p = Photoshop({Resource(0x03ED, "", resolution)});
             p.resize(p.size() - 4);
             return p;
         }(),
         false},
        // The six bytes inside another resource's data are not a resource.
        {"inside data", Photoshop({Resource(0x0409, "", {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16})}), false},
        {"not Photoshop", {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TIEMarkerList m;
        ASSERT_TRUE(m.Append(ieJpegAPP13, c.payload.data(), int64_t(c.payload.size())));
        EXPECT_EQ(UpdateAPP13Resolution(m, 300, 150), c.written);
        const auto after = Marker(m, 0);
        // The update works in place: whether or not it writes, the payload keeps its length.
        ASSERT_EQ(after.size(), c.payload.size());
        if (!c.written) {
            EXPECT_EQ(after, c.payload);
            continue;
        }
        // In the cases that are written, the resolution is the last resource and its 16 data bytes
        // need no padding, so they are the payload's last 16.
        const size_t at = after.size() - 16;
        EXPECT_EQ(LoadBE32(&after[at]), 300u << 16);
        EXPECT_EQ(LoadBE16(&after[at + 4]), 1);
        EXPECT_EQ(LoadBE16(&after[at + 6]), 1);
        EXPECT_EQ(LoadBE32(&after[at + 8]), 150u << 16);
        EXPECT_EQ(LoadBE16(&after[at + 14]), 1);
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + long(at), c.payload.begin()));
    }
}

TEST_F(JpegMarkers, SavedJpegCarriesTheDpiInItsResolutionResource) {
    const auto file = dir_ / "res.jpg";
    MakeJpegWithResolution(file, 72);
    // Confirms that exiftool finds the spliced resource, so a later mismatch points to the saving.
    ASSERT_EQ(ExifTool(file, "-Photoshop:XResolution"), "72\n");
    TIEBitmap bmp;
    TIOParamsVals params;
    ReadInto(file, bmp, params);
    params.SetDpiX(300);
    params.SetDpiY(150);
    WriteTo(dir_ / "out.jpg", bmp, params);
    EXPECT_EQ(ExifTool(dir_ / "out.jpg", "-Photoshop:XResolution -Photoshop:YResolution"), "300\n150\n");
}

TEST_F(JpegMarkers, EditedIptcGoesIntoTheExistingBlockKeepingItsOtherResources) {
    const auto file = dir_ / "iptc.jpg";
    MakeJpegWithResolution(file, 96);
    Tool("exiftool -q -overwrite_original -IPTC:Keywords=prvni -IPTC:City=Brno " + Quote(file));
    TIEBitmap bmp;
    TIOParamsVals params;
    ReadInto(file, bmp, params);
    ASSERT_GT(params.IPTC_Info.Count(), 0);
    // Record 2, dataset 25 is the keyword field, which may repeat: this adds a second keyword next
    // to the one read from the file.
    params.IPTC_Info.Append(2, 25, 5, reinterpret_cast<const uint8_t*>("druhy"));
    // WriteTo stores the dpi held by params, so the file's 96 is set here to make the expected
    // value certain.
    params.SetDpiX(96);
    params.SetDpiY(96);
    WriteTo(dir_ / "out.jpg", bmp, params);
    EXPECT_EQ(ExifTool(dir_ / "out.jpg", "-sep , -IPTC:Keywords -IPTC:City -Photoshop:XResolution"),
              "prvni,druhy\nBrno\n96\n");

    // No datasets left: the IPTC resource goes, the resolution stays.
    TIEBitmap bmp2;
    TIOParamsVals cleared;
    ReadInto(dir_ / "out.jpg", bmp2, cleared);
    cleared.IPTC_Info.Clear();
    WriteTo(dir_ / "cleared.jpg", bmp2, cleared);
    // With no IPTC left, exiftool prints nothing for -IPTC:All, and the resolution is the only
    // line.
    EXPECT_EQ(ExifTool(dir_ / "cleared.jpg", "-IPTC:All -Photoshop:XResolution"), "96\n");

    // A block holding only IPTC goes with its last dataset.
    TIEMarkerList m;
    TIEIPTCInfoList only;
    only.Append(2, 25, 1, reinterpret_cast<const uint8_t*>("x"));
    const auto block = only.WriteBlock(true);
    ASSERT_TRUE(m.Append(ieJpegAPP13, block.data(), int64_t(block.size())));
    only.Clear();
    // Returns true although nothing is left to store: the block held no other resource, so the
    // whole marker is removed.
    EXPECT_TRUE(PutIPTCIntoMarkers(m, only));
    EXPECT_EQ(m.Count(), 0);
}

TEST_F(JpegMarkers, SavingReplacesTheExifBlockAndTheXmpPacketInsteadOfAddingOthers) {
    const auto file = dir_ / "exif.jpg";
    Tool("convert -size 40x30 gradient:red-blue " + Quote(file));
    Tool("exiftool -q -overwrite_original -EXIF:Make=Vyrobce -EXIF:Model=Prvni -XMP:Title=Puvodni " + Quote(file));
    TIEBitmap bmp;
    TIOParamsVals params;
    ReadInto(file, bmp, params);
    ASSERT_TRUE(params.EXIF_Present);
    params.EXIF_Model = "Druhy";
    const size_t at = params.XMP_Text.find("Puvodni");
    ASSERT_NE(at, std::string::npos);
    // Seven characters are replaced by four, so the packet also changes its length.
    params.XMP_Text.replace(at, 7, "Nove");
    WriteTo(dir_ / "out.jpg", bmp, params);
    const auto bytes = ReadFileBytes(dir_ / "out.jpg");
    int app1 = 0;
    // Walks the header segments from behind the start of image. A step is the two marker bytes
    // plus the stored length, which counts itself, so a length of 44 moves on by 46. The walk ends
    // at 0xDA, the start of scan, behind which compressed data follows.
    for (size_t i = 2; i + 4 <= bytes.size() && bytes[i] == 0xFF && bytes[i + 1] != 0xDA;
         i += 2 + LoadBE16(&bytes[i + 2]))
        app1 += bytes[i + 1] == 0xE1;
    EXPECT_EQ(app1, 2);  // one EXIF block, one XMP packet
    // Make was not edited and has to survive beside the two changed values.
    EXPECT_EQ(ExifTool(dir_ / "out.jpg", "-EXIF:Make -EXIF:Model -XMP:Title"), "Vyrobce\nDruhy\nNove\n");
}

}  // namespace
