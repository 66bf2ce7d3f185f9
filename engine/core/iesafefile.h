// A file written in one piece or not at all. The bytes go to a new unnamed
// file in the target's folder, which replaces the target only when the writer
// commits, as the same file: owner, group, permissions and extended
// attributes kept, and a file with more than one name overwritten in place
// once the new bytes are complete and the disk has given every block of the
// new length (a full disk refuses the commit with the old file whole). A
// write that fell short is never committed. A link gets its destination
// written, also when that does not exist yet. A file with no write bit is
// never written; a writer that fails, raises or is destroyed without
// committing leaves the old file byte for byte (and no new file where there
// was none). A writer killed between naming the new file (hidden, beside the
// target) and renaming it leaves that file, which the next write of the same
// target takes away.
// Pictures the user saves are written this way, so that a failed save never
// costs the picture that was there.
#pragma once

#include <string>
#include <vector>

#include "core/iestreams.h"

namespace ie {

class TIESafeFileStream : public THandleStream {
public:
    // Raises EFCreateError "Cannot create file \"<full path>\". <system
    // message>" when the file could not be created or written: a folder that
    // does not exist or takes no new files, or a target that may not be written.
    explicit TIESafeFileStream(const std::string& fileName);
    // Without Commit the temporary file is removed.
    ~TIESafeFileStream() override;
    TIESafeFileStream(const TIESafeFileStream&) = delete;
    TIESafeFileStream& operator=(const TIESafeFileStream&) = delete;

    // Puts the file in the target's place, with the old file's permissions;
    // where that replaces a file with bytes in it, the new bytes are flushed
    // to the disk first, so that a crash just after leaves the old file or the
    // new one whole. A new file is left to the system's writing, as any
    // program's is: no earlier bytes depend on it. Raises EFCreateError with the system's
    // message when that fails or an earlier write fell short (the old file
    // then stays). Nothing after the first call.
    void Commit();

    const std::string& FileName() const { return fileName_; }

    // The hidden name a temporary file beside `target` takes at the given
    // attempt: the first is the target's own (one a killed write left is
    // taken away by the next write of the target, once no writer holds it),
    // the later ones random.
    static std::string SiblingName(const std::string& target, int attempt);

    // Writes are gathered into blocks of a mebibyte before they reach the
    // file (a writer that hands over a row at a time would otherwise cost a
    // system call a row); a piece of 64 KiB or more goes straight to the
    // file, after what was gathered before it. Where the commit will flush, the disk's writing of each block is
    // started at once, so that the flush waits for little more than the last
    // one. A block the system refuses is the write that fell short: the
    // commit then raises its error.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;

private:
    std::string fileName_;   // as the caller named it
    std::string target_;     // the file that is replaced (a link's destination)
    std::string temporary_;  // the named temporary file, while it has a name
    int original_ = -1;      // the file that is replaced, open for its attributes
    bool unnamed_ = false;   // the new bytes are in an unnamed file
    bool inPlace_ = false;   // the target has other names: overwrite it at the commit
    bool committed_ = false;
    bool durable_ = false;          // the target has bytes to lose: flush the new ones before they replace them
    std::vector<uint8_t> pending_;  // bytes written to the stream, not yet to the file, from the file's position on
    int64_t written_ = 0;           // bytes written since the last start of the disk's writing
    int CopyInto();                 // the new bytes over the target's; 0 or the error
    void Flush();                   // the pending bytes to the file
    void Put(const uint8_t* bytes, int64_t count);  // bytes to the file at its position
};

}  // namespace ie
