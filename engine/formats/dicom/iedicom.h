// The DICOM reader (file type 28): walks the data set, keeps every data
// element in the parameters' DICOM tag list, takes the image attributes from
// it and decodes one frame of the pixel data: uncompressed (implicit or
// explicit VR, little- or big-endian, deflated), DICOM RLE, baseline JPEG,
// lossless JPEG and JPEG 2000. There is no DICOM writer.
//
// The reader never raises: bad data, a layout it does not read and a transfer
// syntax it cannot decode set the progress record's abort flag, with the
// reason kept by the reader guard (LastReaderError).
#pragma once

#include <cstdint>
#include <string>

namespace ie {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TIEProgressRecord;

// "DICM" 128 bytes past the stream's position. The position is restored.
bool ProbeDicomStream(TStream& stream);

// Reads the data set at the stream's position (after a 128-byte preamble and
// "DICM", or bare from the position when those are missing). The frame of
// params.ImageIndex() (clamped to the frames there are, and stored back) goes
// to target: ie8g or Grey16 for grey images (values rescaled, windowed and
// stretched over the whole range; MONOCHROME1 inverted), ie24RGB for colour
// and 8-bit palette images, ieRGB48 for palette images of more than 8 bits.
// With paramsOnly (target may be null) only the parameters are filled.
void DecodeDicomStream(TStream& stream, TIOParamsVals& params, TIEBitmap* target, bool paramsOnly,
                       TIEProgressRecord& progress);

// The number of frames of the file at the stream's position; 0 when its
// parameters cannot be read. The position is restored.
int32_t CountDicomFramesInStream(TStream& stream);
// The same of a file, opened for reading with writing denied to others; a file
// that cannot be opened raises the file error.
int32_t CountDicomFrames(const std::string& fileName);

}  // namespace ie
