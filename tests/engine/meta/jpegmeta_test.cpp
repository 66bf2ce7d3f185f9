// JPEG metadata blocks: the marker list's writing order and size limit, the
// IPTC block in both forms, EXIF blocks and XMP. Files are made by cjpeg and
// tagged by exiftool; what we build is spliced into a cjpeg file and read back
// by exiftool and exiv2.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "io/ieimageio.h"
#include "core/iebytes.h"
#include "core/ieprogress.h"
#include "core/iestreams.h"
#include "meta/ieexif.h"
#include "meta/ieiptc.h"
#include "meta/iemarkerlist.h"
#include "meta/ieparams.h"
#include "formats/tiff/tiffexif.h"
#include "meta/tiff/tiffread.h"
#include "enginetest.h"
#include "testsupport.h"

using namespace ie;
using namespace testsupport;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct Marker {
    uint8_t kind;
    std::vector<uint8_t> payload;
};

// The markers between SOI and SOS (a JPEG's header); enough to pull out the
// metadata without decoding anything.
std::vector<Marker> ReadMarkers(const std::vector<uint8_t>& f) {
    std::vector<Marker> out;
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        const uint8_t kind = f[i + 1];
        if (kind == 0xDA) break;
        const size_t len = LoadBE16(&f[i + 2]);
        if (len < 2 || i + 2 + len > f.size()) break;
        out.push_back({kind, std::vector<uint8_t>(f.begin() + i + 4, f.begin() + i + 2 + len)});
        i += 2 + len;
    }
    return out;
}

// A cjpeg file with its APP markers replaced by the list's, in list order.
std::vector<uint8_t> SpliceMarkers(const std::vector<uint8_t>& jpeg, const TIEMarkerList& list) {
    size_t i = 2;
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF &&
           ((jpeg[i + 1] >= 0xE0 && jpeg[i + 1] <= 0xEF) || jpeg[i + 1] == 0xFE))
        i += 2 + LoadBE16(&jpeg[i + 2]);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (int32_t k = 0; k < list.Count(); ++k) {
        const int32_t len = list.GetLength(k) + 2;
        out.insert(out.end(), {0xFF, list.GetKind(k), uint8_t(len >> 8), uint8_t(len)});
        out.insert(out.end(), list.GetData(k), list.GetData(k) + list.GetLength(k));
    }
    out.insert(out.end(), jpeg.begin() + i, jpeg.end());
    return out;
}

void MakeJpeg(const std::filesystem::path& p) {
    ASSERT_EQ(RunTool("convert -size 16x8 gradient:red-blue ppm:- | cjpeg -quality 80 > " + Quote(p)).exitCode, 0);
}

// exiftool's value of one tag (-n: numbers as stored).
std::string ExifTool(const std::filesystem::path& p, const std::string& tag, bool numeric = false) {
    ToolResult r = RunTool("exiftool -s3 " + std::string(numeric ? "-n " : "") + "-" + tag + " " + Quote(p));
    while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) r.output.pop_back();
    return r.output;
}

std::string IptcText(const TIEIPTCInfoList& l, int32_t i) {
    return std::string(reinterpret_cast<const char*>(l.GetData(i)), size_t(l.GetLength(i)));
}

}  // namespace

