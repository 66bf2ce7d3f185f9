// The format registry: its rows and their order, the look-ups and the format
// description.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ieglobals.h"
#include "core/iestartup.h"
#include "io/iedialogs.h"
#include "io/ieiounit.h"
#include "meta/ieparams.h"
#include "io/ieregistry.h"
#include "enginetest.h"

using namespace ie;

namespace {

using RegistryTest = testsupport::EngineTest;

}  // namespace

// The rows' order is what callers walk (ieconv --formats, the desktop entry's
// types) and what the open dialog shows of the readable rows: without a
// metafile renderer WMF and EMF stay out, and the layer and object files are
// read by the input/output object alone.
TEST_F(RegistryTest, BuiltInRowsComeInTheirFixedOrder) {
    // The order is fixed but not numeric: 21 stands between 5 and 6, and 28 between 8 and 9. Type
    // 22 is missing from the list, so the tests below can use it as a type that has no row.
    const std::vector<TIEFileTypeId> expected = {1, 2, 3, 4, 5, 21, 6, 7, 8, 28, 9, 10, 11,
                                                 12, 16, 13, 14, 17, 18, 19, 20, 24, 25, 26, 27, 29};
    // The count is asserted, not just expected, because the loop below runs to the registry's own
    // count and would index past the end of the vector if there were more rows than listed here.
    ASSERT_EQ(FormatRegistryCount(), 26);
    for (int32_t i = 0; i < FormatRegistryCount(); ++i) {
        const TIEFileFormatInfo* row = FormatRegistryRow(i);
        EXPECT_EQ(row->TypeId, expected[size_t(i)]) << i;
        EXPECT_TRUE(row->BuiltIn);
        EXPECT_EQ(row->Detector, &PlaceholderDetect);
    }
    // Valid indexes are 0 to 25; one past the end gives null, so a caller can walk the rows until
    // it gets null.
    EXPECT_EQ(FormatRegistryRow(26), nullptr);
    std::vector<std::string> shown;  // the open dialog's entries after its first
    const std::string filter = OpenDialogFilter();
    // The filter is a flat run of description|pattern pairs, and the search starts at the second
    // bar, which closes the first pair. In "A|a|B|b", that bar is at 3 and the next at 5, so "B"
    // is taken and the pattern "b" is stepped over.
    for (size_t at = filter.find('|', filter.find('|') + 1); at != std::string::npos;) {
        const size_t end = filter.find('|', at + 1);
        shown.push_back(filter.substr(at + 1, end - at - 1));
        // Without the check for npos, end + 1 would wrap to 0 and the walk would start again from
        // the front of the filter.
        at = end == std::string::npos ? end : filter.find('|', end + 1);
    }
    const std::vector<std::string> listed = {
        "TIFF Bitmap (TIF)", "CompuServe Bitmap (GIF)", "JPEG Bitmap (JPG)", "PaintBrush (PCX)",
        "Windows Bitmap (BMP)", "Windows Icon (ICO)", "Windows Cursor (CUR)", "Portable Network Graphics (PNG)",
        "DICOM Bitmap (DCM)", "Targa Bitmap (TGA)", "Portable Pixmap, GrayMap, BitMap (PXM)",
        "Wireless Bitmap (WBMP)", "JPEG2000 (JP2)", "JPEG2000 Code Stream (J2K)", "Multipage PCX (DCX)",
        "Camera RAW (CRW)", "Photoshop PSD (PSD)", "Microsoft HD Photo (WDP)"};
    EXPECT_EQ(shown, listed);
    // Read-only and write-only rows state it by their entries.
    EXPECT_EQ(FindFormatByType(ieftCUR)->Writer, nullptr);
    EXPECT_EQ(FindFormatByType(ieftPDF)->Reader, nullptr);
    EXPECT_EQ(FindFormatByType(ieftPNG)->Reader, &PlaceholderRead);
    EXPECT_EQ(FindFormatByType(ieftJ2K)->OptionPages, ioppJPEG2000);
    EXPECT_EQ(FindFormatByType(ieftPNM)->Description, "Portable Pixmap, GrayMap, BitMap");
}

