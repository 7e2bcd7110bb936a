// GIF animations as other programs write them: frames that cover part of the screen, transparent
// pixels, the disposal methods, and colour tables of their own, read and encoded as shown.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/process.h"
#include "images/images.h"

namespace {

// The pixels are colour indices row by row from the top, at least width * height of them: WriteGif
// indexes them by y * width + x without a size check. They refer to the local table when there is
// one. Frame() fills the members by position, so their order matters.
struct GifFrame {
  int left, top, width, height;
  std::vector<uint8_t> pixels;
  int transparent = NO_TRANSPARENT_COLOR;
  int disposal = DISPOSE_DO_NOT;
  std::vector<GifColorType> local;  // empty: the global table
};

// Black, red, green, blue. The numbers in Frames() and Shown() are indices into this table, and
// entry 0 is also WriteGif's default background.
constexpr GifColorType kGlobal[4] = {{0, 0, 0}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};

// Writes the frames with giflib. After a failed step, ok skips the remaining writes, while the
// maps are still freed and the file is still closed.
bool WriteGif(const std::string& path, int w, int h, const std::vector<GifFrame>& frames, int background = 0) {
  int code = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &code);
  if (gif == nullptr) return false;
  // This selects GIF89a, which the graphics control extensions below need. It has to come before
  // the screen descriptor, because the header is written with it.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = GifMakeMapObject(4, kGlobal);
  bool ok = EGifPutScreenDesc(gif, w, h, 2, background, global) == GIF_OK;
  for (const GifFrame& f : frames) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = f.disposal;
    gcb.TransparentColor = f.transparent;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    // The extension applies to the image that follows it, so it goes out before that image's
    // descriptor.
    ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK;
    // A local table needs a power-of-two number of entries: GifMakeMapObject returns null for
    // other counts, and a null map here means the global table.
    ColorMapObject* local = f.local.empty() ? nullptr : GifMakeMapObject(static_cast<int>(f.local.size()), f.local.data());
    ok = ok && EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, local) == GIF_OK;
    // giflib keeps its own copy of the map, so this one can go at once; freeing null does nothing.
    GifFreeMapObject(local);
    std::vector<GifPixelType> row(static_cast<size_t>(f.width));
    for (int y = 0; y < f.height && ok; ++y) {
      // EGifPutLine takes a writable buffer, so each row is copied out of the const frame.
      for (int x = 0; x < f.width; ++x) row[static_cast<size_t>(x)] = f.pixels[static_cast<size_t>(y * f.width + x)];
      ok = EGifPutLine(gif, row.data(), f.width) == GIF_OK;
    }
  }
  GifFreeMapObject(global);
  // The close stands before ok in the condition so that it runs even after a failed step.
  return EGifCloseFile(gif, &code) == GIF_OK && ok;
}

// By default a frame is opaque and stays in place. The local table starts empty; tests that need
// one assign it afterwards.
GifFrame Frame(int left, int top, int width, int height, std::vector<uint8_t> pixels,
               int transparent = NO_TRANSPARENT_COLOR, int disposal = DISPOSE_DO_NOT) {
  GifFrame f{left, top, width, height, std::move(pixels), transparent, disposal, {}};
  return f;
}

// Four frames for an 8x6 screen. The transparent index 3 of the second frame falls at x = 3, y =
// 1. A frame's disposal shows only from the next frame on, so the last frame is what reveals the
// third one's DISPOSE_PREVIOUS.
std::vector<GifFrame> Frames() {
  return {
      Frame(0, 0, 8, 6, std::vector<uint8_t>(48, 1)),
      Frame(2, 1, 3, 2, {2, 3, 2, 2, 2, 2}, 3, DISPOSE_BACKGROUND),  // one transparent pixel
      Frame(0, 0, 2, 2, {3, 3, 3, 3}, NO_TRANSPARENT_COLOR, DISPOSE_PREVIOUS),
      Frame(6, 4, 1, 1, {2}),
  };
}

// What a player shows after each frame: red, a green patch with a hole, the patch cleared to the
// background (black) with a blue corner, the corner undone and one green pixel.
std::vector<std::vector<uint8_t>> Shown() {
  // All four pictures start as the red first frame; only the differences are set below.
  std::vector<std::vector<uint8_t>> shown(4, std::vector<uint8_t>(48, 1));
  auto set = [](std::vector<uint8_t>& f, int x, int y, uint8_t v) { f[static_cast<size_t>(y * 8 + x)] = v; };
  // The patch covers x 2 to 4 and y 1 to 2. Its hole keeps the red beneath, but disposal clears
  // the whole rectangle, hole included. The last picture has it cleared too, since undoing the
  // corner returns to the state after that clearing.
  for (int y = 1; y < 3; ++y) {
    for (int x = 2; x < 5; ++x) {
      set(shown[1], x, y, (x == 3 && y == 1) ? 1 : 2);
      set(shown[2], x, y, 0);
      set(shown[3], x, y, 0);
    }
  }
  // The blue corner is in the third picture only; in the fourth these pixels are red again.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) set(shown[2], x, y, 3);
  }
  set(shown[3], 6, 4, 2);
  return shown;
}

