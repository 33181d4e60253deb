/*
 * Keeps buffers in a fixed number of slots under a mutex: taking one moves it out to the caller,
 * who owns it until giving it back.
 */
#include "core/memory/kept_buffers.hpp"

#include <utility>

namespace tolvane::memory {

KeptBuffers::KeptBuffers(std::size_t count, std::size_t largest_bytes) : largest_bytes_(largest_bytes), kept_(count) {}

KeptBuffers::Buffer KeptBuffers::take(std::size_t size) {
  std::lock_guard lock(mutex_);
  Buffer* best = nullptr;
  for (auto& b : kept_)
    if (b.bytes && b.capacity >= size && (!best || b.capacity < best->capacity)) best = &b;
  // The exchange also zeroes the slot's capacity, so it counts as empty.
  return best ? std::exchange(*best, {}) : Buffer{};
}

void KeptBuffers::give(Buffer b) {
  if (!b.bytes || b.capacity > largest_bytes_ || kept_.empty()) return;
  std::lock_guard lock(mutex_);
  Buffer* smallest = &kept_[0];
  // With 8 and 16 MiB kept, a 12 MiB buffer replaces the 8. The loser is freed after the lock is
  // released, since parameters outlive locals.
  for (auto& k : kept_)
    if (!k.bytes || k.capacity < smallest->capacity) smallest = &k;
  // The smaller buffer, the one given or the one it replaces, is freed as `b` goes.
  if (!smallest->bytes || smallest->capacity < b.capacity) std::swap(*smallest, b);
}

std::size_t KeptBuffers::held_bytes() const {
  std::lock_guard lock(mutex_);
  std::size_t held = 0;
  for (const auto& b : kept_)
    if (b.bytes) held += b.capacity;
  return held;
}

KeptBuffers& text_buffers() {
  static KeptBuffers buffers(kTextBufferCount, kTextBufferBytes);
  return buffers;
}

}  // namespace tolvane::memory
