#include "print/print.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>

namespace {

constexpr int kGlyphRows = 5;
constexpr int kGlyphColumns = 6;  // the 6th column is always clear: the gap between characters
constexpr int kCellSide = 6;      // the 6th pixel row of a cell is never written
constexpr int kFirstCode = 32;
constexpr int kLastCode = 90;

using GlyphArt = std::array<std::string_view, kGlyphRows>;

// The font as it looks: one line per character code from 32 up, rows top first, '#' set.
constexpr std::array<GlyphArt, kGlyphs> kFont = {{
    {"......", "......", "......", "......", "......"},  // 32 space
    {".##...", ".##...", ".##...", "......", ".##..."},  // 33 !
    {".#..#.", "##.##.", "#..#..", "......", "......"},  // 34 "
    {"..###.", ".#....", "###...", ".#..#.", "####.."},  // 35 #
    {".####.", "#.#...", ".###..", "..#.#.", "####.."},  // 36 $
    {"#...#.", "...#..", "..#...", ".#....", "#...#."},  // 37 %
    {".###..", "##.##.", ".###..", "##.#..", ".####."},  // 38 &
    {"..#...", ".##...", ".#....", "......", "......"},  // 39 '
    {"..##..", ".#....", ".#....", ".#....", "..##.."},  // 40 (
    {".##...", "...#..", "...#..", "...#..", ".##..."},  // 41 )
    {"#.#.#.", "#####.", ".###..", "#####.", "#.#.#."},  // 42 *
    {"..#...", "..#...", "#####.", "..#...", "..#..."},  // 43 +
    {"......", "......", "..##..", "...#..", "..#..."},  // 44 ,
    {"......", "......", "#####.", "......", "......"},  // 45 -
    {"......", "......", "......", ".##...", ".##..."},  // 46 .
    {"....#.", "...#..", "..#...", ".#....", "#....."},  // 47 /
    {".###..", "##..#.", "#.#.#.", "#..##.", ".###.."},  // 48 0
    {"..#...", ".##...", "..#...", "..#...", ".###.."},  // 49 1
    {"####..", "....#.", ".###..", "#.....", "#####."},  // 50 2
    {"####..", "....#.", ".###..", "....#.", "####.."},  // 51 3
    {"#.....", "#..#..", "#####.", "...#..", "...#.."},  // 52 4
    {"#####.", "#.....", "####..", "....#.", "####.."},  // 53 5
    {".###..", "#.....", "####..", "#...#.", ".###.."},  // 54 6
    {"#####.", "....#.", "...#..", "..#...", "..#..."},  // 55 7
    {".###..", "#...#.", ".###..", "#...#.", ".###.."},  // 56 8
    {".###..", "#...#.", ".####.", "....#.", "####.."},  // 57 9
    {".##...", ".##...", "......", ".##...", ".##..."},  // 58 :
    {"..##..", "..##..", "......", "..##..", ".##..."},  // 59 ;
    {"..#...", ".#....", "#.....", ".#....", "..#..."},  // 60 <
    {"......", "#####.", "......", "#####.", "......"},  // 61 =
    {"#.....", ".#....", "..#...", ".#....", "#....."},  // 62 >
    {".###..", "#...#.", "..##..", "......", "..#..."},  // 63 ?
    {"#####.", "#####.", "#####.", "#####.", "#####."},  // 64 @
    {".###..", "#...#.", "#...#.", "#####.", "#...#."},  // 65 A
    {"####..", "#...#.", "####..", "#...#.", "####.."},  // 66 B
    {".####.", "#.....", "#.....", "#.....", ".####."},  // 67 C
    {"####..", "#...#.", "#...#.", "#...#.", "####.."},  // 68 D
    {"#####.", "#.....", "####..", "#.....", "#####."},  // 69 E
    {"#####.", "#.....", "####..", "#.....", "#....."},  // 70 F
    {".####.", "#.....", "#..##.", "#...#.", ".###.."},  // 71 G
    {"#...#.", "#...#.", "#####.", "#...#.", "#...#."},  // 72 H
    {".###..", "..#...", "..#...", "..#...", ".###.."},  // 73 I
    {".####.", "...#..", "...#..", "#..#..", ".##..."},  // 74 J
    {"#...#.", "#..#..", "###...", "#..#..", "#...#."},  // 75 K
    {"#.....", "#.....", "#.....", "#.....", "#####."},  // 76 L
    {"#...#.", "##.##.", "#.#.#.", "#...#.", "#...#."},  // 77 M
    {"#...#.", "##..#.", "#.#.#.", "#..##.", "#...#."},  // 78 N
    {".###..", "#...#.", "#...#.", "#...#.", ".###.."},  // 79 O
    {"####..", "#...#.", "#...#.", "####..", "#....."},  // 80 P
    {".###..", "#...#.", "#...#.", "#..##.", ".####."},  // 81 Q
    {"####..", "#...#.", "####..", "#...#.", "#...#."},  // 82 R
    {".####.", "#.....", ".###..", "....#.", "####.."},  // 83 S
    {"#####.", "..#...", "..#...", "..#...", "..#..."},  // 84 T
    {"#...#.", "#...#.", "#...#.", "#...#.", ".###.."},  // 85 U
    {"#...#.", "#...#.", "#...#.", ".#.#..", "..#..."},  // 86 V
    {"#...#.", "#...#.", "#.#.#.", "##.##.", "#...#."},  // 87 W
    {"#...#.", ".#.#..", "..#...", ".#.#..", "#...#."},  // 88 X
    {"#...#.", ".#.#..", "..#...", "..#...", "..#..."},  // 89 Y
    {"#####.", "...#..", "..#...", ".#....", "#####."},  // 90 Z
}};

constexpr std::array<uint8_t, kGlyphs * kGlyphBytes> PackFont(const std::array<GlyphArt, kGlyphs>& font) {
  std::array<uint8_t, kGlyphs * kGlyphBytes> bytes{};
  for (size_t glyph = 0; glyph < font.size(); ++glyph) {
    for (size_t r = 0; r < kGlyphRows; ++r) {
      const std::string_view row = font[glyph][r];
      if (row.size() != kGlyphColumns) throw std::logic_error("a glyph row is 6 pixels");
      for (size_t j = 0; j < kGlyphColumns; ++j) {
        if (row[j] != '#' && row[j] != '.') throw std::logic_error("a glyph pixel is '#' or '.'");
        if (j == kGlyphColumns - 1 && row[j] == '#') throw std::logic_error("the 6th column stays clear");
        bytes[glyph * kGlyphBytes + r * kGlyphColumns + j] = row[j] == '#' ? 1 : 0;
      }
    }
  }
  return bytes;
}

}  // namespace