TEST(MarkerList, SortForWritingPutsExifFirstAndIccChunksInSequence) {
    TIEMarkerList m;
    auto icc = [](uint8_t seq) {
        std::vector<uint8_t> p = Bytes(std::string("ICC_PROFILE\0", 12));
        p.push_back(seq);
        p.push_back(2);
        p.push_back(0xAB);
        return p;
    };
    const std::vector<uint8_t> xmp = Bytes(std::string(IEXmpNamespace) + std::string(1, '\0') + "<x/>");
    const std::vector<uint8_t> exif = Bytes(std::string("Exif\0\0II*\0", 10));
    const std::vector<uint8_t> com = Bytes("comment"), iptc = Bytes("Photoshop 3.0");
    ASSERT_TRUE(m.Append(ieJpegCOM, com.data(), int64_t(com.size())));
    ASSERT_TRUE(m.Append(ieJpegAPP1, xmp.data(), int64_t(xmp.size())));
    const auto c2 = icc(2), c1 = icc(1);
    ASSERT_TRUE(m.Append(ieJpegAPP2, c2.data(), int64_t(c2.size())));
    ASSERT_TRUE(m.Append(ieJpegAPP13, iptc.data(), int64_t(iptc.size())));
    ASSERT_TRUE(m.Append(ieJpegAPP1, exif.data(), int64_t(exif.size())));
    ASSERT_TRUE(m.Append(ieJpegAPP2, c1.data(), int64_t(c1.size())));
    m.SortForWriting();
    ASSERT_EQ(m.Count(), 6);
    const uint8_t kinds[] = {ieJpegAPP1, ieJpegAPP1, ieJpegAPP2, ieJpegAPP2, ieJpegAPP13, ieJpegCOM};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(m.GetKind(i), kinds[i]) << i;
    EXPECT_TRUE(IsEXIFBlock(m.GetData(0), m.GetLength(0)));
    EXPECT_EQ(m.GetData(1)[0], 'h');
    EXPECT_EQ(m.GetData(2)[12], 1);
    EXPECT_EQ(m.GetData(3)[12], 2);

    // A lone APP1 that is no EXIF block stays where the sort put it.
    TIEMarkerList one;
    one.Append(ieJpegCOM, com.data(), 3);
    one.Append(ieJpegAPP1, xmp.data(), int64_t(xmp.size()));
    one.SortForWriting();
    EXPECT_EQ(one.GetKind(0), ieJpegAPP1);

    // Markers of one kind keep the file's order, however many there are.
    TIEMarkerList comments;
    for (char c = 'a'; c <= 'z'; ++c) {
        comments.Append(ieJpegCOM, reinterpret_cast<const uint8_t*>(&c), 1);
        comments.Append(ieJpegAPP13, iptc.data(), int64_t(iptc.size()));
    }
    comments.SortForWriting();
    for (int i = 0; i < 26; ++i) EXPECT_EQ(comments.GetData(26 + i)[0], 'a' + i) << i;
}

TEST(MarkerList, PayloadsThatNoMarkerCanFrameAreRefusedWhole) {
    std::vector<uint8_t> big(70000, 'x');
    TIEMarkerList m;
    EXPECT_TRUE(m.Append(ieJpegAPP1, big.data(), IEMaxMarkerPayload));
    EXPECT_EQ(m.GetLength(0), 65533);
    EXPECT_FALSE(m.Append(ieJpegAPP1, big.data(), IEMaxMarkerPayload + 1));
    EXPECT_FALSE(m.Append(ieJpegAPP1, big.data(), 65536));  // would have wrapped to an empty marker
    EXPECT_FALSE(m.Replace(0, ieJpegAPP13, 70000, big.data()));
    ASSERT_EQ(m.Count(), 1);
    EXPECT_EQ(m.GetKind(0), ieJpegAPP1);
    EXPECT_EQ(m.GetLength(0), 65533);
    // IsEXIFBlock never looks past the length it is given.
    const uint8_t exif[5] = {'E', 'x', 'i', 'f', 0};
    EXPECT_FALSE(IsEXIFBlock(exif, 4));
    EXPECT_TRUE(IsEXIFBlock(exif, 5));
}

TEST(IPTC, BlocksInBothFormsAndTheirParse) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> datasets;  // record 2
        bool wrapper;
        size_t size;
    };
    const std::vector<Case> cases = {
        {"version only, wrapped", {{0, "\x00\x04"}}, true, 26},
        {"version only, bare", {{0, "\x00\x04"}}, false, 8},
        {"one 3-byte dataset", {{120, "abc"}}, false, 16},
        {"40000 bytes, extended length", {{120, std::string(40000, 'q')}, {25, "kw"}}, true, 26 + 9 + 40000 + 5 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TIEIPTCInfoList l;
        for (auto& [ds, text] : c.datasets)
            l.Append(2, ds, int32_t(text.size()), reinterpret_cast<const uint8_t*>(text.data()));
        const std::vector<uint8_t> b = l.WriteBlock(c.wrapper);
        EXPECT_EQ(b.size(), c.size);
        if (c.wrapper) {
            uint32_t total = 0;
            for (auto& [ds, text] : c.datasets)
                if (ds != 0) total += uint32_t(text.size() + (text.size() <= 0x7FFF ? 5 : 9));
            EXPECT_EQ(LoadBE32(&b[22]), total);
        }
        TIEIPTCInfoList back;
        // A wrapped block of the version alone holds no dataset at all.
        const bool versionOnly = c.datasets.size() == 1 && c.datasets[0].first == 0;
        EXPECT_EQ(back.ParseBlock(b.data(), int64_t(b.size())), !(c.wrapper && versionOnly));
        EXPECT_EQ(back.Changed(), 0);
        // The bare form starts with the record version, which the parse keeps.
        size_t k = c.wrapper ? 0 : 1;
        for (auto& [ds, text] : c.datasets) {
            if (ds == 0) continue;
            ASSERT_LT(int32_t(k), back.Count());
            EXPECT_EQ(back.GetDatasetNumber(int32_t(k)), ds);
            EXPECT_EQ(IptcText(back, int32_t(k)), text);
            ++k;
        }
    }
}

