// The codec test kit: reference pictures decoded by tools that no one here
// wrote, pixel comparisons, netpbm files for the tools, and the checks that
// every cut of a file reads cleanly and every write cut short leaves the old
// file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/iebitmap.h"
#include "meta/iefiletype.h"
#include "testsupport.h"

namespace ie {
class TImageIO;
}

namespace testsupport {

// Runs a command line that must succeed (the tools are installed by
// scripts/deps.sh; a failing or missing one fails the test). Returns its
// standard output.
std::string Tool(const std::string& command);

// --- the shared source picture ---------------------------------------------

// The picture most codec tests start from, made by ImageMagick: 37×23 (odd
// sides, so that every depth pads its rows and interlaced passes end in partial
// blocks), a bilinear blend of red, yellow, blue and white corners (some 700
// colours, more than a palette holds); TBlendPicture::Disc adds a green disc in
// the middle.
enum class TBlendPicture { Plain, Disc };
// Writes it to file (the type by its extension) with ImageMagick's further
// options before the name.
void MakeBlendPicture(const std::filesystem::path& file, TBlendPicture kind = TBlendPicture::Plain,
                      const std::string& options = "-depth 8");

// --- reference pictures ----------------------------------------------------

enum class TRefDecoder {
    ImageMagick,  // convert FILE[0] OPTIONS -depth 8 pnm:
    Netpbm,       // the converter of the file's extension (bmptopnm, tifftopnm, ...) with OPTIONS
    Djpeg,        // djpeg OPTIONS -pnm
    Pil,          // PIL (Debian's /usr/bin/python3): the first frame as R, G, B
    JxrDecApp,    // JxrDecApp OPTIONS to a TIFF, then tifftopnm (HD Photo files)
};

// The first picture of the file as the tool decodes it: P4 becomes ie1g, P5
// ie8g, P6 ie24RGB. Null, with a test failure, when the tool fails.
std::unique_ptr<ie::TIEBitmap> DecodeWithTool(TRefDecoder decoder, const std::filesystem::path& file,
                                              const std::string& options = "");

// A binary netpbm file of maxval 255 (P4, P5, P6) as ie1g, ie8g or ie24RGB;
// null, with a test failure, for anything else.
std::unique_ptr<ie::TIEBitmap> ReadPnmFile(const std::filesystem::path& file);
// ie1g as P4 (PBM's 1 is black), ie8g as P5, any other format as P6.
void WritePnmFile(ie::TIEBitmap& bitmap, const std::filesystem::path& file);

// --- comparisons -------------------------------------------------------------
// Pixels are compared as the R, G, B values they show (ReadRowAsRGB), so a
// palette picture equals the colour picture of the same colours.

// Empty when the sizes and every pixel agree; otherwise the sizes or the
// first pixel that differs.
std::string PixelDiff(ie::TIEBitmap& ours, ie::TIEBitmap& theirs);
// The largest difference of one channel; -1 when the sizes differ or one is
// grey (ie8g) and the other not.
int MaxDifference(ie::TIEBitmap& ours, ie::TIEBitmap& theirs);
// Peak signal-to-noise ratio in dB over the three channels; infinity for equal
// pictures, -1 when the sizes differ.
double Psnr(ie::TIEBitmap& ours, ie::TIEBitmap& theirs);

// --- cuts --------------------------------------------------------------------

// The lengths at which a file of the size is cut: 0, 1, 2, ... growing by an
// eighth of the length, or by the fixed step.
std::vector<size_t> CutLengths(size_t size, size_t step = 0);

struct TCutCheck {
    size_t step = 0;  // fixed step of the lengths; 0: growing by an eighth
    // Sets what the reads take from the parameters before each read.
    std::function<void(ie::TImageIO&)> prepare;
    // Further checks of one cut, after the kit's own.
    std::function<void(ie::TImageIO&, size_t length)> check;
};

// The whole file must read as its type through the input/output object (its
// picture size is the reference). Then each cut is read as a buffer of that
// type: it must end in the aborting state, or with a picture of the whole
// file's size (the rows the cut held, the rest as the reader leaves it). A
// parameters-only read of each cut ends in the aborting state, with the whole
// file's size, or with no size at all. Never a crash or a leak: the
// sanitizers watch.
void ExpectEveryCutEndsCleanly(const std::vector<uint8_t>& whole, ie::TIEFileTypeId type,
                               const TCutCheck& options = {});

// Writes the object's picture as the type into the file, which holds other
// bytes, with the process's file size limit set at the cut lengths below the
// full length: each write must fail (the aborting state with the system's
// reason, or an engine exception let out to the caller) and leave the file
// byte for byte, with no other file left in its folder.
void ExpectEveryCutWriteLeavesTheFile(ie::TImageIO& io, ie::TIEFileTypeId type, const std::filesystem::path& file);

}  // namespace testsupport