TEST_F(RegistryTest, LookUpByExtension) {
    // Case is ignored and one leading dot is dropped, so "..jpg" still carries a dot and fails.
    // "jp" and "jpg;" guard against a plain substring search in the semicolon-separated list. An
    // empty name must not match a row that has no extensions, such as the raw pixels one.
    struct Case { const char* ext; TIEFileTypeId type; } cases[] = {
        {".JPG", ieftJPEG}, {"jpg", ieftJPEG}, {"Jpeg", ieftJPEG}, {"xif", ieftTIFF}, {"pix", ieftTGA},
        {"sr2", ieftRAW},   {".wdp", ieftHDPhoto}, {"JXR", ieftHDPhoto}, {"", ieftUnknown}, {".", ieftUnknown}, {"avi", ieftUnknown},
        {"..jpg", ieftUnknown}, {"jp", ieftUnknown}, {"jpg;", ieftUnknown},
    };
    for (const auto& c : cases) {
        const TIEFileFormatInfo* row = FindFormatByExtension(c.ext);
        // A null row counts as ieftUnknown, so hits and misses go through the same comparison.
        EXPECT_EQ(row ? row->TypeId : ieftUnknown, c.type) << '"' << c.ext << '"';
    }
}

TEST_F(RegistryTest, LookUpByTypeAndExtensionPositions) {
    // Having a row and having extensions are separate things: raw pixels has a row with none,
    // while AVI has a type constant but no row.
    ASSERT_NE(FindFormatByType(ieftRawPixels), nullptr);
    EXPECT_EQ(CountFormatExtensions(ieftRawPixels), 0);
    EXPECT_EQ(FindFormatByType(ieftAVI), nullptr);
    EXPECT_EQ(FindFormatByType(22), nullptr);
    EXPECT_EQ(CountFormatExtensions(22), 0);
    // Positions count from 0, so 5 is the last of TIFF's six extensions. A position outside the
    // list, or a type without a row, gives an empty string.
    EXPECT_EQ(GetFormatExtension(ieftTIFF, 5), "XIF");
    EXPECT_EQ(GetFormatExtension(ieftTIFF, 6), "");
    EXPECT_EQ(GetFormatExtension(ieftTIFF, -1), "");
    EXPECT_EQ(GetFormatExtension(22, 0), "");
    EXPECT_EQ(CountFormatExtensions(ieftRAW), 13);
}

TEST_F(RegistryTest, RowsAddedFromOutsideAreSearchedInTheirOwnExtensions) {
    // A second row of an existing type: its extensions belong to it alone.
    auto row = std::make_unique<TIEFileFormatInfo>();
    row->TypeId = ieftJPEG;
    row->Description = "Extra JPEG";
    row->ExtensionList = "jfx;;zzz";  // an empty item ends the list
    // The plain pointer is taken before the move, since RegisterFormat takes over the row; it
    // serves below to tell this row from the built-in one of the same type.
    TIEFileFormatInfo* added = row.get();
    // The new row goes after the built-in ones at 0 to 25, and its index is returned.
    EXPECT_EQ(RegisterFormat(std::move(row)), 26);
    EXPECT_EQ(FindFormatByExtension("JFX"), added);
    EXPECT_EQ(FindFormatByExtension("zzz"), nullptr);
    EXPECT_EQ(FindFormatByExtension("jpe")->Description, "JPEG Bitmap");
    EXPECT_EQ(FindFormatByType(ieftJPEG)->Description, "JPEG Bitmap");

    UnregisterFormat(22);  // no such row: nothing changes
    EXPECT_EQ(FormatRegistryCount(), 27);
    UnregisterFormat(ieftJPEG);  // the first row of the type goes
    EXPECT_EQ(FindFormatByType(ieftJPEG), added);
    // The extensions leave with their row: the remaining JPEG row lists only "jfx" before its
    // empty item.
    EXPECT_EQ(FindFormatByExtension("jpg"), nullptr);
    EXPECT_EQ(FormatRegistryCount(), 26);
}

TEST_F(RegistryTest, GifRowFollowsTheInstalledLzwCodecs) {
    // The same pointer is checked after each update, so the row has to be changed in place, not
    // replaced. It is not used once the row is unregistered.
    const TIEFileFormatInfo* gif = FindFormatByType(ieftGIF);
    UpdateGifFormatRow();
    EXPECT_EQ(gif->Reader, &PlaceholderRead);
    EXPECT_EQ(gif->Writer, &PlaceholderWrite);
    // Encoder and decoder act separately: without the encoder only the writer goes, and the reader
    // stays until the decoder is removed too.
    IEGlobals().GifLzwEncode = nullptr;
    UpdateGifFormatRow();
    EXPECT_EQ(gif->Reader, &PlaceholderRead);
    EXPECT_EQ(gif->Writer, nullptr);
    IEGlobals().GifLzwDecode = nullptr;
    UpdateGifFormatRow();
    EXPECT_EQ(gif->Reader, nullptr);
    ResetIEGlobals();  // the installed codecs come back
    UpdateGifFormatRow();
    EXPECT_EQ(gif->Reader, &PlaceholderRead);
    EXPECT_EQ(gif->Writer, &PlaceholderWrite);
    UnregisterFormat(ieftGIF);
    UpdateGifFormatRow();  // no GIF row: nothing to do
    EXPECT_EQ(FindFormatByType(ieftGIF), nullptr);
}