TEST(IPTC, ParseStopsAtWhatDoesNotFitTheBlock) {
    TIEIPTCInfoList l;
    // Garbage before the first tag byte, then two datasets, the second cut short.
    std::vector<uint8_t> b = {9, 9, 9, 0x1C, 2, 5, 0, 2, 'h', 'i', 0x1C, 2, 120, 0, 50, 'x'};
    EXPECT_TRUE(l.ParseBlock(b.data(), int64_t(b.size())));
    ASSERT_EQ(l.Count(), 1);
    EXPECT_EQ(IptcText(l, 0), "hi");
    // An extended length that would be negative as a 32-bit number ends the parse.
    std::vector<uint8_t> neg = {0x1C, 2,    5,    0,    2,    'o', 'k', 0x1C, 2,   120, 0x80,
                                0x04, 0xFF, 0xFF, 0xFF, 0xFB, 'a', 'b', 'c',  'd', 'e'};
    EXPECT_TRUE(l.ParseBlock(neg.data(), int64_t(neg.size())));
    EXPECT_EQ(l.Count(), 1);
    // No tag byte at all: nothing, and false.
    std::vector<uint8_t> none = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(l.ParseBlock(none.data(), int64_t(none.size())));
    EXPECT_EQ(l.Count(), 0);
    EXPECT_FALSE(l.ParseBlock(none.data(), 0));
    EXPECT_EQ(l.Changed(), 1);
}