// With the global table alone in use, the pictures stay palettised and their indices can be
// compared directly with Shown().
TEST(EncoderGifInput, FramesAreComposedAsPlayersShowThem) {
  TempDir dir;
  ASSERT_TRUE(WriteGif(dir / "a.gif", 8, 6, Frames()));
  std::vector<InputPicture> got;
  std::string err;
  ASSERT_TRUE(ReadGif(dir / "a.gif", got, err)) << err;
  const auto shown = Shown();
  ASSERT_EQ(got.size(), shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    ASSERT_TRUE(got[i].fIndexed);
    EXPECT_EQ(got[i].indexed.pixels, shown[i]) << "frame " << i + 1;
  }
}

TEST(EncoderGifInput, FramesWithTheirOwnColourTablesKeepTheirColours) {
  TempDir dir;
  std::vector<GifFrame> frames = Frames();
  // The last frame draws its pixel from a table of its own in which entry 2 is yellow.
  frames[3].local = {{0, 0, 0}, {1, 1, 1}, {250, 250, 0}, {2, 2, 2}};
  ASSERT_TRUE(WriteGif(dir / "b.gif", 8, 6, frames));
  std::vector<InputPicture> got;
  std::string err;
  ASSERT_TRUE(ReadGif(dir / "b.gif", got, err)) << err;
  ASSERT_EQ(got.size(), 4u);
  // One frame with a different table turns even the first picture, drawn from the global table,
  // into RGB.
  ASSERT_FALSE(got[0].fIndexed);
  const auto shown = Shown();
  for (size_t i = 0; i < 4; ++i) {
    for (size_t p = 0; p < 48; ++p) {
      // Pixel 4 * 8 + 6 = 38 is x = 6, y = 4, the one the last frame draws. The other pixels keep
      // their global colours although that frame brings its own table.
      const GifColorType want = (i == 3 && p == 4 * 8 + 6) ? GifColorType{250, 250, 0} : kGlobal[shown[i][p]];
      ASSERT_EQ(got[i].rgb[3 * p], want.Red) << "frame " << i + 1 << " pixel " << p;
      ASSERT_EQ(got[i].rgb[3 * p + 1], want.Green);
      ASSERT_EQ(got[i].rgb[3 * p + 2], want.Blue);
    }
  }
  // Five colours in all: one exact palette, black first, and the sequence gives them back.
  std::vector<IndexedImage> indexed;
  PaletteSource how{};
  ASSERT_TRUE(SharePalette(got, false, indexed, how, err)) << err;
  EXPECT_EQ(how, PaletteSource::ExactColours);
  EXPECT_EQ(indexed[0].colours, 5);
  // The sum of three unsigned bytes is 0 only when each of them is 0, so this checks for black.
  EXPECT_EQ(indexed[0].palette[0] + indexed[0].palette[1] + indexed[0].palette[2], 0);

  const ProcessResult enc = RunProgram("tqm", {"encode", dir / "b.gif", "-o", dir / "b.tqm"});
  ASSERT_EQ(enc.status, 0) << enc.err;
  EXPECT_NE(enc.out.find(", exact"), std::string::npos) << enc.out;
  const ProcessResult exp = RunProgram("tqm", {"export", dir / "b.tqm", "-o", dir / "back.gif"});
  ASSERT_EQ(exp.status, 0) << exp.err;
  std::vector<InputPicture> back;
  ASSERT_TRUE(ReadGif(dir / "back.gif", back, err)) << err;
  ASSERT_EQ(back.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(back[i].fIndexed);
    for (size_t p = 0; p < 48; ++p) {
      // Colours are compared, not indices, so the exported palette may be ordered differently.
      const size_t c = 3 * static_cast<size_t>(back[i].indexed.pixels[p]);
      for (size_t k = 0; k < 3; ++k) ASSERT_EQ(back[i].indexed.palette[c + k], got[i].rgb[3 * p + k]) << "frame " << i + 1;
    }
  }
}

}  // namespace

