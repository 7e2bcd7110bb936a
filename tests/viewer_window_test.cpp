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
  ASSERT_NE(window, 0u) << Streams();
  Key(window, "0");  // no delay: 40 frames would take half a minute at the start-up 900 ms

  // The hold wait at the end of the file: the last screen stays until a key.
  std::vector<uint32_t> pixels;
  int width = 0;
  int height = 0;
  ASSERT_TRUE(WaitUntilShown(window, HoldWaitShown, pixels, width, height))
      << "no hold wait; window " << width << " x " << height;

  Close(window);
  EXPECT_EQ(viewer.Wait(kHangGuard), 1) << Streams();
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
    ASSERT_NE(window, 0u) << Streams();
    Key(window, "x");
    EXPECT_EQ(viewer.Wait(kHangGuard), 1);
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
    // The key that ends a pause is not acted upon, even X: the frames go on.
    Key(window, "p");
    Key(window, "x");
    EXPECT_TRUE(WaitForFrames(window, 2)) << "no frames after P and X";
    EXPECT_EQ(viewer.Wait(0ms), -1);
    // Closing ends the run from the pause (or, should the close come before the P is read, from
    // the poll that reads it).
    Key(window, "p");
    Close(window);
    EXPECT_EQ(viewer.Wait(kHangGuard), 1);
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
  // The 4:3 picture is 1066 x 800, centred between black bars of 107 columns, once the viewer has
  // drawn at the new size.
  const auto columnLit = [](const std::vector<uint32_t>& pixels, int width, int height, int xx) {
    for (int y = 0; y < height; ++y)
      if (pixels[static_cast<size_t>(y * width + xx)] != 0) return true;
    return false;
  };
  const auto letterboxed = [&](const std::vector<uint32_t>& pixels, int width, int height) {
    if (width != 1280 || height != 800) return false;
    for (const int xx : {0, 106, 1174, 1279})
      if (columnLit(pixels, width, height, xx)) return false;
    return columnLit(pixels, width, height, 108);  // the labels and the playback window start at the left edge
  };
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  EXPECT_TRUE(WaitUntilShown(window, letterboxed, pixels, width, height)) << "window " << width << " x " << height;
  // Keys typed within one frame would be lost as typed ahead: each waits until the frames show
  // that the one before was read. Left ends the pause like any key; were it ignored, no frame
  // would follow.
  Key(window, "0");
  ASSERT_TRUE(WaitForFrames(window, 2));
  Key(window, "p");
  Key(window, "Left");
  ASSERT_TRUE(WaitForFrames(window, 2)) << "the pause did not end";
  Key(window, "x");
  EXPECT_EQ(viewer.Wait(kHangGuard), 1);
}
