// Rows of a picture written straight into a canvas that holds the picture
// turned by a quarter turn, for a reader that decodes rows top to bottom: the
// turn then needs no second picture (half the peak memory, and no fresh block
// to fault in). Rows collect in a band of a few rows, which goes into the
// canvas as short runs of every canvas row, so reads and writes stay in cache.
// With more than one engine worker a full band goes into the canvas on a
// thread of the writer's own while the reader fills the next band.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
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
    ~TIETurnedRowWriter();
    TIETurnedRowWriter(const TIETurnedRowWriter&) = delete;
    TIETurnedRowWriter& operator=(const TIETurnedRowWriter&) = delete;

    // Where unturned row y goes (width pixels); rows come in order from 0.
    uint8_t* Row(int32_t y);
    // Row y is written: a full band goes into the canvas (the last row's band
    // before the call returns).
    void Written(int32_t y);
    // The rows of an unfinished band go into the canvas (a read that stops
    // early); every row written is in the canvas when it returns.
    void Flush();

private:
    struct TBand {
        std::vector<uint8_t> pixels;
        int32_t first = 0, count = 0;  // unturned rows first .. first + count - 1
    };
    static constexpr int32_t kBand = 64;
    void Put(const TBand& band) const;
    void Hand();  // the filling band to the thread; the other one becomes the filling one
    void Wait();  // until the thread has put its band
    void Serve();

    TIEBitmap& target_;
    int32_t width_, height_, bytes_;
    bool left_;
    std::vector<uint8_t*> rows_;  // the canvas rows
    TBand bands_[2];
    int32_t filling_ = 0;  // the band the reader fills

    std::thread thread_;  // only with more than one worker
    std::mutex lock_;
    std::condition_variable changed_;
    const TBand* handed_ = nullptr;  // the band the thread puts, until it is done
    bool stop_ = false;
};

}  // namespace ie
