// The correction chunks: error pixels and 2 x 2 blobs, each case against a whole frame buffer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decoder/bytes.h"
#include "decoder/depack.h"

namespace {

using Frame = std::vector<uint8_t>;
// The fill of a fresh buffer; because whole buffers are compared, a stray write of another value
// shows wherever it lands.
constexpr uint8_t kUntouched = 0xEE;

// A place in the frame buffer and the value expected there; rows count from the bottom, so row + 1
// lies one kStride further on.
struct Pixel {
  size_t row, col;
  uint8_t value;
};

struct ChunkCase {
  std::string name;
  int width, height;
  std::vector<uint8_t> record;  // the chunk as the applier receives it, and what follows it
  std::vector<Pixel> writes;    // error pixels: one pixel each; blobs: the lower-left pixel
  uint16_t error = kCodecOk;    // what the applier finds wrong, if anything
  size_t avail = SIZE_MAX;      // bytes of the record from the chunk on; all of them by default
};

// What the chunk scan hands an applier: the chunk's own length, as far as the record reaches.
size_t HandedLength(const ChunkCase& c, bool blobs) {
  // An error-pixel chunk starts with its 16-bit length, low byte first; a blob chunk has 0x43 and
  // the flags before it. Both lengths count the header bytes too, so an empty chunk says 2 or 4.
  const size_t at = blobs ? 2 : 0;
  const size_t own = c.record.size() >= at + 2 ? c.record[at] | (size_t{c.record[at + 1]} << 8) : 0;
  // The smallest limit wins: a chunk that claims 8 bytes with avail 5 is handed over as 5, and the
  // applier must then stop at a code whose value byte is missing.
  return std::min({own, c.avail, c.record.size()});
}

BITMAPINFOHEADER Info(int width, int height) {
  BITMAPINFOHEADER info;
  info.biWidth = width;
  info.biHeight = height;
  return info;
}

// Copies the chunk into a block of exactly the bytes the applier may see, for the sanitizer.
template <typename Apply>
void RunCases(const std::vector<ChunkCase>& cases, bool blobs, Apply apply) {
  for (const auto& c : cases) {
    const size_t avail = HandedLength(c, blobs);
    auto bytes = std::make_unique<uint8_t[]>(avail);
    std::copy(c.record.begin(), c.record.begin() + static_cast<ptrdiff_t>(avail), bytes.get());
    Frame frame(kFrameBufferSize, kUntouched);
    const BITMAPINFOHEADER info = Info(c.width, c.height);
    EXPECT_EQ(apply(bytes.get(), &info, frame.data(), avail), 1) << c.name;
    EXPECT_EQ(ErrorCodeX, c.error) << c.name;
    Frame expected(kFrameBufferSize, kUntouched);
    for (const auto& p : c.writes) {
      const size_t ofs = kStride * p.row + p.col;
      expected[ofs] = p.value;
      if (blobs) expected[ofs + 1] = expected[ofs + kStride] = expected[ofs + kStride + 1] = p.value;
    }
    EXPECT_EQ(frame, expected) << c.name;
  }
}

TEST(DepackChunks, ErrorPixels) {
  std::vector<uint8_t> farSkips = {34, 0};  // 30 long skips: past the frame buffer
  farSkips.insert(farSkips.end(), 30, 0xFF);
  farSkips.insert(farSkips.end(), {0x00, 0x09});
  const std::vector<ChunkCase> cases = {
      {"length 2 changes nothing", 320, 200, {0x02, 0x00, 0x00, 0x05}, {}},
      {"two neighbours", 320, 200, {0x06, 0x00, 0x00, 0x05, 0x00, 0x07}, {{0, 0, 5}, {0, 1, 7}}},
      {"a long skip carried into row 1", 200, 200, {0x05, 0x00, 0xF0, 0x00, 0x09}, {{1, 40, 9}}},
      {"the longest skip", 320, 200, {0x05, 0x00, 0xFF, 0x00, 0x03}, {{12, 0, 3}}},
      {"a skip over the row end", 100, 200, {0x06, 0x00, 0x61, 0x01, 0x05, 0x09}, {{0, 97, 1}, {1, 3, 9}}},
      {"a pixel in the last column", 100, 200, {0x06, 0x00, 0x63, 0x01, 0x00, 0x07}, {{0, 99, 1}, {1, 0, 7}}},
      {"width 0 ignores the chunk", 0, 200, {0x04, 0x00, 0x00, 0x05}, {}},
      {"a pixel value past the chunk is not read", 320, 200, {0x05, 0x00, 0x00, 0x05, 0x00, 0x77}, {{0, 0, 5}},
       kCodecPixelsCut},
      {"a long skip may end the chunk", 320, 200, {0x05, 0x00, 0x00, 0x05, 0xF0, 0x00, 0x77}, {{0, 0, 5}}},
      {"a length past the record", 320, 200, {0x08, 0x00, 0x00, 0x05, 0x00, 0x06, 0x00, 0x07}, {{0, 0, 5}},
       kCodecPixelsCut, 5},
      {"past the frame buffer nothing is written", 320, 200, farSkips, {}, kCodecPixelPastPicture},
  };
  RunCases(cases, false, [](const uint8_t* chunk, const BITMAPINFOHEADER* info, uint8_t* frame, size_t avail) {
    return PlotErrPixonDIB8(chunk, info, frame, avail);
  });
}

TEST(DepackChunks, Blobs) {
  std::vector<uint8_t> farCount = {0x43, 0x00, 0, 0};  // a count of 65535 on a very tall picture
  farCount.insert(farCount.end(), 257, 0xFF);
  farCount.insert(farCount.end(), {0x00, 0x66});
  farCount[2] = static_cast<uint8_t>(farCount.size() & 0xFF);
  farCount[3] = static_cast<uint8_t>(farCount.size() >> 8);
  const std::vector<ChunkCase> cases = {
      {"length 4 changes nothing", 320, 200, {0x43, 0x00, 0x04, 0x00, 0x00, 0x11}, {}},
      {"flags 0", 320, 200, {0x43, 0x00, 0x08, 0x00, 0x00, 0x11, 0x02, 0x22}, {{0, 0, 0x11}, {0, 6, 0x22}}},
      {"flags 2 shift even row pairs", 320, 200, {0x43, 0x02, 0x08, 0x00, 0x00, 0x11, 0x02, 0x22},
       {{0, 1, 0x11}, {0, 7, 0x22}}},
      {"flags 1 shift odd row pairs", 320, 200, {0x43, 0x01, 0x08, 0x00, 0x00, 0x11, 0x02, 0x22},
       {{0, 0, 0x11}, {0, 6, 0x22}}},
      {"flags 4 start one row higher", 320, 200, {0x43, 0x04, 0x08, 0x00, 0x00, 0x11, 0x02, 0x22},
       {{1, 0, 0x11}, {1, 6, 0x22}}},
      {"a count that finishes a row pair", 8, 10, {0x43, 0x00, 0x06, 0x00, 0x04, 0x33}, {{2, 0, 0x33}}},
      {"a count into the next row pair", 8, 10, {0x43, 0x00, 0x06, 0x00, 0x05, 0x44}, {{2, 2, 0x44}}},
      {"both parities shifted", 8, 4, {0x43, 0x03, 0x0A, 0x00, 0x00, 0x01, 0x02, 0x02, 0x00, 0x03},
       {{0, 1, 1}, {2, 1, 2}, {2, 3, 3}}},
      {"a last byte alone is not read", 320, 200, {0x43, 0x00, 0x07, 0x00, 0x00, 0x11, 0x00, 0x99}, {{0, 0, 0x11}}},
      {"the grid end stops the chunk", 4, 2, {0x43, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03},
       {{0, 0, 1}, {0, 2, 2}}},
      {"the grid end stops the chunk before a cut count", 4, 2,
       {0x43, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF}, {{0, 0, 1}, {0, 2, 2}}},
      {"a count without its value", 320, 200, {0x43, 0x00, 0x05, 0x00, 0x00, 0x66}, {}, kCodecBlobsCut},
      {"a count past the grid", 4, 4, {0x43, 0x00, 0x06, 0x00, 0x09, 0x55}, {}},
      {"a count of FF 00 skips 255", 320, 200, {0x43, 0x00, 0x07, 0x00, 0xFF, 0x00, 0x77}, {{2, 190, 0x77}}},
      {"a length below 4 is empty", 320, 200, {0x43, 0x00, 0x02, 0x00, 0x00, 0x11}, {}},
      {"a payload that ends mid-pair", 320, 200, {0x43, 0x00, 0x08, 0x00, 0x00, 0x11, 0xFF, 0x00, 0x55}, {{0, 0, 0x11}},
       kCodecBlobsCut},
      {"a length past the record", 320, 200, {0x43, 0x00, 0x0C, 0x00, 0x00, 0x11, 0x00, 0x22}, {{0, 0, 0x11}, {0, 2, 0x22}}},
      {"a header past the record", 320, 200, {0x43, 0x00, 0x06, 0x00, 0x00, 0x11}, {}, kCodecOk, 3},
      {"past the frame buffer nothing is written", 320, 65535, farCount, {}},
  };
  RunCases(cases, true, [](const uint8_t* chunk, const BITMAPINFOHEADER* info, uint8_t* frame, size_t avail) {
    return PlotBlobonDIB(info, chunk, frame, avail);
  });
}

// Long chunks on pictures of many shapes, against the running position worked out the plain way:
// error pixel T at row T / W, column T mod W; blob position p found by walking the row pairs.
struct Shape {
  int width, height;
};
// Pictures wider than kStride let a row run on into the next buffer rows: on the widest, pixel
// 1000 of row 0 lands in buffer row 3, column 40. The tall narrow ones have rows past the end of
// the buffer.
const std::vector<Shape> kShapes = {{1, 300}, {3, 280}, {7, 200}, {100, 200}, {255, 200}, {319, 200},
                                    {320, 200}, {320, 264}, {321, 250}, {1000, 90}, {65535, 4}};

// Applies a chunk without an agreement map and with one, whose tiles what the chunk writes must
// clear.
template <typename Apply>
void ExpectWithAndWithoutMap(const Frame& expected, const AgreementMap& expectedTiles, uint16_t error,
                             const std::string& what, Apply apply) {
  for (const bool marks : {false, true}) {
    Frame frame(kFrameBufferSize, kUntouched);
    AgreementMap tiles;
    tiles.fill(~uint64_t{0});
    EXPECT_EQ(apply(frame.data(), marks ? &tiles : nullptr), 1) << what;
    EXPECT_EQ(ErrorCodeX, error) << what;
    EXPECT_EQ(frame, expected) << what;
    if (marks) {
      EXPECT_EQ(tiles, expectedTiles) << what;
    }
  }
}

// An error-pixel chunk as it is written, beside the frame and the map it must leave: pixel T of
// a picture W wide at row T / W, column T mod W, where that lies in the frame buffer.
struct PixelChunk {
  size_t width;
  std::vector<uint8_t> chunk = {0, 0};
  Frame expected = Frame(kFrameBufferSize, kUntouched);
  AgreementMap expectedTiles = [] {
    AgreementMap tiles;
    tiles.fill(~uint64_t{0});
    return tiles;
  }();

