// Frame codec: the whole-frame shift and the cell loop.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "decoder/depack.h"
#include "screen/fail.h"
#include "screen/support.h"

namespace {

constexpr size_t kBufferBytes = kFrameBufferSize;

// The cell data and the bits fetched from it and not yet used: the next bit is the most
// significant held bit, and every bit above the held ones is zero.
struct CellBits {
  const uint8_t* pbData = nullptr;
  size_t dwLen = 0;  // bytes of the record from pbData on; fetches past them deliver 0
  size_t dwPos = 0;  // the next byte to fetch
  uint32_t dwBitAcc = 0;
  uint32_t wBitsHeld = 0;
};

inline void FetchByte(CellBits& in) {
  const uint32_t byte = in.dwPos < in.dwLen ? in.pbData[in.dwPos] : 0;
  in.dwBitAcc = (in.dwBitAcc << 8) | byte;
  ++in.dwPos;
  in.wBitsHeld += 8;
}

// w from 1 to 8: at most one fetch keeps the held bits within 15.
inline uint32_t ReadField(CellBits& in, uint32_t w) {
  if (in.wBitsHeld < w) FetchByte(in);
  in.wBitsHeld -= w;
  const uint32_t value = in.dwBitAcc >> in.wBitsHeld;
  in.dwBitAcc &= (1u << in.wBitsHeld) - 1;
  return value;
}

// An offset component: 0 cannot be coded, so v + 1 for the lower half, v - 2^w for the upper.
inline int ReadComponent(CellBits& in, uint32_t w) {
  const auto v = static_cast<int>(ReadField(in, w));
  return v < (1 << (w - 1)) ? v + 1 : v - (1 << w);
}

// Where one frame's cells go: the side S and the bytes a whole cell spans from its first pixel.
struct CellGeometry {
  const uint8_t* pbSource;
  uint8_t* pbCur;
  int iSide;
  size_t dwExtent;  // 320 x (S - 1) + S
};

inline bool CellFits(const CellGeometry& g, size_t dwOfs) { return dwOfs <= kBufferBytes - g.dwExtent; }

// Slow path for a cell that reaches past either buffer: bytes outside the source read as 0 and
// pixels past the frame buffer are dropped.
void CopyCellClipped(const CellGeometry& g, uint32_t dwCellOfs, ptrdiff_t srcOfs) {
  const auto side = static_cast<size_t>(g.iSide);
  for (size_t r = 0; r < side; ++r) {
    for (size_t c = 0; c < side; ++c) {
      const size_t step = kStride * r + c;
      const size_t dst = dwCellOfs + step;
      if (dst >= kBufferBytes) continue;
      const ptrdiff_t src = srcOfs + static_cast<ptrdiff_t>(step);
      g.pbCur[dst] = (src >= 0 && static_cast<size_t>(src) < kBufferBytes) ? g.pbSource[src] : 0;
    }
  }
}

inline void CopySourceCell(const CellGeometry& g, uint32_t dwCellOfs, ptrdiff_t srcOfs) {
  if (srcOfs >= 0 && CellFits(g, static_cast<size_t>(srcOfs)) && CellFits(g, dwCellOfs))
    CopyCell(g.pbSource + srcOfs, g.pbCur + dwCellOfs, g.iSide);
  else
    CopyCellClipped(g, dwCellOfs, srcOfs);
}

void FillCellClipped(const CellGeometry& g, uint32_t dwCellOfs, uint8_t colour) {
  const auto side = static_cast<size_t>(g.iSide);
  for (size_t r = 0; r < side; ++r) {
    const size_t row = dwCellOfs + kStride * r;
    if (row >= kBufferBytes) break;
    std::memset(g.pbCur + row, colour, std::min(side, kBufferBytes - row));
  }
}

inline void FillSourceCell(const CellGeometry& g, uint32_t dwCellOfs, uint8_t colour) {
  if (CellFits(g, dwCellOfs))
    FillCell(g.pbCur + dwCellOfs, g.iSide, colour);
  else
    FillCellClipped(g, dwCellOfs, colour);
}

// Pattern bits run on from one cell row to the next; each byte is laid out from its least
// significant bit, although it arrives most significant bit first like every field.
void PaintTwoTone(const CellGeometry& g, uint32_t dwCellOfs, const std::array<uint8_t, kPatternBytes>& abPattern,
                  uint8_t bColour0, uint8_t bColour1) {
  const auto side = static_cast<size_t>(g.iSide);
  const bool clip = !CellFits(g, dwCellOfs);
  size_t i = 0;
  for (size_t r = 0; r < side; ++r) {
    const size_t row = dwCellOfs + kStride * r;
    for (size_t c = 0; c < side; ++c, ++i) {
      if (clip && row + c >= kBufferBytes) continue;
      g.pbCur[row + c] = ((abPattern[i >> 3] >> (i & 7)) & 1) ? bColour1 : bColour0;
    }
  }
}

}  // namespace

