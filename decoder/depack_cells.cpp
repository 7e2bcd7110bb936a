// Frame codec: the whole-frame shift and the cell loop of plain frames.
#include <cstdlib>

#include "decoder/depack_plain4.h"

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

// The out-of-line helpers of the loop of side 4, for both of its builds (see depack_plain4.h).
namespace cell_loop {
template void CopyCellClipped<Side4>(const CellGeometry<Side4> g, size_t dwCellOfs, ptrdiff_t srcOfs);
template void PaintTwoTone<Side4>(const CellGeometry<Side4>& g, size_t dwCellOfs,
                                  const std::array<uint8_t, kPatternBytes>& abPattern, uint8_t bColour0, uint8_t bColour1);
}  // namespace cell_loop

namespace {

// Whether the plain frames of side 4 take the BMI2 build, chosen once.
bool useBmi2 = CanRunCellLoopBuild(CellLoopBuild::kBmi2);

// Side 4, where fills and copies are most of the cells, takes its own loop (depack_plain4.h); the
// other sides CellLoop. A function of its own, as the native compilers make it anyway: in the
// browser build, inlined into DecodeCells, the loops shared one huge function whose values the
// engine kept on the stack (web/CMakeLists.txt).
[[gnu::noinline]] size_t PlanAndDecodePlainCells(const FrameHeader& header, const CodeTable& table, uint16_t wWidth,
                                                 uint16_t wHeight, const uint8_t* pbPrev, uint8_t* pbCur,
                                                 const ShiftedRect& rect, CellBits& in, Agreement* agreement) {
  if ((header.bCellLog & 7) != 2)
    return PlanAndDecodeCells<false>(header, table, wWidth, wHeight, pbPrev, pbCur, rect, in, agreement);
#ifdef TQM_CELL_LOOP_BMI2
  if (useBmi2) return PlanAndDecodePlainCells4Bmi2(header, table, wWidth, wHeight, pbPrev, pbCur, in);
#endif
  return PlanAndDecodePlainCells4(header, table, wWidth, wHeight, pbPrev, pbCur, in);
}

}  // namespace

bool CanRunCellLoopBuild(CellLoopBuild build) {
#ifdef TQM_CELL_LOOP_BMI2
  if (build == CellLoopBuild::kBmi2) {
    // Asked during the start-up of the program too, where the detection may not have run yet.
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2");
  }
#endif
  return build == CellLoopBuild::kPlain;
}

void UseCellLoopBuild(CellLoopBuild build) {
  Check(CanRunCellLoopBuild(build), "CanRunCellLoopBuild(build)", "DEPACK");
  useBmi2 = build == CellLoopBuild::kBmi2;
}

int DecodeCells(const FrameHeader& header, const CodeTable& table, uint16_t wWidth, uint16_t wHeight,
                const uint8_t* pbPrev, uint8_t* pbCur, FrameShift shift, Agreement* agreement) {
  Check(CheckCellFields(header) == kCodecOk, "CheckCellFields(header) == kCodecOk", "DEPACK");
  const size_t dwLen = input_byte_ptr < input_end_ptr ? static_cast<size_t>(input_end_ptr - input_byte_ptr) : 0;
  CellBits in = StartCellBits(input_byte_ptr, dwLen);
  // A shift that leaves no shifted pixel is no shift at all.
  const ShiftedRect rect = ShiftedRectFor(wWidth, wHeight, shift.dx, shift.dy);
  const bool fShifted = (shift.dx != 0 || shift.dy != 0) && LeavesPixels(rect);
  const size_t dwNeed = fShifted ? PlanAndDecodeShiftedCells(header, table, wWidth, wHeight, pbPrev, pbCur, rect, in)
                                 : PlanAndDecodePlainCells(header, table, wWidth, wHeight, pbPrev, pbCur, rect, in, agreement);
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
