// The engine's only path to zlib outside the PNG library: a write-only stream
// that deflates into another stream, a read-only stream that inflates from
// another stream, and a one-call inflation of a whole memory block.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "core/iestream.h"

namespace ie {

// Values of the compression levels as stored by callers (TIFF group, layers).
enum TZCompressionLevel : uint8_t {
    zcNone = 0,
    zcFastest = 1,
    zcDefault = 2,
    zcMax = 3,
};

using TZProgressEvent = std::function<void(TObject* Sender)>;

// Shared state of both directions. Several objects may work on one underlying
// stream, so each remembers where it left that stream and moves it back there
// before it reads or writes.
class TCustomZStream : public TStream {
public:
    TCustomZStream(const TCustomZStream&) = delete;
    TCustomZStream& operator=(const TCustomZStream&) = delete;

    // Fired after every 64 KB block moved to or from the underlying stream.
    TZProgressEvent OnProgress;

    // The size of a compression stream is not known without consuming it.
    bool HasKnownSize() override { return false; }

protected:
    static constexpr int64_t BufferSize = 65536;

    explicit TCustomZStream(TStream& stream);
    void Progress();
    void RestoreStreamPosition();

    TStream* FStream;
    int64_t FStreamPos;
    z_stream FZRec{};
    std::vector<uint8_t> FBuffer;
};

// Deflates everything written to it into the target stream. The deflate stream
// is complete only after Finish (or the destructor, which cannot report a
// failure of the last write: callers that must know call Finish).
class TZCompressionStream : public TCustomZStream {
public:
    explicit TZCompressionStream(TStream& dest, TZCompressionLevel level = zcDefault);
    ~TZCompressionStream() override;

    int64_t Read(void* buffer, int64_t count) override;  // raises
    int64_t Write(const void* buffer, int64_t count) override;
    // Moves nothing; reports the bytes taken in so far.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Writes the end of the deflate stream; later calls do nothing. Raises the
    // target's write error or EZCompressionError.
    void Finish();

private:
    void FlushBuffer(int64_t count);
    bool FFinished = false;
};

// Inflates from the source stream, which stands at the start of a zlib stream.
// When the deflate stream ends, the source is left right after it.
class TZDecompressionStream : public TCustomZStream {
public:
    explicit TZDecompressionStream(TStream& source);
    ~TZDecompressionStream() override;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;  // raises
    // Forward only (bytes in between are inflated and dropped), or back to the
    // start. Returns the bytes delivered so far.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
    void Skip(int64_t count);
    int64_t FStartPos;  // where the zlib stream begins in the source
    bool FEnded = false;
};

// Inflates a whole zlib block. The output starts at the estimate (or a step of
// the input length) and grows by that step; more than outLimit bytes of output
// raise EZDecompressionError, so a tiny block cannot expand without bound.
// Callers pass the size they expect (a strip, a profile) or their own budget.
// Returns the output length; outBuf holds exactly that many bytes.
int64_t InflateWholeBuffer(const void* inBuf, int64_t inBytes, std::vector<uint8_t>& outBuf, int64_t outEstimate,
                           int64_t outLimit);

}  // namespace ie
