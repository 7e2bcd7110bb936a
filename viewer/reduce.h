// One row of the viewer's reduced copies: the first pixel of every step-pixel group.
#pragma once
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// dest[k] = source[step * k] for k < count. The form the fast one is held to.
inline void KeepEveryStepPlain(const uint8_t* source, uint8_t* dest, size_t step, size_t count) {
  for (size_t k = 0; k < count; ++k) dest[k] = source[step * k];
}

#if defined(__SSE2__)
// The value, kept in a register. With a row's blocks unrolled, the compiler would otherwise take
// the mask from memory in every AND, doubling the loads of a row, which bound these loops: the
// viewer's two reduced copies took 1350 and 660 TSC ticks a frame that way, 1165 and 540 without.
inline __m128i InRegister(__m128i v) {
  asm("" : "+x"(v));
  return v;
}
#endif

// The same, reading source bytes up to step * count - 1 (the whole last group). With steps 2 and
// 4 the kept bytes are taken 16 at a time: the low byte of every 16-bit or 32-bit lane is masked
// and the lanes packed down. The compiler vectorises the plain loop too, but must not load the
// unused bytes after the last kept one, so it ends every row with byte moves; inlined in the
// viewer's frame loop its 4:1 rows ran at half the speed of these.
inline void KeepEveryStep(const uint8_t* source, uint8_t* dest, size_t step, size_t count) {
  size_t k = 0;
#if defined(__SSE2__)
  constexpr size_t kBlock = 16;
  const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  if (step == 2) {
    const __m128i low = InRegister(_mm_set1_epi16(0xFF));
    for (; k + kBlock <= count; k += kBlock) {
      const uint8_t* s = source + 2 * k;
      const __m128i a = _mm_and_si128(load(s), low);
      const __m128i b = _mm_and_si128(load(s + 16), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + k), _mm_packus_epi16(a, b));
    }
  } else if (step == 4) {
    const __m128i low = InRegister(_mm_set1_epi32(0xFF));
    for (; k + kBlock <= count; k += kBlock) {
      const uint8_t* s = source + 4 * k;
      const __m128i a = _mm_and_si128(load(s), low);
      const __m128i b = _mm_and_si128(load(s + 16), low);
      const __m128i c = _mm_and_si128(load(s + 32), low);
      const __m128i d = _mm_and_si128(load(s + 48), low);
      // Every lane holds 0..255, so the signed 32-to-16 pack keeps it unchanged.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + k),
                       _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
    }
  }
#endif
  KeepEveryStepPlain(source + step * k, dest + k, step, count - k);
}
