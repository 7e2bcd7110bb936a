#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "viewer/blocks.h"
#include "viewer/reduce.h"

namespace {

constexpr uint8_t kUntouched = 0xEE;

// The fast row reduction against the plain loop: every step, counts around the 16-pixel blocks
// and the viewer's own (160 of step 2, 80 of step 4), and sources that do not start on a block.
// The source holds exactly step * count bytes, so a read past the last group shows under the
// sanitizers; bytes after the count must stay as they were. The bytes run through all
// 256 values, so a lane packed without its mask, or with saturation, shows.
TEST(ViewerReduce, KeepsTheFirstPixelOfEveryGroupLikeThePlainLoop) {
  for (size_t step : {1u, 2u, 3u, 4u, 5u}) {
    for (size_t count : {1u, 15u, 16u, 17u, 33u, 80u, 160u}) {
      for (size_t shift : {0u, 1u, 7u}) {
        std::vector<uint8_t> bytes(shift + step * count);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + step);
        const std::vector<uint8_t> before = bytes;
        std::vector<uint8_t> fast(count + 16, kUntouched);
        std::vector<uint8_t> plain(count + 16, kUntouched);
        KeepEveryStep(bytes.data() + shift, fast.data(), step, count);
        KeepEveryStepPlain(bytes.data() + shift, plain.data(), step, count);
        EXPECT_EQ(fast, plain) << "step " << step << ", count " << count << ", shift " << shift;
        EXPECT_EQ(bytes, before);
      }
    }
  }
}

// The moves cut at block boundaries against one memcpy: every phase of the destination in its
// block, counts that end before, on and after a boundary and the viewer's band of 100; the bytes
// around the destination stay as they were.
template <size_t count, size_t... phase>
void CheckBlockMoves(std::index_sequence<phase...>) {
  const auto check = [](size_t at, auto move) {
    std::array<uint8_t, 128> source{};
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + 1);
    alignas(kStoreBlock) std::array<uint8_t, 160> fast{};
    fast.fill(kUntouched);
    std::array<uint8_t, 160> plain = fast;
    move(fast.data() + at, source.data() + 3);
    std::memcpy(plain.data() + at, source.data() + 3, count);
    EXPECT_EQ(fast, plain) << "phase " << at << ", count " << count;
  };
  (check(phase, [](uint8_t* d, const uint8_t* s) { MoveInBlocks<phase, count>(d, s); }), ...);
  (check(kStoreBlock + phase, [](uint8_t* d, const uint8_t* s) { MoveInBlocks<phase, count>(d, s); }), ...);
}

TEST(ViewerBlocks, MovesLikeOneMemcpyAtEveryPhase) {
  constexpr auto phases = std::make_index_sequence<kStoreBlock>{};
  CheckBlockMoves<1>(phases);
  CheckBlockMoves<7>(phases);
  CheckBlockMoves<15>(phases);
  CheckBlockMoves<16>(phases);
  CheckBlockMoves<17>(phases);
  CheckBlockMoves<33>(phases);
  CheckBlockMoves<100>(phases);
}

}  // namespace
