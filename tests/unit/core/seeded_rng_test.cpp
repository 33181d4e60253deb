/*
 * Checks the seeded generator at three levels: the ChaCha block function, the expansion of a
 * 64-bit seed into a key, and the numbers drawn from the resulting stream. Frozen vectors pin
 * exact values, while a plain reference keystream covers many blocks and seeds. Tests that compare
 * two generators start them from equal seeds and rely on both using up the same words, so the
 * order and number of draws matter. The integer and real draws are checked for exact values and
 * for their ranges.
 */
#include "core/seeded_rng.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

using tolvane::SeededRng;
namespace chacha = tolvane::chacha;

namespace {

// A second, deliberately plain ChaCha: the state as a 4x4 matrix, column then diagonal
// rounds written out with explicit rotations, so that it shares no code with the module.
std::uint32_t rot(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// The four lines must stay in this order, since each works on what the line before has just
// written. The rotation counts lie between 1 and 31, so rot never shifts by 32, which would be
// undefined.
void mix(std::uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] ^= x[a]; x[d] = rot(x[d], 16);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = rot(x[b], 12);
  x[a] += x[b]; x[d] ^= x[a]; x[d] = rot(x[d], 8);
  x[c] += x[d]; x[b] ^= x[c]; x[b] = rot(x[b], 7);
}

// Returns the first `words` 32-bit words of the stream for a seed: expands the key, then appends
// one block of sixteen words per counter value until there are enough.
std::vector<std::uint32_t> reference_keystream(std::uint64_t seed, std::size_t words) {
  std::uint32_t key[8];
  std::uint64_t st = seed;
  for (auto& k : key) {
    // The state advances before it is read, so even seed 0 gives a useful first word: its first
    // state is the added constant alone.
    st = st * 6364136223846793005ULL + 11634580027462260723ULL;
    std::uint32_t x = static_cast<std::uint32_t>(((st >> 18) ^ st) >> 27);
    unsigned r = static_cast<unsigned>(st >> 59);
    // The top five bits of the state choose a right rotation. A count of 0 needs its own case
    // because x << 32 is undefined for a 32-bit value.
    k = r == 0 ? x : (x >> r) | (x << (32 - r));
  }
  std::vector<std::uint32_t> out;
  for (std::uint64_t counter = 0; out.size() < words; ++counter) {
    // Four constants, eight key words, then a 64-bit counter with its low word first, and two zero
    // words.
    std::uint32_t in[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, key[0], key[1], key[2], key[3],
                            key[4], key[5], key[6], key[7], static_cast<std::uint32_t>(counter),
                            static_cast<std::uint32_t>(counter >> 32), 0, 0};
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = in[i];
    // Six passes of a column round and a diagonal round make twelve rounds. Indices 0, 4, 8, 12
    // are the first column of the matrix; 0, 5, 10, 15 are its main diagonal.
    for (int round = 0; round < 6; ++round) {
      mix(x, 0, 4, 8, 12); mix(x, 1, 5, 9, 13); mix(x, 2, 6, 10, 14); mix(x, 3, 7, 11, 15);
      mix(x, 0, 5, 10, 15); mix(x, 1, 6, 11, 12); mix(x, 2, 7, 8, 13); mix(x, 3, 4, 9, 14);
    }
    // The input is added back to the mixed state. The second condition cuts the last block short
    // when `words` is no multiple of sixteen.
    for (int i = 0; i < 16 && out.size() < words; ++i) out.push_back(x[i] + in[i]);
  }
  return out;
}

}  // namespace

TEST(ChaChaBlock, TwentyRoundBlockMatchesThePublishedVector) {
  // Block function test vector with key 00..1f, counter 1 and nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
  chacha::Block in = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574, 0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                      0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c, 0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  chacha::Block expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3, 0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                            0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9, 0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(chacha::block(in, 20), expected);
}

TEST(SeededRngTest, KeyIsExpandedByEightPcgSteps) {
  std::array<std::uint32_t, 8> zero = {0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06,
                                      0xe3a3d0d0, 0x67e71733, 0x72ea9bf2, 0xfe7d8ad7};
  std::array<std::uint32_t, 8> forty_two = {0x7ba18fa4, 0x0a3d3258, 0xcca1b8ea, 0xb8140169,
                                           0x75c88c2b, 0x54f7b418, 0xa16e448d, 0xf220dfe4};
  EXPECT_EQ(SeededRng::expand_seed(0), zero);
  EXPECT_EQ(SeededRng::expand_seed(42), forty_two);
}

