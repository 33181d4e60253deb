/*
 * Turns a 256-bit key into a repeatable stream of 32-bit words and draws integers and fractions
 * from it. Both constructors end in set_key, which fills the state; next_u32 then hands out a
 * 16-word block word by word and has refill make the next one. The other draws all go through
 * next_u32, so the order and kind of calls decide the values. No method locks, so threads sharing
 * an object must take turns.
 */
#include "core/seeded_rng.hpp"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace tolvane {

namespace chacha {
namespace {

inline void quarter_round(Block& s, int a, int b, int c, int d) {
  s[a] += s[b]; s[d] = std::rotl(s[d] ^ s[a], 16);
  s[c] += s[d]; s[b] = std::rotl(s[b] ^ s[c], 12);
  s[a] += s[b]; s[d] = std::rotl(s[d] ^ s[a], 8);
  s[c] += s[d]; s[b] = std::rotl(s[b] ^ s[c], 7);
}

}  // namespace

Block block(const Block& input, int rounds) {
  Block s = input;
  for (int r = 0; r < rounds; r += 2) {
    // Four quarter rounds down the columns, then four along the diagonals: two rounds a pass,
    // which is why the count must be even.
    quarter_round(s, 0, 4, 8, 12);
    quarter_round(s, 1, 5, 9, 13);
    quarter_round(s, 2, 6, 10, 14);
    quarter_round(s, 3, 7, 11, 15);
    quarter_round(s, 0, 5, 10, 15);
    quarter_round(s, 1, 6, 11, 12);
    quarter_round(s, 2, 7, 8, 13);
    quarter_round(s, 3, 4, 9, 14);
  }
  // Without adding the input back, the rounds could be run backwards from the output to the key.
  for (std::size_t i = 0; i < s.size(); ++i) s[i] += input[i];
  return s;
}

}  // namespace chacha

namespace {
constexpr int kRounds = 12;
__extension__ typedef unsigned __int128 Wide;
constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};  // "expand 32-byte k"
}  // namespace

std::array<std::uint32_t, 8> SeededRng::expand_seed(std::uint64_t seed) {
  constexpr std::uint64_t kMul = 6364136223846793005ULL;
  constexpr std::uint64_t kInc = 11634580027462260723ULL;
  std::array<std::uint32_t, 8> key{};
  std::uint64_t state = seed;
  for (auto& word : key) {
    // The state steps before it is read, wrapping at 64 bits: seed 0 gives kInc first, whose top
    // five bits rotate the first word by 20.
    state = state * kMul + kInc;
    auto xorshifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    auto rot = static_cast<int>(state >> 59);
    word = std::rotr(xorshifted, rot);
  }
  return key;
}

SeededRng::SeededRng(std::uint64_t seed) { set_key(expand_seed(seed)); }

SeededRng::SeededRng(const std::array<std::uint8_t, 32>& key) {
  std::array<std::uint32_t, 8> words{};
  for (std::size_t i = 0; i < words.size(); ++i)
    for (std::size_t b = 0; b < 4; ++b) words[i] |= static_cast<std::uint32_t>(key[4 * i + b]) << (8 * b);
  set_key(words);
}

void SeededRng::set_key(const std::array<std::uint32_t, 8>& key) {
  for (std::size_t i = 0; i < 4; ++i) state_[i] = kSigma[i];
  for (std::size_t i = 0; i < 8; ++i) state_[4 + i] = key[i];
  // Words 12 and 13 hold the block counter (low, high); 14 and 15 the nonce, zero.
}

void SeededRng::refill() {
  out_ = chacha::block(state_, kRounds);
  // The low word wraps to 0 after 2^32 blocks and carries into the high one.
  if (++state_[12] == 0) ++state_[13];
  next_ = 0;
}

std::uint32_t SeededRng::next_u32() {
  if (next_ == out_.size()) refill();
  return out_[next_++];
}

std::uint64_t SeededRng::next_u64() {
  // Two statements fix which word is drawn first; inside one expression the order would be
  // unspecified.
  std::uint64_t lo = next_u32();
  std::uint64_t hi = next_u32();
  return (hi << 32) | lo;
}

std::uint64_t SeededRng::index_inclusive(std::uint64_t lo, std::uint64_t hi) {
  if (hi < lo) throw std::invalid_argument("SeededRng::index_inclusive: empty range");
  std::uint64_t range = hi - lo + 1;
  if (range == 0) return next_u64();  // the whole 64-bit range
  // The shift brings the range's top bit to bit 63, so at least half of the draws pass. A
  // one-value range still uses up draws.
  std::uint64_t zone = (range << std::countl_zero(range)) - 1;
  for (;;) {
    Wide product = static_cast<Wide>(next_u64()) * range;
    auto low = static_cast<std::uint64_t>(product);
    if (low <= zone) return lo + static_cast<std::uint64_t>(product >> 64);
  }
}

std::uint32_t SeededRng::index_inclusive_u32(std::uint32_t lo, std::uint32_t hi) {
  if (hi < lo) throw std::invalid_argument("SeededRng::index_inclusive_u32: empty range");
  std::uint32_t range = hi - lo + 1;
  if (range == 0) return next_u32();  // the whole 32-bit range
  // For range 3 the zone is 0xBFFFFFFF. The word 0x80000000 gives the product 0x180000000: its low
  // half passes and its high half answers lo + 1. The word 0x40000000 leaves 0xC0000000 and is
  // drawn again, so that each answer has exactly 2^30 words.
  std::uint32_t zone = (range << std::countl_zero(range)) - 1;
  for (;;) {
    std::uint64_t product = static_cast<std::uint64_t>(next_u32()) * range;
    if (static_cast<std::uint32_t>(product) <= zone) return lo + static_cast<std::uint32_t>(product >> 32);
  }
}

std::array<std::uint8_t, 32> SeededRng::system_key() {
  std::array<std::uint8_t, 32> key{};
  std::size_t filled = 0;
  while (filled < key.size()) {
    // May deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on from
    // what is filled.
    const auto n = ::getrandom(key.data() + filled, key.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
  return key;
}

// 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and rounding can't reach 1.
double SeededRng::uniform01() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

}  // namespace tolvane
