/*
 * Converts and examines texts byte by byte, so that the results do not hang on the locale, except
 * in TextToRealEither, which asks for the locale's decimal separator. Number parsers accept a text
 * only as a whole and otherwise report failure or give the caller's default. The last part
 * converts between UTF-16 and UTF-8 through single code points and puts U+FFFD in place of what is
 * not valid.
 */
#include "core/ietext.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <optional>

namespace ie {

namespace {

// Bytes from 0x80 up pass through unchanged, so changing the case never damages a multi-byte UTF-8
// character.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Only the text is lower-cased, so the prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (AsciiLower(text[i]) != prefix[i]) return false;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as the platform's float conversion reads it: blanks around,
// a sign, digits with one decimal separator, an optional exponent.
std::optional<double> ParseReal(const std::string& text, const std::string& separator) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    // from_chars takes no blanks, no leading "+" and no separator but ".", so the number is
    // rebuilt without them.
    std::string plain;  // the same number in from_chars' form
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') plain += '-';
        ++i;
    }
    // Counts digits on both sides of the separator: "5." and ".5" pass, a lone separator does not.
    size_t digits = 0;
    while (i < n && IsDigit(text[i])) plain += text[i++], ++digits;
    if (!separator.empty() && text.compare(i, separator.size(), separator) == 0 && i + separator.size() <= n) {
        i += separator.size();
        plain += '.';
        while (i < n && IsDigit(text[i])) plain += text[i++], ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        plain += 'e';
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            if (text[i] == '-') plain += '-';
            ++i;
        }
        size_t expDigits = 0;
        while (i < n && IsDigit(text[i])) plain += text[i++], ++expDigits;
        if (expDigits == 0) return std::nullopt;
    }
    // Anything left over, such as a second separator or a blank inside, rejects the whole text.
    if (i != n) return std::nullopt;
    double value = 0;
    auto r = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // Also rejects numbers beyond the range of a double, such as 1E999.
    if (r.ec != std::errc() || r.ptr != plain.data() + plain.size()) return std::nullopt;
    return value;
}

std::string LocaleDecimalSeparator() {
    const char* point = std::localeconv()->decimal_point;
    return point != nullptr && *point != '\0' ? std::string(point) : std::string(".");
}

}  // namespace

int32_t UrlKind(const std::string& text) {
    if (StartsWithNoCase(text, "http://")) return 1;
    if (StartsWithNoCase(text, "https://")) return 2;
    if (StartsWithNoCase(text, "ftp://")) return 3;
    return 0;
}

std::string TrimText(const std::string& text) {
    // The casts matter: where char is signed, bytes of multi-byte UTF-8 characters are negative
    // and would be trimmed as if they were control characters.
    size_t b = 0, e = text.size();
    while (b < e && uint8_t(text[b]) <= ' ') ++b;
    while (e > b && uint8_t(text[e - 1]) <= ' ') --e;
    return text.substr(b, e - b);
}

std::string FileExtension(const std::string& name, bool withPoint) {
    // Searching for "/" as well keeps a point in a folder's name from counting: "a.b/c" finds the
    // slash and has no extension, while "c.tar.gz" gives "gz".
    size_t point = name.find_last_of("./");
    if (point == std::string::npos || name[point] != '.') return "";
    return LowerText(name.substr(withPoint ? point : point + 1));
}

std::string UpperText(const std::string& text) {
    std::string r = text;
    std::transform(r.begin(), r.end(), r.begin(), AsciiUpper);
    return r;
}

std::string LowerText(const std::string& text) {
    std::string r = text;
    std::transform(r.begin(), r.end(), r.begin(), AsciiLower);
    return r;
}

std::string IntegerToText(int32_t value) { return std::to_string(value); }

int32_t TextToIntegerDef(const std::string& text, int32_t defaultValue) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or a prefix without digits, such as "-" or "0x", is no number.
    if (i == n) return defaultValue;
    uint64_t value = 0;
    for (; i < n; ++i) {
        char c = AsciiLower(text[i]);
        int d = IsDigit(c) ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return defaultValue;
        value = value * uint64_t(base) + uint64_t(d);
        // Checked after each digit, so value stays within 32 bits and the next multiplication
        // cannot overflow 64.
        if (value > 0xFFFFFFFFull) return defaultValue;
    }
    if (base == 16) {
        // Hexadecimal is a 32-bit pattern: $FFFFFFFF is -1.
        int32_t v = int32_t(uint32_t(value));
        // Negating as unsigned wraps instead of overflowing: "-$FFFFFFFF" gives 1, and
        // "-$80000000" keeps its pattern.
        return negative ? int32_t(0u - uint32_t(v)) : v;
    }
    // The negative side reaches one further, so "-2147483648" is accepted and "2147483648" gives
    // the default.
    if (negative) return value <= 2147483648ull ? int32_t(-int64_t(value)) : defaultValue;
    return value <= 2147483647ull ? int32_t(value) : defaultValue;
}