TEST(SeededRngTest, DrawsMatchFrozenVectors) {
  // Computed with an independent implementation written outside this code base.
  struct Case {
    std::uint64_t seed;
    std::vector<std::uint64_t> draws;
  } cases[] = {
      {0, {0xbb2a3fb2cd2c6f7f, 0xc6017c948e27697b, 0x069dc102cf310a16, 0x958b761dabe5f6d0}},
      {42, {0x86cc7763222724a2, 0x8af00a133fad517d, 0xa2ef6071de5134d1, 0x67e92d78fd7630b2}},
      {0xdeadbeefcafebabe, {0xbee488b01540d5d2, 0xfa19844cc4fbf70b, 0x57a6b8be44be9e6f, 0xf481ebc2b65c1758}},
  };
  for (const auto& c : cases) {
    SeededRng rng(c.seed);
    for (auto d : c.draws) EXPECT_EQ(rng.next_u64(), d) << "seed " << c.seed;
  }
  // Draws 9 and 10 of seed 42 come from the second block (counter 1).
  SeededRng rng(42);
  // Eight 64-bit draws use up the sixteen words of the first block.
  for (int i = 0; i < 8; ++i) rng.next_u64();
  EXPECT_EQ(rng.next_u64(), 0x219b7e47a11c835eULL);
  EXPECT_EQ(rng.next_u64(), 0x00d5211f7aba3a1eULL);
}

