// TIFF file structure: the header, the directory chain in both byte orders,
// the value accessors, the decoding context of one page (TTIFFVars) and the
// tags that become image parameters. Every TIFF-structured block goes through
// here: TIFF files, EXIF blocks, camera RAW and HD Photo files. The pixel
// decoding of a page is the TIFF codec's (formats/tiff), which takes the page
// read here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ielzwprocs.h"

namespace ie {

class TStream;
class TIEBitmap;
class TIEMask;
class TIOParamsVals;
struct TIEProgressRecord;

// Field types.
enum TTiffFieldType : uint16_t {
    tftBYTE = 1,
    tftASCII = 2,
    tftSHORT = 3,
    tftLONG = 4,
    tftRATIONAL = 5,
    tftSBYTE = 6,
    tftUNDEFINED = 7,
    tftSSHORT = 8,
    tftSLONG = 9,
    tftSRATIONAL = 10,
    tftFLOAT = 11,
    tftDOUBLE = 12,
    tftIFD = 13,
};

// Bytes per value of a field type; type 0 and unknown types count 1.
int32_t TiffFieldTypeSize(uint16_t type);

// Longest chain the reader follows. Real documents have far fewer pages; a
// chain that goes on past this is taken to end there.
inline constexpr int32_t IEMaxTiffDirectories = 65536;

// Longest text the text accessors take from a file (0xFFFFF bytes).
inline constexpr uint32_t IEMaxTiffText = 0xFFFFF;

// One directory entry, in machine byte order. The value word is converted as a
// whole, so an inline BYTE of a big-endian file sits in its top 8 bits and an
// inline SHORT in its top 16 bits; the accessors account for that.
struct TIFFEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint32_t Value = 0;
};

// The loaded directory of one page and the accessors of its values. Values
// stored out of line are read on demand from Stream at Base + offset; every
// such range is checked against the stream first.
class TIFFDirectory {
public:
    bool IsIntel = true;
    TStream* Stream = nullptr;  // not owned
    std::vector<TIFFEntry> Entries;
    int64_t Base = 0;

    uint16_t EntryCount() const { return uint16_t(Entries.size()); }

    // Index of the tag's entry, -1 when missing.
    int32_t FindTiffTag(uint16_t tag) const;
    const TIFFEntry* Find(uint16_t tag) const;

    // BYTE and SHORT: the inline value; any other type: the value word as it is
    // (for a value stored elsewhere, its offset). Missing: the default.
    int64_t GetTagInteger(uint16_t tag, int64_t def) const;
    // Numerator ÷ denominator of rational [index] (signed words; a zero
    // denominator counts as 1). Missing or index out of range: the default.
    double GetTagRational(uint16_t tag, double def) const { return GetTagRationalAt(tag, 0, def); }
    double GetTagRationalAt(uint16_t tag, uint32_t index, double def) const;
    // Value [index] of a SHORT or LONG (or IFD) entry, wherever it is stored.
    // Missing, index out of range or another type: the default.
    int64_t GetTagIntegerAt(uint16_t tag, uint32_t index, int64_t def) const;
    // Every value of a SHORT or LONG entry; empty when missing or when the
    // values do not lie inside the stream.
    std::vector<uint32_t> ReadTagIntegerArray(uint16_t tag) const;
    // count × type size bytes from the value's place (inline when they fit in
    // 4 bytes); empty when missing or outside the stream.
    std::vector<uint8_t> ReadTagBytes(uint16_t tag) const;
    // The text of an ASCII-like entry; with cut on it ends before its first
    // zero byte. Missing, too long (over IEMaxTiffText) or outside the stream:
    // empty.
    std::string ReadTagAscii(uint16_t tag, bool cut) const;
    // A UCS-2 text (little-endian, as the XP tags are) as UTF-8, ending before
    // its terminator.
    std::string ReadTagWide(uint16_t tag) const;
    // The first count (at most 4) bytes of the value word in the file's byte order.
    std::string ReadTagInlineBytes(uint16_t tag) const;

    // Reads length bytes at Base + offset; false (and nothing read) when the
    // range is not inside the stream.
    bool ReadAt(int64_t offset, void* buffer, int64_t length) const;
    // [Base + offset, + length) lies inside the stream.
    bool Holds(int64_t offset, int64_t length) const;
    int64_t StreamSize() const;
    uint32_t ToMachine32(const uint8_t* p) const;
    uint16_t ToMachine16(const uint8_t* p) const;

private:
    // The value word brought back to the file's byte order.
    void RawValueBytes(const TIFFEntry& e, uint8_t out[4]) const;
    mutable int64_t streamSize_ = -1;
};

// Walks the directory chain from firstOffset (Stream, Base and IsIntel of dir
// set by the caller), counting the directories, and loads the entries of
// directory pageIndex (-1: none, only count). The chain ends at a next offset
// of 0, below 8, outside the stream or already visited, at an empty
// directory, at a directory without its next-offset word, and after
// IEMaxTiffDirectories directories. False when the walk ended before pageIndex.
bool ReadTiffDirectory(int32_t pageIndex, uint32_t firstOffset, TIFFDirectory& dir, int32_t& count);

