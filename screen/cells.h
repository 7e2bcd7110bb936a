// The two cell primitives with the side as a compile-time constant where it is one of the sides
// the codec uses: the row length is then known to the compiler, which turns each row into a few
// plain loads and stores. Rows are 320 bytes apart and step upward in the buffer; source and
// destination never overlap (different frame buffers).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "screen/frame.h"

// Calls op with the side as a std::integral_constant for the sides 1 to 32, else as a size_t.
template <typename Op>
decltype(auto) WithSide(size_t side, Op op) {
  switch (side) {
    case 1: return op(std::integral_constant<size_t, 1>{});
    case 2: return op(std::integral_constant<size_t, 2>{});
    case 4: return op(std::integral_constant<size_t, 4>{});
    case 8: return op(std::integral_constant<size_t, 8>{});
    case 16: return op(std::integral_constant<size_t, 16>{});
    case 32: return op(std::integral_constant<size_t, 32>{});
    default: return op(side);
  }
}

template <typename Side>
inline void CopyCellOf(Side side, const uint8_t* pbSrc, uint8_t* pbDst) {
  for (size_t row = 0; row < side; ++row, pbSrc += kStride, pbDst += kStride) std::memcpy(pbDst, pbSrc, side);
}

// The side when the compiler knows it, else 0.
template <typename Side>
inline constexpr size_t kFixedSide = 0;
template <size_t S>
inline constexpr size_t kFixedSide<std::integral_constant<size_t, S>> = S;

// At a side the compiler knows, the rows are written out, each one store of a row of the colour:
// left to itself the compiler keeps a loop of S short memsets.
template <typename Side>
inline void FillCellOf(Side side, uint8_t* pbDst, uint8_t colour) {
  if constexpr (kFixedSide<Side> != 0) {
    std::array<uint8_t, kFixedSide<Side>> row;
    row.fill(colour);
    [&]<size_t... r>(std::index_sequence<r...>) {
      (std::memcpy(pbDst + kStride * r, row.data(), side), ...);
    }(std::make_index_sequence<kFixedSide<Side>>{});
  } else {
    for (size_t row = 0; row < side; ++row, pbDst += kStride) std::memset(pbDst, colour, side);
  }
}
