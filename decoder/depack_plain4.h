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

// On a cache line, so that each 16-byte slot of a square lies within one (see FillAt).
alignas(64) inline constexpr auto kFillCells = [] {
  std::array<uint8_t, kStride * kFillSide * kFillBands> cells{};
  for (unsigned colour = 0; colour < 256; ++colour)
    for (size_t r = 0; r < kFillSide; ++r)
      for (size_t c = 0; c < kFillSide; ++c) cells[FillAt(colour) + kStride * r + c] = static_cast<uint8_t>(colour);
  return cells;
}();

// In the last cells of a band (see WideSteps), a window that starts a run of CELL_SAME codes
// takes the other path only where it holds kRunCells codes or more: a shorter run costs less as
// single cells on the one path, each a copy from its own place, than as one cell of the other
// path, which the predictor misses. Those are the windows that start with kRunCells codes (see
// PlanCells), 16 at most.
inline constexpr unsigned kRunCells = 4;

[[gnu::always_inline]] inline void MarkLongRuns(const CellPlans& plans, SourceRoutes& routes) {
  const unsigned sameLen = plans.plans[plans.qwRepeated >> 56].bCodeLen;
  if (sameLen == 0 || sameLen * kRunCells > 8) return;
  MarkRunRoutes(plans, RunWindows(plans.qwRepeated, sameLen, kRunCells), kRunCells, routes);
}

inline constexpr unsigned kMostBits = 18;  // the code and fields of a cell of the one path
inline constexpr unsigned kCellsPerRefill = 56 / kMostBits;

// Away from the last three cells of a band the one path takes wide steps: each moves 16 bytes a
// row from its source, its own cell and the next three, which the steps after it write again, so
// that a window that starts with two to four CELL_SAME codes is one step of as many cells, from
// the previous frame at their own place, with no test of its length. Runs longer than a window
// go on as such steps too: on the other path each cost the predictor a miss (plasma 8 % faster
// than runs of four codes or more there, and than every cell a step of its own).
inline constexpr size_t kWideBytes = 16;
// The browser build has no 16-byte moves and makes each two of 8, which cost it more than the
// steps save (plasma 22.6 -> 29.3 us a frame in Node): it takes every cell as a step of its own.
#if defined(__wasm__)
inline constexpr bool kWideSteps = false;
#else
inline constexpr bool kWideSteps = true;
#endif

struct WideSteps {
  SourceRoutes routes;
  std::array<uint8_t, 256> abBits;     // the codes and fields a step takes
  std::array<uint8_t, 256> abAdvance;  // the bytes it moves on, 4 a cell
  std::array<uint8_t, 256> abLastBits;  // the bits of its last cell, whose look-up read 8 bits ahead
  // Where in kSourceOffsets the step's first value would stand, as an address: the look-up adds
  // the code and fields alone.
  std::array<uintptr_t, 256> aqwSources;
  // Whether the frame takes wide steps at all: not where a window selects a kind above seven,
  // whose fault must find the cells after it as they were, not written by a step before it.
  bool fSteps = false;
};
inline constexpr size_t kOtherStep = 256;  // a cell that was no wide step

[[gnu::always_inline]] inline void PlanWideSteps(const CodeTable& table, const CellPlans& plans, const SourceRoutes& routes,
                                                 WideSteps& wide) {
  wide.routes = routes;
  uint64_t kinds = 0;  // every window's kind, 8 at a time
  for (size_t w = 0; w < 256; w += 8) {
    uint64_t eight = 0;
    std::memcpy(&eight, table.abCodeKind.data() + w, sizeof eight);
    kinds |= eight;
  }
  wide.fSteps = (kinds & 0xF8F8F8F8F8F8F8F8u) == 0;
  wide.abBits = plans.abBits;
  std::memcpy(wide.abLastBits.data(), plans.abBits.data(), 256);
  FillStretch(wide.abAdvance.data(), 256, 4);
  const auto sources = reinterpret_cast<uintptr_t>(kSourceOffsets.data());
  for (size_t w = 0; w < 256; ++w)
    wide.aqwSources[w] = sources + static_cast<uintptr_t>(static_cast<intptr_t>(routes[w] >> 8) * static_cast<intptr_t>(sizeof(SourceOffset)));
  // The CELL_SAME windows are one stretch, as many as the code leaves values below it.
  const size_t first = table.awFirstCode[CELL_SAME];
  // A kind with no code (one the header does not declare) has no windows, whatever its first value.
  if (first >= 256 || table.abCodeKind[first] != CELL_SAME) return;
  const unsigned sameLen = plans.plans[first].bCodeLen;
  // A code of no bits takes the other path, whose runs take the rest of the band.
  if (sameLen == 0) {
    for (size_t w = first; w < 256; ++w) wide.routes[w] = kRare;
    return;
  }
  // The windows that start with m codes or more are one stretch within those that start with
  // fewer, and all of them step over the same codes to the same source: each m writes its
  // stretch, and the next m writes its own part of it again.
  FillStretch(wide.abLastBits.data() + first, 256u >> sameLen, static_cast<uint8_t>(sameLen));
  for (unsigned m = 1, most = std::min<unsigned>(kWideBytes / 4, 8 / sameLen); m <= most; ++m) {
    const auto [from, to] = RunWindows(plans.qwRepeated, sameLen, m);
    const unsigned held = m * sameLen;
    const int32_t route = (kSourceLayout.none - static_cast<int32_t>(from >> (8 - held))) * 256 + static_cast<int32_t>(64 - held);
    const uintptr_t source = sources + static_cast<uintptr_t>(static_cast<intptr_t>(route >> 8) * static_cast<intptr_t>(sizeof(SourceOffset)));
    for (size_t w = from; w < to; ++w) {
      wide.routes[w] = route;
      wide.aqwSources[w] = source;
    }
    FillStretch(wide.abBits.data() + from, to - from, static_cast<uint8_t>(held));
    FillStretch(wide.abAdvance.data() + from, to - from, static_cast<uint8_t>(4 * m));
  }
}

