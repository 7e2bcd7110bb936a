// Frame codec: the whole-frame shift and the cell loop of plain frames.
#include <cstdlib>

#include "decoder/depack_cells.h"

using namespace cell_loop;


void ShiftDIB(const BITMAPINFOHEADER* pInfo, const uint8_t* pbSrc, uint8_t* pbDst, int dx, int dy) {
  const ShiftedRect rect = ShiftedRectFor(static_cast<uint16_t>(pInfo->biWidth), static_cast<uint16_t>(pInfo->biHeight), dx, dy);
  if (!LeavesPixels(rect)) {
    std::memcpy(pbDst, pbSrc, kBufferBytes);
    return;
  }
  // The rows that take shifted pixels, [lowRow, lowRow + rows): their shifted stretches lie
  // 320 x dy + dx bytes after their sources in every row, so from the first to the last they
  // are one block. Everything else of the buffer keeps its own pixels: the rows
  // below and above, and in each shifted row what lies beside its stretch (the strip the shift
  // uncovers and the columns right of the picture), which runs on from the end of one row's
  // stretch to the start of the next and is mended after the block.
  const auto lowRow = static_cast<size_t>(rect.lowRow);
  const auto lowCol = static_cast<size_t>(rect.lowCol);
  const auto count = static_cast<size_t>(rect.cols);
  const size_t begin = kStride * lowRow;                                   // first shifted row
  const size_t end = kStride * (lowRow + static_cast<size_t>(rect.rows));  // past the last
  const size_t first = begin + lowCol;                                     // first shifted pixel
  const size_t last = end - kStride + lowCol + count;                      // past the last shifted pixel
  const ptrdiff_t delta = rect.delta;
  std::memcpy(pbDst, pbSrc, first);
  std::memcpy(pbDst + first, pbSrc + (static_cast<ptrdiff_t>(first) - delta), last - first);
  std::memcpy(pbDst + last, pbSrc + last, kBufferBytes - last);
  const size_t gap = kStride - count;
  for (size_t at = first + count; gap != 0 && at < last; at += kStride) CopyFew(pbDst + at, pbSrc + at, gap);
}

namespace {

// A plain frame's copying and filling cells at side 4 take one path: every such cell is a 4 x 4
// move from a source square, a copying cell's in the previous frame and a filling cell's in
// kFillCells, so that the kind of a cell is no branch. Both find the square in kSourceOffsets.
constexpr size_t kFillBands = (256 + kFillsPerBand - 1) / kFillsPerBand;

constexpr auto kFillCells = [] {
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
constexpr unsigned kRunCells = 4;

void MarkLongRuns(const CellPlans& plans, SourceRoutes& routes) {
  const unsigned sameLen = plans.plans[plans.qwRepeated >> 56].bCodeLen;
  if (sameLen == 0 || sameLen * kRunCells > 8) return;
  const size_t free = 8 - sameLen * kRunCells;
  const size_t first = static_cast<size_t>(plans.qwRepeated >> 56) >> free << free;
  for (size_t w = first; w < first + (size_t{1} << free); ++w)
    if (plans.plans[w].action == Action::kSameRun && plans.plans[w].bCells >= kRunCells) routes[w] = kRare;
}

constexpr unsigned kMostBits = 18;  // the code and fields of a cell of the one path
constexpr unsigned kCellsPerRefill = 56 / kMostBits;

using Side4 = std::integral_constant<size_t, 4>;

// The cells of a plain frame at side 4: the copying and filling cells on the one path, runs of
// CELL_SAME, two-colour cells and copies with wider fields on the other, as CellLoop has them.
size_t PlainCellLoop(const CellPlans& plans, const SourceRoutes& routes, uint32_t wWidth, uint32_t wHeight,
                     const CellGeometry<Side4>& g, CellBits& bits) {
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

// Side 4, where fills and copies are most of the cells, takes the loop above; the other sides
// CellLoop. A function of its own, as the native compilers make it anyway: in the browser build,
// inlined into DecodeCells, the loops shared one huge function whose values the engine kept on
// the stack (web/CMakeLists.txt).
[[gnu::noinline]] size_t PlanAndDecodePlainCells(const FrameHeader& header, const CodeTable& table, uint16_t wWidth,
                                                 uint16_t wHeight, const uint8_t* pbPrev, uint8_t* pbCur,
                                                 const ShiftedRect& rect, CellBits& in) {
  if ((header.bCellLog & 7) != 2) return PlanAndDecodeCells<false>(header, table, wWidth, wHeight, pbPrev, pbCur, rect, in);
  CellPlans plans;
  PlanCells(header, table, plans);
  SourceRoutes routes;
  PlanSources(plans, routes);
  MarkLongRuns(plans, routes);
  return PlainCellLoop(plans, routes, wWidth, wHeight, Geometry(Side4{}, pbPrev, pbCur), in);
}

}  // namespace

int DecodeCells(const FrameHeader& header, const CodeTable& table, uint16_t wWidth, uint16_t wHeight,
                const uint8_t* pbPrev, uint8_t* pbCur, FrameShift shift) {
  Check(CheckCellFields(header) == kCodecOk, "CheckCellFields(header) == kCodecOk", "DEPACK");
  const size_t dwLen = input_byte_ptr < input_end_ptr ? static_cast<size_t>(input_end_ptr - input_byte_ptr) : 0;
  CellBits in = StartCellBits(input_byte_ptr, dwLen);
  // A shift that leaves no shifted pixel is no shift at all.
  const ShiftedRect rect = ShiftedRectFor(wWidth, wHeight, shift.dx, shift.dy);
  const bool fShifted = (shift.dx != 0 || shift.dy != 0) && LeavesPixels(rect);
  const size_t dwNeed = fShifted ? PlanAndDecodeShiftedCells(header, table, wWidth, wHeight, pbPrev, pbCur, rect, in)
                                 : PlanAndDecodePlainCells(header, table, wWidth, wHeight, pbPrev, pbCur, rect, in);
  // The bits still held are dropped; the byte pointer stays one past the last byte fetched, a
  // byte being fetched whenever a look-up or a field needed more bits than were held.
  if (Consumed(in) > in.dwLen * 8) {
    input_byte_ptr = input_end_ptr;
    ErrorCodeX = kCodecOutOfData;
    return 0;
  }
  input_byte_ptr = in.pbData + (dwNeed + 7) / 8;
  return 1;
}
