#include "formats/tiff/tiflzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/ieglobals.h"
#include "core/iestream.h"

namespace ie {

namespace {

constexpr int32_t kClear = 256;
constexpr int32_t kEndOfInformation = 257;
constexpr int32_t kFirstString = 258;
// Codes 0 to 4,096: a table that would grow past it is broken.
constexpr int32_t kTableSize = 4097;

constexpr std::array<uint8_t, 256> MakeReversed() {
    std::array<uint8_t, 256> r{};
    for (int i = 0; i < 256; ++i) {
        int v = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) v |= 0x80 >> b;
        r[size_t(i)] = uint8_t(v);
    }
    return r;
}

constexpr std::array<uint8_t, 256> kReversed = MakeReversed();

}  // namespace

// A string is its prefix code and its last byte; the first byte and the length
// are kept so that a string is written back to front in one pass.
struct TTiffLzwDecoderState {
    const uint8_t* Data = nullptr;
    int64_t DataBits = 0;
    int64_t DataLength = 0;
    int32_t RowLength = 0;
    bool Reversed = false;  // fill order 2
    int32_t CodeWidth = 9;
    int32_t NextCode = kFirstString;
    int32_t Previous = -1;  // none since the start or the last Clear
    int64_t BitPosition = 0;
    bool Ended = false;  // End Of Information or the data's end met
    bool Broken = false;
    std::vector<uint8_t> Output;  // decoded bytes not handed out yet
    int64_t OutputLength = 0;
    uint16_t Prefix[kTableSize];
    uint16_t Length[kTableSize];
    uint8_t Last[kTableSize];
    uint8_t First[kTableSize];

    int32_t ReadCode() {
        if (BitPosition + CodeWidth > DataBits) return kEndOfInformation;
        const int64_t at = BitPosition >> 3;
        uint32_t window = 0;
        // A code of up to 12 bits starting anywhere in a byte lies in 3 bytes.
        if (!Reversed && at + 3 <= DataLength) {
            window = uint32_t(Data[at]) << 16 | uint32_t(Data[at + 1]) << 8 | Data[at + 2];
        } else {
            for (int i = 0; i < 3; ++i) {
                uint8_t b = at + i < DataLength ? Data[at + i] : 0;
                if (Reversed) b = kReversed[b];
                window = window << 8 | b;
            }
        }
        const int32_t code = int32_t(((window << (BitPosition & 7)) & 0xFFFFFF) >> (24 - CodeWidth));
        BitPosition += CodeWidth;
        return code;
    }

    void Put(int32_t code) {
        const int32_t n = Length[code];
        if (OutputLength + n > int64_t(Output.size())) Output.resize(size_t(OutputLength + n) * 2);
        uint8_t* p = Output.data() + OutputLength + n;
        for (int32_t c = code; c >= kFirstString; c = Prefix[c]) *--p = Last[c];
        *--p = uint8_t(First[code]);
        OutputLength += n;
    }

    // string(previous) + byte as the next code. False when the table is full.
    bool Add(uint8_t byte) {
        const int32_t c = NextCode;
        Prefix[c] = uint16_t(Previous);
        Last[c] = byte;
        First[c] = First[Previous];
        Length[c] = uint16_t(Length[Previous] + 1);
        ++NextCode;
        // One code earlier than plain LZW, as TIFF writers switch.
        if (NextCode == 511)
            CodeWidth = 10;
        else if (NextCode == 1023)
            CodeWidth = 11;
        else if (NextCode == 2047)
            CodeWidth = 12;
        return NextCode < kTableSize;
    }

    uint8_t* DecodeRow() {
        if (Broken) return nullptr;
        if (OutputLength > RowLength) {
            std::memmove(Output.data(), Output.data() + RowLength, size_t(OutputLength - RowLength));
            OutputLength -= RowLength;
        } else {
            OutputLength = 0;
        }
        while (OutputLength < RowLength && !Ended) {
            const int32_t c = ReadCode();
            if (c == kEndOfInformation) {
                Ended = true;
                break;
            }
            if (c == kClear) {
                NextCode = kFirstString;
                CodeWidth = 9;
                Previous = -1;
                continue;
            }
            if (Previous < 0) {
                // The first code after Clear (or of a stream without one) is a
                // single byte and adds no string.
                if (c >= NextCode) {
                    Broken = true;
                    return nullptr;
                }
                Put(c);
                Previous = c;
                continue;
            }
            if (c < NextCode) {
                Put(c);
                if (!Add(First[c])) {
                    Broken = true;
                    return nullptr;
                }
            } else if (c == NextCode) {
                if (!Add(First[Previous])) {
                    Broken = true;
                    return nullptr;
                }
                Put(c);
            } else {
                // A code past the table ends the row.
                break;
            }
            Previous = c;
        }
        return Output.data();
    }
};

