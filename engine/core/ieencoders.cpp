/*
 * Turns bytes into ASCII85 text or RunLength data in a single pass, writing straight to the
 * caller's buffer without checking its size. The two bound functions mirror the worst case of each
 * loop, so a change to a loop's output must be carried into its bound.
 */
#include "core/ieencoders.h"

#include <initializer_list>

namespace ie {

namespace {

constexpr int32_t kAscii85LineLimit = 74;

}  // namespace

int64_t EncodeAscii85(const uint8_t*& input, int64_t count, uint8_t*& output, int64_t& groupCharacters) {
    uint8_t* out = output;
    int32_t line = 0;
    for (int64_t at = 0; at < count; at += 4) {
        const int32_t n = count - at >= 4 ? 4 : int32_t(count - at);
        uint32_t value = 0;
        // The first byte lands in the top bits, and missing bytes of a short group count as zero.
        for (int32_t i = 0; i < 4; ++i) value = (value << 8) | (i < n ? input[at + i] : 0u);
        int32_t written;
        // Only a full group shortens to one character: a single zero byte at the end becomes "!!".
        if (n == 4 && value == 0) {
            *out++ = 'z';
            written = 1;
        } else {
            uint8_t digits[5];
            // The remainders come out last digit first, so the array is filled from its end. The
            // lone byte 1 gives the value 16777216, whose first two digits are 0 and 27, written
            // as "!<".
            for (int32_t i = 4; i >= 0; --i) {
                digits[i] = uint8_t(value % 85 + 33);
                value /= 85;
            }
            for (int32_t i = 0; i <= n; ++i) *out++ = digits[i];
            written = n + 1;
        }
        groupCharacters += written;
        line += written;
        // Tested after a whole group, so groups are never split and a broken line holds 75 to 79
        // characters.
        if (line > kAscii85LineLimit) {
            *out++ = '\r';
            *out++ = '\n';
            line = 0;
        }
    }
    for (char c : {'~', '>', '\r', '\n'}) *out++ = uint8_t(c);
    const int64_t length = out - output;
    if (count > 0) input += count;
    output = out;
    return length;
}

int64_t Ascii85Bound(int64_t count) {
    if (count < 0) count = 0;
    const int64_t characters = (count + 3) / 4 * 5;
    // Every line holds more than 74 characters before its break.
    return characters + 2 * (characters / (kAscii85LineLimit + 1) + 1) + 4;
}

int64_t EncodeRunLength(const uint8_t* input, int64_t count, uint8_t* output) {
    uint8_t* out = output;
    int64_t i = 0;
    while (i < count) {
        int64_t n = 1;
        while (n < 128 && i + n < count && input[i + n] == input[i]) ++n;
        if (n >= 2) {
            *out++ = uint8_t(257 - n);
            *out++ = input[i];
            i += n;
            continue;
        }
        // The byte at i differs from its successor or is the last one, so the literal run starts
        // with one byte certain. For A B B B the output is 1 A B, then 255 B, then 128.
        int64_t j = i + 1;
        while (j < count && j - i < 128 && input[j] != input[j - 1]) ++j;
        *out++ = uint8_t(j - i - 1);
        for (int64_t k = i; k < j; ++k) *out++ = input[k];
        i = j;
    }
    *out++ = 128;
    return out - output;
}

int64_t RunLengthBound(int64_t count) {
    if (count < 0) count = 0;
    // Literal runs are at least two bytes long except the last: three bytes
    // out for every two in at worst.
    return count + count / 2 + 2;
}

}  // namespace ie
