// tqm-play in a window on a virtual X server: the whole picture at its own size, 4:3, through its
// own palette; space pauses, the counter shows over the top-left corner.
#include "images/images.h"
#include "testkit/tqmwriter.h"
#include "tests/viewer_fixture.h"
// Last: the X headers' macros would clash with the headers above.
#include "tests/viewer_window.h"

namespace {
constexpr int kWidth = 64;
constexpr int kHeight = 40;  // 48 rows high in the 4:3 shape: 192 x 144 at the scale of 3

uint8_t Stripes(int x, int y) { return static_cast<uint8_t>(1 + (x / 8 + y / 5) % 7); }

// The window colour of picture pixel (px, py) through the sequence's palette, as displayed.
uint32_t Shown(const std::array<uint8_t, 768>& six, const std::vector<uint8_t>& picture, int px, int py) {
  const size_t i = 3 * size_t{picture[static_cast<size_t>(py * kWidth + px)]};
  return (uint32_t{WidenPaletteValue(six[i])} << 16) | (uint32_t{WidenPaletteValue(six[i + 1])} << 8) |
         WidenPaletteValue(six[i + 2]);
}
}  // namespace

TEST_F(ViewerWindow, PlayerShowsTheWholePictureAndItsCounter) {
  TestSequence s = TestRawSequence(kWidth, kHeight, Stripes);
  for (int f = 2; f <= 30; ++f) s.records.push_back(TestRecord{TestMarkedRecord(100 + f, 40), false});
  const std::vector<uint8_t> image = BuildTQM(s);
  tree.Write("seq", "a.tqm", image);
  const std::array<uint8_t, 768> six = SequencePalette(image);
  Child player;
  Start(player, {"--no-counter", "--delay", "0", "--screenshot", tree.File("shot.png").string(), "../tracks/seq/a.tqm"},
        "tqm-play");
  const Window window = FindWindow("a.tqm - tqm play$");
  ASSERT_NE(window, 0u) << Streams();
  // The upright picture: rows are stored bottom-up. Frames differ from it only in pixel 0, the
  // first of the bottom row.
  std::vector<uint8_t> upright(static_cast<size_t>(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) upright[static_cast<size_t>(y * kWidth + x)] = Stripes(x, kHeight - 1 - y);
  // True when the centre of every block of picture rows [top, kHeight), columns [left, kWidth)
  // has its picture pixel's colour.
  const auto stripesShown = [&](const std::vector<uint32_t>& pixels, int w, int h, int top, int left) {
    if (w != 3 * kWidth || h != 144) return false;
    for (int py = top; py < kHeight; ++py)
      for (int px = left; px < kWidth; ++px)
        if (pixels[static_cast<size_t>((py * 36 + 18) / 10 * w + px * 3 + 1)] != Shown(six, upright, px, py)) return false;
    return true;
  };
  // Space pauses and C shows the counter over the held picture: " PAUSED" after the frame number
  // covers columns 36 on of the top six rows. A second C hides it again. Each state is taken
  // once the window shows it.
  Key(window, "space");
  Key(window, "c");
  int width = 0;
  int height = 0;
  std::vector<uint32_t> counted;
  const auto pausedCounter = [&](const std::vector<uint32_t>& pixels, int w, int h) {
    return stripesShown(pixels, w, h, 6, 1) && !stripesShown(pixels, w, h, 0, 36);
  };
  ASSERT_TRUE(WaitUntilShown(window, pausedCounter, counted, width, height)) << "no PAUSED counter";
  Key(window, "c");
  std::vector<uint32_t> paused;
  const auto noCounter = [&](const std::vector<uint32_t>& pixels, int w, int h) { return stripesShown(pixels, w, h, 0, 1); };
  ASSERT_TRUE(WaitUntilShown(window, noCounter, paused, width, height)) << "the counter stayed";
  ASSERT_EQ(width, 3 * kWidth);
  ASSERT_EQ(height, 144);
  Key(window, "q");
  EXPECT_EQ(player.Wait(kHangGuard), 0) << Streams();
  ExpectNoSanitizerReport();

  // Every window pixel away from the edge of its block has the colour of its picture pixel, 3
  // columns wide and 3.6 rows high; the screenshot is the picture the pause held.
  InputPicture shot;
  std::string err;
  ASSERT_TRUE(ReadPng(tree.File("shot.png").string(), shot, err)) << err;
  ASSERT_EQ(shot.width, kWidth);
  ASSERT_EQ(shot.height, kHeight);
  const auto wrongPixels = [&](const std::vector<uint32_t>& pixels, int fromRow) {
    int wrong = 0;
    for (int wy = 0; wy < height; ++wy) {
      const double py = wy / 3.6;
      const int row = static_cast<int>(py);
      if (row < fromRow || py - row < 0.2 || py - row > 0.8) continue;
      for (int wx = 0; wx < width; ++wx)
        wrong += pixels[static_cast<size_t>(wy * width + wx)] != Shown(six, shot.indexed.pixels, wx / 3, row);
    }
    return wrong;
  };
  EXPECT_EQ(wrongPixels(paused, 0), 0);
  // The counter covers the top-left corner, its first six rows, and nothing else.
  EXPECT_EQ(wrongPixels(counted, 6), 0);
  EXPECT_GT(wrongPixels(counted, 0), 50);
}