struct TTiffLzwEncoderState {
    static constexpr int32_t kHashSize = 5003;
    // Bytes leave in large writes: a file of megabytes in a few hundred calls.
    static constexpr int32_t kBlock = 1 << 16;

    TStream* Stream = nullptr;
    uint32_t Accumulator = 0;
    int32_t Bits = 0;
    int32_t CodeWidth = 9;
    int32_t MaxCode = 511;
    int32_t NextCode = kFirstString;
    bool ResetWidth = false;
    int32_t Prefix = -1;  // none before the first byte
    int32_t Keys[kHashSize];
    uint16_t Codes[kHashSize];
    uint8_t Buffer[kBlock];
    int32_t BufferLength = 0;

    void ClearTable() { std::fill(std::begin(Keys), std::end(Keys), -1); }

    void FlushBuffer() {
        if (BufferLength > 0) Stream->Write(Buffer, BufferLength);
        BufferLength = 0;
    }

    void PutByte(uint8_t b) {
        Buffer[BufferLength++] = b;
        if (BufferLength == kBlock) FlushBuffer();
    }

    void WriteCode(int32_t code) {
        Accumulator = Accumulator << CodeWidth | uint32_t(code);
        Bits += CodeWidth;
        while (Bits >= 8) {
            Bits -= 8;
            PutByte(uint8_t(Accumulator >> Bits));
        }
        Accumulator &= (1u << Bits) - 1;
        if (ResetWidth) {
            CodeWidth = 9;
            MaxCode = 511;
            ResetWidth = false;
        } else if (NextCode >= MaxCode && CodeWidth < 12) {
            ++CodeWidth;
            MaxCode = (1 << CodeWidth) - 1;
        }
    }

    void Compress(const uint8_t* data, int32_t length) {
        for (int32_t k = 0; k < length; ++k) {
            const int32_t c = data[k];
            if (Prefix < 0) {
                Prefix = c;
                continue;
            }
            const int32_t key = c * 4096 + Prefix;
            int32_t i = Prefix ^ (c << 4);
            if (Keys[i] == key) {
                Prefix = Codes[i];
                continue;
            }
            bool found = false;
            if (Keys[i] >= 0) {
                const int32_t step = i == 0 ? 1 : kHashSize - i;
                do {
                    i -= step;
                    if (i < 0) i += kHashSize;
                    if (Keys[i] == key) {
                        found = true;
                        break;
                    }
                } while (Keys[i] >= 0);
            }
            if (found) {
                Prefix = Codes[i];
                continue;
            }
            WriteCode(Prefix);
            Prefix = c;
            // The table is cleared two codes before 12 bits run out, as every
            // TIFF reader expects.
            if (NextCode > 4093) {
                ClearTable();
                NextCode = kFirstString;
                ResetWidth = true;
                WriteCode(kClear);
            } else {
                Keys[i] = key;
                Codes[i] = uint16_t(NextCode++);
            }
        }
    }

    void Finish() {
        if (Prefix >= 0) WriteCode(Prefix);
        WriteCode(kEndOfInformation);
        if (Bits > 0) PutByte(uint8_t(Accumulator << (8 - Bits)));
        Bits = 0;
        FlushBuffer();
    }
};

uint8_t* DecodeTiffLzw(const uint8_t* data, int64_t dataLength, int32_t rowLength, TTiffLzwDecoderState*& state,
                       int32_t fillOrder) {
    if (!data) {
        delete state;
        state = nullptr;
        return nullptr;
    }
    if (!state) {
        if (rowLength <= 0) return nullptr;
        auto* s = new TTiffLzwDecoderState;
        s->Data = data;
        s->DataLength = std::max<int64_t>(dataLength, 0);
        s->DataBits = s->DataLength * 8;
        s->RowLength = rowLength;
        s->Reversed = fillOrder == 2;
        s->Output.assign(size_t(rowLength) + 1, 0);
        for (int32_t c = 0; c < 256; ++c) {
            s->Prefix[c] = 0;
            s->Length[c] = 1;
            s->Last[c] = uint8_t(c);
            s->First[c] = uint8_t(c);
        }
        state = s;
    }
    return state->DecodeRow();
}

