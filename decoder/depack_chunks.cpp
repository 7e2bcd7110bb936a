// Frame codec: the correction chunks applied after the cells, and the codec's error texts.
#include <algorithm>
#include <cstddef>

#include "decoder/bytes.h"
#include "decoder/depack.h"

namespace {

constexpr uint8_t kLongSkip = 240;  // codes from here on skip (c - 239) x 240 pixels
constexpr size_t kBlobHeaderBytes = 4;

// The reader of a chunk stops at its own length or at the end of the record, whichever is first.
ByteReader ChunkReader(const uint8_t* chunk, size_t dwAvail, size_t dwLength, size_t dwStart) {
  ByteReader r = MakeReader(chunk, std::min(dwLength, dwAvail));
  r.dwPos = std::min(dwStart, r.dwSize);
  return r;
}

uint16_t ChunkLength(const uint8_t* chunk, size_t dwAvail, size_t at) {
  ByteReader r = MakeReader(chunk, dwAvail);
  SkipBytes(r, at);
  return ReadLE16(r);
}

// A skip count is the sum of its bytes; every 255 says another byte follows. Counts are 16-bit.
bool ReadSkipCount(ByteReader& r, uint16_t& count) {
  count = 0;
  uint8_t byte = 0;
  do {
    byte = ReadU8(r);
    if (r.fOverrun) return false;
    count = static_cast<uint16_t>(count + byte);
  } while (byte == 255);
  return true;
}

// The blob grid: row pairs k from 0, each holding W / 2 - s positions, s being the flag bit
// of its parity (bit 1 for even k, bit 0 for odd k). Position j of pair k covers columns
// 2j + s, 2j + s + 1 of rows 2k + o, 2k + o + 1.
struct BlobGrid {
  size_t dwPairs = 0;
  size_t dwHalfWidth = 0;
  uint8_t bFlags = 0;
  size_t dwFirstRow = 0;  // o
};

size_t BlobShift(const BlobGrid& grid, size_t k) { return (grid.bFlags >> ((k & 1) ? 0 : 1)) & 1; }

size_t BlobPositions(const BlobGrid& grid, size_t k) {
  const size_t s = BlobShift(grid, k);
  return grid.dwHalfWidth > s ? grid.dwHalfWidth - s : 0;
}

// Moves (k, j) on by n positions, from one row pair into the next; k reaches dwPairs once the
// grid has run out.
void AdvanceBlob(const BlobGrid& grid, size_t& k, size_t& j, size_t n) {
  j += n;
  while (k < grid.dwPairs && j >= BlobPositions(grid, k)) {
    j -= BlobPositions(grid, k);
    ++k;
  }
}

void PaintBlob(const BlobGrid& grid, uint8_t* pbFrame, size_t k, size_t j, uint8_t value) {
  const size_t ofs = kStride * (2 * k + grid.dwFirstRow) + 2 * j + BlobShift(grid, k);
  if (ofs + kStride + 1 >= kFrameBufferSize) return;
  pbFrame[ofs] = pbFrame[ofs + 1] = value;
  pbFrame[ofs + kStride] = pbFrame[ofs + kStride + 1] = value;
}

// The appliers answer 1 whatever they find; damage is told through ErrorCodeX.
int Damaged(uint16_t code) {
  ErrorCodeX = code;
  return 1;
}

}  // namespace

int PlotErrPixonDIB8(const uint8_t* chunk, const BITMAPINFOHEADER* pInfo, uint8_t* pbFrame, size_t dwAvail) {
  ErrorCodeX = kCodecOk;
  const size_t width = static_cast<uint16_t>(pInfo->biWidth);
  const size_t height = static_cast<uint16_t>(pInfo->biHeight);
  if (width == 0 || chunk == nullptr) return 1;  // no row to count pixels in
  ByteReader r = ChunkReader(chunk, dwAvail, ChunkLength(chunk, dwAvail, 0), 2);
  // The running pixel number as a row and a column below the width; a skip is carried into
  // the right row only when the next pixel is written.
  size_t row = 0;
  size_t x = 0;
  while (BytesLeft(r) > 0) {
    const uint8_t code = ReadU8(r);
    if (code >= kLongSkip) {
      x += (code - 239u) * 240u;
      continue;
    }
    const uint8_t value = ReadU8(r);
    if (r.fOverrun) return Damaged(kCodecPixelsCut);  // the pixel value would lie past the chunk
    x += code;
    if (x >= width) {
      // Mostly the next row; a division only for longer skips.
      if (x < 2 * width) {
        x -= width;
        ++row;
      } else {
        row += x / width;
        x %= width;
      }
    }
    if (row >= height) return Damaged(kCodecPixelPastPicture);
    const size_t ofs = kStride * row + x;
    if (ofs < kFrameBufferSize) pbFrame[ofs] = value;
    ++x;
  }
  return 1;
}

int PlotBlobonDIB(const BITMAPINFOHEADER* pInfo, const uint8_t* chunk, uint8_t* pbFrame, size_t dwAvail) {
  ErrorCodeX = kCodecOk;
  if (chunk == nullptr || dwAvail < kBlobHeaderBytes) return 1;
  const size_t length = ChunkLength(chunk, dwAvail, 2);
  if (length <= kBlobHeaderBytes) return 1;  // empty, or too short to hold its own header
  ByteReader r = ChunkReader(chunk, dwAvail, length, kBlobHeaderBytes);

  BlobGrid grid;
  grid.bFlags = chunk[1];
  grid.dwFirstRow = (grid.bFlags & 4) ? 1 : 0;
  const size_t halfHeight = static_cast<uint16_t>(pInfo->biHeight) / 2u;
  grid.dwPairs = halfHeight > grid.dwFirstRow ? halfHeight - grid.dwFirstRow : 0;
  grid.dwHalfWidth = static_cast<uint16_t>(pInfo->biWidth) / 2u;

  size_t k = 0;
  size_t j = 0;
  AdvanceBlob(grid, k, j, 0);  // the first row pairs may hold no position
  for (;;) {
    uint16_t count = 0;
    if (!ReadSkipCount(r, count)) return Damaged(kCodecBlobsCut);
    AdvanceBlob(grid, k, j, count);
    if (k >= grid.dwPairs) return 1;  // the count ran past the last row pair
    const uint8_t value = ReadU8(r);
    if (r.fOverrun) return Damaged(kCodecBlobsCut);
    PaintBlob(grid, pbFrame, k, j, value);
    AdvanceBlob(grid, k, j, 1);
    if (BytesLeft(r) < 2) return 1;  // no room for another pair
    if (k >= grid.dwPairs) return 1; // the last position is painted
  }
}

const char* CodecErrorText(uint16_t code) {
  switch (code) {
    case kCodecOk: return "no error";
    case kCodecBadFlags: return "bad frame flags";
    case kCodecBadCodeTable: return "code lengths do not fill the code table";
    case kCodecOutOfData: return "packed data runs past the end of the record";
    case kCodecBadFieldWidth: return "offset field width out of range";
    case kCodecBadPattern: return "two-colour cells do not fit the cell side";
    case kCodecBadPicture: return "picture larger than 320 x 200";
    case kCodecPixelsCut: return "error-pixel chunk ends inside a code";
    case kCodecPixelPastPicture: return "error pixel past the last row of the picture";
    case kCodecBlobsCut: return "blob chunk ends inside a skip count or a blob";
    default: return "unknown codec error";
  }
}