std::string CopyText(const std::string& text, int32_t start, int32_t count) {
    if (start < 1) start = 1;
    // substr would throw for a start beyond the text, and a negative count would turn into a huge
    // one.
    if (count <= 0 || size_t(start) > text.size()) return "";
    return text.substr(size_t(start - 1), size_t(count));
}

std::string IntegerToHexText(int32_t value, int32_t digits) {
    // Eight digits are the most 32 bits need. to_chars writes no terminator, so the text ends at
    // r.ptr.
    char buf[9];
    auto r = std::to_chars(buf, buf + sizeof buf, uint32_t(value), 16);
    std::string hex = UpperText(std::string(buf, r.ptr));
    // Padding stops at 32 characters, however many digits are asked for. 255 with 4 digits gives
    // "00FF".
    if (digits > int32_t(hex.size())) hex.insert(0, size_t(std::min(digits, 32)) - hex.size(), '0');
    return hex;
}

int32_t TextPosition(const std::string& part, const std::string& text) {
    if (part.empty()) return 0;
    size_t p = text.find(part);
    return p == std::string::npos ? 0 : int32_t(p + 1);
}

char* DuplicatePChar(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

bool FileExistsA(const std::string& name) {
    struct stat st;
    // stat follows links, so a link counts as what it points to, and one that points to nothing
    // does not exist.
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string RealToTextPoint(double value) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    // Catches negative zero too, which would otherwise keep its sign.
    if (value == 0) return "0";
    // 15 significant digits in exponent form, whatever the locale.
    char buf[64];
    // 14 digits after the point and one before it make the 15. For 12.5 this gives
    // "1.25000000000000e+01", from which digits becomes "125" and pointPos 2.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string sci(buf, r.ptr);
    const bool negative = sci[0] == '-';
    const size_t ePos = sci.find('e');
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < ePos; ++i)
        if (IsDigit(sci[i])) digits += sci[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // value = 0.digits × 10^pointPos
    const int pointPos = std::stoi(sci.substr(ePos + 1)) + 1;

    std::string out = negative ? "-" : "";
    // 1.5E-7 has digits "15" and pointPos -6, so it takes this branch, and the exponent written is
    // pointPos - 1.
    if (pointPos > 15 || pointPos < -3) {
        out += digits[0];
        if (digits.size() > 1) out.append(1, '.').append(digits, 1);
        out.append(1, 'E').append(std::to_string(pointPos - 1));
    } else if (pointPos <= 0) {
        // 0.00015 has digits "15" and pointPos -3: three zeros go between the point and the
        // digits.
        out += "0." + std::string(size_t(-pointPos), '0') + digits;
    } else if (digits.size() <= size_t(pointPos)) {
        // Puts back zeros that were stripped above: 1200 has digits "12" and pointPos 4.
        out += digits + std::string(size_t(pointPos) - digits.size(), '0');
    } else {
        out += digits.substr(0, size_t(pointPos)) + "." + digits.substr(size_t(pointPos));
    }
    return out;
}

double TextToRealEither(const std::string& text, double defaultValue) {
    const std::string separator = LocaleDecimalSeparator();
    if (auto v = ParseReal(text, separator)) return *v;
    // Only one separator is swapped, so where the locale uses ".", "1,5" is read as 1.5, but
    // "1.234,5" becomes "1.234.5" and gives the default.
    std::string other = text;
    size_t comma = other.find(',');
    if (comma != std::string::npos) {
        other[comma] = '.';
    } else {
        size_t point = other.find('.');
        if (point == std::string::npos) return defaultValue;
        other[point] = ',';
    }
    if (auto v = ParseReal(other, separator)) return *v;
    return defaultValue;
}

}  // namespace ie

namespace ie {

namespace {
// The first byte tells the length and each further byte carries six bits: U+20AC becomes E2 82 AC.
// The caller must pass no surrogate and nothing above U+10FFFF.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}
}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        // These values stand for a byte that cannot start a character: one U+FFFD, and on to the
        // next byte.
        char32_t c = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
        }
        if (len > 1) {
            if (i + len > n) {
                // A sequence cut off by the end of the text is given up one byte at a time, so
                // each of its bytes becomes a U+FFFD.
                len = 1;
            } else {
                // Keeps the payload bits of the first byte: five for length 2, four for 3, three
                // for 4.
                char32_t v = b & (0x7F >> len);
                bool ok = true;
                for (size_t k = 1; k < len; ++k) {
                    if ((s[i + k] & 0xC0) != 0x80) ok = false;
                    v = (v << 6) | (s[i + k] & 0x3F);
                }
                // The smallest value that needs this length. Longer spellings of smaller values
                // are refused: C0 80 would be 0 and gives two U+FFFD instead.
                const char32_t minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
                if (ok && v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v < 0xE000))
                    c = v;
                else
                    len = 1;
            }
        }
        // Values above 16 bits are split into a surrogate pair, the reverse of Utf16ToUtf8:
        // U+1F600 gives D83D DE00.
        if (c >= 0x10000) {
            out += char16_t(0xD800 + ((c - 0x10000) >> 10));
            out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += len;
    }
    return out;
}

}  // namespace ie
