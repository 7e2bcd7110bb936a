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

int DecodeCells(const FrameHeader& header, const CodeTable& table, uint16_t wWidth, uint16_t wHeight,
                const uint8_t* pbPrev, uint8_t* pbCur, FrameShift shift) {
  Check(CheckCellFields(header) == kCodecOk, "CheckCellFields(header) == kCodecOk", "DEPACK");
  const size_t dwLen = input_byte_ptr < input_end_ptr ? static_cast<size_t>(input_end_ptr - input_byte_ptr) : 0;
  CellBits in = StartCellBits(input_byte_ptr, dwLen);
  // A shift that leaves no shifted pixel is no shift at all.
  const ShiftedRect rect = ShiftedRectFor(wWidth, wHeight, shift.dx, shift.dy);
  const bool fShifted = (shift.dx != 0 || shift.dy != 0) && LeavesPixels(rect);
  const size_t dwNeed = fShifted ? PlanAndDecodeShiftedCells(header, table, wWidth, wHeight, pbPrev, pbCur, rect, in)
                                 : PlanAndDecodeCells<false>(header, table, wWidth, wHeight, pbPrev, pbCur, rect, in);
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
