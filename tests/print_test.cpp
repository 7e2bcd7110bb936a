/*
 * Checks the drawing functions textpr, textpos, maskpr and intpr, and the glyph table charset they
 * are compared with. A test paints into a small Surface with known filling, then compares its
 * Picture, built from '#', '.' and '-', with rows typed out by hand, or its raw bytes with the
 * table or with a second surface. The typed glyphs tie the table to the drawing, and the table
 * then serves as the measure for the remaining codes. Guard bytes around the pixels show writes
 * that land just outside, which matters for the tests of clipping and of extreme positions.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "print/print.h"

namespace {

// Differs from 0 and from the inks drawn in these tests, so a pixel erased to 0 can be told from
// one that was left alone.
constexpr uint8_t kUntouched = 0xEE;
// Wide enough for the near misses tried below. On the 12 x 5 surface, three glyphs at (8, 4) would
// reach offset 4 * 12 + 8 + 4 * 12 + 17 = 121, which is 61 bytes past the end of 60. A stride of
// -12 from row 1 would reach back to -60.
constexpr size_t kGuard = 64;

// A surface of width x height bytes with guard bytes on both sides, everything preset to
// kUntouched, so that a stray write shows up either in the picture or in a guard.
struct Surface {
  int width;
  int height;
  // Must stay declared after width and height: members are initialised in declaration order, and
  // the constructor calls Size() to size this vector.
  std::vector<uint8_t> bytes;

  Surface(int w, int h) : width(w), height(h), bytes(Size() + 2 * kGuard, kUntouched) {}
  size_t Size() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  uint8_t* Pixels() { return bytes.data() + kGuard; }
  uint8_t At(int x, int y) const { return bytes[kGuard + static_cast<size_t>(y * width + x)]; }
  bool GuardsIntact() const {
    // One index walks both guards, the front one upwards and the back one from the last byte down.
    for (size_t i = 0; i < kGuard; ++i)
      if (bytes[i] != kUntouched || bytes[bytes.size() - 1 - i] != kUntouched) return false;
    return true;
  }
  // The picture as text, one line per row: '#' for ink, '.' for 0, '-' untouched, '?' otherwise.
  std::string Picture(uint8_t ink) const {
    std::string out;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint8_t b = At(x, y);
        // The ink is tested first, so it must be neither 0 nor kUntouched, or it would hide the
        // other marks.
        out += b == ink ? '#' : b == 0 ? '.' : b == kUntouched ? '-' : '?';
      }
      out += '\n';
    }
    return out;
  }
};

// Ends every row with a newline, as Picture does, so that the two strings can be compared
// directly.
std::string Lines(std::initializer_list<std::string> rows) {
  std::string out;
  for (const auto& row : rows) (out += row) += '\n';
  return out;
}

// height rows of width copies of c.
std::string Block(int width, int height, char c) {
  std::string out;
  for (int y = 0; y < height; ++y) (out += std::string(static_cast<size_t>(width), c)) += '\n';
  return out;
}

// A few glyphs typed again from the font's drawing, rows top first.
struct TypedGlyph {
  char ch;
  const char* rows[5];
};
// Typed by hand rather than read from charset, so a wrong table entry can't agree with itself. '@'
// is a solid block five columns wide, which makes it handy below for seeing exactly where a glyph
// lands.
constexpr TypedGlyph kTyped[] = {
    {' ', {"......", "......", "......", "......", "......"}},
    {'%', {"#...#.", "...#..", "..#...", ".#....", "#...#."}},
    {',', {"......", "......", "..##..", "...#..", "..#..."}},
    {'0', {".###..", "##..#.", "#.#.#.", "#..##.", ".###.."}},
    {'9', {".###..", "#...#.", ".####.", "....#.", "####.."}},
    {'@', {"#####.", "#####.", "#####.", "#####.", "#####."}},
    {'A', {".###..", "#...#.", "#...#.", "#####.", "#...#."}},
    {'G', {".####.", "#.....", "#..##.", "#...#.", ".###.."}},
    {'Q', {".###..", "#...#.", "#...#.", "#..##.", ".####."}},
    {'Z', {"#####.", "...#..", "..#...", ".#....", "#####."}},
};

TEST(PrintFont, RenderedStringMatchesTheDrawnGlyphs) {
  std::string text;
  for (const auto& g : kTyped) text += g.ch;
  const int n = static_cast<int>(text.size());
  Surface s(6 * n, 6);
  textpr(0, 0, s.width, text.c_str(), s.Pixels(), 1, s.Size());

  std::string expected;
  // Picture runs along whole surface rows, so the expected text takes row r of every glyph before
  // it goes on to row r + 1.
  for (int r = 0; r < 5; ++r) {
    for (const auto& g : kTyped) expected += g.rows[r];
    expected += '\n';
  }
  expected += std::string(static_cast<size_t>(6 * n), '-') + '\n';  // the cell's 6th row is left alone
  EXPECT_EQ(s.Picture(1), expected);
  EXPECT_TRUE(s.GuardsIntact());
}

TEST(PrintFont, TableHoldsOnlyBitsAndKeepsTheGapColumnClear) {
  // 59 glyphs, for codes 32 to 90, of 5 rows by 6 columns each. The glyph of code c starts at (c -
  // 32) * 30, so 'A', code 65, starts at byte 990.
  ASSERT_EQ(charset.size(), 59u * 30u);
  for (size_t glyph = 0; glyph < 59; ++glyph) {
    int set = 0;
    for (size_t r = 0; r < 5; ++r) {
      for (size_t j = 0; j < 6; ++j) {
        const uint8_t b = charset[glyph * 30 + 6 * r + j];
        // A table byte is multiplied by the ink, so anything above 1 would draw a different
        // colour.
        EXPECT_LE(b, 1) << "code " << glyph + 32;
        if (j == 5) {
          EXPECT_EQ(b, 0) << "code " << glyph + 32 << " row " << r;
        }
        set += b;
      }
    }
    // Only the blank is empty; a glyph lost in transcription would show up here too.
    EXPECT_EQ(set == 0, glyph == 0) << "code " << glyph + 32;
  }
}

// Every glyph byte times the ink, whole rows painted at once or not; 255 fills a byte to the top.
TEST(PrintFont, EveryCodeDrawsItsTableGlyph) {
  for (const int colour : {9, 255}) {
    for (int code = 32; code <= 90; ++code) {
      Surface s(6, 5);
      const char text[] = {static_cast<char>(code), '\0'};
      textpr(0, 0, 6, text, s.Pixels(), colour, s.Size());
      // The surface is exactly one cell, 6 x 5, so pixel i belongs to table byte i without any
      // stride to account for.
      for (size_t i = 0; i < 30; ++i)
        ASSERT_EQ(s.Pixels()[i], charset[static_cast<size_t>(code - 32) * 30 + i] * colour)
            << "code " << code << ", colour " << colour;
      ASSERT_TRUE(s.GuardsIntact()) << "code " << code;
    }
  }
}

TEST(PrintText, EmptyTextDrawsNothing) {
  Surface s(12, 6);
  // Copies the guards along with the pixels, so the comparison at the end covers both.
  const std::string before(s.bytes.begin(), s.bytes.end());
  textpr(0, 0, 12, "", s.Pixels(), 2, s.Size());
  textpos(3, 0, 12, "", s.Pixels(), 2, s.Size());
  maskpr(0, 0, 12, "", s.Pixels(), 2, s.Size());
  EXPECT_EQ(std::string(s.bytes.begin(), s.bytes.end()), before);
}

TEST(PrintText, BlankErasesItsCellExceptWithMask) {
  // The blank goes into the second cell of each surface; intpr puts a 7 before it.
  Surface a(12, 6), b(12, 6), c(12, 6), d(12, 6);
  textpr(1, 0, 12, " ", a.Pixels(), 2, a.Size());
  // textpos takes pixels, so x = 6 is the same place as cell 1 in the textpr call.
  textpos(6, 0, 12, " ", b.Pixels(), 2, b.Size());
  intpr(0, 0, 12, 7, " ", c.Pixels(), 2, c.Size());
  maskpr(1, 0, 12, " ", d.Pixels(), 2, d.Size());
  const std::string erased = Lines({"------......", "------......", "------......", "------......", "------......",
                                    "------------"});
  EXPECT_EQ(a.Picture(2), erased);
  EXPECT_EQ(b.Picture(2), erased);
  EXPECT_EQ(c.Picture(2), Lines({"#####.......", "....#.......", "...#........", "..#.........", "..#.........",
                                 "------------"}));
  EXPECT_EQ(d.Picture(2), Block(12, 6, '-'));
}

TEST(PrintText, OnlyTheLowByteOfTheColourIsDrawn) {
  Surface two(6, 5), wrapped(6, 5), negative(6, 5);
  textpr(0, 0, 6, "A", two.Pixels(), 2, two.Size());
  // 258 is 256 + 2 and -254 is -256 + 2, so both have the low byte 2 and must give the same bytes
  // as colour 2.
  textpr(0, 0, 6, "A", wrapped.Pixels(), 258, wrapped.Size());
  textpr(0, 0, 6, "A", negative.Pixels(), -254, negative.Size());
  EXPECT_EQ(two.Picture(2), Lines({".###..", "#...#.", "#...#.", "#####.", "#...#."}));
  EXPECT_EQ(wrapped.bytes, two.bytes);
  EXPECT_EQ(negative.bytes, two.bytes);
}

TEST(PrintText, PositionsAndTheSixthRow) {
  // textpr counts in 6x6 cells, textpos in pixels; between text rows one pixel row stays as it was.
  Surface s(18, 12);
  textpr(1, 0, 18, "-", s.Pixels(), 3, s.Size());
  textpr(0, 1, 18, "1", s.Pixels(), 3, s.Size());
  textpos(12, 7, 18, ".", s.Pixels(), 3, s.Size());
  EXPECT_EQ(s.Picture(3), Lines({"------......------",
                                 "------......------",
                                 "------#####.------",
                                 "------......------",
                                 "------......------",
                                 "------------------",
                                 "..#...------------",
                                 ".##...------......",
                                 "..#...------......",
                                 "..#...------......",
                                 ".###..------.##...",
                                 "------------.##..."}));
}

TEST(PrintText, RowOverflowWrapsInsideTheSurfaceAndStopsAtItsEnd) {
  // A glyph at x = 7 on a 10-pixel row: columns 3 to 5 continue at the start of the next row.
  Surface s(10, 7);
  textpos(7, 0, 10, "@", s.Pixels(), 4, s.Size());
  EXPECT_EQ(s.Picture(4), Lines({"-------###",
                                 "##.----###",
                                 "##.----###",
                                 "##.----###",
                                 "##.----###",
                                 "##.-------",
                                 "----------"}));

  // The same near the end of the surface: whatever would land past it is dropped.
  Surface end(10, 5);
  // The last glyph row starts at offset 4 * 10 + 7 = 47. Its columns 3 to 5 would fall on offsets
  // 50 to 52, and the surface ends at 50.
  textpos(7, 0, 10, "@", end.Pixels(), 4, end.Size());
  EXPECT_EQ(end.Picture(4), Lines({"-------###",
                                   "##.----###",
                                   "##.----###",
                                   "##.----###",
                                   "##.----###"}));
  EXPECT_TRUE(end.GuardsIntact());
}

TEST(PrintText, NothingIsWrittenOutsideTheSurface) {
  struct Case {
    const char* name;
    int x, y, width;
  };
  const Case cases[] = {
      {"below the last row", 0, 3, 12},
      {"past the right end of the last row", 8, 4, 12},
      {"above the first row", 0, -3, 12},
      {"left of the first pixel", -4, 0, 12},
      {"far out", INT_MAX, INT_MAX, INT_MAX},
      {"far before", INT_MIN, INT_MIN, INT_MAX},
      {"negative stride", 0, 1, -12},
  };
  for (const auto& c : cases) {
    Surface s(12, 5);
    // Parts of some of these texts do land on the surface, so only the guards are checked here,
    // not the picture.
    textpos(c.x, c.y, c.width, "@@@", s.Pixels(), 5, s.Size());
    EXPECT_TRUE(s.GuardsIntact()) << c.name;
  }
  // Cell positions are scaled by 6 before anything else: no overflow, nothing written.
  Surface s(12, 5);
  textpr(INT_MAX, INT_MAX, INT_MAX, "@", s.Pixels(), 5, s.Size());
  // INT_MIN * 6 cut to 32 bits is 0, which would put the text in the first cell, so the untouched
  // picture below also shows that the scaling didn't wrap.
  intpr(INT_MIN, INT_MIN, INT_MAX, -1, "@@", s.Pixels(), 5, s.Size());
  maskpr(INT_MAX, 0, 12, "@", s.Pixels(), 5, s.Size());
  EXPECT_EQ(s.Picture(5), Block(12, 5, '-'));
  EXPECT_TRUE(s.GuardsIntact());

  // Partly outside: the rows inside are drawn, the rest dropped.
  Surface top(6, 3);
  // Starting at y = -2 drops the first two rows of the E, and its rows 2 to 4 become surface rows
  // 0 to 2.
  textpos(0, -2, 6, "E", top.Pixels(), 1, top.Size());
  EXPECT_EQ(top.Picture(1), Lines({"####..", "#.....", "#####."}));
  EXPECT_TRUE(top.GuardsIntact());
}

TEST(PrintText, MaskLeavesClearPixelsAlone) {
  Surface s(6, 6);
  maskpr(0, 0, 6, "X", s.Pixels(), 7, s.Size());
  EXPECT_EQ(s.Picture(7), Lines({"#---#-", "-#-#--", "--#---", "-#-#--", "#---#-", "------"}));
}

TEST(PrintText, LowerCaseDrawsAsCapitalsAndCodesWithoutGlyphAsBlanks) {
  Surface lower(36, 5), upper(36, 5);
  textpr(0, 0, 36, "tqm ok", lower.Pixels(), 2, lower.Size());
  textpr(0, 0, 36, "TQM OK", upper.Pixels(), 2, upper.Size());
  EXPECT_EQ(lower.bytes, upper.bytes);

  // Codes at the edges of the ranges: 31 is just below the blank, '[' just above 'Z', '`' and '{'
  // on either side of the small letters. '\x80' and '\xff' are negative where char is signed, so
  // they must not be used as they are to index the table.
  const char odd[] = {'\x01', '\x1f', '[', '`', '{', '\x7f', '\x80', '\xff', '\0'};
  Surface opaque(48, 5), masked(48, 5);
  textpr(0, 0, 48, odd, opaque.Pixels(), 2, opaque.Size());
  maskpr(0, 0, 48, odd, masked.Pixels(), 2, masked.Size());
  EXPECT_EQ(opaque.Picture(2), Block(48, 5, '.'));
  EXPECT_EQ(masked.Picture(2), Block(48, 5, '-'));
}

TEST(PrintInt, ValueThenSuffixAsText) {
  struct Case {
    int value;
    const char* suffix;
    const char* text;
  };
  const Case cases[] = {
      {0, "", "0"},
      {-42, " FPS", "-42 FPS"},
      {INT_MIN, "", "-2147483648"},
      {INT_MAX, "!", "2147483647!"},
  };
  for (const auto& c : cases) {
    // 12 cells hold the longest texts, 11 characters, starting at cell 1. 11 rows hold the text
    // row that starts at pixel row 6.
    Surface got(6 * 12, 11), want(6 * 12, 11);
    intpr(1, 1, got.width, c.value, c.suffix, got.Pixels(), 2, got.Size());
    textpr(1, 1, want.width, c.text, want.Pixels(), 2, want.Size());
    EXPECT_EQ(got.Picture(2), want.Picture(2)) << c.text;
  }
}

TEST(PrintInt, SuffixIsCutAtSeventyNineCharacters) {
  const std::string suffix(100, '@');
  Surface s(6 * 82, 5);
  intpr(0, 0, s.width, 123, suffix.c_str(), s.Pixels(), 2, s.Size());
  for (int cell = 0; cell < 82; ++cell) {
    // The limit counts the digits too: "123" takes 3 cells and 76 characters of the suffix follow,
    // so cells 79 to 81 stay untouched.
    const bool drawn = cell < 79;
    // An opaque glyph writes its clear pixels as 0, so any byte other than kUntouched proves the
    // cell was drawn, whichever character it holds.
    EXPECT_EQ(s.At(6 * cell + 2, 0) != kUntouched, drawn) << "cell " << cell;
    if (cell >= 3 && drawn) {
      // Past the digits each cell must hold '@', whose bottom-left pixel is ink.
      EXPECT_EQ(s.At(6 * cell, 4), 2) << "cell " << cell;
    }
  }
}

}  // namespace
