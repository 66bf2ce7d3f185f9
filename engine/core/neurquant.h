// The neural-network palette reducer (NeuQuant, Anthony Dekker, 1994): a ring
// of neurons learns the colours of a sample of the image's pixels, then a
// green-sorted index answers nearest-colour questions.
#pragma once

#include <cstdint>
#include <memory>

#include "core/iedefs.h"

namespace ie {

class TIEBitmap;

// The learnt network, sorted by green, with the index that finds a colour.
struct TNeuralNetContext {
    int32_t NetSize = 0;
    // Per neuron B, G, R (0..255 once learnt) and the palette index it had
    // before sorting.
    int32_t Network[256][4] = {};
    // Position in the sorted network where the search for a green value starts.
    int32_t NetIndex[256] = {};
};

// Every how many pixels the net learns from one: quality -1 chooses by image
// size (1 under 2,000 pixels, then growing with the size up to 30); 0..100
// runs from every 30th pixel to every pixel. Qualities outside 0..100 are
// taken as the nearer end.
int32_t NeuralNetSamplingFactor(int64_t pixels, int32_t quality);

// Learns `count` (1..256) colours from the source's pixels, read as B, G, R
// (ie24RGB; RGBA32 without its fourth byte; ieRGB48 by the words' high
// bytes), and writes them to palette[0..count). Null for another format, an
// empty image or a count outside 1..256 (the palette is then not touched).
std::unique_ptr<TNeuralNetContext> CreateNeuralNetPalette(TIEBitmap& source, TRGB* palette, int32_t count,
                                                          int32_t quality);

// The palette index of the neuron nearest to the colour (sum of the absolute
// channel differences; the first found on ties), searched outward from the
// colour's green.
int32_t NeuralNetIndex(const TNeuralNetContext& net, TRGB color);

}  // namespace ie
