#pragma once
// Large buffers of a big upload (its text, its cells, its points) are touched once each
// and then freed; on a machine where every page fault is costly, faulting them in 4 KiB
// pages costs more than reading the file. The kernel is asked to back them with 2 MiB
// pages instead (a hint only: where it is refused nothing changes), and a buffer of known
// size is faulted in on several cores before one thread fills it.
#include "core/memory/prefault.hpp"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace tolvane::memory {

inline void prefer_huge_pages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHugePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Reserves room for n elements and asks for huge pages for it.
template <typename Container>
void reserve_large(Container& c, std::size_t n) {
  c.reserve(n);
  prefer_huge_pages(c.data(), c.capacity() * sizeof(*c.data()));
}

// The same, for exactly the n elements one thread is about to write: the room is faulted
// in ahead, on several cores. Not for a guessed size, whose unused room would be faulted
// in for nothing.
template <typename Container>
void reserve_to_fill(Container& c, std::size_t n) {
  reserve_large(c, n);
  prefault(c.data(), n * sizeof(*c.data()));
}

// An allocator whose resize leaves new elements of a trivial type unwritten: room that
// several threads are about to fill is then faulted in by them, not cleared by one first.
template <typename T>
struct DefaultInit : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DefaultInit<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

}  // namespace tolvane::memory
