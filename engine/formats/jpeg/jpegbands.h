// Joining the JPEG files of bands of one picture's rows into the file of the
// whole picture, so that a large picture can be coded on several cores and
// still come out byte for byte as one pass over it codes it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/iestream.h"

namespace ie {

// bands: JPEG files of consecutive bands of rows, top first, each coded alone
// by the same coder with the same settings and tables: baseline or extended
// sequential Huffman coding in one scan of every component, no restart
// markers; every band but the last holds whole rows of MCUs. Writes to `out`
// the first band's file with the whole picture's height, its coded data
// followed by the other bands' as one scan over the picture codes them (each
// component's DC prediction goes on across the bands; the first block of a
// band is coded again from its predecessor). The files are spent. False,
// with nothing written, when a band is not such a file; a failed write sets
// the abort flag.
bool JoinJpegBands(std::vector<std::vector<uint8_t>>& bands, TStream& out, bool* aborting);

}  // namespace ie
