#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "platform/display.h"
#include "screen/support.h"

namespace {

constexpr size_t kPicture = 64000;
constexpr size_t kRowBytes = 320;
constexpr uint8_t kUntouched = 0xEE;

// Byte of frame-buffer row r, column c: every row differs from every other, and no value is
// kUntouched or has its top bit set, so a changed byte and a missing store both show.
uint8_t Pattern(size_t r, size_t c) { return static_cast<uint8_t>((r * 7 + c * 13 + 1) & 0x7F); }

// Where frame-buffer byte i lands in an upright destination.
size_t Flipped(size_t i) { return (199 - i / kRowBytes) * kRowBytes + i % kRowBytes; }

struct Range {
  size_t begin, end;
};

struct TransferCase {
  const char* name;
  bool compressed;                 // CopyCompressedBuffer, else CopyScreen
  std::vector<size_t> changed;     // bytes of the old frame that differ from the new one
  std::vector<Range> written;      // destination bytes the transfer must store, all others untouched
};

TEST(SupportTransfer, WritesExactlyTheFlippedBytesItShould) {
  const TransferCase cases[] = {
      {"upright copy: every row flipped, the bottom row becomes row 199", true, {}, {{0, kPicture}}},
      {"identical frames write nothing", false, {}, {}},
      {"byte 0 rewrites its group at the start of row 199", false, {0}, {{63680, 63684}}},
      {"byte 319 rewrites the last group of row 199", false, {319}, {{63996, 64000}}},
      {"top row and a middle group", false, {63999, 321, 322}, {{316, 320}, {63360, 63364}}},
  };
  for (const auto& c : cases) {
    // Frame buffers hold a little more than the picture; the transfers must not use it.
    std::vector<uint8_t> newbuf(65536, 0xAB), oldbuf;
    for (size_t i = 0; i < kPicture; ++i) newbuf[i] = Pattern(i / kRowBytes, i % kRowBytes);
    oldbuf = newbuf;
    for (size_t i : c.changed) oldbuf[i] ^= 0x80;
    const auto newBefore = newbuf, oldBefore = oldbuf;
    std::vector<uint8_t> dest(kPicture + 64, kUntouched);

    if (c.compressed) {
      CopyCompressedBuffer(dest.data(), newbuf.data());
    } else {
      CopyScreen(newbuf.data(), oldbuf.data(), dest.data());
    }

    std::vector<uint8_t> expected(dest.size(), kUntouched);
    for (size_t i = 0; i < kPicture; ++i) {
      const size_t d = Flipped(i);
      for (const auto& w : c.written)
        if (d >= w.begin && d < w.end) expected[d] = newbuf[i];
    }
    EXPECT_EQ(dest, expected) << c.name;
    EXPECT_EQ(newbuf, newBefore) << c.name;
    EXPECT_EQ(oldbuf, oldBefore) << c.name;
  }
}

TEST(SupportTransfer, BottomRowOfOnesLandsInRow199) {
  std::vector<uint8_t> frame(65536, 0);
  std::fill(frame.begin(), frame.begin() + kRowBytes, 1);
  std::fill(frame.begin() + kPicture, frame.end(), 9);
  std::vector<uint8_t> dest(kPicture, kUntouched);  // exactly the picture: the sanitizers see overruns
  CopyCompressedBuffer(dest.data(), frame.data());
  std::vector<uint8_t> expected(kPicture, 0);
  std::fill(expected.begin() + 199 * kRowBytes, expected.end(), 1);
  EXPECT_EQ(dest, expected);
}

std::vector<uint8_t> CurrentPalette() { return {HardwarePalette(), HardwarePalette() + 768}; }

TEST(SupportPalette, LoadsTheRequestedEntriesAndRefusesOthers) {
  struct Case {
    int count, first;
    int loadedFrom, loadedTo;  // entries expected to change, [from, to)
  };
  const Case cases[] = {
      {256, 0, 0, 256}, {1, 255, 255, 256}, {6, 250, 250, 256}, {3, 10, 10, 13},
      // Refused calls leave the palette as it was.
      {0, 0, 0, 0}, {-1, 0, 0, 0}, {1, 256, 0, 0}, {2, 255, 0, 0}, {256, 1, 0, 0}, {1, -1, 0, 0},
      {INT_MAX, 1, 0, 0}, {1, INT_MAX, 0, 0},
  };
  std::vector<uint8_t> image(768);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 61 + 1);  // 6-bit values, never 0
  const std::vector<uint8_t> zeros(768, 0);

  for (const auto& c : cases) {
    SetHardwarePalette(zeros.data(), 256, 0);
    ASSERT_EQ(CurrentPalette(), zeros);
    SetHardwarePalette(image.data(), c.count, c.first);
    std::vector<uint8_t> expected = zeros;
    for (int e = c.loadedFrom; e < c.loadedTo; ++e)
      for (int k = 0; k < 3; ++k) expected[static_cast<size_t>(3 * e + k)] = image[static_cast<size_t>(3 * e + k)];
    EXPECT_EQ(CurrentPalette(), expected) << "count " << c.count << ", first " << c.first;
  }
}

TEST(SupportMode, GraphicsModeClearsTheScreenAndOnlyTheLowByteCounts) {
  std::fill(ScreenSurface(), ScreenSurface() + kScreenBytes, uint8_t{5});
  SetVideoMode(0x13);
  EXPECT_EQ(CurrentVideoMode(), 0x13);
  EXPECT_TRUE(std::all_of(ScreenSurface(), ScreenSurface() + kScreenBytes, [](uint8_t b) { return b == 0; }));

  SetVideoMode(0x103);
  EXPECT_EQ(CurrentVideoMode(), 3);
  SetVideoMode(0x113);
  EXPECT_EQ(CurrentVideoMode(), 0x13);
}

}  // namespace