TEST_F(RegistryTest, DescribeFileFormatJoinsRowAndVariant) {
    struct Case {
        const char* name;
        void (*prepare)(TIOParamsVals&);
        const char* text;
    } cases[] = {
        {"tiff lzw", [](TIOParamsVals& p) { p.FileType = ieftTIFF; p.TIFF_Compression = 5; }, "TIFF Bitmap (TIF) LZW"},
        {"tiff code past the table", [](TIOParamsVals& p) { p.FileType = ieftTIFF; p.TIFF_Compression = 11; },
         "TIFF Bitmap (TIF)"},
        {"bmp default", [](TIOParamsVals& p) { p.FileType = ieftBMP; }, "Windows Bitmap (BMP) ver.3"},
        {"jpeg grey", [](TIOParamsVals& p) { p.FileType = ieftJPEG; p.JPEG_ColorSpace = 1; }, "JPEG Bitmap (JPG) Gray level"},
        {"jpeg rgb", [](TIOParamsVals& p) { p.FileType = ieftJPEG; p.JPEG_ColorSpace = 0; }, "JPEG Bitmap (JPG)"},
        {"gif interlaced", [](TIOParamsVals& p) { p.FileType = ieftGIF; p.GIF_Interlaced = true; },
         "CompuServe Bitmap (GIF) Interlaced"},
        {"pcx", [](TIOParamsVals& p) { p.FileType = ieftPCX; p.PCX_Compression = 0; }, "PaintBrush (PCX) Uncompressed"},
        {"tga", [](TIOParamsVals& p) { p.FileType = ieftTGA; p.TGA_Compressed = false; }, "Targa Bitmap (TGA) Uncompressed"},
        {"j2k", [](TIOParamsVals& p) { p.FileType = ieftJ2K; p.J2000_ColorSpace = 2; }, "JPEG2000 Code Stream (J2K) YCbCr"},
        {"raw", [](TIOParamsVals& p) { p.FileType = ieftRAW; p.RAW_Camera = "Maker M1 x"; }, "Camera RAW (CRW) (Maker M1 x)"},
        {"raw pixels: no extension", [](TIOParamsVals& p) { p.FileType = ieftRawPixels; }, "Raw Bitmap ()"},
        {"no row", [](TIOParamsVals& p) { p.FileType = ieftAVI; }, ""},
        {"nothing read", [](TIOParamsVals& p) {}, ""},
    };
    for (const auto& c : cases) {
        // Each case starts from fresh parameters, so one format's settings cannot colour the next
        // description.
        TIOParamsVals p;
        c.prepare(p);
        EXPECT_EQ(DescribeFileFormat(p), c.text) << c.name;
    }
    // A type whose row is gone keeps its variant word.
    UnregisterFormat(ieftTGA);
    TIOParamsVals p;
    p.FileType = ieftTGA;
    // The variant is chosen by file type, not from the row, and brings its own leading space,
    // which remains when the row's part is empty.
    EXPECT_EQ(DescribeFileFormat(p), " Compressed");
}

TEST(RegistryLifetime, LookUpsWithoutRegistryFindNothing) {
    // The registry is shared by the whole process, so an earlier test that left it built would
    // make the checks below meaningless.
    ASSERT_FALSE(FormatRegistryBuilt());
    EXPECT_EQ(FindFormatByExtension("jpg"), nullptr);
    EXPECT_EQ(FormatRegistryCount(), 0);
    EXPECT_EQ(RegisterFormat(std::make_unique<TIEFileFormatInfo>()), -1);
    InitIOUnit();
    EXPECT_TRUE(FormatRegistryBuilt());
    DoneIOUnit();
    EXPECT_FALSE(FormatRegistryBuilt());
}

TEST(RegistryLifetime, EngineStartupBuildsItAndTheLastShutdownFreesIt) {
    EngineStartup();
    EngineStartup();
    // The second startup only adds a user; building again would have changed the count of 26.
    EXPECT_EQ(FormatRegistryCount(), 26);
    EngineShutdown();
    EXPECT_TRUE(FormatRegistryBuilt()) << "one user is left";
    EngineShutdown();
    EXPECT_FALSE(FormatRegistryBuilt());
}
