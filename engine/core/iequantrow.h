// Row conversion between pixel depths through a quantizer and a palette, for
// writers whose files hold 1-, 4-, 8- or 24-bit pixels.
#pragma once

#include <cstdint>

#include "core/iedefs.h"

namespace ie {

class TIEQuantizer;

// Converts n pixels of sourceBits (1, 4, 8, 24 or 32) into targetBits (1, 4, 8
// or 24) and returns the target's byte count ((n + 7) div 8 for 1 bit,
// (n + 1) div 2 for 4, n for 8, 3n for 24). 24-bit pixels become palette
// indices through the quantizer (null: 0 is returned, nothing written); indices
// become colours through the palette (256 entries for 8 bits, 16 for 4, 2 for
// 1); 32-bit pixels lose their fourth byte; 4-bit output has the first pixel
// in the high nibble. Pairs outside that list write nothing and return 0.
int64_t QuantizeRow(const uint8_t* source, uint8_t* target, int32_t sourceBits, const TIEQuantizer* quantizer,
                    const TRGB* palette, int64_t n, int32_t targetBits);

}  // namespace ie
