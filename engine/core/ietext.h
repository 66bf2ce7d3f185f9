// Thin text and file-name routines of the engine. Texts and file names are
// UTF-8; the routines that were separate for wide and 8-bit texts are the same
// here, and case changes touch ASCII letters only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ie {

// 1 for "http://", 2 for "https://", 3 for "ftp://" at the start (any case), else 0.
int32_t UrlKind(const std::string& text);
inline int32_t UrlKindW(const std::string& text) { return UrlKind(text); }

// Without leading and trailing blanks and control characters.
std::string TrimText(const std::string& text);

// The lower-cased extension of the name's last component ("" when none), with
// its leading point when asked.
std::string FileExtension(const std::string& name, bool withPoint);
inline std::string FileExtensionW(const std::string& name, bool withPoint) { return FileExtension(name, withPoint); }

std::string UpperText(const std::string& text);
std::string LowerText(const std::string& text);

std::string IntegerToText(int32_t value);
// Leading blanks, a sign, decimal digits or hexadecimal after "$" or "0x"; the
// whole text must be the number and fit 32 bits, else the default.
int32_t TextToIntegerDef(const std::string& text, int32_t defaultValue);

// At most count bytes from the 1-based start (a start below 1 counts as 1).
std::string CopyText(const std::string& text, int32_t start, int32_t count);
// Upper-case hexadecimal of the 32-bit pattern, zero-padded to at least digits.
std::string IntegerToHexText(int32_t value, int32_t digits);
// 1-based position of the first occurrence of part in text; 0 when absent or empty.
int32_t TextPosition(const std::string& part, const std::string& text);
// A heap copy (free with delete[]); null stays null.
char* DuplicatePChar(const char* text);

// True when the name exists and is not a folder.
bool FileExistsA(const std::string& name);
inline bool FileExistsW(const std::string& name) { return FileExistsA(name); }

// Up to 15 significant digits, "." as decimal separator whatever the locale,
// exponent form ("1E20", "1.5E-7") for decimal exponents above 15 or below -4.
std::string RealToTextPoint(double value);
// Reads the number with the locale's decimal separator; failing that, once more
// with the first "," turned into "." (or, without ",", the first "." into ",").
// The default when both fail.
double TextToRealEither(const std::string& text, double defaultValue);

// UTF-16 code units (as files store wide texts) and UTF-8. Unpaired surrogates
// and invalid bytes become U+FFFD; the conversion stops at nothing, zeros included.
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);

// The target gets the source's items in the same order.
template <typename T>
void CopyListItems(const std::vector<T>& source, std::vector<T>& target) {
    target.assign(source.begin(), source.end());
}

}  // namespace ie
