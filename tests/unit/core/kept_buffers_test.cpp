#include "core/memory/kept_buffers.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tolvane::memory {
namespace {

KeptBuffers::Buffer fresh(std::size_t size) { return {std::make_unique_for_overwrite<char[]>(size), size}; }

TEST(KeptBuffers, AGivenBufferIsTakenAgainByTheNextUseThatFits) {
  KeptBuffers pool(2, 1 << 20);
  auto first = fresh(4096);
  const char* bytes = first.bytes.get();
  pool.give(std::move(first));
  EXPECT_EQ(pool.held_bytes(), 4096u);
  // Too large for what is kept: nothing, and the kept one stays.
  EXPECT_EQ(pool.take(8192).bytes, nullptr);
  auto again = pool.take(1000);
  EXPECT_EQ(again.bytes.get(), bytes);
  EXPECT_EQ(again.capacity, 4096u);
  EXPECT_EQ(pool.held_bytes(), 0u);
  EXPECT_EQ(pool.take(1).bytes, nullptr);
}

TEST(KeptBuffers, TheSmallestThatFitsIsTaken) {
  KeptBuffers pool(2, 1 << 20);
  pool.give(fresh(64 << 10));
  pool.give(fresh(16 << 10));
  EXPECT_EQ(pool.take(10 << 10).capacity, std::size_t{16} << 10);
  EXPECT_EQ(pool.take(10 << 10).capacity, std::size_t{64} << 10);
}

TEST(KeptBuffers, HoldsAtMostItsCountOfBuffersNoneOverTheLargestSize) {
  KeptBuffers pool(2, 1 << 20);
  // Over the largest size: let go.
  pool.give(fresh((1 << 20) + 1));
  EXPECT_EQ(pool.held_bytes(), 0u);
  pool.give(fresh(1 << 20));
  pool.give(fresh(1000));
  // A third, larger than the smallest kept, takes its place; a smaller one is let go.
  pool.give(fresh(5000));
  EXPECT_EQ(pool.held_bytes(), (1u << 20) + 5000u);
  pool.give(fresh(10));
  EXPECT_EQ(pool.held_bytes(), (1u << 20) + 5000u);
}

TEST(KeptBuffers, TheTextPoolHoldsAtMostSixtyFourMebibytes) {
  EXPECT_EQ(kTextBufferCount * kTextBufferBytes, std::size_t{64} << 20);
  KeptBuffers pool(kTextBufferCount, kTextBufferBytes);
  for (int i = 0; i < 4; ++i) pool.give(fresh(kTextBufferBytes));
  pool.give(fresh(kTextBufferBytes + 1));
  EXPECT_EQ(pool.held_bytes(), std::size_t{64} << 20);
}

}  // namespace
}  // namespace tolvane::memory
