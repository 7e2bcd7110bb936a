#include <cstring>

#include "decoder/frame.h"
#include "screen/support.h"

void CopyCell(const uint8_t* pbSrc, uint8_t* pbDst, int size) {
  const size_t n = static_cast<size_t>(size);
  for (int row = 0; row < size; ++row, pbSrc += kStride, pbDst += kStride) std::memmove(pbDst, pbSrc, n);
}

void FillCell(uint8_t* pbDst, int size, int colour) {
  const size_t n = static_cast<size_t>(size);
  for (int row = 0; row < size; ++row, pbDst += kStride) std::memset(pbDst, colour & 0xFF, n);
}