bool DecodeTiffLzwStrip(const uint8_t* data, int64_t dataLength, uint8_t* out, int64_t length, int32_t fillOrder) {
    // Positions are kept in 32 bits; a longer strip goes row by row.
    if (length <= 0 || length >= (int64_t(1) << 32) || dataLength <= 0) return false;
    std::vector<uint8_t> reversed;
    if (fillOrder == 2) {
        reversed.resize(size_t(dataLength));
        for (int64_t i = 0; i < dataLength; ++i) reversed[size_t(i)] = kReversed[data[i]];
        data = reversed.data();
    }
    // Each string code stands for bytes already written: where they start and
    // how many (set before it is used).
    uint32_t start[kTableSize];
    uint16_t size[kTableSize];
    const int64_t totalBits = dataLength * 8;
    int64_t bitsRead = 0, in = 0;
    uint64_t window = 0;
    int32_t held = 0;  // bits in window
    int32_t width = 9, next = kFirstString, previous = -1;
    int64_t pos = 0, previousStart = 0, previousSize = 0;
    for (;;) {
        if (bitsRead + width > totalBits) return false;  // the data ends before the strip is full
        if (held < width) {
            // Whole bytes while they fit in the window; past the data, zeros.
            while (held <= 56) {
                window = window << 8 | (in < dataLength ? data[in] : 0);
                ++in;
                held += 8;
            }
        }
        const int32_t code = int32_t(window >> (held - width)) & ((1 << width) - 1);
        held -= width;
        bitsRead += width;
        if (code == kEndOfInformation) return false;
        if (code == kClear) {
            next = kFirstString;
            width = 9;
            previous = -1;
            continue;
        }
        int64_t n;
        if (previous >= 0 && code == next) {
            // The string being defined: the previous one and its own first byte.
            n = previousSize + 1;
            const int64_t room = std::min(n, length - pos);
            uint8_t* d = out + pos;
            const uint8_t* s = out + previousStart;
            const int64_t copied = std::min(room, previousSize);
            // The previous string ends where this one begins: apart by its length.
            if (previousSize >= 16) {
                std::memcpy(d, s, size_t(copied));
            } else {
                for (int64_t i = 0; i < copied; ++i) d[i] = s[i];
            }
            if (room > previousSize) d[previousSize] = s[0];
        } else if (code < next) {
            if (code < 256) {
                n = 1;
                out[pos] = uint8_t(code);
            } else {
                n = size[code];
                const int64_t room = std::min(n, length - pos);
                const uint8_t* s = out + start[code];
                uint8_t* d = out + pos;
                // The string ends at or before pos: copies of 16 bytes may run
                // past it into the slack only where source and target are apart.
                if (n <= 16 && pos - start[code] >= 16) {
                    std::memcpy(d, s, 16);
                } else {
                    std::memcpy(d, s, size_t(room));
                }
            }
        } else {
            return false;  // a code past the table: the row decoder's own handling
        }
        if (previous >= 0) {
            if (next + 1 >= kTableSize) return false;
            start[next] = uint32_t(previousStart);
            size[next] = uint16_t(previousSize + 1);
            ++next;
            if (next == 511)
                width = 10;
            else if (next == 1023)
                width = 11;
            else if (next == 2047)
                width = 12;
        }
        previous = code;
        previousStart = pos;
        previousSize = n;
        pos += n;
        if (pos >= length) return true;
    }
}

void EncodeTiffLzw(const uint8_t* data, int32_t length, TStream& stream, TTiffLzwEncoderState*& state) {
    if (!data) {
        if (!state) return;
        state->Stream = &stream;
        state->Finish();
        delete state;
        state = nullptr;
        return;
    }
    if (!state) {
        state = new TTiffLzwEncoderState;
        state->ClearTable();
        state->Stream = &stream;
        state->WriteCode(kClear);
    }
    state->Stream = &stream;
    state->Compress(data, std::max(length, 0));
}

void InstallTiffLzwCodec() {
    TIEInstalledProcs& installed = IEInstalledProcs();
    installed.TiffLzwDecode = &DecodeTiffLzw;
    installed.TiffLzwEncode = &EncodeTiffLzw;
    TIEGlobals& g = IEGlobals();
    g.TiffLzwDecode = &DecodeTiffLzw;
    g.TiffLzwEncode = &EncodeTiffLzw;
}

}  // namespace ie
