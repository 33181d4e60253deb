#pragma once
// ChaCha with 12 rounds (64-bit block counter from 0, zero nonce). Analyses whose answers
// must repeat exactly for equal requests key it from a 64-bit seed expanded by eight PCG32
// steps; searches and draws that must differ from run to run key it from the system.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tolvane {

namespace chacha {
using Block = std::array<std::uint32_t, 16>;
// One ChaCha block: `rounds` rounds (an even number) over the input state, plus the input.
Block block(const Block& input, int rounds);
}  // namespace chacha

class SeededRng {
 public:
  explicit SeededRng(std::uint64_t seed);
  // Keyed directly: the 32 bytes as eight little-endian words.
  explicit SeededRng(const std::array<std::uint8_t, 32>& key);

  // The next keystream word.
  std::uint32_t next_u32();
  // The next two keystream words, the first as the low half.
  std::uint64_t next_u64();
  // Uniform in lo..=hi (widening multiplication with rejection); requires lo <= hi.
  std::uint64_t index_inclusive(std::uint64_t lo, std::uint64_t hi);
  // The same from 32-bit words: each try takes one word, and the rejection zone is that of
  // a 32-bit range. Gives other values than index_inclusive for the same stream.
  std::uint32_t index_inclusive_u32(std::uint32_t lo, std::uint32_t hi);
  // Uniform in [0, 1): the top 53 bits of a 64-bit draw.
  double uniform01();

  // The 32-byte key as eight little-endian words, as expanded from the seed.
  static std::array<std::uint32_t, 8> expand_seed(std::uint64_t seed);
  // 32 bytes from the operating system's random source, for streams that must differ from
  // run to run. Throws std::system_error when the source can't be read.
  static std::array<std::uint8_t, 32> system_key();

 private:
  void refill();
  void set_key(const std::array<std::uint32_t, 8>& key);

  chacha::Block state_{};
  chacha::Block out_{};
  std::size_t next_ = 16;
};

}  // namespace tolvane
