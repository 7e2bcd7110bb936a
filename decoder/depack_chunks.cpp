// Frame codec: the correction chunks applied after the cells, and the codec's error texts.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <span>

#include "decoder/bytes.h"
#include "decoder/depack.h"

namespace {

constexpr uint8_t kLongSkip = 240;  // codes from here on skip (c - 239) x 240 pixels
constexpr uint32_t LongSkipPixels(uint32_t code) { return (code - (kLongSkip - 1u)) * 240u; }
constexpr size_t kBlobHeaderBytes = 4;

// n / d for 0 < d < 2^16 without a division: n times 2^42 / d rounded up, over 2^42. That is
// exact while n x d < 2^42, so the appliers divide only positions within the frame buffer's
// 264 rows, which keeps n below 264 x d.
constexpr unsigned kReciprocalBits = 42;
uint64_t Reciprocal(size_t d) { return (uint64_t{1} << kReciprocalBits) / d + 1; }
size_t DivideBy(size_t n, uint64_t reciprocal) { return static_cast<size_t>((n * reciprocal) >> kReciprocalBits); }

// Where the tile of byte ofs of the frame buffer stands in the agreement map, found without a
// division: its row of tiles and its bit there, which is ofs / 8 less 40 for every buffer row
// above. Both are looked up by the row's 64-byte pieces (five to a row), the row of tiles in
// the high half of an entry and 40 x the row in the low one.
constexpr size_t kPieces = kFrameBufferSize / 64;
constexpr std::array<uint32_t, kPieces> kPieceRows = [] {
  std::array<uint32_t, kPieces> rows{};
  for (size_t piece = 0; piece < kPieces; ++piece) {
    const size_t row = piece / (kStride / 64);
    rows[piece] = static_cast<uint32_t>(row / kTileSide << 16 | kTilesPerRow * row);
  }
  return rows;
}();
struct TilePlace {
  size_t row;  // of tiles
  size_t bit;
};
constexpr TilePlace TilePlaceOf(size_t ofs) {
  const uint32_t entry = kPieceRows[ofs / 64];
  return {entry >> 16, ofs / kTileSide - (entry & 0xFFFF)};
}
static_assert([] {
  for (size_t ofs = 0; ofs < kFrameBufferSize; ++ofs)
    if (const TilePlace place = TilePlaceOf(ofs); place.row * kTilesPerRow + place.bit != TileOf(ofs)) return false;
  return true;
}());

// Whether a picture lies within the frame buffer, at most 320 x 264: then every pixel of it, and
// every blob of its grid, lands in the buffer without a test.
bool InBuffer(size_t width, size_t height) { return width <= kStride && height <= kFrameRows; }

// The blob grid: row pairs k from 0, each holding W / 2 - s positions, s being the flag bit
// of its parity (bit 1 for even k, bit 0 for odd k). Position j of pair k covers columns
// 2j + s, 2j + s + 1 of rows 2k + o, 2k + o + 1. The positions are numbered in one sequence,
// and an even row pair and the odd one above it hold dwDouble of them.
struct BlobGrid {
  std::array<size_t, 2> adwShift{};      // s of even and of odd row pairs
  std::array<size_t, 2> adwPositions{};  // W / 2 - s, or none
  size_t dwDouble = 0;
  uint64_t qwReciprocal = 0;  // of dwDouble
  size_t dwCount = 0;         // the positions of the whole grid
  size_t dwHeld = 0;          // those from here on lie wholly past the frame buffer
  size_t dwFirstRow = 0;      // o
  // Position p = dwDouble x d + r lies at byte 2p + d x dwPerDouble + adwBase[odd], odd being
  // whether r reaches the odd row pair: the row pairs' bytes less the positions' own (sums that
  // wrap alike where a double row pair holds more than 640 positions and dwPerDouble is negative).
  size_t dwPerDouble = 0;
  std::array<size_t, 2> adwBase{};
  // A picture within the buffer whose row pairs all hold P positions (both shifts alike) needs no
  // choice of parity: position p lies in row pair k = p / P, at byte 2p + k x dwPerPair +
  // dwPairBase, the row pair's bytes less its positions' own.
  bool fUniform = false;
  uint64_t qwPairReciprocal = 0;  // of P
  size_t dwPerPair = 0;
  size_t dwPairBase = 0;
};

BlobGrid MakeBlobGrid(uint8_t bFlags, size_t width, size_t height) {
  BlobGrid grid;
  grid.dwFirstRow = (bFlags & 4) ? 1 : 0;
  const size_t half = width / 2;
  for (size_t parity = 0; parity < 2; ++parity) {
    const size_t s = (bFlags >> (1 - parity)) & 1;
    grid.adwShift[parity] = s;
    grid.adwPositions[parity] = half > s ? half - s : 0;
  }
  const size_t pairs = height / 2 > grid.dwFirstRow ? height / 2 - grid.dwFirstRow : 0;
  grid.dwDouble = grid.adwPositions[0] + grid.adwPositions[1];
  grid.dwCount = pairs / 2 * grid.dwDouble + (pairs & 1) * grid.adwPositions[0];
  grid.fUniform = grid.adwShift[0] == grid.adwShift[1] && InBuffer(width, height);
  if (grid.fUniform && grid.adwPositions[0] != 0) {
    grid.qwPairReciprocal = Reciprocal(grid.adwPositions[0]);
  } else if (!grid.fUniform && grid.dwDouble != 0) {
    grid.qwReciprocal = Reciprocal(grid.dwDouble);
  }
  grid.dwPerPair = 2 * kStride - 2 * grid.adwPositions[0];
  grid.dwPairBase = kStride * grid.dwFirstRow + grid.adwShift[0];
  grid.dwHeld = grid.dwDouble * (kFrameRows / 4);  // four rows to a double row pair
  grid.dwPerDouble = 4 * kStride - 2 * grid.dwDouble;
  for (size_t odd = 0; odd < 2; ++odd) {
    grid.adwBase[odd] = kStride * (2 * odd + grid.dwFirstRow) + grid.adwShift[odd] - 2 * odd * grid.adwPositions[0];
  }
  return grid;
}

// The tiles of a row of tiles that a blob whose left column is c paints: those of columns c and
// c + 1 (c below 319 within the buffer).
constexpr auto kBlobTiles = [] {
  std::array<uint64_t, kStride> tiles{};
  for (size_t c = 0; c < kStride; ++c) tiles[c] = uint64_t{1} << c / kTileSide | uint64_t{1} << std::min(c + 1, kStride - 1) / kTileSide;
  return tiles;
}();
static_assert([] {
  for (size_t c = 0; c + 1 < kStride; ++c)
    if (kBlobTiles[c] != (uint64_t{1} << TileOf(c) | uint64_t{1} << TileOf(c + 1))) return false;
  return true;
}());

// Paints position p, p below dwCount, unless it lies past the frame buffer, and clears the tiles
// it paints in the agreement map pTiles, where there is one (kMarks). kInBuffer: the picture
// lies within the buffer (at most 320 x 264), and so does every position of its grid; kUniform:
// besides, every row pair holds the same positions, as in every grid our encoder writes (flags 0
// and 7). Other grids take the general form, by double row pairs.
template <bool kInBuffer, bool kMarks, bool kUniform>
[[gnu::always_inline]] inline void PaintBlob(const BlobGrid& grid, uint8_t* pbFrame, AgreementMap* pTiles, size_t p, uint8_t value) {
  static_assert(kInBuffer || !kUniform);
  if constexpr (kUniform) {
    const size_t pair = DivideBy(p, grid.qwPairReciprocal);
    const size_t ofs = 2 * p + pair * grid.dwPerPair + grid.dwPairBase;
    pbFrame[ofs] = pbFrame[ofs + 1] = value;
    pbFrame[ofs + kStride] = pbFrame[ofs + kStride + 1] = value;
    if constexpr (kMarks) {
      const size_t row = 2 * pair + grid.dwFirstRow;
      const uint64_t keep = ~kBlobTiles[ofs - kStride * row];
      (*pTiles)[row / kTileSide] &= keep;
      (*pTiles)[(row + 1) / kTileSide] &= keep;
    }
    return;
  }
  const size_t at = kInBuffer ? p : std::min(p, grid.dwHeld);
  const size_t doubles = DivideBy(at, grid.qwReciprocal);
  const size_t rest = at - doubles * grid.dwDouble;
  const size_t odd = rest >= grid.adwPositions[0] ? 1 : 0;
  // Row pair k = 2 doubles + odd, place j = rest - odd x (W / 2 - s0): byte 320 (2k + o) + 2j + s.
  const size_t ofs = 2 * at + doubles * grid.dwPerDouble + grid.adwBase[odd];
  if (!kInBuffer && ofs + kStride + 1 >= kFrameBufferSize) return;
  pbFrame[ofs] = pbFrame[ofs + 1] = value;
  pbFrame[ofs + kStride] = pbFrame[ofs + kStride + 1] = value;
  if constexpr (kMarks)
    for (const size_t byte : {ofs, ofs + 1, ofs + kStride, ofs + kStride + 1}) ClearTile(*pTiles, TileOf(byte));
}

// The appliers answer 1 whatever they find; damage is told through ErrorCodeX.
int Damaged(uint16_t code) {
  ErrorCodeX = code;
  return 1;
}

// The pixels a code skips where it leads a step: (c - 239) x 240 for a long skip, none for a
// pixel's code.
constexpr std::array<uint16_t, 256> kLeadSkip = [] {
  std::array<uint16_t, 256> skip{};
  for (uint32_t c = kLongSkip; c < skip.size(); ++c) skip[c] = static_cast<uint16_t>(LongSkipPixels(c));
  return skip;
}();

// The pixels of an error-pixel chunk from r on, their tiles cleared in pTiles where kMarks. On a
// picture 320 wide within the buffer (kFull) T is the pixel's byte itself.
template <bool kInBuffer, bool kMarks, bool kFull = false>
int PlotErrorPixels(ByteReader r, size_t width, size_t height, uint8_t* pbFrame, AgreementMap* pTiles) {
  // The running pixel number T lies in row T / W, at byte T + (T / W) x (320 - W) of the buffer.
  // Rows from 264 on are past the buffer: their pixels are not written, and T is divided only
  // up to there.
  const size_t pixels = width * height;   // T from here on lies past the last row
  const size_t held = width * kFrameRows;
  const uint64_t reciprocal = Reciprocal(width);
  size_t t = 0;  // T
  const std::span<const uint8_t> bytes = Unread(r);
  const uint8_t* in = bytes.data();
  const uint8_t* const end = in + bytes.size();
  const uint8_t* const last = bytes.empty() ? end : end - 1;
  // Paints pixel T = at, which lies within the picture.
  const auto paint = [&](size_t at, uint8_t value) {
    if (!kInBuffer) at = std::min(at, held);
    const size_t ofs = kFull ? at : at + DivideBy(at, reciprocal) * (kStride - width);  // wraps alike when W > 320
    if (kInBuffer || ofs < kFrameBufferSize) {
      pbFrame[ofs] = value;
      if constexpr (kMarks) {
        const TilePlace place = TilePlaceOf(ofs);
        (*pTiles)[place.row] &= std::rotl(~uint64_t{1}, static_cast<int>(place.bit));
      }
    }
  };
  // In a sparse chunk, one of fewer bytes than a 64th of the picture's pixels, of a frame that
  // keeps the agreement map (much of it left as it was), long skips and pixels mostly come by
  // turns (a pixel a row below the one before), and a branch on each code mispredicts. There
  // the codes are taken two steps at a time, each step a pixel after at most one long skip, while
  // the six bytes a pair may read are left: the second step's first byte is chosen from in[2] and
  // in[3] by whether the first began with a long skip, so that one pair leads to the next through
  // one load and two choices, not two loads and their sums in turn. Anything else (a second long
  // skip in a row, a pixel past the picture) and the last bytes are left to single steps. A dense
  // chunk does without: the choices lengthen the chain from one code to the next.
  const uint8_t* const pairStop = kMarks && bytes.size() >= 6 && bytes.size() < pixels / 64 ? end - 5 : in;
  while (in < last) {
    while (kMarks && in < pairStop) {
      const uint8_t b0 = in[0];
      const uint8_t b2 = in[2];
      const uint8_t b3 = in[3];
      const uint32_t lead0 = (b0 + 256u - kLongSkip) >> 8;  // 1 for a long skip
      const uint8_t b1 = lead0 != 0 ? b3 : b2;
      const uint32_t lead1 = (b1 + 256u - kLongSkip) >> 8;
      const uint8_t* const second = in + 2 + lead0;
      const uint8_t code0 = in[lead0];
      const uint8_t code1 = second[lead1];
      if (code0 >= kLongSkip || code1 >= kLongSkip) break;
      const size_t t0 = t + kLeadSkip[b0] + code0;
      const size_t t1 = t0 + 1 + kLeadSkip[b1] + code1;
      if (t1 >= pixels) break;
      paint(t0, in[lead0 + 1]);
      paint(t1, second[lead1 + 1]);
      t = t1 + 1;
      in = second + 2 + lead1;
    }
    if (kMarks && in >= last) break;
    // Before the last byte, a pixel's value follows its code within the chunk.
    const uint8_t code = in[0];
    if (code >= kLongSkip) {
      t += LongSkipPixels(code);
      ++in;
      continue;
    }
    t += code;
    if (t >= pixels) return Damaged(kCodecPixelPastPicture);
    paint(t, in[1]);
    ++t;
    in += 2;
  }
  // A last byte alone may be a long skip, but not a pixel: its value would lie past the chunk.
  if (in != end && *in < kLongSkip) return Damaged(kCodecPixelsCut);
  return 1;
}

// The blobs of a blob chunk from r on, their tiles cleared in pTiles where kMarks. Most counts are
// one byte below 255: while a value can follow, such a count and its value are taken straight from
// the bytes, so the next count's place is known at once, not after this count's bytes are read
// and summed. Longer counts, and the chunk's last bytes, go through the bounded run count reader.
template <bool kInBuffer, bool kMarks, bool kUniform = false>
int PlotBlobs(ByteReader r, const BlobGrid& grid, uint8_t* pbFrame, AgreementMap* pTiles) {
  const std::span<const uint8_t> bytes = Unread(r);
  const uint8_t* in = bytes.data();
  const uint8_t* const end = in + bytes.size();
  const uint8_t* const last = bytes.empty() ? end : end - 1;  // a count and its value start before it
  size_t p = 0;
  for (;;) {
    // p is 0 only before the first blob; after any other a painted last position ends the chunk,
    // whatever bytes follow.
    if (p != 0 && p >= grid.dwCount) return 1;
    if (in >= last || in[0] == 255) {
      ByteReader rest = MakeReader(in, static_cast<size_t>(end - in));
      uint16_t count = 0;
      if (!ReadRunCount(rest, count)) return Damaged(kCodecBlobsCut);
      p += count;
      if (p >= grid.dwCount) return 1;  // the count ran past the last row pair
      const uint8_t value = ReadU8(rest);
      if (rest.fOverrun) return Damaged(kCodecBlobsCut);
      in += rest.dwPos;
      PaintBlob<kInBuffer, kMarks, kUniform>(grid, pbFrame, pTiles, p, value);
      ++p;
      if (in >= last) return 1;  // no room for another pair
      continue;
    }
    do {
      p += in[0];
      if (p >= grid.dwCount) return 1;
      PaintBlob<kInBuffer, kMarks, kUniform>(grid, pbFrame, pTiles, p, in[1]);
      in += 2;
      ++p;
      if (in >= last) return 1;
    } while (in[0] != 255);
  }
}

}  // namespace

