#pragma once
// Large byte buffers kept between uses, so that the next use writes to pages already
// faulted in. A run's output is read once to score it, on whichever pool thread is free,
// and each thread allocates from its own arena: without a pool its text would often land
// in memory no read had used yet, and every page of it would fault in again, which on a
// virtual machine costs more than the parse of it. The allocator's release cannot give
// these back: what a pool holds counts against the process's budget in full.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvane::memory {

class KeptBuffers {
 public:
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
  };

  // At most `count` buffers, none larger than `largest_bytes`: count × largest_bytes held
  // at most.
  KeptBuffers(std::size_t count, std::size_t largest_bytes);

  // A kept buffer of at least `size` bytes (the smallest that fits), else none.
  Buffer take(std::size_t size);
  // Keeps `b` in place of an empty slot or of a smaller buffer; a larger one is let go.
  void give(Buffer b);
  // The bytes the kept buffers hold now.
  std::size_t held_bytes() const;

 private:
  const std::size_t largest_bytes_;
  mutable std::mutex mutex_;
  std::vector<Buffer> kept_;
};

// The pool for file text: two buffers, each of at most the size of a long daily run's
// output at many gauges (a century at 20 gauges is 12.6 MB, its text 3,000 pages to fault
// in on each fresh read otherwise), so that at most 64 MiB stays held.
inline constexpr std::size_t kTextBufferCount = 2;
inline constexpr std::size_t kTextBufferBytes = std::size_t{32} << 20;
KeptBuffers& text_buffers();

}  // namespace tolvane::memory