constexpr std::array<uint8_t, kGlyphs * kGlyphBytes> charset = PackFont(kFont);

namespace {

enum class Ground { kOpaque, kTransparent };

// Lower case draws as upper case; a code without a glyph draws as a blank cell.
std::span<const uint8_t, kGlyphBytes> GlyphFor(char ch) {
  int code = static_cast<unsigned char>(ch);
  if (code >= 'a' && code <= 'z') code -= 'a' - 'A';
  if (code < kFirstCode || code > kLastCode) code = ' ';
  return std::span<const uint8_t, kGlyphBytes>(charset.data() + (code - kFirstCode) * kGlyphBytes, kGlyphBytes);
}

// The offset of the first pixel of a glyph row, when int64_t holds it.
bool RowStart(int64_t row, int width, int64_t left, int64_t& first) {
  return !__builtin_mul_overflow(row, int64_t{width}, &first) && !__builtin_add_overflow(first, left, &first);
}

// One glyph row's pixels from..to-1 at out, each its bit times the ink (0 or the ink).
template <Ground ground>
void PaintRow(const uint8_t* bits, uint8_t* out, int from, int to, uint8_t ink) {
  for (int j = from; j < to; ++j) {
    if (ground == Ground::kTransparent && bits[j] == 0) continue;
    out[j] = static_cast<uint8_t>(bits[j] * ink);
  }
}

// A whole opaque glyph row as one 4-byte and one 2-byte word, the same bytes as PaintRow's: the
// glyph bytes are 0 or 1, so one multiplication by the ink paints every byte of a word with no
// carry into the next, in either byte order.
void PaintWholeRow(const uint8_t* bits, uint8_t* out, uint8_t ink) {
  static_assert(kGlyphColumns == 6);
  uint32_t four = 0;
  uint16_t two = 0;
  std::memcpy(&four, bits, sizeof four);
  std::memcpy(&two, bits + sizeof four, sizeof two);
  four *= ink;
  two = static_cast<uint16_t>(two * ink);
  std::memcpy(out, &four, sizeof four);
  std::memcpy(out + sizeof four, &two, sizeof two);
}

// Draws the text with its first character's top-left pixel at (x, y); each further character
// starts 6 pixels to the right. Character by character, each row from the top, each from the left.
// Positions are plain offsets, so a pixel past the end of a row lands at the start of the next
// one; a glyph row is 6 neighbouring offsets, and only those within the surface are written.
template <Ground ground>
void DrawText(int64_t x, int64_t y, int width, std::string_view text, uint8_t* surface, int colour,
              size_t dwSurfaceSize) {
  const auto ink = static_cast<uint8_t>(colour);  // glyph byte x colour, modulo 256
  const auto size = static_cast<int64_t>(std::min<uint64_t>(dwSurfaceSize, std::numeric_limits<int64_t>::max()));
  for (size_t i = 0; i < text.size(); ++i) {
    const auto glyph = GlyphFor(text[i]);
    const int64_t left = x + static_cast<int64_t>(kCellSide * i);
    // A character wholly inside, the usual case, is painted with no test a row: with a width
    // of 0 or more its rows lie between its top row and its bottom row.
    int64_t top = 0;
    int64_t bottom = 0;
    if (width >= 0 && RowStart(y, width, left, top) && RowStart(y + kGlyphRows - 1, width, left, bottom) && top >= 0 &&
        bottom <= size - kGlyphColumns) {
      for (int r = 0; r < kGlyphRows; ++r) {
        uint8_t* out = surface + top + int64_t{r} * width;
        if constexpr (ground == Ground::kOpaque) {
          PaintWholeRow(glyph.data() + r * kGlyphColumns, out, ink);
        } else {
          PaintRow<ground>(glyph.data() + r * kGlyphColumns, out, 0, kGlyphColumns, ink);
        }
      }
      continue;
    }
    for (int r = 0; r < kGlyphRows; ++r) {
      int64_t first = 0;
      if (!RowStart(y + r, width, left, first) || first >= size || first <= -kGlyphColumns) continue;
      const int from = first < 0 ? static_cast<int>(-first) : 0;
      const int to = static_cast<int>(std::min<int64_t>(kGlyphColumns, size - first));
      PaintRow<ground>(glyph.data() + r * kGlyphColumns, surface + first, from, to, ink);
    }
  }
}

int64_t CellPixel(int cell) { return int64_t{kCellSide} * cell; }

}  // namespace

