/*
 * Drives zlib in both directions and turns its negative results into exceptions. The compression
 * stream gathers deflate output in FBuffer and passes each full buffer to the target; Finish
 * passes on the rest. The decompression stream refills the same buffer from the source whenever
 * inflate has used it up. Both note in FStreamPos where they left the underlying stream and go
 * back there before the next transfer. InflateWholeBuffer uses neither stream: it inflates from
 * memory to memory under a size limit.
 */
#include "core/iezlib.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "core/ieexcept.h"

namespace ie {

namespace {

constexpr const char* kInvalidOperation = "Invalid ZStream operation!";

// Indexed by the negated zlib result.
const char* ZErrorText(int code) {
    // Z_DATA_ERROR is -3 and so picks "data error"; a code outside the table gets an empty text.
    static const char* const texts[] = {"",           "file error",          "stream error", "data error",
                                        "insufficient memory", "buffer error", "incompatible version", ""};
    int i = -code;
    return i >= 0 && i < int(std::size(texts)) ? texts[i] : "";
}

int CCheck(int code) {
    // Positive results such as Z_STREAM_END pass through, because the callers' loops end on them.
    if (code < 0) throw EZCompressionError(ZErrorText(code));
    return code;
}

// A stream that asks for a preset dictionary can never finish here (none is
// ever supplied), and zlib would report the same need forever: it is bad data.
int DCheck(int code) {
    if (code == Z_NEED_DICT) code = Z_DATA_ERROR;
    if (code < 0) throw EZDecompressionError(ZErrorText(code));
    return code;
}

voidpf ZAlloc(voidpf, uInt items, uInt size) {
    size_t bytes;
    // A product that does not fit size_t counts as memory exhausted: zlib turns the null into
    // Z_MEM_ERROR.
    if (__builtin_mul_overflow(size_t(items), size_t(size), &bytes)) return Z_NULL;
    return std::malloc(bytes);
}

void ZFree(voidpf, voidpf address) { std::free(address); }

// Must run before deflateInit2 or inflateInit, which read the allocator fields.
void InitRecord(z_stream& z) {
    z = z_stream{};
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    z.opaque = Z_NULL;
}

// Maps to zlib's own scale, which differs from the stored values: zcMax is 3 here and 9 in zlib.
// zcDefault and unknown values take zlib's default.
int ZLevel(TZCompressionLevel level) {
    switch (level) {
        case zcNone: return Z_NO_COMPRESSION;
        case zcFastest: return Z_BEST_SPEED;
        case zcMax: return Z_BEST_COMPRESSION;
        default: return Z_DEFAULT_COMPRESSION;
    }
}

// zlib counts in 32-bit units; larger transfers go through in slices.
uInt Slice(int64_t n) { return uInt(std::min<int64_t>(n, UINT_MAX)); }

}  // namespace

// ---------------------------------------------------------------------------

TCustomZStream::TCustomZStream(TStream& stream)
    : FStream(&stream), FStreamPos(stream.Position()), FBuffer(size_t(BufferSize)) {
    // The direction is not known here, so the derived constructor starts deflate or inflate on the
    // cleared record.
    InitRecord(FZRec);
}

void TCustomZStream::Progress() {
    if (OnProgress) OnProgress(this);
}

void TCustomZStream::RestoreStreamPosition() {
    if (FStream->Position() != FStreamPos) FStream->SetPosition(FStreamPos);
}

// ---------------------------------------------------------------------------

TZCompressionStream::TZCompressionStream(TStream& dest, TZCompressionLevel level) : TCustomZStream(dest) {
    FZRec.next_out = FBuffer.data();
    FZRec.avail_out = uInt(BufferSize);
    // 15 window bits give a zlib header and checksum, the format that inflateInit expects. When
    // this raises, the destructor does not run.
    CCheck(deflateInit2(&FZRec, ZLevel(level), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY));
}

// The target must outlive this object, since Finish may still write to it here.
TZCompressionStream::~TZCompressionStream() {
    try {
        Finish();
    } catch (...) {
        // A destructor cannot report; writers that must know call Finish first.
    }
    deflateEnd(&FZRec);
}

// Empties the first count bytes of FBuffer into the target and gives deflate the whole buffer
// again. The position is noted after the write, so that the next call resumes behind this block.
void TZCompressionStream::FlushBuffer(int64_t count) {
    FStream->WriteBuffer(FBuffer.data(), count);
    FStreamPos = FStream->Position();
    FZRec.next_out = FBuffer.data();
    FZRec.avail_out = uInt(BufferSize);
    Progress();
}

int64_t TZCompressionStream::Read(void*, int64_t) { throw EZCompressionError(kInvalidOperation); }

int64_t TZCompressionStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    if (FFinished) throw EZCompressionError(kInvalidOperation);
    RestoreStreamPosition();
    const Bytef* p = static_cast<const Bytef*>(buffer);
    int64_t left = count;
    // Ends when deflate has taken all input, not when the output has reached the target: the rest
    // waits in zlib or in FBuffer for a later Write or Finish.
    while (left > 0 || FZRec.avail_in > 0) {
        if (FZRec.avail_in == 0) {
            FZRec.next_in = const_cast<Bytef*>(p);
            FZRec.avail_in = Slice(left);
            p += FZRec.avail_in;
            left -= FZRec.avail_in;
        }
        CCheck(deflate(&FZRec, Z_NO_FLUSH));
        // deflate must find room on its next call; without any it returns Z_BUF_ERROR, which
        // CCheck raises.
        if (FZRec.avail_out == 0) FlushBuffer(BufferSize);
    }
    FZRec.next_in = nullptr;
    return count;
}

