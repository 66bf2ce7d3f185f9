// The temporary-file store behind bitmaps too large for memory: a private
// temporary file, and row windows (heap copies of byte ranges of it) that are
// read when mapped and written back when released, as their access says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/iedefs.h"
#include "core/iestream.h"
#include "core/iestreams.h"

namespace ie {

// The engine's temporary folder (ending with '/'): IEGlobals().TempFolder when
// set, else $TMPDIR, else /tmp.
std::string IETempFolder();

// folder + prefix + "-" + 8 upper-case hex digits + ".tmp", a name that does not
// exist yet. Only a name: whoever creates the file must still create it
// exclusively (another process may take the name first).
std::string TempFileName(const std::string& prefix, const std::string& folder);

// A read/write stream over a new private temporary file in `folder`, created
// exclusively with mode 0600 and nameless at once: the system removes it when
// the stream is destroyed or the process ends, however it ends. Nothing is
// ever deleted by name. Raises EInOutError "Unable to create " + name.
// Reads and writes behave as the handle stream's (short counts, no exception).
class TIETemporaryFileStream : public THandleStream {
public:
    TIETemporaryFileStream(const std::string& folder, const std::string& prefix);
    ~TIETemporaryFileStream() override;

    // Growing reserves the disk space at once, so a full disk fails here
    // (EStreamError) and not later when a row is written back.
    void SetSize(int64_t newSize) override;

    // The name the file had when it was created (it has none now).
    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
};

class TIEFileBuffer {
public:
    TIEFileBuffer() = default;
    ~TIEFileBuffer();
    TIEFileBuffer(const TIEFileBuffer&) = delete;
    TIEFileBuffer& operator=(const TIEFileBuffer&) = delete;

    // Closes an open store first, then opens one of `size` bytes (zeros): a
    // temporary file in IETempFolder() when onDisk, else a memory stream.
    // False, with the store closed, on any failure (no folder, no permission,
    // full disk).
    bool OpenStore(const std::string& prefix, bool onDisk, int64_t size);
    bool IsOpen() const { return store_ != nullptr; }
    // Drops every window without writing it back (the data go with the store)
    // and closes the store; the file vanishes.
    void CloseStore();
    void ResizeStore(int64_t size);
    // Name of the open store's file; empty for a memory store or when closed.
    const std::string& FileName() const { return fileName_; }

    // A window of `size` bytes at `offset`: filled from the store when access
    // has iebaRead (bytes past the store's end read as zeros), zeros otherwise.
    // Valid until unmapped. Raises std::bad_alloc when no memory is left.
    uint8_t* MapWindow(TIEBitmapAccess access, int64_t size, int64_t offset);
    // Writes the window back when it was mapped with iebaWrite, then frees it.
    // A pointer that is not a window of this buffer is ignored. Raises
    // EWriteError when the store cannot take the bytes.
    void UnmapWindow(uint8_t* window);
    // Releases every window, the most recent first (written back as mapped).
    void UnmapAll();
    int32_t IndexOfWindow(const uint8_t* window) const;
    int32_t WindowCount() const { return int32_t(windows_.size()); }

    // Copies count bytes from start of this store into the target's store at the
    // same offset, in 1 MB pieces, after releasing every window of both. Does
    // nothing unless both stores are open.
    void CopyStoreTo(TIEFileBuffer& target, int64_t count, int64_t start);

private:
    struct Window {
        int64_t offset = 0;
        int64_t size = 0;
        std::unique_ptr<uint8_t[]> memory;
        TIEBitmapAccess access = 0;
    };
    void WriteBack(Window& w);

    std::string fileName_;
    std::vector<Window> windows_;
    std::unique_ptr<TStream> store_;
};

}  // namespace ie
