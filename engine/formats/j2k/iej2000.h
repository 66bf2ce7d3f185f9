// The JPEG 2000 codec: JP2 files (file type 13) and bare code streams (file
// type 14), read and written through the JasPer-shaped layer over OpenJPEG
// (platform/jasper). The engine's start-up runs InitJ2000Codec and its
// shut-down DoneJ2000Codec.
//
// Neither the reader nor the writer raises: a failure sets the progress
// record's abort flag, and the reason (OpenJPEG's own words where it has them)
// is kept by the reader guard (LastReaderError).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ie {

class TStream;
class TIEBitmap;
class TIOParamsVals;
struct TIEProgressRecord;

// The JP2 signature box at the stream's position: length 12, type "jP  ",
// content 0D 0A 87 0A. The position is restored.
bool ProbeJp2Stream(TStream& stream);
// The code-stream markers FF4F (start) and FF51 (image and tile size) at the
// stream's position. The position is restored.
bool ProbeJ2kStream(TStream& stream);

struct TJ2000ReadOptions {
    // A grey image of more than 8 bits is read into a Grey16 target with its
    // samples as stored (a signed sample as its 16-bit two's complement, a
    // sample of more than 16 bits by its top 16), for readers that scale the
    // values themselves (DICOM). Otherwise every sample gives its top 8 bits.
    bool KeepPrecision = false;
};

// Reads the JP2 file or code stream at the stream's position, whichever it
// is, into target and params. Grey images become ie24RGB (ie1g for one
// component of 1 bit); RGB and YCbCr images ie24RGB, YCbCr converted with the
// tables below. The picture has the code stream's image area: a subsampled
// component spreads each sample over its cell (as opj_decompress -upsample
// does). An opacity component (or, where the file says nothing, the one
// component past the colours) becomes the alpha channel. Code streams, which
// declare no colour space, are RGB with 3 or more components, else grey.
// What the headers declare is weighed against the budget before anything is
// decoded. The library decodes on the engine's workers. With paramsOnly only
// params are filled (only the header is read) and target may be null.
void DecodeJ2000Stream(TStream& stream, TIEBitmap* target, TIOParamsVals& params, bool paramsOnly,
                       TIEProgressRecord& progress, const TJ2000ReadOptions& options = {});

// Writes source (ie1g, ie8g, Grey16, ie24RGB or ieRGB48) as a JP2 file
// (formatIndex 0) or a code stream (1) by params' JPEG 2000 group: colour
// space 0 grey, 1 RGB, 2 YCbCr (written as RGB), rate and progression order,
// at params.BitsPerSample bits (1 to 16; others write 8, a bilevel image 1),
// coded as the library codes by default, on the engine's workers (the same
// bytes for any number). A bilevel source sets params.BitsPerSample to 1, and
// a grey one the colour space to grey. An alpha channel that is not full is
// written as one more, opacity component.
void EncodeJ2000Stream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, int32_t formatIndex,
                       TIEProgressRecord& progress);

// The encoder's option text of params: "rate=" with the rate, then " prg=lrcp"
// (progression 0) or " prg=rlcp" (1).
std::string J2000OptionText(const TIOParamsVals& params);

// The colour tables of the YCbCr conversion, for i = 0..255 and c = i − 128:
// Cr to red round(1.402 c), Cb to blue round(1.772 c), Cr to green
// −round(0.299 × 1.402 / 0.587 × c), Cb to green −round(0.114 × 1.772 / 0.587 × c),
// computed in single precision and rounded half to even.
struct TJ2000YCbCrTables {
    std::array<int32_t, 256> CrToRed, CbToBlue, CrToGreen, CbToGreen;
};
const TJ2000YCbCrTables& J2000YCbCrTables();

// The engine's start and end routines of the codec: the colour tables and the
// layer's format table.
void InitJ2000Codec();
void DoneJ2000Codec();

}  // namespace ie
