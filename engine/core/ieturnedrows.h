// Rows of a picture written straight into a canvas that holds the picture
// turned by a quarter turn, for a reader that decodes rows top to bottom: the
// turn then needs no second picture (half the peak memory, and no fresh block
// to fault in). Rows collect in a band of a few rows, which goes into the
// canvas as short runs of every canvas row, so reads and writes stay in cache.
#pragma once

#include <cstdint>
#include <vector>

namespace ie {

class TIEBitmap;

class TIETurnedRowWriter {
public:
    // target holds height x width pixels of 1 to 8 whole bytes (not ie1g) in
    // memory (or a TBitmap); width x height is the unturned picture.
    // quarterTurns 1 turns left (counter-clockwise: pixel (x, y) goes to
    // (y, width - 1 - x)), 3 right ((x, y) to (height - 1 - y, x)).
    TIETurnedRowWriter(TIEBitmap& target, int32_t width, int32_t height, int32_t quarterTurns);

    // Where unturned row y goes (width pixels); rows come in order from 0.
    uint8_t* Row(int32_t y);
    // Row y is written: a full band goes into the canvas.
    void Written(int32_t y);
    // The rows of an unfinished band go into the canvas (a read that stops early).
    void Flush();

private:
    static constexpr int32_t kBand = 16;
    TIEBitmap& target_;
    int32_t width_, height_, bytes_;
    bool left_;
    int32_t first_ = 0, count_ = 0;  // unturned rows first_ .. first_ + count_ - 1 are in the band
    std::vector<uint8_t> band_;
};

}  // namespace ie
