/*
 * Keeps bitmap data in a temporary file or a memory stream and lends out byte ranges of it as heap
 * windows. A window is filled when mapped and, if mapped for writing, reaches the store only when
 * unmapped, so changes are invisible to the store until then. Opening turns exceptions into false,
 * while mapping, unmapping and copying let them through.
 */
#include "core/iefilebuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/ieexcept.h"
#include "core/ieglobals.h"
#include "system/iesys.h"

namespace ie {

std::string IETempFolder() { return iesys::TempFolder(IEGlobals().TempFolder); }

std::string TempFileName(const std::string& prefix, const std::string& folder) {
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    for (;;) {
        std::string name = iesys::RandomTempName(dir, prefix);
        std::error_code ec;
        // The error code overload does not throw; when the check itself fails it returns false,
        // and the name is accepted.
        if (!std::filesystem::exists(name, ec)) return name;
    }
}

// ---------------------------------------------------------------------------

TIETemporaryFileStream::TIETemporaryFileStream(const std::string& folder, const std::string& prefix)
    : THandleStream(-1) {
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    handle_ = iesys::CreateTemporaryFile(dir, prefix, fileName_);
    // The destructor does not run when the constructor throws, but no handle is open at this
    // point.
    if (handle_ < 0) throw EInOutError("Unable to create " + fileName_);
}

TIETemporaryFileStream::~TIETemporaryFileStream() {
    if (handle_ >= 0) ::close(handle_);
}

void TIETemporaryFileStream::SetSize(int64_t newSize) {
    if (newSize > Size()) {
        // A sparse file would defer "disk full" to the first row written back.
        int err = ::posix_fallocate(handle_, 0, off_t(newSize));
        // posix_fallocate returns its error number instead of setting errno.
        if (err != 0) throw EStreamError(std::string("Cannot enlarge temporary file: ") + std::strerror(err));
    } else {
        THandleStream::SetSize(newSize);
    }
}

// ---------------------------------------------------------------------------

TIEFileBuffer::~TIEFileBuffer() { CloseStore(); }

// The new store stays in local variables until its size is set. If creation or sizing throws, they
// are destroyed, and the members remain as CloseStore left them.
bool TIEFileBuffer::OpenStore(const std::string& prefix, bool onDisk, int64_t size) {
    CloseStore();
    try {
        std::unique_ptr<TStream> store;
        std::string name;
        if (onDisk) {
            auto file = std::make_unique<TIETemporaryFileStream>(IETempFolder(), prefix);
            name = file->FileName();
            store = std::move(file);
        } else {
            store = std::make_unique<TMemoryStream>();
        }
        store->SetSize(size);
        store_ = std::move(store);
        fileName_ = std::move(name);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TIEFileBuffer::CloseStore() {
    windows_.clear();
    store_.reset();
    fileName_.clear();
}

// Mapped windows are not adjusted: each keeps its offset and size and is written back there.
void TIEFileBuffer::ResizeStore(int64_t size) {
    if (store_) store_->SetSize(size);
}

uint8_t* TIEFileBuffer::MapWindow(TIEBitmapAccess access, int64_t size, int64_t offset) {
    Window w;
    w.offset = offset;
    w.size = std::max<int64_t>(size, 0);
    w.access = access;
    // At least one byte is allocated, so even an empty window has its own address by which
    // UnmapWindow can find it.
    w.memory.reset(new uint8_t[size_t(std::max<int64_t>(w.size, 1))]());
    if (store_ && (access & iebaRead) && w.size > 0) {
        // A short read (past the end, an I/O error) leaves zeros, never stale heap bytes.
        store_->Seek(offset, soBeginning);
        store_->Read(w.memory.get(), w.size);
    }
    uint8_t* p = w.memory.get();
    // The move passes on ownership of the heap block without relocating it, so p and the pointers
    // of earlier windows stay valid when the vector grows.
    windows_.push_back(std::move(w));
    return p;
}

void TIEFileBuffer::WriteBack(Window& w) {
    // Changes made in a window mapped without write access are dropped here.
    if (!store_ || !(w.access & iebaWrite) || w.size == 0) return;
    store_->Seek(w.offset, soBeginning);
    store_->WriteBuffer(w.memory.get(), w.size);
}

void TIEFileBuffer::UnmapWindow(uint8_t* window) {
    int32_t i = IndexOfWindow(window);
    if (i < 0) return;
    // Forget the window even when writing back fails, so it is not written twice.
    Window w = std::move(windows_[size_t(i)]);
    windows_.erase(windows_.begin() + i);
    WriteBack(w);
}

// Each pass removes one window even if writing it back throws; the exception then leaves the
// remaining windows mapped.
void TIEFileBuffer::UnmapAll() {
    while (!windows_.empty()) UnmapWindow(windows_.back().memory.get());
}

int32_t TIEFileBuffer::IndexOfWindow(const uint8_t* window) const {
    if (!window) return -1;
    for (size_t i = 0; i < windows_.size(); ++i)
        if (windows_[i].memory.get() == window) return int32_t(i);
    return -1;
}

void TIEFileBuffer::CopyStoreTo(TIEFileBuffer& target, int64_t count, int64_t start) {
    if (!store_ || !target.store_ || &target == this) return;
    // Pending changes of this store must be in it before it is read. The target's windows go first
    // too, since one written back later would overwrite the copied bytes.
    UnmapAll();
    target.UnmapAll();
    constexpr int64_t kPiece = 1048576;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(std::min(count, kPiece) > 0 ? std::min(count, kPiece) : 1)]);
    // One seek each is enough, because the loop then moves through both stores in order. A count
    // of 2500000 is copied as 1048576, 1048576 and 402848 bytes.
    store_->Seek(start, soBeginning);
    target.store_->Seek(start, soBeginning);
    while (count > 0) {
        const int64_t n = std::min(count, kPiece);
        const int64_t got = store_->Read(buffer.get(), n);
        // The buffer still holds the previous piece, so the part a short read did not fill is
        // cleared before all n bytes are written.
        if (got < n) std::memset(buffer.get() + got, 0, size_t(n - got));
        target.store_->WriteBuffer(buffer.get(), n);
        count -= n;
    }
}

}  // namespace ie