int PlotErrPixonDIB8(const uint8_t* chunk, const BITMAPINFOHEADER* pInfo, uint8_t* pbFrame, size_t dwLength,
                     AgreementMap* pAgree) {
  ErrorCodeX = kCodecOk;
  const size_t width = static_cast<uint16_t>(pInfo->biWidth);
  const size_t height = static_cast<uint16_t>(pInfo->biHeight);
  if (width == 0 || chunk == nullptr) return 1;  // no row to count pixels in
  ByteReader r = MakeReader(chunk, dwLength);
  SkipBytes(r, 2);  // the length, which the caller has read
  if (width == kStride && height <= kFrameRows)
    return pAgree ? PlotErrorPixels<true, true, true>(r, width, height, pbFrame, pAgree) : PlotErrorPixels<true, false, true>(r, width, height, pbFrame, pAgree);
  if (InBuffer(width, height))
    return pAgree ? PlotErrorPixels<true, true>(r, width, height, pbFrame, pAgree) : PlotErrorPixels<true, false>(r, width, height, pbFrame, pAgree);
  return pAgree ? PlotErrorPixels<false, true>(r, width, height, pbFrame, pAgree) : PlotErrorPixels<false, false>(r, width, height, pbFrame, pAgree);
}

int PlotBlobonDIB(const BITMAPINFOHEADER* pInfo, const uint8_t* chunk, uint8_t* pbFrame, size_t dwLength,
                  AgreementMap* pAgree) {
  ErrorCodeX = kCodecOk;
  if (chunk == nullptr || dwLength <= kBlobHeaderBytes) return 1;  // empty, or too short to hold its own header
  ByteReader r = MakeReader(chunk, dwLength);
  SkipBytes(r, 1);  // the tag
  const uint8_t flags = ReadU8(r);
  SkipBytes(r, 2);  // the length, which the caller has read
  const size_t width = static_cast<uint16_t>(pInfo->biWidth);
  const size_t height = static_cast<uint16_t>(pInfo->biHeight);
  const BlobGrid grid = MakeBlobGrid(flags, width, height);
  if (grid.fUniform)
    return pAgree ? PlotBlobs<true, true, true>(r, grid, pbFrame, pAgree) : PlotBlobs<true, false, true>(r, grid, pbFrame, pAgree);
  if (InBuffer(width, height))
    return pAgree ? PlotBlobs<true, true>(r, grid, pbFrame, pAgree) : PlotBlobs<true, false>(r, grid, pbFrame, pAgree);
  return pAgree ? PlotBlobs<false, true>(r, grid, pbFrame, pAgree) : PlotBlobs<false, false>(r, grid, pbFrame, pAgree);
}

const char* CodecErrorText(uint16_t code) {
  const char* text = code < kFaultFileEmpty ? FaultText(static_cast<Fault>(code)) : nullptr;
  return text ? text : "unknown codec error";
}
