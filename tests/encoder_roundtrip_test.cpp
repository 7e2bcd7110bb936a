// The encoder against the real decoder: sequences it writes decode, in memory and from a file, to
// exactly the pictures it was given (or, within a tight record limit, to the picture it reports).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "decoder/vinf.h"
#include "encoder/encoder.h"
#include "testkit/process.h"
#include "testkit/tqmwriter.h"
#include "images/images.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

std::array<uint8_t, 768> RampPalette() {
  std::array<uint8_t, 768> p{};
  for (size_t i = 0; i < 256; ++i) {
    p[3 * i] = static_cast<uint8_t>(i);
    p[3 * i + 1] = static_cast<uint8_t>(255 - i);
    p[3 * i + 2] = static_cast<uint8_t>((i * 7) & 255);
  }
  return p;
}

uint32_t Noise(int x, int y) {
  uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
  v ^= v >> 15;
  v *= 2246822519u;
  return v ^ (v >> 13);
}

// A textured world that frames look into at a moving position.
uint8_t World(int x, int y) {
  const int cell = ((x >> 3) + (y >> 3)) & 3;
  if (cell == 0) return static_cast<uint8_t>(16 + (Noise(x >> 1, y >> 1) & 7));
  if (cell == 1) return static_cast<uint8_t>(40 + ((x + y) & 4));
  return static_cast<uint8_t>(60 + ((x >> 4) * 3 + (y >> 4) * 5) % 32);
}

Frames MakeFrames(int w, int h, int n, const std::function<uint8_t(int t, int x, int y)>& pixel) {
  Frames frames(static_cast<size_t>(n), std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h)));
  for (int t = 0; t < n; ++t) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) frames[static_cast<size_t>(t)][static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = pixel(t, x, y);
    }
  }
  return frames;
}

// The current picture of the open sequence as played (colour 0 black), top row first, cropped to
// its size, one 0xRRGGBB value a pixel.
std::vector<uint32_t> Current(int w, int h) {
  const uint8_t* buf = GetActiveBuffer();
  std::vector<uint32_t> pic(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t v = buf[static_cast<size_t>(h - 1 - y) * kStride + static_cast<size_t>(x)];
      const RGBQUAD& q = WinCTAB[v];
      pic[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          v == 0 ? 0u : static_cast<uint32_t>(q.rgbRed) << 16 | static_cast<uint32_t>(q.rgbGreen) << 8 | q.rgbBlue;
    }
  }
  return pic;
}

using Played = std::vector<std::vector<uint32_t>>;

std::vector<uint32_t> Colours(const std::vector<uint8_t>& frame, const std::array<uint8_t, 768>& pal) {
  std::vector<uint32_t> out(frame.size());
  for (size_t i = 0; i < frame.size(); ++i) {
    const size_t v = frame[i];
    out[i] = static_cast<uint32_t>(pal[3 * v]) << 16 | static_cast<uint32_t>(pal[3 * v + 1]) << 8 | pal[3 * v + 2];
  }
  return out;
}

// Every frame as the decoder delivers it, in memory mode or from a file.
Played DecodeAll(const std::vector<uint8_t>& file, bool fileMode, int w, int h) {
  Played out;
  TempDir dir;
  const std::string path = dir / "seq.tqm";
  if (fileMode) {
    if (!WriteTestFile(path, file)) {
      ADD_FAILURE() << "could not write " << path;
      return out;
    }
    if (InitDecompressor(path.c_str()) != 1) {
      ADD_FAILURE() << "file mode refused the sequence: " << szDecodeFault;
      return out;
    }
  } else if (InitMemDecompressor(file.data(), file.size()) != 1) {
    ADD_FAILURE() << "memory mode refused the sequence: " << szDecodeFault;
    return out;
  }
  out.push_back(Current(w, h));
  while (DecompressFrame() == 1) out.push_back(Current(w, h));
  EXPECT_EQ(szDecodeFault, "") << "frame " << wFaultFrame;
  CleanUpDecompressor();
  return out;
}

// Pixels whose colour as played differs from the input frame's.
size_t Differences(const std::vector<uint32_t>& played, const std::vector<uint8_t>& frame, const std::array<uint8_t, 768>& pal) {
  const std::vector<uint32_t> want = Colours(frame, pal);
  size_t n = 0;
  for (size_t i = 0; i < played.size() && i < want.size(); ++i) n += played[i] != want[i] ? 1 : 0;
  return n;
}