int64_t TZCompressionStream::Seek(int64_t, TSeekOrigin) { return int64_t(FZRec.total_in); }

void TZCompressionStream::Finish() {
    if (FFinished) return;
    // Set before the work, so that the destructor does not repeat a Finish that raised.
    FFinished = true;
    RestoreStreamPosition();
    FZRec.next_in = nullptr;
    FZRec.avail_in = 0;
    while (CCheck(deflate(&FZRec, Z_FINISH)) != Z_STREAM_END) {
        if (FZRec.avail_out == 0) FlushBuffer(BufferSize);
    }
    // The last block is usually partial: with 65,000 bytes still free, 536 are written. A buffer
    // just emptied writes nothing.
    if (FZRec.avail_out < uInt(BufferSize)) FlushBuffer(BufferSize - FZRec.avail_out);
}

// ---------------------------------------------------------------------------

TZDecompressionStream::TZDecompressionStream(TStream& source) : TCustomZStream(source), FStartPos(FStreamPos) {
    FZRec.next_in = FBuffer.data();
    // No input yet, so the first Read fetches a block from the source.
    FZRec.avail_in = 0;
    DCheck(inflateInit(&FZRec));
}

TZDecompressionStream::~TZDecompressionStream() { inflateEnd(&FZRec); }

// Inflates straight into the caller's buffer. The result is below count only when the zlib stream
// or the source has ended.
int64_t TZDecompressionStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || FEnded) return 0;
    RestoreStreamPosition();
    Bytef* out = static_cast<Bytef*>(buffer);
    int64_t room = count;
    while (room > 0 && !FEnded) {
        if (FZRec.avail_in == 0) {
            int64_t got = FStream->Read(FBuffer.data(), BufferSize);
            if (got <= 0) break;  // the source ended early: deliver what there is
            FZRec.next_in = FBuffer.data();
            FZRec.avail_in = uInt(got);
            FStreamPos = FStream->Position();
            Progress();
        }
        FZRec.next_out = out;
        FZRec.avail_out = Slice(room);
        const uInt before = FZRec.avail_out;
        int r = DCheck(inflate(&FZRec, Z_NO_FLUSH));
        const uInt produced = before - FZRec.avail_out;
        out += produced;
        room -= produced;
        if (r == Z_STREAM_END) FEnded = true;
    }
    // Blocks are read ahead of need: if the stream ends 1,000 bytes into a block of 65,536, the
    // source moves back by 64,536.
    if (FEnded && FZRec.avail_in > 0) {
        // Leave the source right after the compressed data.
        FStream->Seek(-int64_t(FZRec.avail_in), soCurrent);
        FStreamPos = FStream->Position();
        FZRec.avail_in = 0;
    }
    return count - room;
}

int64_t TZDecompressionStream::Write(const void*, int64_t) { throw EZDecompressionError(kInvalidOperation); }

