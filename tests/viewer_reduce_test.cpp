#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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

}  // namespace
