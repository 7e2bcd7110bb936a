// The real tqmshow in a window on a virtual X server (Xvfb): keys through xdotool, the window's
// pixels through Xlib, closing the window as a window manager would ask for it.
#include <chrono>
#include <thread>

#include "tests/viewer_fixture.h"
#include "images/images.h"
// Last: the X headers' macros would clash with the headers above.
#include "tests/viewer_window.h"

using namespace std::chrono_literals;

namespace {
// Centre of surface pixel (sx, sy) in a 960 x 720 window: 3 columns by 3.6 rows per pixel.
size_t CentreOf(int sx, int sy) {
  const int wx = sx * 3 + 1;
  const int wy = (sy * 36 + 18) / 10;
  return static_cast<size_t>(wy * 960 + wx);
}

uint32_t Colour(const InputPicture& shot, int sx, int sy) {
  const size_t i = shot.indexed.pixels[static_cast<size_t>(sy * 320 + sx)];
  return (uint32_t{shot.indexed.palette[3 * i]} << 16) | (uint32_t{shot.indexed.palette[3 * i + 1]} << 8) |
         shot.indexed.palette[3 * i + 2];
}
}  // namespace

TEST_F(ViewerWindow, PlaysScaledAndEndsWhenClosedDuringAHoldWait) {
  tree.Write("seq", "a.tqm", ViewerSequence(40));
  Child viewer;
  Start(viewer, {"--screenshot", tree.File("shot.png").string(), "seq"});
  const Window window = FindWindow();
  ASSERT_NE(window, 0u) << ReadText(tree.File("err.txt"));
  Key(window, "0");  // no delay: 40 frames would take half a minute at the start-up 900 ms

  // Wait for the hold wait at the end of the file: "LAST FRAME OF FILE." at cell (0, 3).
  ScreenImage message{};
  DrawText(message, 0, 3, "LAST FRAME OF FILE.");
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;
  bool holding = false;
  for (auto end = std::chrono::steady_clock::now() + 20s; !holding && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    pixels = Grab(window, width, height);
    if (width != 960 || height != 720) continue;
    holding = true;
    for (int sy = 18; sy < 23 && holding; ++sy)
      for (int sx = 0; sx < 114 && holding; ++sx)
        holding = (pixels[CentreOf(sx, sy)] != 0) == (message[static_cast<size_t>(sy * 320 + sx)] != 0);
  }
  ASSERT_TRUE(holding) << "no hold wait within 20 s; window " << width << " x " << height;
  std::this_thread::sleep_for(200ms);
  pixels = Grab(window, width, height);
  ASSERT_EQ(pixels.size(), 960u * 720u);

  Close(window);
  EXPECT_EQ(viewer.Wait(5s), 1) << ReadText(tree.File("err.txt"));
  ExpectNoSanitizerReport();

  // The window showed the last screen 3 times as wide and 3.6 times as tall, through the palette:
  // every window pixel not on the edge of its block has the colour of its surface pixel.
  InputPicture shot;
  std::string err;
  ASSERT_TRUE(ReadPng(tree.File("shot.png").string(), shot, err)) << err;
  ASSERT_EQ(shot.indexed.pixels.size(), kScreenBytes);
  int wrong = 0;
  int checked = 0;
  for (int wy = 0; wy < 720; ++wy) {
    const double sy = wy / 3.6;
    const int row = static_cast<int>(sy);
    if (sy - row < 0.2 || sy - row > 0.8) continue;  // within a pixel of a block edge
    for (int wx = 0; wx < 960; ++wx, ++checked) wrong += pixels[static_cast<size_t>(wy * 960 + wx)] != Colour(shot, wx / 3, row);
  }
  EXPECT_EQ(wrong, 0) << "of " << checked;
  EXPECT_GT(checked, 960 * 300);
}

TEST_F(ViewerWindow, XEndsTheRunAndClosingEndsAPause) {
  tree.Write("seq", "a.tqm", ViewerSequence(40));
  {
    Child viewer;
    Start(viewer, {"seq"});
    const Window window = FindWindow();
    ASSERT_NE(window, 0u) << ReadText(tree.File("err.txt"));
    Key(window, "x");
    EXPECT_EQ(viewer.Wait(5s), 1);
    EXPECT_EQ(ReadText(tree.File("out.txt")), "Loading a.tqm\n");
  }
  {
    Child viewer;
    Start(viewer, {"--no-aspect", "--scale", "2", "seq"});
    const Window window = FindWindow();
    ASSERT_NE(window, 0u);
    int width = 0;
    int height = 0;
    Grab(window, width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 400);
    Key(window, "p");
    std::this_thread::sleep_for(1200ms);  // more than a frame at the start-up delay of 900 ms
    EXPECT_EQ(viewer.Wait(100ms), -1);  // paused, not ended
    Close(window);
    EXPECT_EQ(viewer.Wait(5s), 1);
    ExpectNoSanitizerReport();
  }
}

TEST_F(ViewerWindow, ResizedWindowLetterboxesAndKeysWithoutACharacterEndAPause) {
  tree.Write("seq", "a.tqm", ViewerSequence(40));
  Child viewer;
  Start(viewer, {"seq"});
  const Window window = FindWindow();
  ASSERT_NE(window, 0u);
  Tool("xdotool windowmove " + std::to_string(window) + " 0 0");
  Tool("xdotool windowsize " + std::to_string(window) + " 1280 800");
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  for (auto end = std::chrono::steady_clock::now() + 5s; width != 1280 && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(100ms);
    pixels = Grab(window, width, height);
  }
  ASSERT_EQ(width, 1280);
  ASSERT_EQ(height, 800);
  std::this_thread::sleep_for(300ms);
  pixels = Grab(window, width, height);
  ASSERT_EQ(pixels.size(), 1280u * 800u);
  // The 4:3 picture is 1066 x 800, centred between black bars of 107 columns.
  const auto columnLit = [&](int xx) {
    for (int y = 0; y < height; ++y)
      if (pixels[static_cast<size_t>(y * width + xx)] != 0) return true;
    return false;
  };
  for (const int xx : {0, 106, 1174, 1279}) EXPECT_FALSE(columnLit(xx)) << xx;
  EXPECT_TRUE(columnLit(108));  // the labels and the playback window start at the left edge
  // Keys typed within one frame would be lost as typed ahead: no delay, and a pause between keys.
  Key(window, "0");
  std::this_thread::sleep_for(300ms);
  Key(window, "p");
  std::this_thread::sleep_for(300ms);
  Key(window, "Left");  // ends the pause like any key; were it ignored, the x would end it instead
  std::this_thread::sleep_for(300ms);
  Key(window, "x");
  EXPECT_EQ(viewer.Wait(5s), 1);
}
