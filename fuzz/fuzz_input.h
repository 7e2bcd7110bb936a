// The layout of the inputs of the codec targets: a few parameter bytes, then the bytes that the
// codec or an applier reads. Kept plain so that the seed maker can write them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/bytes.h"
#include "screen/frame.h"

// Frame target: u16 width (taken modulo 336), u16 height (modulo 216), u32 seed of the previous frame, then the frame record.
// Chunk target: u8 applier (even: error pixels, odd: blob), u16 width, u16 height, then the chunk
// (for error pixels from the byte after the 'P' tag, for a blob from its 'C' tag).
inline constexpr size_t kFrameParamBytes = 8;
inline constexpr size_t kChunkParamBytes = 5;

// Pseudo-random pictures for the frame buffers (xorshift32), made once: a seed picks where in
// a longer stretch of noise a buffer's copy starts, which costs one copy per buffer and input.
inline void FillPseudoRandom(std::vector<uint8_t>& bytes, uint32_t seed) {
  static const std::vector<uint8_t> noise = [] {
    std::vector<uint8_t> out(2 * kFrameBufferSize);
    uint32_t x = 2463534242u;
    for (uint8_t& b : out) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x >> 24);
    }
    return out;
  }();
  const size_t start = seed % (noise.size() - bytes.size() + 1);
  std::memcpy(bytes.data(), noise.data() + start, bytes.size());
}