namespace {

TEST(EncoderGifInput, MoreThan256ColoursAreQuantisedTogether) {
  // Three frames, each with a table of 256 colours of its own: 768 colours in all.
  TempDir dir;
  std::vector<GifFrame> frames;
  for (int t = 0; t < 3; ++t) {
    std::vector<uint8_t> pixels(64 * 32);
    // Columns step by 4 and each band of 8 rows adds 1, so pixel 513 (column 1, row 8) gets 1 * 4
    // + 1 = 5. The indices run from 0 to 63 * 4 + 3 = 255, and each is used 8 times.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i % 64) * 4 + (i / 64) / 8);
    GifFrame f = Frame(0, 0, 64, 32, pixels);
    // Blue is 50, 90 or 130 depending on the table, and red differs within a table, so no colour
    // occurs twice among the 768.
    for (int c = 0; c < 256; ++c) {
      f.local.push_back({static_cast<GifByteType>(c), static_cast<GifByteType>((c * 3 + 80 * t) & 255),
                         static_cast<GifByteType>(40 * t + 50)});
    }
    frames.push_back(std::move(f));
  }
  ASSERT_TRUE(WriteGif(dir / "c.gif", 64, 32, frames));
  std::vector<InputPicture> got;
  std::string err;
  ASSERT_TRUE(ReadGif(dir / "c.gif", got, err)) << err;
  std::vector<IndexedImage> indexed;
  PaletteSource how{};
  ASSERT_TRUE(SharePalette(got, false, indexed, how, err)) << err;
  EXPECT_EQ(how, PaletteSource::Quantised);
  ASSERT_EQ(indexed.size(), 3u);
  EXPECT_EQ(indexed[0].palette[0] + indexed[0].palette[1] + indexed[0].palette[2], 0);  // colour 0 black
  // The largest difference in a single channel over all pixels of the three frames, not a distance
  // between whole colours.
  int worst = 0;
  for (size_t f = 0; f < 3; ++f) {
    for (size_t p = 0; p < indexed[f].pixels.size(); ++p) {
      const size_t c = 3 * static_cast<size_t>(indexed[f].pixels[p]);
      for (size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(indexed[f].palette[c + k] - got[f].rgb[3 * p + k]));
    }
  }
  EXPECT_LE(worst, 48);

  const ProcessResult enc = RunProgram("tqm", {"encode", dir / "c.gif", "-o", dir / "c.tqm"});
  ASSERT_EQ(enc.status, 0) << enc.err;
  EXPECT_NE(enc.out.find("exact, colours quantised"), std::string::npos) << enc.out;
}

}  // namespace

namespace {

// Gives pixel p's colour from either form of picture, so that one check serves both; p must lie
// within the picture.
GifColorType ColourAt(const InputPicture& pic, size_t p) {
  if (!pic.fIndexed) return {pic.rgb[3 * p], pic.rgb[3 * p + 1], pic.rgb[3 * p + 2]};
  const size_t c = 3 * static_cast<size_t>(pic.indexed.pixels[p]);
  return {pic.indexed.palette[c], pic.indexed.palette[c + 1], pic.indexed.palette[c + 2]};
}

TEST(EncoderGifInput, TheBackgroundIsTheGlobalTablesColourWhenFramesHaveTablesOfTheirOwn) {
  // The background is entry 3 of the global table (blue); every frame draws from one table of
  // its own, and the first covers the left half of the screen only.
  constexpr GifColorType kYellow{250, 250, 0}, kBlue{0, 0, 200};
  struct Case {
    const char* what;
    std::vector<GifColorType> local;
    bool fIndexed;  // the frames stay palettised where their table holds the background colour
  };
  // Index 3 looked up in a frame's own table would be past the end of the first one and white in
  // the second, where blue is entry 2. Only the global table gives blue for it.
  const std::vector<Case> cases{
      {"a table without blue", {{0, 0, 0}, kYellow}, false},
      {"a table with blue elsewhere", {kYellow, {0, 0, 0}, kBlue, {255, 255, 255}}, true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The second frame repaints one pixel inside the left half in the same colour, so both
    // pictures must look alike and the right half is never drawn.
    std::vector<GifFrame> frames{Frame(0, 0, 4, 6, std::vector<uint8_t>(24, 0)), Frame(1, 1, 1, 1, {0})};
    for (GifFrame& f : frames) f.local = c.local;
    ASSERT_TRUE(WriteGif(dir / "bg.gif", 8, 6, frames, 3));
    std::vector<InputPicture> got;
    std::string err;
    ASSERT_TRUE(ReadGif(dir / "bg.gif", got, err)) << err;
    ASSERT_EQ(got.size(), 2u);
    for (const InputPicture& pic : got) {
      EXPECT_EQ(pic.fIndexed, c.fIndexed) << c.what;
      for (size_t p = 0; p < 48; ++p) {
        // Columns 0 to 3 show the frames' entry 0, yellow in both cases; columns 4 to 7 show the
        // background.
        const GifColorType want = p % 8 < 4 ? c.local[0] : kBlue;
        const GifColorType have = ColourAt(pic, p);
        ASSERT_TRUE(have.Red == want.Red && have.Green == want.Green && have.Blue == want.Blue) << c.what << " pixel " << p;
      }
    }
  }
}

}  // namespace