void textpr(int column, int row, int width, const char* text, uint8_t* surface, int colour, size_t dwSurfaceSize) {
  DrawText<Ground::kOpaque>(CellPixel(column), CellPixel(row), width, text, surface, colour, dwSurfaceSize);
}

void textpos(int x, int y, int width, const char* text, uint8_t* surface, int colour, size_t dwSurfaceSize) {
  DrawText<Ground::kOpaque>(x, y, width, text, surface, colour, dwSurfaceSize);
}

void intpr(int column, int row, int width, int value, const char* suffix, uint8_t* surface, int colour,
           size_t dwSurfaceSize) {
  // The value in decimal, then as much of the suffix as fits in 79 characters in all.
  constexpr size_t kMaxText = 79;
  std::array<char, kMaxText + 1> text{};
  static_assert(std::numeric_limits<int>::digits10 + 2 < kMaxText);
  const auto digits = std::to_chars(text.data(), text.data() + kMaxText, value);
  size_t length = static_cast<size_t>(digits.ptr - text.data());
  for (; length < kMaxText && *suffix != '\0'; ++suffix) text[length++] = *suffix;
  DrawText<Ground::kOpaque>(CellPixel(column), CellPixel(row), width, std::string_view(text.data(), length), surface,
                            colour, dwSurfaceSize);
}

void maskpr(int column, int row, int width, const char* text, uint8_t* surface, int colour, size_t dwSurfaceSize) {
  DrawText<Ground::kTransparent>(CellPixel(column), CellPixel(row), width, text, surface, colour, dwSurfaceSize);
}