// exiftool tags a cjpeg file; its APP markers are read field by field.
TEST(JpegMetadata, ReadsWhatExiftoolWrote) {
    TempDir dir;
    for (const char* order : {"MM", "II"}) {
        SCOPED_TRACE(order);
        const auto jpg = dir / (std::string(order) + ".jpg");
        MakeJpeg(jpg);
        ASSERT_EQ(RunTool(std::string("exiftool -q -overwrite_original -ExifByteOrder=") + order +
                          " -Make=TestMake -Model='Model X' -Artist='Artist A' -Copyright='(c) T'"
                          " -ImageDescription='Popis obrázku' -Software=sw -Orientation#=6"
                          " -XResolution=300 -YResolution=150 -ResolutionUnit=cm"
                          " -DateTimeOriginal='2021:03:04 05:06:07' -ExposureTime=1/125 -FNumber=2.8"
                          " -ISO=400 -EXIF:Flash#=16 -FocalLength=35 -ExposureCompensation=-0.7 -ExposureMode#=1"
                          " -WhiteBalance#=1 -ExifImageWidth=7000 -UserComment='Ahoj světe' -XPTitle='Titulek č'"
                          " -GPSLatitude=49.5 -GPSLatitudeRef=N -GPSLongitude=16.25 -GPSLongitudeRef=E"
                          " -FileSource#=3 -SceneType#=1"
                          " -GPSAltitude=312.5 -GPSAltitudeRef=0 -GPSDateStamp=2021:03:04 -GPSTimeStamp=05:06:07"
                          " -IPTC:Keywords=one -IPTC:Keywords=two -IPTC:By-line='Jan Novák'"
                          " -IPTC:Caption-Abstract=Popisek -XMP:Title='Xmp title' " +
                          Quote(jpg))
                      .exitCode,
                  0);
        const auto markers = ReadMarkers(ReadFileBytes(jpg));
        TIOParamsVals p;
        bool exif = false, iptc = false, xmp = false;
        for (const Marker& m : markers) {
            const int64_t n = int64_t(m.payload.size());
            if (m.kind == 0xE1 && !exif) exif = ParseEXIFBlock(m.payload.data(), n, p);
            if (m.kind == 0xE1 && !xmp) xmp = ReadXmpFromApp1(m.payload.data(), n, p);
            if (m.kind == 0xED && !iptc) iptc = p.IPTC_Info.ParseBlock(m.payload.data(), n);
        }
        ASSERT_TRUE(exif && iptc && xmp);
        EXPECT_TRUE(p.EXIF_Present);
        EXPECT_EQ(p.EXIF_Make, "TestMake");
        EXPECT_EQ(p.EXIF_Model, "Model X");
        EXPECT_EQ(p.EXIF_Artist, "Artist A");
        EXPECT_EQ(p.EXIF_Copyright, "(c) T");
        EXPECT_EQ(p.EXIF_ImageDescription, "Popis obrázku");
        EXPECT_EQ(p.EXIF_Software, std::string("sw\0", 3));  // short texts keep every byte
        EXPECT_EQ(p.EXIF_Orientation(), 6);
        EXPECT_EQ(p.TIFF_Orientation(), 6);
        EXPECT_EQ(p.EXIF_ResolutionUnit, 3);
        EXPECT_DOUBLE_EQ(p.EXIF_XResolution, 300 * 2.54);
        EXPECT_DOUBLE_EQ(p.EXIF_YResolution, 150 * 2.54);
        EXPECT_EQ(p.EXIF_DateTimeOriginal, "2021:03:04 05:06:07");
        EXPECT_NEAR(p.EXIF_ExposureTime(), 1.0 / 125, 1e-12);
        EXPECT_NEAR(p.EXIF_FNumber(), 2.8, 1e-9);
        EXPECT_EQ(p.GetEXIFISOSpeedRating(0), 400);
        EXPECT_EQ(p.EXIF_Flash(), 16);
        EXPECT_NEAR(p.EXIF_FocalLength(), 35, 1e-9);
        EXPECT_NEAR(p.EXIF_ExposureBiasValue(), -0.7, 1e-6);
        EXPECT_EQ(p.EXIF_ExposureMode, 1);
        EXPECT_EQ(p.EXIF_WhiteBalance, 1);
        // One UNDEFINED byte each, at the value field's start in either byte order.
        EXPECT_EQ(p.EXIF_FileSource(), 3);
        EXPECT_EQ(p.EXIF_SceneType(), 1);
        EXPECT_EQ(p.EXIF_PixelXDimension(), 7000);
        EXPECT_TRUE(p.IsEXIFTagSet(33434) && p.IsEXIFTagSet(37380) && p.IsEXIFTagSet(40962));
        EXPECT_EQ(p.EXIF_ExifVersion.size(), 4u);
        EXPECT_EQ(p.EXIF_UserComment, "Ahoj světe");
        EXPECT_EQ(p.EXIF_XPTitle, "Titulek č");
        EXPECT_EQ(p.EXIF_GPSVersionID, "2.3.0.0");
        EXPECT_EQ(p.EXIF_GPSLatitudeRef, std::string("N\0", 2));
        EXPECT_EQ(p.EXIF_GPSLongitudeRef, std::string("E\0", 2));
        const auto& lat = p.EXIF_GPSLatitude;
        EXPECT_NEAR(double(lat[0]) / lat[1] + double(lat[2]) / lat[3] / 60 + double(lat[4]) / lat[5] / 3600, 49.5,
                    1e-9);
        const auto& lon = p.EXIF_GPSLongitude;
        EXPECT_NEAR(double(lon[0]) / lon[1] + double(lon[2]) / lon[3] / 60, 16.25, 1e-9);
        EXPECT_EQ(p.EXIF_GPSAltitudeRef, "0");
        EXPECT_DOUBLE_EQ(p.EXIF_GPSAltitude, 312.5);
        EXPECT_EQ(p.EXIF_GPSDateStamp, "2021:03:04");
        EXPECT_EQ(p.EXIF_GPSTimeStamp[2] / p.EXIF_GPSTimeStamp[3], 6);

        std::vector<std::string> keywords;
        std::string byline, caption;
        for (int32_t i = 0; i < p.IPTC_Info.Count(); ++i) {
            if (p.IPTC_Info.GetRecordNumber(i) != 2) continue;
            const int32_t ds = p.IPTC_Info.GetDatasetNumber(i);
            if (ds == 25) keywords.push_back(IptcText(p.IPTC_Info, i));
            if (ds == 80) byline = IptcText(p.IPTC_Info, i);
            if (ds == 120) caption = IptcText(p.IPTC_Info, i);
        }
        EXPECT_EQ(keywords, (std::vector<std::string>{"one", "two"}));
        // exiftool writes IPTC texts in Latin-1; the bytes stay as they are.
        EXPECT_EQ(byline, "Jan Nov\xE1k");
        EXPECT_EQ(caption, "Popisek");
        EXPECT_NE(p.XMP_Text.find("Xmp title"), std::string::npos);
        EXPECT_EQ(p.XMP_Text.rfind("<?xpacket", 0), 0u);
    }
}

