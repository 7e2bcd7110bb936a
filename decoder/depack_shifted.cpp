// Frame codec: the cells of frames that carry a whole-frame shift, which read the previous frame
// at shifted offsets in place of a shifted copy of it.
#include <bit>
#include <cstdlib>

#include "decoder/depack_cells.h"

namespace cell_loop {

// One source byte of a shifted frame, by the rule above; 0 outside the buffer.
template <typename Side>
uint8_t ShiftedSourceByte(const CellGeometry<Side>& g, const ShiftedGeometry& sg, ptrdiff_t o) {
  if (o < 0 || static_cast<size_t>(o) >= kBufferBytes) return 0;
  const ShiftedRect& s = sg.shift;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(kStride);
  const bool inside = InRange(o / stride, s.lowRow, s.rows) && InRange(o % stride, s.lowCol, s.cols);
  return g.pbSource[inside ? o - s.delta : o];
}

// Slow path for a cell of a shifted frame whose source square is not wholly inside the shifted
// rectangle: row by row, its own bytes with the stretch that lies inside the rectangle copied over
// them from the shifted place. A square that reaches past either buffer or wraps from one buffer
// row into the next is read byte by byte.
template <typename Side>
[[gnu::noinline]] void CopyShiftedCellRows(const ShiftedFrame<Side>& frame, size_t dwCellOfs, ptrdiff_t srcOfs) {
  // Copies, which no store of pixels can alias.
  const CellGeometry<Side> g = frame.g;
  const ShiftedGeometry sg = frame.sg;
  const ShiftedRect& s = sg.shift;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(kStride);
  const auto side = static_cast<ptrdiff_t>(g.side);
  const ptrdiff_t row = srcOfs >= 0 ? srcOfs / stride : -1;
  const ptrdiff_t col = srcOfs - row * stride;
  if (srcOfs < 0 || static_cast<size_t>(srcOfs) > g.dwLast || dwCellOfs > g.dwLast || col + side > stride) {
    CopyCellBytes(g, dwCellOfs, srcOfs, [&](ptrdiff_t o) { return ShiftedSourceByte(g, sg, o); });
    return;
  }
  const ptrdiff_t first = std::clamp<ptrdiff_t>(s.lowCol - col, 0, side);  // the stretch inside, [first, end)
  const ptrdiff_t end = std::clamp<ptrdiff_t>(s.lowCol + s.cols - col, 0, side);
  const uint8_t* own = g.pbSource + srcOfs;
  uint8_t* dst = g.pbCur + dwCellOfs;
  for (ptrdiff_t r = 0; r < side; ++r, own += kStride, dst += kStride) {
    std::memcpy(dst, own, g.side);
    if (first < end && InRange(row + r, s.lowRow, s.rows)) CopyFew(dst + first, own + first - s.delta, static_cast<size_t>(end - first));
  }
}

// The same for the square of side 8 that most often takes it, one that starts inside and reaches
// past the rectangle's right edge, as the last cell of a band does on most frames that shift to
// the left (about 17 a frame on the pan demo): each row its own 8 bytes with the first `inside`
// taken from the shifted place, one store a row, with none of the set-up and registers of the
// rows above. The shifted place's bytes right of the edge are read too and dropped: they lie
// within the buffer (the next row's first bytes at most), and, the square starting inside, none
// lies before its row. Answers whether the square was one.
template <typename Side>
[[gnu::always_inline]] inline bool CopyStraddlingCell(const ShiftedFrame<Side>& frame, size_t dwCellOfs, ptrdiff_t srcOfs) {
  static_assert(kFixedSide<Side> == 8);
  constexpr ptrdiff_t kSide = 8;
  const ShiftedRect& s = frame.sg.shift;
  if (srcOfs < 0 || static_cast<size_t>(srcOfs) > frame.g.dwLast || dwCellOfs > frame.g.dwLast) return false;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(kStride);
  const ptrdiff_t row = srcOfs / stride;
  const ptrdiff_t col = srcOfs - row * stride;
  const ptrdiff_t inside = s.lowCol + s.cols - col;  // the square's first columns that lie inside
  if (col < s.lowCol || inside <= 0 || inside >= kSide || col + kSide > stride) return false;
  const ptrdiff_t delta = s.delta, lowRow = s.lowRow, rows = s.rows;
  const uint8_t* own = frame.g.pbSource + srcOfs;
  uint8_t* dst = frame.g.pbCur + dwCellOfs;
  const unsigned bits = 8 * static_cast<unsigned>(inside);
  const uint64_t shifted = std::endian::native == std::endian::little ? (uint64_t{1} << bits) - 1 : ~(~uint64_t{0} >> bits);
  for (ptrdiff_t r = 0; r < kSide; ++r, own += kStride, dst += kStride) {
    uint64_t bytes = 0;
    std::memcpy(&bytes, own, 8);
    if (InRange(row + r, lowRow, rows)) {
      uint64_t moved = 0;
      std::memcpy(&moved, own - delta, 8);
      bytes = (moved & shifted) | (bytes & ~shifted);
    }
    std::memcpy(dst, &bytes, 8);
  }
  return true;
}

template <typename Side>
[[gnu::noinline]] void CopyShiftedCell(const ShiftedFrame<Side>& frame, size_t dwCellOfs, ptrdiff_t srcOfs) {
  if constexpr (kFixedSide<Side> == 8) {
    if (CopyStraddlingCell(frame, dwCellOfs, srcOfs)) return;
  }
  CopyShiftedCellRows(frame, dwCellOfs, srcOfs);
}

// A run of CELL_SAME cells of a shifted frame: the cells whose source lies inside the shifted
// rectangle as one run from the shifted place, the others, at either end, by the slow path.
// colRel and rowRel are where the first source cell stands from lowCol and lowRow.
template <typename Side>
[[gnu::noinline]] void CopyShiftedSameCells(const ShiftedFrame<Side>& frame, size_t dwFirst, size_t cells, ptrdiff_t colRel,
                                            ptrdiff_t rowRel) {
  const CellGeometry<Side> g = frame.g;
  const ShiftedGeometry sg = frame.sg;
  const auto side = static_cast<ptrdiff_t>(g.side);
  const auto n = static_cast<ptrdiff_t>(cells);
  ptrdiff_t lo = n, hi = n;  // the cells inside, [lo, hi)
  if (static_cast<size_t>(rowRel) < sg.dwRowStarts) {
    const auto colStarts = static_cast<ptrdiff_t>(sg.dwColStarts);
    lo = std::min(n, colRel >= 0 ? 0 : (side - 1 - colRel) / side);
    hi = std::clamp<ptrdiff_t>(colRel >= colStarts ? 0 : (colStarts - 1 - colRel) / side + 1, lo, n);
  }
  // At side 8 a cell that straddles the rectangle's right edge, as the last cell of a band does
  // on most frames that shift to the left, is written here once a row; any other goes by rows.
  const auto slow = [&](ptrdiff_t from, ptrdiff_t to) {
    for (ptrdiff_t i = from; i < to; ++i) {
      const size_t cell = dwFirst + static_cast<size_t>(i * side);
      if constexpr (kFixedSide<Side> == 8) {
        if (CopyStraddlingCell(frame, cell, static_cast<ptrdiff_t>(cell))) continue;
      }
      CopyShiftedCellRows(frame, cell, static_cast<ptrdiff_t>(cell));
    }
  };
  slow(0, lo);
  if (lo < hi) CopySameCells(g, dwFirst + static_cast<size_t>(lo * side), static_cast<size_t>(hi - lo), sg.shift.delta);
  slow(hi, n);
}

size_t PlanAndDecodeShiftedCells(const FrameHeader& header, const CodeTable& table, uint16_t wWidth, uint16_t wHeight,
                                 const uint8_t* pbPrev, uint8_t* pbCur, const ShiftedRect& rect, CellBits& in) {
  return PlanAndDecodeCells<true>(header, table, wWidth, wHeight, pbPrev, pbCur, rect, in);
}

}  // namespace cell_loop
