#include "screen/support.h"

#include <bit>
#include <cstring>
#include <utility>

#include "screen/frame.h"
#include "platform/display.h"

namespace {
constexpr size_t kRows = kPictureBytes / kStride;  // every transfer is 200 rows, whatever the picture
constexpr size_t kGroup = 4;

constexpr size_t kPiece = 16;
constexpr size_t kRowPieces = kStride / kPiece;
static_assert(kRowPieces * kPiece == kStride);

template <size_t... piece>
void CopyRowPieces(uint8_t* d, const uint8_t* s, std::index_sequence<piece...>) {
  (std::memcpy(d + piece * kPiece, s + piece * kPiece, kPiece), ...);
}

uint32_t LoadGroup(const uint8_t* p) {
  uint32_t group;
  std::memcpy(&group, p, kGroup);
  return group;
}
}  // namespace

void SetVideoMode(int mode) { PlatformSetMode(mode & 0xFF); }

uint8_t* VideoMemory() { return ScreenSurface(); }

void SetHardwarePalette(const uint8_t* palette, int count, int first) {
  // Written as count > 256 - first so that no sum can overflow.
  if (!palette || first < 0 || first > 255 || count < 1 || count > 256 - first) return;
  const uint8_t* p = palette + 3 * first;
  for (int index = first; index < first + count; ++index, p += 3) PlatformSetPaletteEntry(index, p[0], p[1], p[2]);
}

// Frame buffers are stored bottom row first, destinations top row first. A row moves in 16-byte
// pieces: a whole-row memcpy of fixed size becomes a string move whose start-up costs more than
// the row. The pieces are written out, not looped over: a loop of 20 pieces a row, which the
// compiler leaves rolled, spends a third more time on its own counting than on the moves.
void CopyCompressedBuffer(uint8_t* dest, const uint8_t* frame) {
  for (size_t row = 0; row < kRows; ++row)
    CopyRowPieces(dest + row * kStride, frame + (kRows - 1 - row) * kStride, std::make_index_sequence<kRowPieces>{});
}

void CopyCompressedPieces(uint8_t* dest, const uint8_t* frame, size_t first, uint32_t pieces) {
  constexpr size_t kPieceRows = 8;
  constexpr uint32_t kWholeRow = (1u << kRowPieces) - 1;
  if (first > kRows - kPieceRows) return;
  uint8_t* d = dest + (kRows - 1 - first) * kStride;
  const uint8_t* s = frame + first * kStride;
  // The eight rows written out, as in CopyCompressedBuffer; a piece at a time, each down its rows,
  // so that the bits are walked once, not once a row.
  const auto eachRow = [&](auto move) {
    [&]<size_t... r>(std::index_sequence<r...>) { (move(d - r * kStride, s + r * kStride), ...); }(
        std::make_index_sequence<kPieceRows>{});
  };
  if ((pieces & kWholeRow) == kWholeRow) {
    eachRow([](uint8_t* to, const uint8_t* from) { CopyRowPieces(to, from, std::make_index_sequence<kRowPieces>{}); });
    return;
  }
  for (uint32_t left = pieces & kWholeRow; left != 0; left &= left - 1) {
    const size_t at = static_cast<size_t>(std::countr_zero(left)) * kPiece;
    eachRow([at](uint8_t* to, const uint8_t* from) { std::memcpy(to + at, from + at, kPiece); });
  }
}

// Video memory is slow: only the 4-byte groups that changed since the old frame are stored.
void CopyScreen(const uint8_t* newbuf, const uint8_t* oldbuf, uint8_t* dest) {
  for (size_t row = 0; row < kRows; ++row) {
    const size_t source = row * kStride;
    uint8_t* d = dest + (kRows - 1 - row) * kStride;
    for (size_t group = 0; group < kStride; group += kGroup) {
      if (LoadGroup(newbuf + source + group) != LoadGroup(oldbuf + source + group))
        std::memcpy(d + group, newbuf + source + group, kGroup);
    }
  }
}