struct Case {
  const char* name;
  int w, h, n;
  std::function<uint8_t(int, int, int)> pixel;
  bool fShiftExpected;
};

TEST(EncoderRoundTrip, SequencesDecodeExactlyInMemoryAndFileMode) {
  const std::vector<Case> cases{
      {"pan", 320, 200, 8, [](int t, int x, int y) { return World(x + 3 * t, y + t); }, true},
      {"scene cut", 320, 200, 6,
       [](int t, int x, int y) {
         return t < 3 ? World(x + t, y) : static_cast<uint8_t>(((x / 40) + (y / 25) * 3 + ((x * y) % 97 == 0 ? 1 : 0)) & 15);
       },
       false},
      {"sprite over still background", 256, 160, 10,
       [](int t, int x, int y) {
         const int sx = 20 + 9 * t, sy = 30 + 5 * t;
         if (x >= sx && x < sx + 24 && y >= sy && y < sy + 17) return static_cast<uint8_t>(200 + ((x - sx) ^ (y - sy)) % 5);
         return World(x, y);
       },
       false},
      {"odd width, height not a multiple of the cells", 99, 37, 5,
       [](int t, int x, int y) { return World(x + t, y + (t & 1)); }, false},
      {"width of two-pixel cells", 250, 197, 5, [](int t, int x, int y) { return World(x - 2 * t, y); }, false},
      {"single frame", 17, 9, 1, [](int, int x, int y) { return World(x, y); }, false},
      // Every cell of frames 2 and 3 is a fill: one kind, coded with no bits at all.
      {"flat frames", 64, 48, 3, [](int t, int x, int y) { return t == 0 ? World(x, y) : static_cast<uint8_t>(5 + t); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frames frames = MakeFrames(c.w, c.h, c.n, c.pixel);
    std::vector<uint8_t> file;
    EncodeReport report;
    std::string err;
    ASSERT_TRUE(EncodeSequence(frames, c.w, c.h, RampPalette(), EncodeOptions{}, file, report, err)) << err;
    EXPECT_EQ(report.dwInexactFrames, 0u);
    bool shifted = false;
    for (size_t i = 1; i < report.frames.size(); ++i) {
      EXPECT_LE(report.frames[i].dwBytes, kEncDefaultRecord);
      shifted = shifted || report.frames[i].fShift;
    }
    if (c.fShiftExpected) {
      EXPECT_TRUE(shifted);
    }
    for (bool fileMode : {false, true}) {
      SCOPED_TRACE(fileMode ? "file mode" : "memory mode");
      const Played got = DecodeAll(file, fileMode, c.w, c.h);
      ASSERT_EQ(got.size(), frames.size());
      for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(Differences(got[i], frames[i], RampPalette()), 0u) << "frame " << i + 1;
    }
  }
}

TEST(EncoderRoundTrip, TightRecordLimitKeepsRecordsShortAndReportsTheDifference) {
  // Noise cannot be coded exactly in 300 bytes; the frame after it is back to a still picture.
  const Frames frames = MakeFrames(160, 100, 4, [](int t, int x, int y) {
    return t == 0 || t == 3 ? World(x, y) : static_cast<uint8_t>(Noise(x + 1000 * t, y) & 255);
  });
  EncodeOptions opt;
  opt.dwMaxRecord = 300;
  std::vector<uint8_t> file;
  EncodeReport report;
  std::string err;
  ASSERT_TRUE(EncodeSequence(frames, 160, 100, RampPalette(), opt, file, report, err)) << err;
  const Played got = DecodeAll(file, false, 160, 100);
  ASSERT_EQ(got.size(), frames.size());
  EXPECT_GT(report.dwInexactFrames, 0u);
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_LE(report.frames[i].dwBytes, 300u) << "frame " << i + 1;
    EXPECT_EQ(Differences(got[i], frames[i], RampPalette()), report.frames[i].dwWrong) << "frame " << i + 1;
  }
  EXPECT_GT(report.frames[1].dwWrong, 0u);
  EXPECT_TRUE(report.frames[1].fLimited);
  // The pixels a frame got wrong are coded against as the decoder holds them.
  EXPECT_EQ(Differences(got[3], frames[3], RampPalette()), report.frames[3].dwWrong);
}

// A detailed picture of many colours: an escape-time fractal with a little dither.
uint8_t Fractal(int x, int y) {
  double zx = 0, zy = 0;
  const double cx = -2.2 + x * 0.0085, cy = -1.0 + y * 0.01;
  int i = 0;
  for (; i < 255 && zx * zx + zy * zy < 4; ++i) {
    const double t = zx * zx - zy * zy + cx;
    zy = 2 * zx * zy + cy;
    zx = t;
  }
  return static_cast<uint8_t>(i ^ ((x * 3 + y * 5) & 3));
}

TEST(EncoderRoundTrip, FramesThatCannotBeExactComeClosestByColourAndMendLater) {
  std::array<uint8_t, 768> grey{};
  for (size_t i = 0; i < 256; ++i) grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = static_cast<uint8_t>(i);
  std::array<uint8_t, 768> warm{};
  for (size_t i = 0; i < 256; ++i) {
    warm[3 * i] = static_cast<uint8_t>(i * 7);
    warm[3 * i + 1] = static_cast<uint8_t>(i * 3 + 40);
    warm[3 * i + 2] = static_cast<uint8_t>(255 - i);
  }
  struct Case {
    const char* name;
    const std::array<uint8_t, 768>& palette;
    int frames;
    std::function<uint8_t(int, int)> picture;  // shown from frame 2 on, after a flat key
    double first;                              // PSNR at least, frame 2
  };
  const std::vector<Case> cases{
      {"uniform grey noise", grey, 3, [](int x, int y) { return static_cast<uint8_t>(Noise(x, y) & 255); }, 15.0},
      {"cut to a detailed picture", warm, 14, Fractal, 25.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frames frames = MakeFrames(320, 200, c.frames, [&](int t, int x, int y) { return t == 0 ? uint8_t{1} : c.picture(x, y); });
    std::vector<uint8_t> file;
    EncodeReport report;
    std::string err;
    ASSERT_TRUE(EncodeSequence(frames, 320, 200, c.palette, EncodeOptions{}, file, report, err)) << err;
    EXPECT_GE(report.frames[1].dPsnr, c.first);
    for (size_t i = 1; i < report.frames.size(); ++i) {
      EXPECT_LE(report.frames[i].dwBytes, kEncDefaultRecord);
      // The same picture again: every frame closer than the one before, until it is exact.
      if (i > 1) {
        EXPECT_TRUE(report.frames[i].dwWrong == 0 || report.frames[i].dPsnr > report.frames[i - 1].dPsnr) << "frame " << i + 1;
      }
    }
    if (c.frames > 3) {
      EXPECT_EQ(report.frames.back().dwWrong, 0u);
    }
    const Played got = DecodeAll(file, false, 320, 200);
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(Differences(got[i], frames[i], c.palette), report.frames[i].dwWrong);
  }
}

TEST(EncoderRoundTrip, APictureTheNextFrameReplacesSpendsOnlyWhatBuysError) {
  std::array<uint8_t, 768> grey{};
  for (size_t i = 0; i < 256; ++i) grey[3 * i] = grey[3 * i + 1] = grey[3 * i + 2] = static_cast<uint8_t>(i);
  // Every frame a new speckle of three close greys, dark and light in turn: too many cells of three
  // colours to be exact, and no frame keeps anything of the one before. Close two-colour cells
  // leave little error, which repainted pixels would buy back dearly; only the last frame, which
  // stays on screen, takes its whole record. New noise every frame has much error to buy.
  struct Case {
    const char* name;
    std::function<uint8_t(int, int, int)> pixel;
    double psnr;    // at least, every frame
    bool fShort;    // the frames before the last well inside the record
  };
  const std::vector<Case> cases{
      {"close speckle", [](int t, int x, int y) { return static_cast<uint8_t>((t & 1 ? 40 : 200) + 4 * (Noise(x + 977 * t, y) % 3)); },
       30.0, true},
      {"new noise every frame", [](int t, int x, int y) { return static_cast<uint8_t>(Noise(x + 977 * t, y) & 255); }, 15.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frames frames = MakeFrames(320, 200, 4, [&](int t, int x, int y) { return t == 0 ? uint8_t{1} : c.pixel(t, x, y); });
    std::vector<uint8_t> file;
    EncodeReport report;
    std::string err;
    ASSERT_TRUE(EncodeSequence(frames, 320, 200, grey, EncodeOptions{}, file, report, err)) << err;
    for (size_t i = 1; i < report.frames.size(); ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_GT(report.frames[i].dwWrong, 0u);
      EXPECT_GE(report.frames[i].dPsnr, c.psnr);
      if (c.fShort && i + 1 < report.frames.size()) {
        EXPECT_LT(report.frames[i].dwBytes, kEncDefaultRecord * 3 / 4);
      } else {
        EXPECT_GT(report.frames[i].dwBytes, kEncDefaultRecord * 9 / 10);
      }
    }
  }
}

TEST(EncoderRoundTrip, TheFileDoesNotDependOnTheNumberOfThreads) {
  // Exact frames coded ahead, a frame that cannot be exact (the frames coded ahead of it are coded
  // again), frames that mend it, then exact frames again.
  const Frames frames = MakeFrames(160, 100, 14, [](int t, int x, int y) {
    if (t == 4) return static_cast<uint8_t>(Noise(x, y) & 255);
    return World(x + 2 * t, y + (t > 4 ? 1 : 0));
  });
  EncodeOptions opt;
  opt.dwMaxRecord = 2000;
  std::vector<uint8_t> first;
  for (int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    opt.iThreads = threads;
    std::vector<uint8_t> file;
    EncodeReport report;
    std::string err;
    ASSERT_TRUE(EncodeSequence(frames, 160, 100, RampPalette(), opt, file, report, err)) << err;
    EXPECT_GT(report.dwInexactFrames, 0u);
    EXPECT_EQ(report.frames.back().dwWrong, 0u);
    if (first.empty()) first = file;
    EXPECT_TRUE(file == first);
  }
}

TEST(EncoderRoundTrip, LossyQualityStaysNearTheInputAndSavesBytes) {
  // A palette of close pairs: colours 2k and 2k+1 differ only in a bit a 6-bit display drops.
  std::array<uint8_t, 768> pal{};
  for (size_t i = 0; i < 64; ++i) {
    pal[3 * i] = static_cast<uint8_t>((i / 2) * 8);
    pal[3 * i + 1] = static_cast<uint8_t>(64 + (i & 1));
    pal[3 * i + 2] = 128;
  }
  const Frames frames = MakeFrames(128, 64, 6, [](int t, int x, int y) {
    return static_cast<uint8_t>(((x / 8 + y / 8 + t) * 2 + (Noise(x, y + t) & 1)) & 63);
  });
  std::vector<uint8_t> exact, lossy;
  EncodeReport r1, r2;
  std::string err;
  ASSERT_TRUE(EncodeSequence(frames, 128, 64, pal, EncodeOptions{}, exact, r1, err)) << err;
  EncodeOptions opt;
  opt.iQuality = 95;
  ASSERT_TRUE(EncodeSequence(frames, 128, 64, pal, opt, lossy, r2, err)) << err;
  EXPECT_LT(lossy.size(), exact.size());
  const Played got = DecodeAll(lossy, false, 128, 64);
  ASSERT_EQ(got.size(), frames.size());
  // Colours that differ at all differ only in the bit a 6-bit display drops.
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::vector<uint32_t> want = Colours(frames[i], pal);
    for (size_t p = 0; p < frames[i].size(); ++p) ASSERT_EQ(got[i][p] | 0x100, want[p] | 0x100) << "frame " << i + 1;
  }
}

TEST(EncoderRoundTrip, ColourZeroIsBlackWheneverTheTableHasRoom) {
  struct Case {
    const char* name;
    int black;  // entry of the palette set black, or -1
    int values; // pixel values 0 .. values-1 are used
    ColourZero how;
  };
  const std::vector<Case> cases{
      {"black in use elsewhere", 9, 40, ColourZero::Swapped},
      {"black in the table but unused", 200, 40, ColourZero::Moved},
      {"no black, spare entries", -1, 40, ColourZero::Moved},
      {"entry 0 unused", -1, 0, ColourZero::Black},
      {"every entry in use, two alike", -1, 256, ColourZero::Moved},
      {"every entry in use, none black", -1, 256, ColourZero::NotBlack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 768> pal = RampPalette();
    if (c.black >= 0) pal[3 * static_cast<size_t>(c.black)] = pal[3 * static_cast<size_t>(c.black) + 1] = pal[3 * static_cast<size_t>(c.black) + 2] = 0;
    // Entries 30 and 31 hold one colour, so the file needs one of them only (which frees an entry
    // when all 256 are in use).
    if (c.how != ColourZero::NotBlack) {
      for (size_t k = 0; k < 3; ++k) pal[3 * 31 + k] = pal[3 * 30 + k];
    }
    const Frames frames = MakeFrames(64, 40, 3, [&](int t, int x, int y) {
      const int v = static_cast<int>(Noise(x + t, y) % 253);
      if (c.values == 256) return static_cast<uint8_t>(x + 64 * y + t);
      return static_cast<uint8_t>(c.values == 0 ? 1 + v % 39 : (x + 64 * y) % c.values == 0 ? 0 : v % c.values);
    });
    std::vector<uint8_t> file;
    EncodeReport report;
    std::string err;
    ASSERT_TRUE(EncodeSequence(frames, 64, 40, pal, EncodeOptions{}, file, report, err)) << err;
    EXPECT_EQ(report.colourZero, c.how);
    const Played got = DecodeAll(file, false, 64, 40);
    ASSERT_EQ(got.size(), frames.size());
    EXPECT_EQ(WinCTAB[0].rgbRed | WinCTAB[0].rgbGreen | WinCTAB[0].rgbBlue, c.how == ColourZero::NotBlack ? 255 : 0);
    for (size_t i = 0; i < frames.size(); ++i) {
      // Every pixel of entry 0 plays black when the table had no room for black.
      const size_t zeros = static_cast<size_t>(std::count(frames[i].begin(), frames[i].end(), 0));
      const size_t wrong = c.how == ColourZero::NotBlack ? zeros : 0;
      EXPECT_EQ(Differences(got[i], frames[i], pal), wrong) << "frame " << i + 1;
      EXPECT_EQ(report.frames[i].dwWrong, wrong) << "frame " << i + 1;
    }
  }
}

TEST(EncoderRoundTrip, TheCheapestCellSideIsTakenWithinWhatTheWidthAllows) {
  // Frame 2 of each case is cheapest at one side: large flat squares as fills of their side, a
  // square of two colours in a still picture as two-colour cells. Larger cells are taken only
  // where they divide the width or the picture has a single band, and two-colour cells only up to
  // side 32.
  struct Case {
    const char* name;
    int w, h;
    std::function<uint8_t(int x, int yb)> change;  // yb counted from the bottom row; 0 keeps the key's pixel
    int log;                                       // cell side of frame 2
    uint32_t twoColour;                            // two-colour cells in frame 2
  };
  auto squares = [](int side) {
    return [side](int x, int yb) { return static_cast<uint8_t>(100 + (x / side + 5 * (yb / side)) % 50); };
  };
  auto twoColour = [](int at, int side) {
    return [at, side](int x, int yb) {
      const bool fIn = x >= at && x < at + side && yb >= at && yb < at + side;
      return static_cast<uint8_t>(fIn ? (Noise(x, yb) & 1) != 0 ? 7 : 9 : 0);
    };
  };
  const std::vector<Case> cases{
      {"squares of 64, width 320", 320, 200, squares(64), 6, 0},
      {"squares of 128, width 256", 256, 160, squares(128), 7, 0},
      {"squares of 128, width 320: 128 does not divide it", 320, 200, squares(128), 6, 0},
      {"squares of 128, width 96, two bands: neither 64 nor 128 divides it", 96, 160, squares(128), 5, 0},
      {"squares of 128, 250 x 100, a single band: cells of 128 reach past the width", 250, 100, squares(128), 7, 0},
      {"a two-colour square of 32", 320, 200, twoColour(64, 32), 5, 1},
      {"a two-colour square of 64: no two-colour cells of 64", 320, 200, twoColour(64, 64), 5, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Frames frames = MakeFrames(c.w, c.h, 2, [&](int t, int x, int y) {
      const uint8_t v = t == 0 ? 0 : c.change(x, c.h - 1 - y);
      return v != 0 ? v : World(x, y);
    });
    std::vector<uint8_t> file;
    EncodeReport report;
    std::string err;
    ASSERT_TRUE(EncodeSequence(frames, c.w, c.h, RampPalette(), EncodeOptions{}, file, report, err)) << err;
    EXPECT_EQ(report.dwInexactFrames, 0u);
    EXPECT_EQ(report.frames[1].bCellLog, c.log);
    EXPECT_EQ(report.frames[1].awKinds[4], c.twoColour);
    const Played got = DecodeAll(file, false, c.w, c.h);
    ASSERT_EQ(got.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(Differences(got[i], frames[i], RampPalette()), 0u) << "frame " << i + 1;
  }
}

TEST(EncoderRoundTrip, PicturesOfASingleBandTakeCellsThatReachPastTheWidth) {
  // Widths no side of 4 or more divides: with a single band the cells reach past the width, into
  // bytes of the decoder's buffer that no pixel shows. Moving, noisy and flat frames decode back
  // exact (the encoder checks each file clean itself), and flat frames take the fewest cells.
  // Side 128 is left out where its last cell would reach past column 319, so 319 x 128 and 317 x 60
  // keep cells of 1 and 64; where two sides give one cell the smaller is kept.
  struct Case {
    int w, h;
    int flatLog;  // the cell side of the flat frames
  };
  const std::vector<Case> cases{{250, 100, 7}, {317, 60, 6}, {33, 7, 6}, {1, 1, 3}, {319, 128, 0}, {75, 33, 7}};
  const std::vector<std::pair<std::string, std::function<uint8_t(int, int, int)>>> contents{
      {"moving", [](int t, int x, int y) { return World(x + 2 * t, y + t); }},
      // Copies from the right would read past the width: bytes the decoder's buffer holds from
      // the last cells, or never defined.
      {"moving right of x 16", [](int t, int x, int y) { return World(x >= 16 ? x + 2 * t : x, y); }},
      {"noise", [](int t, int x, int y) { return static_cast<uint8_t>(Noise(x + 977 * t, y) & 63); }},
      {"flat", [](int t, int, int) { return static_cast<uint8_t>(10 + 3 * t); }},
  };
  EncodeOptions options;
  options.dwMaxRecord = 65535;  // room for noise to be exact
  for (const Case& c : cases) {
    for (const auto& [name, pixel] : contents) {
      SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", " + name);
      const Frames frames = MakeFrames(c.w, c.h, 4, pixel);
      std::vector<uint8_t> file;
      EncodeReport report;
      std::string err;
      ASSERT_TRUE(EncodeSequence(frames, c.w, c.h, RampPalette(), options, file, report, err)) << err;
      EXPECT_EQ(report.dwInexactFrames, 0u);
      if (name == "flat") {
        for (size_t i = 1; i < report.frames.size(); ++i) EXPECT_EQ(report.frames[i].bCellLog, c.flatLog) << "frame " << i + 1;
      }
      const Played got = DecodeAll(file, false, c.w, c.h);
      ASSERT_EQ(got.size(), frames.size());
      for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(Differences(got[i], frames[i], RampPalette()), 0u) << "frame " << i + 1;
    }
  }
}

TEST(EncoderRoundTrip, CellsArePricedWithTheRealCostOfTheirRepairs) {
  // A flat picture gains a 2 x 2 square in every 4 x 4: an unchanged cell of side 8 and its four
  // blobs (two bytes each) cost less than a two-colour cell (80 bits), which a fixed price per
  // wrong pixel would take.
  const Frames frames = MakeFrames(320, 200, 2, [](int t, int x, int y) {
    return static_cast<uint8_t>(t == 1 && x % 4 < 2 && (199 - y) % 4 < 2 ? 5 : 3);
  });
  std::vector<uint8_t> file;
  EncodeReport report;
  std::string err;
  ASSERT_TRUE(EncodeSequence(frames, 320, 200, RampPalette(), EncodeOptions{}, file, report, err)) << err;
  EXPECT_EQ(report.dwInexactFrames, 0u);
  const uint32_t squares = 80 * 50;
  EXPECT_EQ(report.frames[1].dwBlobs, squares);
  EXPECT_LE(report.frames[1].dwBytes, 2 * squares + 64);  // the header and the chunks' own
  const Played got = DecodeAll(file, false, 320, 200);
  ASSERT_EQ(got.size(), frames.size());
  EXPECT_EQ(Differences(got[1], frames[1], RampPalette()), 0u);
}

TEST(EncoderRoundTrip, RefusesWhatNoSequenceHolds) {
  std::vector<uint8_t> file;
  EncodeReport report;
  std::string err;
  EXPECT_FALSE(EncodeSequence(Frames(1, std::vector<uint8_t>(321 * 10)), 321, 10, RampPalette(), {}, file, report, err));
  EXPECT_FALSE(EncodeSequence(Frames(508, std::vector<uint8_t>(4)), 2, 2, RampPalette(), {}, file, report, err));
  EncodeOptions opt;
  opt.dwMaxRecord = 10;
  EXPECT_FALSE(EncodeSequence(Frames(2, std::vector<uint8_t>(4)), 2, 2, RampPalette(), opt, file, report, err));
  EXPECT_FALSE(EncodeSequence(Frames{std::vector<uint8_t>(4), std::vector<uint8_t>(5)}, 2, 2, RampPalette(), {}, file, report, err));
}

}  // namespace
