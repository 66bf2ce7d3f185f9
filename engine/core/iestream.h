// The abstract stream every reader and writer works on, and the growable memory
// stream. Counts and positions are 64-bit. Read and Write return what they
// moved; ReadBuffer and WriteBuffer raise on a short transfer. Codecs use no
// iostreams.
#pragma once

#include <cstdint>
#include <vector>

#include "core/iedefs.h"

namespace ie {

enum TSeekOrigin : int {
    soBeginning = 0,
    soCurrent = 1,
    soEnd = 2,
};

class TStream : public TObject {
public:
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // From the end the new position is size + offset. Returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    // Default: seeks to the end and back.
    virtual int64_t Size();
    // Default raises EStreamError: not every stream can be resized.
    virtual void SetSize(int64_t newSize);
    // False for streams whose Size() means nothing (the compression streams):
    // copies and length checks then trust the caller's count instead.
    virtual bool HasKnownSize() { return true; }

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }

    // Exact transfers: EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);

    // Copies count bytes from source (count 0: the whole source from its start).
    // Raises on a short transfer. Returns the count copied.
    int64_t CopyFrom(TStream& source, int64_t count);
};

// Puts the stream back where it stood when the keeper was made, on every way
// out: probes and content tests leave the position as they found it.
class TIEPositionKeeper {
public:
    explicit TIEPositionKeeper(TStream& stream) : stream_(stream), at_(stream.Position()) {}
    ~TIEPositionKeeper() { Restore(); }
    TIEPositionKeeper(const TIEPositionKeeper&) = delete;
    TIEPositionKeeper& operator=(const TIEPositionKeeper&) = delete;

    // The position kept.
    int64_t At() const { return at_; }
    void Restore() { stream_.Seek(at_, soBeginning); }

private:
    TStream& stream_;
    int64_t at_;
};

// A growable stream in memory that owns its bytes.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return int64_t(data_.size()); }
    void SetSize(int64_t newSize) override;

    uint8_t* Memory() { return data_.data(); }
    const uint8_t* Memory() const { return data_.data(); }
    std::vector<uint8_t>& Bytes() { return data_; }
    const std::vector<uint8_t>& Bytes() const { return data_; }
    void Clear() {
        data_.clear();
        position_ = 0;
    }

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

}  // namespace ie