TEST(SeededRngTest, KeystreamMatchesAPlainReferenceOverManyBlocks) {
  for (std::uint64_t seed : {0ULL, 1ULL, 12345ULL, 0xffffffffffffffffULL}) {
    // 643 words: forty whole blocks and three words of the next, so the counter has to advance
    // many times.
    auto ref = reference_keystream(seed, 16 * 40 + 3);
    SeededRng rng(seed);
    for (std::size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(rng.next_u32(), ref[i]) << "seed " << seed << " word " << i;
  }
  // A 64-bit draw that straddles a block boundary takes the last word of one block as its low half.
  auto ref = reference_keystream(9, 18);
  SeededRng rng(9);
  // Fifteen words leave only word 15 in the first block, so the next 64-bit draw must take word 16
  // from the second.
  for (int i = 0; i < 15; ++i) rng.next_u32();
  EXPECT_EQ(rng.next_u64(), (std::uint64_t{ref[16]} << 32) | ref[15]);
}

TEST(SeededRngTest, UniformRealUsesTheTop53Bits) {
  const double expected[] = {0.030317360865101395, 0.3070862833742408, 0.14264215670077263, 0.5425171865271055};
  SeededRng rng(7);
  for (double e : expected) EXPECT_EQ(rng.uniform01(), e);
  SeededRng many(3);
  for (int i = 0; i < 100000; ++i) {
    double u = many.uniform01();
    ASSERT_GE(u, 0.0);
    // With 53 bits the largest result is 1 - 2^-53, which a double holds exactly, so 1.0 itself
    // cannot come out.
    ASSERT_LT(u, 1.0);
  }
}

TEST(SeededRngTest, IndexDrawsFollowWideningMultiplicationWithRejection) {
  SeededRng small(99);
  std::vector<std::uint64_t> got;
  for (int i = 0; i < 12; ++i) got.push_back(small.index_inclusive(0, 9));
  EXPECT_EQ(got, (std::vector<std::uint64_t>{6, 2, 8, 1, 3, 0, 3, 7, 1, 3, 0, 3}));
  SeededRng wide(5);
  got.clear();
  // Both ends count: 3 to 1000003 holds 1000001 values.
  for (int i = 0; i < 6; ++i) got.push_back(wide.index_inclusive(3, 1000003));
  EXPECT_EQ(got, (std::vector<std::uint64_t>{342129, 6621, 454533, 652966, 748144, 365523}));
}

TEST(SeededRngTest, IndexDrawsStayInRangeAndReachEveryValue) {
  SeededRng rng(2024);
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto v = rng.index_inclusive(10, 16);
    ASSERT_GE(v, 10u);
    ASSERT_LE(v, 16u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(rng.index_inclusive(5, 5), 5u);
  // The full 64-bit range is a plain draw.
  SeededRng a(1), b(1);
  // The number of values, 2^64, does not fit in 64 bits, so this range cannot go through the usual
  // multiplication.
  EXPECT_EQ(a.index_inclusive(0, UINT64_MAX), b.next_u64());
  EXPECT_THROW(a.index_inclusive(3, 2), std::invalid_argument);
}

TEST(SeededRngTest, EqualSeedsGiveEqualStreamsAndDifferentSeedsDiffer) {
  SeededRng a(77), b(77), c(78);
  bool differs = false;
  for (int i = 0; i < 64; ++i) {
    auto x = a.next_u64();
    EXPECT_EQ(x, b.next_u64());
    // Stops drawing from c at the first difference; a and b are still compared for all 64 draws.
    differs = differs || x != c.next_u64();
  }
  EXPECT_TRUE(differs);
}

TEST(SeededRngTest, AThirtyTwoByteKeyIsReadAsEightLittleEndianWords) {
  const auto words = SeededRng::expand_seed(42);
  std::array<std::uint8_t, 32> bytes{};
  // Lowest byte first: the first word for seed 42, 0x7ba18fa4, becomes a4 8f a1 7b.
  for (std::size_t i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
  SeededRng from_seed(42);
  SeededRng from_key(bytes);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(from_key.next_u64(), from_seed.next_u64()) << i;
}

TEST(SeededRngTest, ThirtyTwoBitIndexDrawsOneWordPerTryWithTheThirtyTwoBitZone) {
  // The rule written out plainly against a twin stream: accept a word w when the low half
  // of w * m is within the zone (m shifted up to the top bit, minus one).
  for (std::uint32_t m : {1u, 2u, 3u, 7u, 10u, 20u, 1000003u, 0x80000001u, 0xffffffffu}) {
    SeededRng rng(m), twin(m);
    const int shift = __builtin_clz(m);
    // For m = 3 the shift is 30 and the zone 0xbfffffff. The word 0x80000000 gives the product
    // 0x180000000, whose low half is accepted and whose high half is 1; 0x50000000 gives the low
    // half 0xf0000000 and is rejected.
    const std::uint32_t zone = static_cast<std::uint32_t>((std::uint64_t{m} << shift) - 1);
    for (int i = 0; i < 200; ++i) {
      std::uint32_t expected = 0;
      for (;;) {
        const std::uint64_t product = std::uint64_t{twin.next_u32()} * m;
        if (static_cast<std::uint32_t>(product) <= zone) {
          expected = static_cast<std::uint32_t>(product >> 32);
          break;
        }
      }
      // A rejected word is used up too. If the two streams rejected differently, they would drift
      // apart and later draws would disagree.
      ASSERT_EQ(rng.index_inclusive_u32(0, m - 1), expected) << "m " << m << " draw " << i;
    }
  }
  SeededRng rng(11);
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 500; ++i) seen.insert(rng.index_inclusive_u32(4, 8));
  EXPECT_EQ(seen, (std::set<std::uint32_t>{4, 5, 6, 7, 8}));
  SeededRng a(3), b(3);
  EXPECT_EQ(a.index_inclusive_u32(0, UINT32_MAX), b.next_u32());
  EXPECT_THROW(a.index_inclusive_u32(2, 1), std::invalid_argument);
  // The 64-bit draw over the same range takes other words, and gives other values.
  SeededRng narrow(42), wide(42);
  std::vector<std::uint64_t> from_narrow, from_wide;
  for (int i = 0; i < 16; ++i) {
    from_narrow.push_back(narrow.index_inclusive_u32(0, 9));
    from_wide.push_back(wide.index_inclusive(0, 9));
  }
  EXPECT_NE(from_narrow, from_wide);
}

TEST(SeededRngTest, SystemKeysDifferFromOneReadToTheNext) {
  const auto first = SeededRng::system_key();
  const auto second = SeededRng::system_key();
  EXPECT_NE(first, second);
  SeededRng a(first), b(second);
  EXPECT_NE(a.next_u64(), b.next_u64());
}
