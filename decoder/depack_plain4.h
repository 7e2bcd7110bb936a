// The plain cell loop of side 4, compiled twice: in depack_cells.cpp as every build has it, and
// in depack_plain4_bmi2.cpp with the BMI2 shifts, which take their count in any register and
// leave the flags alone, for the chain from one cell's bits to the next cell's window. Which of
// the two runs is chosen once, by the processor (PlanAndDecodePlainCells in depack_cells.cpp). The
// plans stay in the same function as the loop: a function of the loop alone, reaching them through
// references, left the compiler short of registers, and the next cell's bits went through the
// stack (plasma 20 % slower).
#pragma once
#include "decoder/depack_cells.h"

namespace cell_loop {

using Side4 = std::integral_constant<size_t, 4>;

// The loop's out-of-line helpers are made in depack_cells.cpp alone, so that the BMI2 build of
// the loop leaves no copy of its own for the rest of the program to pick up.
extern template void CopyCellClipped<Side4>(const CellGeometry<Side4> g, size_t dwCellOfs, ptrdiff_t srcOfs);
extern template void PaintTwoTone<Side4>(const CellGeometry<Side4>& g, size_t dwCellOfs,
                                         const std::array<uint8_t, kPatternBytes>& abPattern, uint8_t bColour0,
                                         uint8_t bColour1);

// A plain frame's copying and filling cells at side 4 take one path: every such cell is a 4 x 4
// move from a source square, a copying cell's in the previous frame and a filling cell's in
// kFillCells, so that the kind of a cell is no branch. Both find the square in kSourceOffsets.
inline constexpr size_t kFillBands = (256 + kFillsPerBand - 1) / kFillsPerBand;

inline constexpr auto kFillCells = [] {
  std::array<uint8_t, kStride * kFillSide * kFillBands> cells{};
  for (unsigned colour = 0; colour < 256; ++colour)
    for (size_t r = 0; r < kFillSide; ++r)
      for (size_t c = 0; c < kFillSide; ++c) cells[FillAt(colour) + kStride * r + c] = static_cast<uint8_t>(colour);
  return cells;
}();

// A window that starts a run of CELL_SAME codes takes the other path only where it holds
// kRunCells codes or more: a shorter run costs less as single cells on the one path, each a copy
// from its own place, than as one cell of the other path, which the predictor misses. Those are
// the windows that start with kRunCells codes (see PlanCells), 16 at most.
inline constexpr unsigned kRunCells = 4;

[[gnu::always_inline]] inline void MarkLongRuns(const CellPlans& plans, SourceRoutes& routes) {
  const unsigned sameLen = plans.plans[plans.qwRepeated >> 56].bCodeLen;
  if (sameLen == 0 || sameLen * kRunCells > 8) return;
  const auto [first, end] = RunWindows(plans.qwRepeated, sameLen, kRunCells);
  for (size_t w = first; w < end; ++w)
    if (plans.plans[w].action == Action::kSameRun && plans.plans[w].bCells >= kRunCells) routes[w] = kRare;
}

inline constexpr unsigned kMostBits = 18;  // the code and fields of a cell of the one path
inline constexpr unsigned kCellsPerRefill = 56 / kMostBits;

// The cells of a plain frame at side 4: the copying and filling cells on the one path, runs of
// CELL_SAME, two-colour cells and copies with wider fields on the other, as CellLoop has them.
[[gnu::always_inline]] inline size_t PlainCellLoopOf(const CellPlans& plans, const SourceRoutes& routes, uint32_t wWidth,
                                                     uint32_t wHeight, const CellGeometry<Side4>& g, CellBits& bits) {
  const Side4 side;
  CellBits in = bits;
  std::array<uint8_t, kPatternBytes> abPattern{};
  const size_t cellsPerBand = (wWidth + side - 1) / side;
  const size_t bands = (wHeight + side - 1) / side;
  const std::array<const uint8_t*, 2> bases = {g.pbSource, kFillCells.data()};
  const std::array<size_t, 2> cellMasks = {~size_t{0}, 0};
  // A refill leaves 56 bits or more, enough for three cells of this path (18 bits at most each),
  // so it comes after every third of them, which the predictor learns, rather than on a test of
  // the bits held, which it cannot.
  unsigned budget = kCellsPerRefill;
  // What the last look-up needed to have fetched, as the bits it was read ahead of the end.
  size_t lastBits = 8;
  size_t wCellOfs = 0;
  for (size_t band = 0; band < bands; ++band) {
    for (const size_t end = wCellOfs + cellsPerBand * side; wCellOfs != end; wCellOfs += side) {
      const uint64_t window = in.qwBuf;
      const size_t index = window >> 56;
      const int32_t route = routes[index];
      if (!(route & kRare)) [[likely]] {
        const uint32_t n = plans.abBits[index];
        Consume(in, n);
        lastBits = n;
        const ptrdiff_t delta = kSourceOffsets[SourceIndex(route, window)].delta;
        // Picked by index rather than by a test, which the compiler would make a branch.
        const size_t fill = (static_cast<uint32_t>(route) >> 6) & 1;
        const size_t at = static_cast<size_t>(delta) + (wCellOfs & cellMasks[fill]);
        if (at <= g.dwLast && wCellOfs <= g.dwLast) [[likely]] {
          CopyCellOf(side, bases[fill] + at, g.pbCur + wCellOfs);
        } else if (fill) {
          FillSourceCell(g, wCellOfs, static_cast<uint8_t>((window << plans.plans[index].bCodeLen) >> 56));
        } else {
          CopyCellClipped(g, wCellOfs, static_cast<ptrdiff_t>(at));
        }
        if (--budget == 0) {
          Refill(in);
          budget = kCellsPerRefill;
        }
        continue;
      }
      // Every look-up finds 18 bits or more held, enough for its window and for a run's codes;
      // the other cells refill first where they need more.
      const CellPlan& plan = plans.plans[index];
      size_t dwNeed = Consumed(in) + 8;
      if (plan.action == Action::kSameRun) {
        const auto agree = std::min<uint32_t>(static_cast<uint32_t>(std::countl_zero(window ^ plans.qwRepeated)), in.dwCount);
        const size_t cells = std::min<size_t>(std::max(plan.bCells, plans.abCodesIn[agree]), (end - wCellOfs) / side);
        const size_t n = plan.bCodeLen * cells;
        dwNeed += n - plan.bCodeLen;
        Consume(in, static_cast<uint32_t>(n));
        CopySameCells(g, wCellOfs, cells, 0);
        wCellOfs += (cells - 1) * side;
      } else if (plan.action == Action::kTwoTone) {
        // The code, two colours and a pattern of 16 bits: 40 bits at most, read at once.
        if (in.dwCount < 40) Refill(in);
        const uint64_t fields = in.qwBuf << plan.bCodeLen;
        Consume(in, plan.bCodeLen + 32u);
        abPattern[0] = static_cast<uint8_t>(fields >> 40);
        abPattern[1] = static_cast<uint8_t>(fields >> 32);
        PaintTwoTone(g, wCellOfs, abPattern, static_cast<uint8_t>(fields >> 56), static_cast<uint8_t>(fields >> 48));
      } else if (plan.action == Action::kCopy) {
        // Up to 24 bits, some of which the window may not have held yet.
        if (in.dwCount < 24) Refill(in);
        const ptrdiff_t delta = CopyOffset(plan, route, in.qwBuf).delta;
        Consume(in, plans.abBits[index]);
        CopySourceCell(g, wCellOfs, static_cast<ptrdiff_t>(wCellOfs) + delta);
      } else {
        Check(false, "0", "DEPACK");
      }
      lastBits = Consumed(in) + 8 - dwNeed;
      budget = in.dwCount / kMostBits;
      if (budget == 0) {
        Refill(in);
        budget = kCellsPerRefill;
      }
    }
    wCellOfs += kStride * side - wWidth;
  }
  bits = in;
  return std::max(Consumed(in) + 8 - lastBits, Consumed(in));
}

// The plans and the cells of a plain frame of side 4.
[[gnu::always_inline]] inline size_t PlanAndDecodePlainCells4(const FrameHeader& header, const CodeTable& table,
                                                              uint16_t wWidth, uint16_t wHeight, const uint8_t* pbPrev,
                                                              uint8_t* pbCur, CellBits& in) {
  CellPlans plans;
  PlanCells(header, table, plans);
  SourceRoutes routes;
  PlanSources(plans, routes);
  MarkLongRuns(plans, routes);
  return PlainCellLoopOf(plans, routes, wWidth, wHeight, Geometry(Side4{}, pbPrev, pbCur), in);
}

// The same built with BMI2 (depack_plain4_bmi2.cpp), where the build has it.
size_t PlanAndDecodePlainCells4Bmi2(const FrameHeader& header, const CodeTable& table, uint16_t wWidth,
                                    uint16_t wHeight, const uint8_t* pbPrev, uint8_t* pbCur, CellBits& in);

}  // namespace cell_loop
