// Text and file-name routines.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "core/ietext.h"
#include "testsupport.h"

using namespace ie;

// Feeds tables of inputs to the engine's text, number and file-name routines and compares each
// result with the exact one expected. Most tests walk an array of cases and print the input when a
// case fails, so a wrong row names itself. They work on literals or a temporary directory. The one
// thing that outlives a call is the process-wide numeric locale, which the last test switches and
// sets back to "C".
TEST(Text, UrlKindAndFileExtension) {
    struct U { const char* text; int32_t kind; } urls[] = {
        {"http://a/b.jpg", 1}, {"HTTPS://A/B.JPG", 2}, {"ftp://host/x", 3}, {"ftp:/host/x", 0},
        {"https:/x", 0}, {"/home/http://x", 0}, {"", 0}, {"http:/", 0},
    };
    for (auto u : urls) EXPECT_EQ(UrlKind(u.text), u.kind) << u.text;

    // The flag decides whether the dot is kept, and the result is lower-cased. Only a dot after
    // the last slash counts, so "/a.b/c" has no extension, while "trailing." gives an empty one or
    // a bare dot.
    struct E { const char* name; const char* bare; const char* dotted; } exts[] = {
        {"Photo.JPG", "jpg", ".jpg"}, {"/a.b/c", "", ""}, {"/a/archive.tar.GZ", "gz", ".gz"},
        {"noext", "", ""}, {"trailing.", "", "."}, {"/home/x/.hidden", "hidden", ".hidden"},
        {"Fotka čtvrtá.Tiff", "tiff", ".tiff"},
    };
    for (auto e : exts) {
        EXPECT_EQ(FileExtension(e.name, false), e.bare) << e.name;
        EXPECT_EQ(FileExtensionW(e.name, true), e.dotted) << e.name;
    }
}

TEST(Text, SmallTextRoutines) {
    EXPECT_EQ(TrimText(" \t\r\n ab c \x01"), "ab c");
    EXPECT_EQ(TrimText("   "), "");
    // Only ASCII letters change case; the UTF-8 bytes of the accented letter must pass through
    // untouched.
    EXPECT_EQ(UpperText("abčZ1"), "ABčZ1");
    EXPECT_EQ(LowerText("ABČz1"), "abČz1");
    EXPECT_EQ(IntegerToText(INT32_MIN), "-2147483648");
    EXPECT_EQ(CopyText("abcdef", 2, 3), "bcd");
    // Positions count from 1, and a start of 0 acts like 1. The count is clipped to what is left,
    // so asking for 100 from position 5 gives "ef".
    EXPECT_EQ(CopyText("abcdef", 0, 2), "ab");
    EXPECT_EQ(CopyText("abcdef", 5, 100), "ef");
    EXPECT_EQ(CopyText("abcdef", 7, 1), "");
    EXPECT_EQ(CopyText("abcdef", 2, -1), "");
    EXPECT_EQ(IntegerToHexText(255, 4), "00FF");
    // The digit count is a minimum: -1 prints its whole 32-bit pattern although 2 digits were
    // asked for.
    EXPECT_EQ(IntegerToHexText(-1, 2), "FFFFFFFF");
    EXPECT_EQ(IntegerToHexText(0xABC, 1), "ABC");
    EXPECT_EQ(TextPosition("cd", "abcdcd"), 3);
    EXPECT_EQ(TextPosition("x", "abc"), 0);
    EXPECT_EQ(TextPosition("", "abc"), 0);
    char* dup = DuplicatePChar("text");
    EXPECT_STREQ(dup, "text");
    // The copy belongs to the caller and has to be released with the array form of delete.
    delete[] dup;
    EXPECT_EQ(DuplicatePChar(nullptr), nullptr);

    // The fallback -99 marks refused text. Hexadecimal may fill all 32 bits, so $FFFFFFFF wraps to
    // -1, but $100000000 needs a 33rd bit and is refused. Leading blanks pass, trailing ones do
    // not.
    struct I { const char* text; int32_t value; } ints[] = {
        {"42", 42}, {"  -17", -17}, {"+5", 5}, {"$1F", 31}, {"0x1f", 31}, {"$FFFFFFFF", -1},
        {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"2147483648", -99}, {"12 ", -99},
        {"", -99}, {"-", -99}, {"1e3", -99}, {"$", -99}, {"0x", -99}, {"$100000000", -99},
    };
    for (auto i : ints) EXPECT_EQ(TextToIntegerDef(i.text, -99), i.value) << i.text;
}

TEST(Text, FileExists) {
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "f.jpg", {1});
    EXPECT_TRUE(FileExistsA((dir / "f.jpg").string()));
    EXPECT_FALSE(FileExistsW((dir / "g.jpg").string()));
    EXPECT_FALSE(FileExistsA(dir.path().string()));
    EXPECT_FALSE(FileExistsA(""));
}

TEST(Text, RealToTextPointForms) {
    // Fifteen significant digits are kept, which hides the binary error of 0.1 + 0.2. Exponent
    // form starts at 1E15 and is back for 0.00001.
    struct R { double v; const char* text; } cases[] = {
        {595, "595"}, {0.5, "0.5"}, {1e20, "1E20"}, {-2.25, "-2.25"}, {0, "0"}, {1e15, "1E15"},
        {1e14, "100000000000000"}, {0.0001, "0.0001"}, {0.00001, "1E-5"}, {1.5e-7, "1.5E-7"},
        {0.1 + 0.2, "0.3"}, {1.0 / 3, "0.333333333333333"}, {123456789.125, "123456789.125"},
        {2.5e300, "2.5E300"}, {841.8897637795, "841.8897637795"},
    };
    for (auto c : cases) EXPECT_EQ(RealToTextPoint(c.v), c.text) << c.text;
}

// Reads the numbers under a locale that writes decimals with a comma, built
// for the test with the C library's own locale compiler.
TEST(Text, TextToRealEitherUnderCommaLocale) {
    testsupport::TempDir dir;
    auto r = testsupport::RunTool("localedef -i cs_CZ -f UTF-8 " + testsupport::Quote(dir / "cs_CZ.UTF-8") +
                                  " 2>&1");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "cs_CZ.UTF-8"), nullptr);
    struct T { const char* text; double value; } comma[] = {
        {"1,5", 1.5}, {"1.5", 1.5}, {" -2,25 ", -2.25}, {"1,5,0", -1}, {"1.5.0", -1}, {"abc", -1},
        {"3", 3}, {"1,5E2", 150}, {"", -1},
    };
    for (auto t : comma) EXPECT_EQ(TextToRealEither(t.text, -1), t.value) << t.text;
    // What the engine writes reads back whatever the locale.
    EXPECT_EQ(TextToRealEither(RealToTextPoint(0.75), -1), 0.75);
    EXPECT_EQ(RealToTextPoint(0.75), "0.75");

    // The locale belongs to the whole process, so later tests would otherwise read and write
    // numbers with a comma.
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    struct T point[] = {{"1,5", 1.5}, {"1.5", 1.5}, {"1,5,0", -1}, {"1e", -1}};
    for (auto t : point) EXPECT_EQ(TextToRealEither(t.text, -1), t.value) << t.text;
}
