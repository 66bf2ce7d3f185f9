#include "core/iestream.h"

#include <algorithm>
#include <cstring>

#include "core/ieexcept.h"

namespace ie {

int64_t TStream::Size() {
    int64_t pos = Seek(0, soCurrent);
    int64_t end = Seek(0, soEnd);
    Seek(pos, soBeginning);
    return end;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream cannot be resized"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // A negative count (from a file, or a source of unknown size) copies nothing.
    if (count < 0) return 0;
    const int64_t total = count;
    std::vector<uint8_t> buf(size_t(std::min<int64_t>(count, 0xF000)));
    while (count > 0) {
        int64_t n = std::min<int64_t>(count, int64_t(buf.size()));
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        count -= n;
    }
    return total;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    if (count <= 0 || position_ >= int64_t(data_.size())) return 0;
    int64_t n = std::min<int64_t>(count, int64_t(data_.size()) - position_);
    std::memcpy(buffer, data_.data() + position_, size_t(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    int64_t end;
    // A position far past the bytes (a seek by a number from a file) cannot
    // become a block of that size.
    if (count <= 0 || position_ < 0 || __builtin_add_overflow(position_, count, &end) ||
        uint64_t(end) > data_.max_size())
        return 0;
    if (end > int64_t(data_.size())) data_.resize(size_t(end));
    std::memcpy(data_.data() + position_, buffer, size_t(count));
    position_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t base = origin == soCurrent ? position_ : origin == soEnd ? int64_t(data_.size()) : 0;
    // Offsets come from files: a sum past 64 bits stays at the far end.
    if (__builtin_add_overflow(base, offset, &position_)) position_ = offset < 0 ? 0 : INT64_MAX;
    if (position_ < 0) position_ = 0;
    return position_;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) newSize = 0;
    data_.resize(size_t(newSize));
    if (position_ > newSize) position_ = newSize;
}

}  // namespace ie
