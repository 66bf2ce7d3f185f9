// A file written in one piece or not at all. The bytes go to a new temporary
// file in the target's folder, which replaces the target only when the writer
// commits; a writer that fails, raises or is destroyed without committing
// leaves the old file byte for byte (and no new file where there was none).
// Pictures the user saves are written this way, so that a failed save never
// costs the picture that was there.
#pragma once

#include <string>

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

    // Flushes the bytes to the disk and puts the file in the target's place,
    // with the old file's permissions. Raises EFCreateError when that fails
    // (the old file then stays). Nothing after the first call.
    void Commit();

    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;   // as the caller named it
    std::string target_;     // the file that is replaced (a link's destination)
    std::string temporary_;  // empty when writing straight to a device or pipe
    bool committed_ = false;
};

}  // namespace ie
