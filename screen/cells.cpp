// The two cell primitives of the frame codec. Cells are squares of 1 to 128 pixels in buffers of
// stride 320; the common sides get a row length known at compile time, which the compiler turns
// into a few plain loads and stores. Source and destination never overlap (different frame buffers).
#include <cstring>
#include <type_traits>

#include "decoder/frame.h"
#include "screen/support.h"

namespace {

// Calls op with the side as a compile-time constant where it is one of the usual ones.
template <typename Op>
void WithSide(int size, Op op) {
  switch (size) {
    case 1: return op(std::integral_constant<size_t, 1>{});
    case 2: return op(std::integral_constant<size_t, 2>{});
    case 4: return op(std::integral_constant<size_t, 4>{});
    case 8: return op(std::integral_constant<size_t, 8>{});
    case 16: return op(std::integral_constant<size_t, 16>{});
    case 32: return op(std::integral_constant<size_t, 32>{});
    default: return op(static_cast<size_t>(size));
  }
}

}  // namespace

void CopyCell(const uint8_t* pbSrc, uint8_t* pbDst, int size) {
  WithSide(size, [&](auto side) {
    for (size_t row = 0; row < side; ++row, pbSrc += kStride, pbDst += kStride) std::memcpy(pbDst, pbSrc, side);
  });
}

void FillCell(uint8_t* pbDst, int size, int colour) {
  const auto c = static_cast<uint8_t>(colour & 0xFF);
  WithSide(size, [&](auto side) {
    for (size_t row = 0; row < side; ++row, pbDst += kStride) std::memset(pbDst, c, side);
  });
}