// The four rows are all read before any is written, so that the reads go out together ahead of
// the stores (plasma 1 % faster than row by row).
template <size_t kBytes>
[[gnu::always_inline]] inline void MoveRows(const uint8_t* pbSrc, uint8_t* pbDst) {
  std::array<std::array<uint8_t, kBytes>, 4> rows;
  for (size_t row = 0; row < 4; ++row) std::memcpy(rows[row].data(), pbSrc + kStride * row, kBytes);
  for (size_t row = 0; row < 4; ++row) std::memcpy(pbDst + kStride * row, rows[row].data(), kBytes);
}

// The cells of a plain frame at side 4: the copying and filling cells on the one path, runs of
// CELL_SAME, two-colour cells and copies with wider fields on the other, as CellLoop has them.
[[gnu::always_inline]] inline size_t PlainCellLoopOf(const CellPlans& plans, const SourceRoutes& routes, WideSteps& wide,
                                                     uint32_t wWidth, uint32_t wHeight, const CellGeometry<Side4>& g,
                                                     CellBits& bits) {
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
  // What the last look-up needed to have fetched, as the bits it was read ahead of the end: by the
  // wide step that made it, or lastBits where the others did.
  size_t lastStep = kOtherStep;
  size_t lastBits = 8;
  size_t wCellOfs = 0;
  const auto refillWhenSpent = [&]() __attribute__((always_inline)) {
    if (budget == 0) {
      Refill(in);
      budget = kCellsPerRefill;
    }
  };
  // The other path, from either loop.
  const auto other = [&](size_t index, uint64_t window, int32_t route, size_t end) __attribute__((always_inline)) {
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
      wCellOfs += cells * side;
    } else if (plan.action == Action::kTwoTone) {
      // The code, two colours and a pattern of 16 bits: 40 bits at most, read at once.
      if (in.dwCount < 40) Refill(in);
      const uint64_t fields = in.qwBuf << plan.bCodeLen;
      Consume(in, plan.bCodeLen + 32u);
      if (wCellOfs <= g.dwLast) [[likely]] {
        // Painted here, with no call and no pattern through memory (the codec's two-colour worst
        // case 4 % faster, plasma unchanged).
        constexpr uint64_t kEveryByte = 0x0101010101010101u;
        const uint64_t colour0 = kEveryByte * static_cast<uint8_t>(fields >> 56);
        const uint64_t colour1 = kEveryByte * static_cast<uint8_t>(fields >> 48);
        uint8_t* const cell = g.pbCur + wCellOfs;
        for (size_t half = 0; half < 2; ++half)
          PaintTwoRowsOfFour(cell + 2 * kStride * half, static_cast<uint8_t>(fields >> (40 - 8 * half)), colour0, colour1);
      } else {
        abPattern[0] = static_cast<uint8_t>(fields >> 40);
        abPattern[1] = static_cast<uint8_t>(fields >> 32);
        PaintTwoTone(g, wCellOfs, abPattern, static_cast<uint8_t>(fields >> 56), static_cast<uint8_t>(fields >> 48));
      }
      wCellOfs += side;
    } else if (plan.action == Action::kCopy) {
      // Up to 24 bits, some of which the window may not have held yet.
      if (in.dwCount < 24) Refill(in);
      const ptrdiff_t delta = CopyOffset(plan, route, in.qwBuf).delta;
      Consume(in, plans.abBits[index]);
      CopySourceCell(g, wCellOfs, static_cast<ptrdiff_t>(wCellOfs) + delta);
      wCellOfs += side;
    } else {
      Check(false, "0", "DEPACK");
    }
    lastStep = kOtherStep;
    lastBits = Consumed(in) + 8 - dwNeed;
    budget = in.dwCount / kMostBits;
    refillWhenSpent();
  };
  const auto refillEveryThird = [&]() __attribute__((always_inline)) {
    --budget;
    refillWhenSpent();
  };
  for (size_t band = 0; band < bands; ++band) {
    const size_t end = wCellOfs + cellsPerBand * side;
    // Every cell of a band that fits in the buffer does; in one that does not (a header taller
    // than the buffer) every cell takes the slow path, which gives the same bytes.
    const size_t bandLimit = end - side <= g.dwLast ? g.dwLast + 1 : 0;
    // A band that does not fit takes no wide steps, so that their source test is on a constant:
    // the sources from which a move of 4 rows of kWideBytes stays within the previous frame.
    constexpr size_t kWideLimit = kBufferBytes - (kStride * (side - 1) + kWideBytes) + 1;
    const ptrdiff_t wideStop = wide.fSteps && bandLimit != 0 ? static_cast<ptrdiff_t>(end - kWideBytes) : -1;
    while (kWideSteps && static_cast<ptrdiff_t>(wCellOfs) <= wideStop) {
      // Before the step rather than after it, so that the step leaves the bits where the next one
      // reads them, with no moves between registers at the end of each.
      refillWhenSpent();
      const uint64_t window = in.qwBuf;
      const size_t index = window >> 56;
      const int32_t route = wide.routes[index];
      if (!(route & kRare)) [[likely]] {
        Consume(in, wide.abBits[index]);
        lastStep = index;
        const auto* source = reinterpret_cast<const SourceOffset*>(wide.aqwSources[index] + sizeof(SourceOffset) * (window >> (route & 63)));
        const ptrdiff_t delta = source->delta;
        // Picked by index rather than by a test, which the compiler would make a branch.
        const size_t fill = (static_cast<uint32_t>(route) >> 6) & 1;
        const size_t at = static_cast<size_t>(delta) + (wCellOfs & cellMasks[fill]);
        if (at < kWideLimit) [[likely]] {
          MoveRows<kWideBytes>(bases[fill] + at, g.pbCur + wCellOfs);
        } else if (fill) {
          FillSourceCell(g, wCellOfs, static_cast<uint8_t>((window << plans.plans[index].bCodeLen) >> 56));
        } else {
          for (size_t c = 0; c < wide.abAdvance[index]; c += side) CopySourceCell(g, wCellOfs + c, static_cast<ptrdiff_t>(at + c));
        }
        wCellOfs += wide.abAdvance[index];
        --budget;
        continue;
      }
      other(index, window, route, end);
    }
    refillWhenSpent();
    while (wCellOfs != end) {
      const uint64_t window = in.qwBuf;
      const size_t index = window >> 56;
      const int32_t route = routes[index];
      if (!(route & kRare)) [[likely]] {
        const uint32_t n = plans.abBits[index];
        Consume(in, n);
        lastStep = kOtherStep;
        lastBits = n;
        const ptrdiff_t delta = kSourceOffsets[SourceIndex(route, window)].delta;
        const size_t fill = (static_cast<uint32_t>(route) >> 6) & 1;
        const size_t at = static_cast<size_t>(delta) + (wCellOfs & cellMasks[fill]);
        if (at < bandLimit) [[likely]] {
          MoveRows<4>(bases[fill] + at, g.pbCur + wCellOfs);
        } else if (fill) {
          FillSourceCell(g, wCellOfs, static_cast<uint8_t>((window << plans.plans[index].bCodeLen) >> 56));
        } else {
          CopyCellClipped(g, wCellOfs, static_cast<ptrdiff_t>(at));
        }
        wCellOfs += side;
        refillEveryThird();
        continue;
      }
      other(index, window, route, end);
    }
    wCellOfs += kStride * side - wWidth;
  }
  bits = in;
  if (lastStep != kOtherStep) lastBits = wide.abLastBits[lastStep];
  return std::max(Consumed(in) + 8 - lastBits, Consumed(in));
}

// The plans and the cells of a plain frame of side 4.
[[gnu::always_inline]] inline size_t PlanAndDecodePlainCells4(const FrameHeader& header, const CodeTable& table,
                                                              uint16_t wWidth, uint16_t wHeight, const uint8_t* pbPrev,
                                                              uint8_t* pbCur, CellBits& in) {
  CellPlans plans;
  SourceRoutes routes;
  PlanCells(header, table, plans, routes);
  WideSteps wide;
  if constexpr (kWideSteps) PlanWideSteps(table, plans, routes, wide);
  MarkLongRuns(plans, routes);
  return PlainCellLoopOf(plans, routes, wide, wWidth, wHeight, Geometry(Side4{}, pbPrev, pbCur), in);
}

// The same built with BMI2 (depack_plain4_bmi2.cpp), where the build has it.
size_t PlanAndDecodePlainCells4Bmi2(const FrameHeader& header, const CodeTable& table, uint16_t wWidth,
                                    uint16_t wHeight, const uint8_t* pbPrev, uint8_t* pbCur, CellBits& in);

}  // namespace cell_loop