void ShiftDIB(const BITMAPINFOHEADER* pInfo, const uint8_t* pbSrc, uint8_t* pbDst, int dx, int dy) {
  std::memcpy(pbDst, pbSrc, kPictureBytes);
  // Never more than the 320 x 200 picture, whatever the header says.
  const int width = std::min<int>(static_cast<uint16_t>(pInfo->biWidth), kMaxWidth);
  const int height = std::min<int>(static_cast<uint16_t>(pInfo->biHeight), kMaxHeight);
  const long rows = height - std::labs(dy);
  const long cols = width - std::labs(dx);
  if (rows <= 0 || cols <= 0) return;
  const size_t srcCol = static_cast<size_t>(std::max(0, -dx));
  const size_t dstCol = static_cast<size_t>(std::max(0, dx));
  const size_t srcRow = static_cast<size_t>(std::max(0, -dy));
  const size_t dstRow = static_cast<size_t>(std::max(0, dy));
  for (size_t r = 0; r < static_cast<size_t>(rows); ++r)
    std::memcpy(pbDst + kStride * (r + dstRow) + dstCol, pbSrc + kStride * (r + srcRow) + srcCol,
                static_cast<size_t>(cols));
}

int DecodeCells(const FrameHeader& header, const CodeTable& table, uint16_t wWidth, uint16_t wHeight,
                const uint8_t* pbSource, uint8_t* pbCur) {
  Check(CheckCellFields(header) == kCodecOk, "CheckCellFields(header) == kCodecOk", "DEPACK");
  const uint32_t side = 1u << (header.bCellLog & 7);
  const CellGeometry g{pbSource, pbCur, static_cast<int>(side), kStride * (side - 1) + side};
  const size_t patternBytes = side * side / 8;  // at most 128 where two-colour cells are in use

  const std::array<uint32_t, 3> vecBits = {header.bVecBits0, header.bVecBits1, header.bVecBits2};
  const uint32_t xBits = header.bVecLogX + 1u;
  const uint32_t yBits = header.bVecLogY + 1u;
  std::array<uint32_t, kMaxKinds + 1> codeLen{};
  for (size_t k = 0; k < kMaxKinds; ++k) codeLen[k] = header.abCodeLen[k];

  CellBits in;
  in.pbData = input_byte_ptr;
  in.dwLen = input_byte_ptr < input_end_ptr ? static_cast<size_t>(input_end_ptr - input_byte_ptr) : 0;
  std::array<uint8_t, kPatternBytes> abPattern{};

  uint32_t wCellOfs = 0;
  for (uint32_t y = 0; y < wHeight; y += side) {
    for (uint32_t x = 0; x < wWidth; x += side, wCellOfs += side) {
      // The look-up always takes 8 bits; the code consumes only its own length.
      if (in.wBitsHeld < 8) FetchByte(in);
      const uint32_t below = in.wBitsHeld - 8;
      const uint8_t kind = table.abCodeKind[(in.dwBitAcc >> below) & 0xFF];
      in.dwBitAcc -= static_cast<uint32_t>(table.awFirstCode[kind]) << below;
      in.wBitsHeld -= codeLen[kind];
      const auto cell = static_cast<ptrdiff_t>(wCellOfs);
      switch (kind) {
        case CELL_VEC0:
        case CELL_VEC1:
        case CELL_VEC2: {
          const uint32_t w = vecBits[kind];
          const int dx = ReadComponent(in, w);
          const int dy = ReadComponent(in, w);
          CopySourceCell(g, wCellOfs, cell + dx + static_cast<ptrdiff_t>(kStride) * dy);
          break;
        }
        case CELL_FILL:
          FillSourceCell(g, wCellOfs, static_cast<uint8_t>(ReadField(in, 8)));
          break;
        case CELL_TWOTONE: {
          const auto bColour0 = static_cast<uint8_t>(ReadField(in, 8));
          const auto bColour1 = static_cast<uint8_t>(ReadField(in, 8));
          for (size_t i = 0; i < patternBytes; ++i) abPattern[i] = static_cast<uint8_t>(ReadField(in, 8));
          PaintTwoTone(g, wCellOfs, abPattern, bColour0, bColour1);
          break;
        }
        case CELL_SAME:
          CopySourceCell(g, wCellOfs, cell);
          break;
        case CELL_VECX:
          CopySourceCell(g, wCellOfs, cell + ReadComponent(in, xBits));
          break;
        case CELL_VECY:
          CopySourceCell(g, wCellOfs, cell + static_cast<ptrdiff_t>(kStride) * ReadComponent(in, yBits));
          break;
        default:
          // Only a header that declares more than eight kinds can reach here.
          Check(false, "0", "DEPACK");
      }
    }
    // Each band starts 320 x S - W bytes after the end of the one before: on widths that are not
    // a multiple of S the bands drift right, and stored frames are made with that drift.
    wCellOfs += static_cast<uint32_t>(kStride) * side - wWidth;
  }

  // The bits still held are dropped; the byte pointer stays one past the last byte fetched.
  if (in.dwPos * 8 - in.wBitsHeld > in.dwLen * 8) {
    input_byte_ptr = input_end_ptr;
    ErrorCodeX = kCodecOutOfData;
    return 0;
  }
  input_byte_ptr = in.pbData + in.dwPos;
  return 1;
}