// Inflates into a scratch buffer in pieces of at most 8,192 bytes: 20,000 go as 8,192, 8,192 and
// 3,616.
void TZDecompressionStream::Skip(int64_t count) {
    std::vector<uint8_t> scratch(8192);
    while (count > 0) {
        int64_t n = std::min<int64_t>(count, int64_t(scratch.size()));
        ReadBuffer(scratch.data(), n);
        count -= n;
    }
}

// With 100 bytes delivered, a seek to 150 from the beginning drops 50 and a seek to 40 raises;
// only 0 goes back. Offset 0 from the end inflates all that is left, so the result is the full
// length.
int64_t TZDecompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t delivered = int64_t(FZRec.total_out);
    if (offset == 0 && origin == soBeginning) {
        // Also sets total_out to 0, which keeps the delivered count true after the rewind.
        DCheck(inflateReset(&FZRec));
        FZRec.next_in = FBuffer.data();
        FZRec.avail_in = 0;
        FEnded = false;
        // Back to where the compressed data begins, which need not be the
        // start of the source.
        FStream->SetPosition(FStartPos);
        FStreamPos = FStartPos;
    } else if (origin == soCurrent && offset >= 0) {
        Skip(offset);
    } else if (origin == soBeginning && offset >= delivered) {
        Skip(offset - delivered);
    } else if (origin == soEnd && offset == 0) {
        std::vector<uint8_t> scratch(8192);
        while (Read(scratch.data(), int64_t(scratch.size())) > 0) {
        }
    } else {
        throw EZDecompressionError(kInvalidOperation);
    }
    return int64_t(FZRec.total_out);
}

// ---------------------------------------------------------------------------

int64_t InflateWholeBuffer(const void* inBuf, int64_t inBytes, std::vector<uint8_t>& outBuf, int64_t outEstimate,
                           int64_t outLimit) {
    outBuf.clear();
    if (inBytes < 0) inBytes = 0;
    if (outLimit < 0) outLimit = 0;
    // The input length rounded up to a multiple of 256: 1,000 gives 1,024, and empty input gives
    // 256.
    const int64_t step = std::max<int64_t>((inBytes + 255) & ~int64_t(255), 256);
    // One byte past the limit tells a stream that ends exactly at the limit
    // from one that goes on.
    const int64_t capacity = outLimit < INT64_MAX ? outLimit + 1 : outLimit;
    int64_t size = std::min(outEstimate > 0 ? outEstimate : step, capacity);

    z_stream z;
    InitRecord(z);
    DCheck(inflateInit(&z));
    try {
        outBuf.resize(size_t(size));
        const Bytef* in = static_cast<const Bytef*>(inBuf);
        int64_t inLeft = inBytes;
        int64_t produced = 0;
        for (;;) {
            if (z.avail_in == 0 && inLeft > 0) {
                z.next_in = const_cast<Bytef*>(in);
                z.avail_in = Slice(inLeft);
                in += z.avail_in;
                inLeft -= z.avail_in;
            }
            if (produced == size) {
                // The spare byte is used and the stream still has not ended, so the output is over
                // the limit.
                if (size >= capacity) {
                    throw EZDecompressionError("Inflated data exceed the expected " + std::to_string(outLimit) +
                                               " bytes");
                }
                size = std::min(size + step, capacity);
                outBuf.resize(size_t(size));
            }
            // Taken anew each round, because resize may have moved the buffer.
            z.next_out = outBuf.data() + produced;
            z.avail_out = Slice(size - produced);
            const uInt before = z.avail_out;
            // Input that is cut short brings inflate to a halt with Z_BUF_ERROR, which DCheck
            // raises. Unlike Read, this function delivers no partial output.
            int r = DCheck(inflate(&z, Z_NO_FLUSH));
            produced += before - z.avail_out;
            if (r == Z_STREAM_END) break;
        }
        // Catches a stream that ends exactly on the spare byte: with a limit of 100, 101 bytes fit
        // the buffer but are refused.
        if (produced > outLimit) {
            throw EZDecompressionError("Inflated data exceed the expected " + std::to_string(outLimit) + " bytes");
        }
        inflateEnd(&z);
        outBuf.resize(size_t(produced));
        outBuf.shrink_to_fit();
        return produced;
    } catch (...) {
        // On failure the caller gets an empty outBuf and the original exception.
        inflateEnd(&z);
        outBuf.clear();
        outBuf.shrink_to_fit();
        throw;
    }
}

}  // namespace ie