// What we build goes into a cjpeg file in writing order and is read back by
// exiftool and exiv2.
TEST(JpegMetadata, BuiltBlocksAreReadByExiftoolAndExiv2) {
    TempDir dir;
    const auto jpg = dir / "plain.jpg";
    MakeJpeg(jpg);

    TIOParamsVals p;
    p.EXIF_Present = true;
    p.EXIF_Make = "Maker";
    p.EXIF_Model = "Camera 1";
    p.EXIF_ImageDescription = "Description";
    p.EXIF_Artist = "Jan Novák";
    p.EXIF_DateTime = "2022:01:02 03:04:05";
    p.EXIF_DateTimeOriginal = "2022:01:02 03:04:05";
    p.EXIF_XResolution = 300;
    p.EXIF_YResolution = 300;
    p.SetEXIFOrientation(8);
    p.SetEXIFExposureTime(1.0 / 60);
    p.SetEXIFFNumber(4);
    p.SetEXIFExposureBiasValue(-1.5);
    p.SetEXIFFlash(1);
    p.SetEXIFISOSpeedRating(0, 200);
    p.SetEXIFPixelXDimension(70000);
    p.EXIF_UserComment = "Komentář";
    p.EXIF_XPKeywords = "slovo";
    p.EXIF_Rating = 4;
    p.EXIF_GPSVersionID = "2.2.0.0";
    p.EXIF_GPSLatitudeRef = "S";
    p.EXIF_GPSLatitude = {10, 1, 30, 1, 1500, 100};
    p.EXIF_GPSLongitudeRef = "W";
    p.EXIF_GPSLongitude = {20, 1, 0, 1, 0, 1};
    p.EXIF_GPSAltitudeRef = "1";
    p.EXIF_GPSAltitude = 12.25;
    p.EXIF_GPSMapDatum = "WGS-84";
    const std::string caption = "Popis snimku";
    p.IPTC_Info.Append(2, 120, int32_t(caption.size()), reinterpret_cast<const uint8_t*>(caption.data()));
    p.IPTC_Info.Append(2, 25, 5, reinterpret_cast<const uint8_t*>("alpha"));
    p.XMP_Text =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
        "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about=''"
        " xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/jpeg</dc:format></rdf:Description>"
        "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";

    const std::vector<uint8_t> exif = BuildEXIFBlock(p, true);
    const std::vector<uint8_t> iptc = p.IPTC_Info.WriteBlock(true);
    const std::vector<uint8_t> xmp = BuildXmpApp1(p);
    const std::string comment = "a comment";
    TIEMarkerList m;
    ASSERT_TRUE(m.Append(ieJpegCOM, reinterpret_cast<const uint8_t*>(comment.data()), int64_t(comment.size())));
    ASSERT_TRUE(m.Append(ieJpegAPP13, iptc.data(), int64_t(iptc.size())));
    ASSERT_TRUE(m.Append(ieJpegAPP1, xmp.data(), int64_t(xmp.size())));
    ASSERT_TRUE(m.Append(ieJpegAPP1, exif.data(), int64_t(exif.size())));
    m.SortForWriting();
    const auto out = dir / "tagged.jpg";
    WriteFileBytes(out, SpliceMarkers(ReadFileBytes(jpg), m));

    ToolResult validate = RunTool("exiftool -validate -warning -a " + Quote(out));
    EXPECT_EQ(validate.output.find("Error"), std::string::npos) << validate.output;
    EXPECT_EQ(ExifTool(out, "Make"), "Maker");
    EXPECT_EQ(ExifTool(out, "Model"), "Camera 1");
    EXPECT_EQ(ExifTool(out, "ImageDescription"), "Description");
    EXPECT_EQ(ExifTool(out, "Artist"), "Jan Novák");
    EXPECT_EQ(ExifTool(out, "Orientation", true), "8");
    EXPECT_EQ(ExifTool(out, "XResolution"), "300");
    EXPECT_EQ(ExifTool(out, "DateTimeOriginal"), "2022:01:02 03:04:05");
    EXPECT_EQ(ExifTool(out, "ExposureTime"), "1/60");
    EXPECT_EQ(ExifTool(out, "FNumber"), "4.0");
    EXPECT_EQ(ExifTool(out, "ExposureCompensation", true), "-1.5");
    EXPECT_EQ(ExifTool(out, "Flash", true), "1");
    EXPECT_EQ(ExifTool(out, "ISO"), "200");
    EXPECT_EQ(ExifTool(out, "ExifImageWidth"), "70000");
    EXPECT_EQ(ExifTool(out, "UserComment"), "Komentář");
    EXPECT_EQ(ExifTool(out, "XPKeywords"), "slovo");
    EXPECT_EQ(ExifTool(out, "Rating"), "4");
    EXPECT_EQ(ExifTool(out, "GPSVersionID"), "2.2.0.0");
    EXPECT_EQ(ExifTool(out, "GPSLatitude", true), "-10.5041666666667");
    EXPECT_EQ(ExifTool(out, "GPSLongitude", true), "-20");
    EXPECT_EQ(ExifTool(out, "GPSAltitude", true), "-12.25");
    EXPECT_EQ(ExifTool(out, "GPSMapDatum"), "WGS-84");
    EXPECT_EQ(ExifTool(out, "Caption-Abstract"), "Popis snimku");
    EXPECT_EQ(ExifTool(out, "Keywords"), "alpha");
    EXPECT_EQ(ExifTool(out, "XMP:Format"), "image/jpeg");
    EXPECT_EQ(ExifTool(out, "Comment"), "a comment");

    // exiv2 reads the EXIF block as well, and sees the markers in writing order.
    EXPECT_EQ(RunTool("exiv2 -q -K Exif.Image.Model -Pv " + Quote(out)).output, "Camera 1\n");
    const std::string structure = RunTool("exiv2 -pS " + Quote(out)).output;
    size_t exifAt = structure.find("| Exif"), xmpAt = structure.find("| http://ns.adobe.com/xap/1.0/"),
           iptcAt = structure.find("APP13"), comAt = structure.find("COM");
    ASSERT_NE(exifAt, std::string::npos) << structure;
    ASSERT_NE(xmpAt, std::string::npos) << structure;
    EXPECT_LT(exifAt, xmpAt);
    EXPECT_LT(xmpAt, iptcAt);
    EXPECT_LT(iptcAt, comAt);

    // And our own reader gets everything back.
    TIOParamsVals q;
    const auto markers = ReadMarkers(ReadFileBytes(out));
    ASSERT_TRUE(ParseEXIFBlock(markers[0].payload.data(), int64_t(markers[0].payload.size()), q));
    EXPECT_EQ(q.EXIF_Artist, "Jan Novák");
    EXPECT_EQ(q.EXIF_Orientation(), 8);
    EXPECT_EQ(q.EXIF_ExposureBiasValue(), -1.5);
    EXPECT_EQ(q.EXIF_UserComment, "Komentář");
    EXPECT_EQ(q.EXIF_GPSLatitude, p.EXIF_GPSLatitude);
    EXPECT_EQ(q.EXIF_GPSLatitudeRef, std::string("S\0", 2));
    EXPECT_EQ(q.EXIF_Rating, 4);
    EXPECT_EQ(q.EXIF_XPKeywords, "slovo");
}