  void Painted(size_t t, uint8_t value) {
    if (const size_t ofs = kStride * (t / width) + t % width; ofs < kFrameBufferSize) {
      expected[ofs] = value;
      ClearTile(expectedTiles, TileOf(ofs));
    }
  }
  // Writes the chunk's length and applies it without a map and with one.
  void Expect(int height, uint16_t error, const std::string& what) {
    chunk[0] = static_cast<uint8_t>(chunk.size() & 0xFF);
    chunk[1] = static_cast<uint8_t>(chunk.size() >> 8);
    const BITMAPINFOHEADER info = Info(static_cast<int>(width), height);
    ExpectWithAndWithoutMap(expected, expectedTiles, error, what, [&](uint8_t* frame, AgreementMap* tiles) {
      return PlotErrPixonDIB8(chunk.data(), &info, frame, chunk.size(), tiles);
    });
  }
};

// Each shape takes a long chunk and a sparse one, shorter than a 64th of its pixels, with half
// its codes long skips, which the applier steps through in its own way where it keeps a map.
TEST(DepackChunks, ErrorPixelsLandAtTheRunningPixelNumber) {
  std::mt19937 rng(11);
  for (const Shape& shape : kShapes) {
    const size_t width = static_cast<size_t>(shape.width);
    const size_t pixels = width * static_cast<size_t>(shape.height);
    for (const auto& [bytes, longEvery] : {std::pair<size_t, uint32_t>{4000, 6}, {std::min<size_t>(pixels / 64, 4000), 2}}) {
      const std::string what = std::to_string(shape.width) + " x " + std::to_string(shape.height) + ", " +
                               std::to_string(bytes) + " bytes";
      PixelChunk c{width};
      uint16_t error = kCodecOk;
      size_t t = 0;
      while (c.chunk.size() < bytes && error == kCodecOk) {
        const auto code = static_cast<uint8_t>(rng() % longEvery == 0 ? 240 + rng() % 16 : rng() % 240);
        c.chunk.push_back(code);
        if (code >= 240) {
          t += (code - 239u) * 240u;
          continue;
        }
        const auto value = static_cast<uint8_t>(rng());
        c.chunk.push_back(value);
        t += code;
        if (t / width >= static_cast<size_t>(shape.height)) {
          error = kCodecPixelPastPicture;
          break;
        }
        c.Painted(t, value);
        ++t;
      }
      c.Expect(shape.height, error, what);
    }
  }
}

// A sparse chunk whose last two steps are the picture's last pixel and the first one past it:
// where steps are taken two at a time, the first of the pair is still painted, the second not.
TEST(DepackChunks, ErrorPixelsStopAtThePictureEndWithinAStepPair) {
  for (const Shape& shape : {Shape{320, 200}, Shape{100, 200}, Shape{320, 264}, Shape{321, 250}}) {
    const size_t width = static_cast<size_t>(shape.width);
    const size_t pixels = width * static_cast<size_t>(shape.height);
    for (size_t leading = 0; leading < 2; ++leading) {
      const std::string what = std::to_string(shape.width) + " x " + std::to_string(shape.height) + ", " +
                               std::to_string(leading) + " leading";
      PixelChunk c{width};
      size_t t = 0;
      const auto step = [&](bool lead, size_t code) {
        const auto value = static_cast<uint8_t>(0x40 + c.chunk.size() % 128);
        if (lead) c.chunk.push_back(0xFF);
        c.chunk.insert(c.chunk.end(), {static_cast<uint8_t>(code), value});
        t += (lead ? 3840 : 0) + code;
        if (t < pixels) c.Painted(t, value);
        ++t;
      };
      for (size_t i = 0; i < leading; ++i) step(false, 0);
      while (t < pixels - 1) {
        const size_t gap = pixels - 1 - t;
        const bool lead = gap >= 3840;
        step(lead, std::min<size_t>(gap - (lead ? 3840 : 0), 239));
      }
      step(false, 0);  // the first pixel past the picture
      step(false, 0);  // and bytes enough after it for a pair of steps
      ASSERT_LT(c.chunk.size(), pixels / 64) << what;
      c.Expect(shape.height, kCodecPixelPastPicture, what);
    }
  }
}

TEST(DepackChunks, BlobsLandAtTheRunningPosition) {
  std::mt19937 rng(13);
  for (const Shape& shape : kShapes) {
    for (uint8_t flags = 0; flags < 8; ++flags) {
      const size_t half = static_cast<size_t>(shape.width) / 2;
      const size_t o = (flags & 4) ? 1 : 0;
      const size_t pairs = static_cast<size_t>(shape.height) / 2 > o ? static_cast<size_t>(shape.height) / 2 - o : 0;
      const auto shiftOf = [&](size_t k) -> size_t { return (flags >> ((k & 1) ? 0 : 1)) & 1; };
      const auto positionsOf = [&](size_t k) { return half > shiftOf(k) ? half - shiftOf(k) : 0; };
      std::vector<uint8_t> chunk = {0x43, flags, 0, 0};
      Frame expected(kFrameBufferSize, kUntouched);
      AgreementMap expectedTiles;
      expectedTiles.fill(~uint64_t{0});
      size_t k = 0;
      size_t j = 0;
      while (chunk.size() < 4000) {
        const size_t count = rng() % 4 == 0 ? rng() % 2000 : rng() % 200;
        for (size_t left = count; ; left -= 255) {
          chunk.push_back(static_cast<uint8_t>(std::min<size_t>(left, 255)));
          if (left < 255) break;
        }
        const auto value = static_cast<uint8_t>(rng());
        chunk.push_back(value);
        for (j += count; k < pairs && j >= positionsOf(k); ++k) j -= positionsOf(k);
        if (k >= pairs) break;
        const size_t ofs = kStride * (2 * k + o) + 2 * j + shiftOf(k);
        if (ofs + kStride + 1 < kFrameBufferSize) {
          for (const size_t at : {ofs, ofs + 1, ofs + kStride, ofs + kStride + 1}) {
            expected[at] = value;
            ClearTile(expectedTiles, TileOf(at));
          }
        }
        for (++j; k < pairs && j >= positionsOf(k); ++k) j -= positionsOf(k);
        if (k >= pairs) break;
      }
      chunk[2] = static_cast<uint8_t>(chunk.size() & 0xFF);
      chunk[3] = static_cast<uint8_t>(chunk.size() >> 8);
      const BITMAPINFOHEADER info = Info(shape.width, shape.height);
      const std::string what = std::to_string(shape.width) + " x " + std::to_string(shape.height) + " flags " +
                               std::to_string(flags);
      ExpectWithAndWithoutMap(expected, expectedTiles, kCodecOk, what, [&](uint8_t* frame, AgreementMap* tiles) {
        return PlotBlobonDIB(&info, chunk.data(), frame, chunk.size(), tiles);
      });
    }
  }
}

// Skip counts are read eight bytes at a time where eight are left: runs of 255 that cross the
// words, end on either side of the last eight bytes or are cut off anywhere must read as a plain
// byte-by-byte sum does, down to where the reader stops and whether it overran.
TEST(DepackChunks, SkipCountsReadAsTheirByteSum) {
  for (const size_t run : {0, 1, 6, 7, 8, 9, 15, 16, 17, 23, 258, 300}) {
    for (const uint8_t last : {0, 1, 254}) {
      std::vector<uint8_t> bytes(run, 0xFF);
      bytes.push_back(last);
      bytes.insert(bytes.end(), {0x5A, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
      for (size_t lead = 0; lead < 8; ++lead) {
        for (size_t n = lead; n <= lead + run + 10; ++n) {
          std::vector<uint8_t> data(lead, 0x11);
          data.insert(data.end(), bytes.begin(), bytes.end());
          data.resize(n);
          ByteReader plain = MakeReader(data);
          SkipBytes(plain, lead);
          uint32_t sum = 0;
          bool ended = false;
          for (uint8_t b = 255; b == 255 && !ended;) {
            b = ReadU8(plain);
            ended = plain.fOverrun;
            sum += b;
          }
          ByteReader r = MakeReader(data);
          SkipBytes(r, lead);
          uint16_t count = 0xBEEF;
          const std::string where = "run " + std::to_string(run) + " last " + std::to_string(last) + " lead " +
                                    std::to_string(lead) + " size " + std::to_string(n);
          EXPECT_EQ(ReadRunCount(r, count), !ended) << where;
          EXPECT_EQ(r.dwPos, plain.dwPos) << where;
          EXPECT_EQ(r.fOverrun, plain.fOverrun) << where;
          if (!ended) {
            EXPECT_EQ(count, static_cast<uint16_t>(sum)) << where;
          }
        }
      }
    }
  }
}

// No pixels are compared here; the blocks have their exact sizes so that a sanitizer can catch a
// stray access.
TEST(DepackChunks, RandomChunksStayInside) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    const size_t n = rng() % 80;
    auto bytes = std::make_unique<uint8_t[]>(n);
    // Frequent FF bytes make long skips and long counts likely.
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(rng() % 4 == 0 ? 0xFF : rng());
    auto frame = std::make_unique<uint8_t[]>(kFrameBufferSize);
    // Sizes may be negative or huge, and n has no relation to the length the chunk claims, so the
    // appliers must keep to both limits themselves.
    const BITMAPINFOHEADER info = Info(static_cast<int>(rng()), static_cast<int>(rng()));
    EXPECT_EQ(PlotErrPixonDIB8(bytes.get(), &info, frame.get(), n), 1);
    EXPECT_EQ(PlotBlobonDIB(&info, bytes.get(), frame.get(), n), 1);
  }
}

}  // namespace
