/*
 * Encodes a stream as base64 text, three bytes to a group of four characters, gathering one line
 * at a time and writing it whole with its CR LF.
 */
#include "core/iebase64.h"

#include <string>

#include "core/iestream.h"

namespace ie {

void WriteStreamAsBase64(TStream& source, TStream& text, int32_t lineLength) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // A line shorter than one group still takes one group, so that the text ends.
    const int32_t groupsPerLine = lineLength / 4 > 0 ? lineLength / 4 : 1;
    std::string line;
    int32_t groups = 0;
    uint8_t in[3];
    for (;;) {
        int64_t n = 0;
        // Read may return fewer bytes than asked; filling the group first keeps padding to the end
        // of the text.
        while (n < 3) {
            const int64_t r = source.Read(in + n, 3 - n);
            if (r <= 0) break;
            n += r;
        }
        if (n == 0) break;
        // Missing bytes count as zero: 4D 61 gives "TWE=".
        const uint32_t v = (uint32_t(in[0]) << 16) | (uint32_t(n > 1 ? in[1] : 0) << 8) | uint32_t(n > 2 ? in[2] : 0);
        line += kAlphabet[(v >> 18) & 63];
        line += kAlphabet[(v >> 12) & 63];
        line += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        line += n > 2 ? kAlphabet[v & 63] : '=';
        if (++groups == groupsPerLine) {
            line += "\r\n";
            text.WriteBuffer(line.data(), int64_t(line.size()));
            line.clear();
            groups = 0;
        }
        // A short group means the source has ended.
        if (n < 3) break;
    }
    if (!line.empty()) {
        line += "\r\n";
        text.WriteBuffer(line.data(), int64_t(line.size()));
    }
}

}  // namespace ie