// What exiftool lists of a photo, but for what every rewrite changes: the
// file system's dates, the EXIF byte order (the writer writes little-endian)
// and the place and length of the thumbnail, which is encoded anew.
std::string ExifListing(const std::filesystem::path& p) {
    return RunTool("exiftool -a -G1 -s --System:all --ExifTool:all -x ExifByteOrder -x ThumbnailOffset "
                   "-x ThumbnailLength -x ThumbnailImage " +
                   Quote(p))
        .output;
}

// A re-save keeps the tags no field models (EXIF, GPS and Interop
// directories, in a big-endian block), writes only the GPS tags the photo has
// (a GPS altitude of 0 is one, a longitude it lacks is none), the version
// fields as four UNDEFINED bytes, short texts byte for byte and the thumbnail
// again: exiftool lists what it listed and validates clean. A caller that
// clears the EXIF data clears the kept tags with it.
class JpegResave : public testsupport::EngineTest {};

TEST_F(JpegResave, KeepsWhatNoFieldModels) {
    const auto jpg = dir / "foto.jpg", thumb = dir / "thumb.jpg", saved = dir / "saved.jpg",
               cleared = dir / "cleared.jpg";
    ASSERT_EQ(RunTool("convert -size 64x48 -seed 2 plasma:fractal ppm:- | cjpeg -quality 90 > " + Quote(jpg)).exitCode,
              0);
    ASSERT_EQ(RunTool("convert -size 32x24 -seed 2 plasma:fractal ppm:- | cjpeg > " + Quote(thumb)).exitCode, 0);
    ASSERT_EQ(RunTool("exiftool -q -overwrite_original -ExifByteOrder=MM -Make=Abc -Model=X1 -XResolution=72 "
                      "-YResolution=72 -ResolutionUnit=inches -YCbCrPositioning=Centered -ExifVersion=0232 "
                      "-FlashpixVersion=0100 -ColorSpace=sRGB -ExifImageWidth=64 -ExifImageHeight=48 "
                      "'-ComponentsConfiguration#=1 2 3 0' -LensMake=Tarkol '-LensModel=Tarkol 50mm' "
                      "-SerialNumber=12345 -OffsetTime=+01:00 -CustomRendered=Normal -InteropIndex=R98 "
                      "-GPSLatitude=49.5 -GPSLatitudeRef=N -GPSAltitude=0 -GPSAltitudeRef=0 "
                      "-GPSProcessingMethod=GPS '-ThumbnailImage<=" +
                      thumb.string() + "' " + Quote(jpg))
                  .exitCode,
              0);
    ASSERT_EQ(ExifTool(jpg, "validate -warning"), "OK");
    const std::string before = ExifListing(jpg);

    TImageIO io;
    io.ReadFile(jpg.string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(io.Params().EXIF_Make, std::string("Abc\0", 4));
    io.WriteFile(saved.string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(ExifListing(saved), before);
    EXPECT_EQ(ExifTool(saved, "validate -warning"), "OK");
    EXPECT_EQ(ExifTool(saved, "GPSLongitude"), "");
    EXPECT_EQ(RunTool("exiftool -b -ThumbnailImage " + Quote(saved) + " | djpeg | identify -format '%w %h' -").output,
              "32 24");

    io.Params().ResetEXIF();
    io.WriteFile(cleared.string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(ExifTool(cleared, "LensModel") + ExifTool(cleared, "InteropIndex") + ExifTool(cleared, "GPSLatitude"),
              "");
}

// A photo whose rows are stored turned (orientation 6), saved without being
// turned, keeps its thumbnail lying as its rows do: the thumbnail is held
// upright while the photo is open and goes back as the orientation it keeps
// asks (stored upright, viewers turned it a second time).
TEST_F(JpegResave, TheThumbnailLiesAsThePictureDoes) {
    const auto jpg = dir / "foto.jpg", thumb = dir / "thumb.jpg", saved = dir / "saved.jpg";
    ASSERT_EQ(RunTool("convert -size 64x48 -seed 3 plasma:fractal ppm:- | cjpeg -quality 90 > " + Quote(jpg)).exitCode,
              0);
    ASSERT_EQ(RunTool("convert -size 32x24 gradient:red-blue -fill white -draw 'rectangle 0,0 9,5' ppm:- | cjpeg "
                      "-quality 95 > " +
                      Quote(thumb))
                  .exitCode,
              0);
    ASSERT_EQ(RunTool("exiftool -q -overwrite_original -Orientation#=6 '-ThumbnailImage<=" + thumb.string() + "' " +
                      Quote(jpg))
                  .exitCode,
              0);
    TImageIO io;
    io.ReadFile(jpg.string());
    ASSERT_FALSE(io.Aborting());
    ASSERT_NE(io.Params().EXIF_Bitmap(), nullptr);
    EXPECT_EQ(io.Params().EXIF_Bitmap()->Width(), 24);  // upright
    io.WriteFile(saved.string());
    ASSERT_FALSE(io.Aborting());
    EXPECT_EQ(ExifTool(saved, "Orientation", true), "6");
    const std::string extracted = (dir / "saved-thumb.jpg").string();
    ASSERT_EQ(RunTool("exiftool -b -ThumbnailImage " + Quote(saved) + " > " + Quote(extracted)).exitCode, 0);
    EXPECT_EQ(RunTool("identify -format '%w %h' " + Quote(extracted)).output, "32 24");
    // Mean difference from the file's own thumbnail: that of two JPEG codings.
    const std::string rmse =
        RunTool("compare -metric RMSE " + Quote(thumb) + " " + Quote(extracted) + " null: 2>&1").output;
    const size_t open = rmse.find('(');
    ASSERT_NE(open, std::string::npos) << rmse;
    EXPECT_LT(std::stod(rmse.substr(open + 1)), 0.03) << rmse;
}

TEST(JpegMetadata, EXIFBlockNeedsItsHeaderAndATiffHeader) {
    TIOParamsVals p;
    const uint8_t shortBlock[13] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0};
    EXPECT_FALSE(ParseEXIFBlock(shortBlock, 13, p));
    const uint8_t notExif[14] = {'E', 'x', 'i', 'x', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    EXPECT_FALSE(ParseEXIFBlock(notExif, 14, p));
    // A first directory that lies past the block holds no fields: the block
    // is not taken as read (its defaults would be written as a block).
    const uint8_t nowhere[14] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0x7F, 0xFF, 0xFF, 0};
    EXPECT_FALSE(ParseEXIFBlock(nowhere, 14, p));
    EXPECT_FALSE(p.EXIF_Present);
}

TEST(JpegMetadata, XmpPacketLengths) {
    std::string header(IEXmpNamespace);
    header.push_back('\0');
    TIOParamsVals p;
    EXPECT_FALSE(ReadXmpFromApp1(reinterpret_cast<const uint8_t*>(header.data()), 29, p));
    const std::string one = header + "x";
    EXPECT_TRUE(ReadXmpFromApp1(reinterpret_cast<const uint8_t*>(one.data()), 30, p));
    EXPECT_EQ(p.XMP_Text, "x");
    // An identifier without its zero byte inside the payload is no XMP block.
    const std::string unterminated = std::string(IEXmpNamespace) + "xy";
    EXPECT_EQ(FindXmpPacket(reinterpret_cast<const uint8_t*>(unterminated.data()), int64_t(unterminated.size())),
              nullptr);
    p.XMP_Text = "<x/>";
    const std::vector<uint8_t> built = BuildXmpApp1(p);
    EXPECT_EQ(built.size(), 33u);
    EXPECT_EQ(built[28], 0);
}

TEST(JpegMetadata, EmbeddedTiffHeaderSearch) {
    // "II" 42 with a first offset past the stream is passed over; the next header is found.
    std::vector<uint8_t> raw = {'x', 'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0, 'y', 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
    TMemoryStream s(raw);
    s.Seek(1, soBeginning);
    EXPECT_EQ(FindEmbeddedTIFFHeader(s), 9);
    EXPECT_EQ(s.Position(), 1);
    TMemoryStream tiny(std::vector<uint8_t>{'I', 'I', 42, 0, 0, 0, 0});
    EXPECT_EQ(FindEmbeddedTIFFHeader(tiny), -1);
}

// The thumbnail page of an EXIF block goes to the TIFF pixel decoding in
// EXIF-thumbnail mode; without a decoder the thumbnail stays empty.
TEST(JpegMetadata, ThumbnailPageGoesToTheTiffCodec) {
    TempDir dir;
    const auto thumb = dir / "thumb.jpg", jpg = dir / "big.jpg";
    ASSERT_EQ(RunTool("convert -size 6x4 xc:red ppm:- | cjpeg > " + Quote(thumb)).exitCode, 0);
    MakeJpeg(jpg);
    ASSERT_EQ(RunTool("exiftool -q -overwrite_original -Make=M '-ThumbnailImage<=" + thumb.string() + "' " + Quote(jpg))
                  .exitCode,
              0);
    std::vector<uint8_t> exif;
    for (const Marker& m : ReadMarkers(ReadFileBytes(jpg)))
        if (m.kind == 0xE1 && IsEXIFBlock(m.payload.data(), int64_t(m.payload.size()))) exif = m.payload;
    ASSERT_FALSE(exif.empty());

    // The tags alone (below the codecs): the thumbnail is made and left empty.
    TIOParamsVals plain;
    ASSERT_TRUE(ParseEXIFBlock(exif.data(), int64_t(exif.size()), plain));
    ASSERT_NE(plain.EXIF_Bitmap(), nullptr);
    EXPECT_TRUE(plain.EXIF_Bitmap()->HasNoPixels());

    // The thumbnail page points at the JPEG stream exiftool put there...
    TIEMemStream block(exif.data() + 6, int64_t(exif.size()) - 6);
    TIOParamsVals pageParams;
    pageParams.SetImageIndex(1);
    bool aborting = false;
    TIEProgressRecord progress(aborting);
    int32_t pages = 0;
    TTiffPage page;
    ASSERT_TRUE(ReadTiffPage(block, pages, progress, &pageParams,
                             {.ExifThumbnail = true, .IgnoreAlpha = true, .RelativeOffsets = true}, page));
    std::vector<uint8_t> seen(size_t(page.Vars.JPEGInterchangeFormatLength), 0);
    ASSERT_TRUE(page.Dir.ReadAt(page.Vars.JPEGInterchangeFormat, seen.data(), int64_t(seen.size())));
    EXPECT_EQ(seen, ReadFileBytes(thumb));

    // ...which the TIFF codec decodes with the tags.
    TIOParamsVals p;
    ASSERT_TRUE(ReadEXIFBlock(exif.data(), int64_t(exif.size()), p));
    EXPECT_EQ(p.EXIF_Make, std::string("M\0", 2));
    ASSERT_NE(p.EXIF_Bitmap(), nullptr);
    EXPECT_EQ(p.EXIF_Bitmap()->Width(), 6);
}
