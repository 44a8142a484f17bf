// PNG files of 320x240 RGB565 pictures (frames, screenshots, exported textures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontends/files/worker_queue.h"

namespace retrace::frontends {

// How a PNG is compressed. `standard`: zlib level 3, no filter, as every PNG of the program
// has been. `frames`, for a run's stream of frames: each row as its difference from the row
// above, then zlib's run-length matching only; about 1.6 times as fast to encode for about
// 3 % more bytes on the show's frames (bench_png_frames measures the choices).
enum class PngPacking { standard, frames };

// Writes `height` rows of `width` RGB565 pixels (row stride `stride_pixels`) as an 8-bit RGB
// PNG, as an OutputFile: it appears under `path` only when complete. Returns false and sets
// `error` (one line naming the file and the reason) on failure; `named` is the name the
// message gives when it is not `path` (see OutputFile).
bool write_png(const std::string& path, const uint16_t* pixels, int width, int height,
               int stride_pixels, std::string& error, const std::string& named = {},
               PngPacking packing = PngPacking::standard);

// A stream of PNG files (a run's frames), each written by write_png on one of a few worker
// threads while the caller goes on; the files are the same to the byte as write_png's with
// the same packing, whatever the number of threads. At
// most a bounded number of pictures wait, copied, so a slow disk holds the caller back
// rather than filling memory. Failures come back in the order the files were queued: the
// first one queued that failed is the one reported, however the threads finished.
class PngStream {
  public:
    // `threads` 0: a thread for each core up to a few, leaving one to the caller.
    explicit PngStream(unsigned threads = 0, PngPacking packing = PngPacking::frames);
    PngStream(const PngStream&) = delete;
    PngStream& operator=(const PngStream&) = delete;
    // Files not yet begun are dropped; those being written are finished first, so that
    // nothing is written after the stream is gone (their folder can then take them back).
    ~PngStream();

    unsigned threads() const { return queue_.threads(); }
    // Queues a copy of `width` x `height` pixels for `path` (`named` as for write_png).
    // Waits while the queue is full. Throws OutputError with the message of a file queued
    // earlier that has failed.
    void write(const uint16_t* pixels, int width, int height, std::string path,
               std::string named = {});
    // Waits for every queued file; throws OutputError as write() does.
    void finish();

  private:
    struct Picture {
        std::vector<uint16_t> pixels;
        int width = 0;
        int height = 0;
        std::string path;
        std::string named;
    };
    void encode(const Picture& picture) const; // on a worker thread; throws OutputError

    PngPacking packing_;
    // Written pictures, their buffers kept for the next ones (a fresh buffer's pages would
    // be faulted in anew for every frame).
    std::vector<Picture> spare_;
    WorkerQueue<Picture> queue_; // last: its threads encode with the members above
};

} // namespace retrace::frontends