// The decoding context of one page, filled from its tags (defaults in brackets
// of each comment).
struct TTIFFVars {
    int32_t ImageWidth = 0, ImageLength = 0;  // 256, 257 (or the tile size for one tile)
    int32_t SamplesPerPixel = 1;              // 277
    int32_t BitsPerSample = 1;                // 258
    int32_t SampleFormat = 1;                 // 339 (its first value)
    int32_t RowsPerStrip = 0;                 // 278 (ImageLength), at most ImageLength
    int32_t TileWidth = -1, TileLength = -1;  // 322, 323
    uint16_t Photometric = 2;                 // 262
    uint16_t PlanarConfig = 1;                // 284
    uint16_t Orientation = 1;                 // 274
    uint16_t Compression = 1;                 // 259
    std::vector<uint32_t> StripOffsets, StripByteCounts, TileOffsets, TileByteCounts;  // 273, 279, 324, 325
    int32_t ResolutionUnit = 2;                                                        // 296
    double XResolution = 0, YResolution = 0;                                 // 282, 283 (the engine's default DPI)
    int32_t Predictor = 1;                                                   // 317
    std::vector<uint8_t> JPEGTables;                                         // 347
    int32_t T4Options = 0, T6Options = 0;                                    // 292, 293
    int32_t FillOrder = 1;                                                   // 266; other than 1 or 2 become 1
    double XPosition = 0, YPosition = 0;                                     // 286, 287
    std::string DocumentName, ImageDescription, PageName, Software, Artist;  // 269, 270, 285, 305, 315
    int32_t PageNumber[2] = {0, 0};                                          // 297
    int32_t InkSet = 1, NumberOfInks = 4;                                    // 332, 334
    int32_t DotRange[8] = {};                                                // 336
    int32_t YCbCrSubsampling[2] = {2, 2};                                    // 530; missing or zero become 2
    int32_t JPEGProc = 0, JPEGInterchangeFormat = 0, JPEGInterchangeFormatLength = 0, JPEGRestartInterval = 0;
    int32_t JPEGLosslessPredictors[7] = {}, JPEGPointTransforms[7] = {}, JPEGQTables[7] = {}, JPEGDCTables[7] = {},
            JPEGACTables[7] = {};  // 517..521, per sample
    int32_t ExtraSamples = 0;      // first value of 338
    int32_t ExtraSampleCount = 0;  // at most 10
    int32_t ExtraSampleValues[10] = {};
    std::vector<uint8_t> ColorMap;  // B, G, R triples; ColorMap.size() / 3 entries
    int32_t ColorMapCount = 0;
    std::vector<uint16_t> TransferFunction;  // triples
    int32_t TransferFunctionCount = 0;
    bool IsIntel = true;
    TIOParamsVals* Params = nullptr;
    bool IgnoreAlpha = false;
    TTiffLzwDecodeProc LzwDecoder = nullptr;  // chosen for compression 5
};

// What a TIFF page read asks for beyond the pixels.
struct TTiffDecodeOptions {
    // The page is an EXIF thumbnail (IFD1 of an EXIF block).
    bool ExifThumbnail = false;
    // Extra samples are not made into an alpha mask.
    bool IgnoreAlpha = false;
    // Offsets count from the stream's position on entry, else from its start.
    bool RelativeOffsets = false;
    // Fill the parameters only.
    bool ParamsOnly = false;
    // Receives the page's alpha mask, or null.
    TIEMask** AlphaMask = nullptr;
};

// One page as its directory gives it: the directory (entries, stream and
// base) and the decoding context filled from its tags.
struct TTiffPage {
    TIFFDirectory Dir;
    TTIFFVars Vars;
};

// Reads the header and the directory chain of a TIFF-structured stream (from
// its position), loads the page that the parameters' TIFF group names (none
// without parameters) and fills page and the parameters from its tags.
// pageCount receives the number of directories in the chain. True when the
// page is ready for its pixels to be decoded (the codec's part, see
// formats/tiff/tiffdecode.h); false when only the parameters were asked for,
// or when the read failed: then the progress record's abort flag is set and
// the reader guard keeps the reason. A first directory offset of 0 or a page
// the chain does not reach fail when pixels are asked for; a BigTIFF header
// fails always.
bool ReadTiffPage(TStream& stream, int32_t& pageCount, TIEProgressRecord& progress, TIOParamsVals* params,
                  const TTiffDecodeOptions& options, TTiffPage& page);

// ReadTiffPage for the parameters alone (ParamsOnly whatever the options say).
void ReadTiffParams(TStream& stream, int32_t& pageCount, TIEProgressRecord& progress, TIOParamsVals* params,
                    const TTiffDecodeOptions& options = {});

// Number of directories in the chain of the TIFF stream at its position.
int32_t CountTiffPages(TStream& stream);

// Content tests; each restores the stream position.
bool ProbeTiffStream(TStream& stream);
// TIFF structures that are camera RAW files (DNG, CFA or linear raw data,
// TIFF/EP with small main images).
bool ProbeCameraRawTiff(TStream& stream);
bool ProbeHdPhotoStream(TStream& stream);

}  // namespace ie
