// How many frames or pages a multi-image file holds, by format.
#pragma once

#include <cstdint>
#include <string>

namespace ie {

// Frames of an animated GIF, counted by the installed GIF decoder; 0 for a
// file that cannot be opened or read as GIF, and while there is no decoder.
int32_t CountGifFileFrames(const std::string& fileName);
// Pages of a TIFF file. A file that cannot be opened raises the file error.
int32_t CountTiffFilePages(const std::string& fileName);
// Pages of a DCX file and images of an icon file; a file that cannot be opened
// raises the file error; 0 while their codecs count nothing.
int32_t CountDcxFilePages(const std::string& fileName);
int32_t CountIcoFileImages(const std::string& fileName);

}  // namespace ie
