// The two cell primitives of the frame codec for any side from 1 to 128; the codec itself uses
// the forms of screen/cells.h with the side fixed for a whole frame.
#include "screen/cells.h"

#include "screen/support.h"

void CopyCell(const uint8_t* pbSrc, uint8_t* pbDst, int size) {
  WithSide(static_cast<size_t>(size), [&](auto side) { CopyCellOf(side, pbSrc, pbDst); });
}

void FillCell(uint8_t* pbDst, int size, int colour) {
  WithSide(static_cast<size_t>(size), [&](auto side) { FillCellOf(side, pbDst, static_cast<uint8_t>(colour & 0xFF)); });
}
