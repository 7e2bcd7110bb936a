// The fast decoder against the reference decoder: whole frame buffers, answers and faults, frame
// by frame, on the demo sequences and on hand-made sequences at every cell side.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "decoder/depack.h"
#include "decoder/vinf.h"
#include "platform/files.h"
#include "reference/reference.h"
#include "screen/support.h"
#include "testkit/bitwriter.h"
#include "testkit/tqmwriter.h"

namespace {

// Plays the image in both decoders from a fresh arena and compares every frame buffer whole, and
// the upright copy of every frame into one buffer, which leaves alone what the frame before left
// there where the two frames agree, with the reference frame turned upright.
void ExpectSameFrames(const std::vector<uint8_t>& image, const std::string& name) {
  SCOPED_TRACE(name);
  CleanUpDecompressor();
  ASSERT_EQ(InitMemDecompressor(image.data(), image.size()), 1) << szDecodeFault;
  RefSequence ref;
  RefOpen(ref, image);
  std::vector<uint8_t> upright(kPictureBytes);
  std::vector<uint8_t> expected(kPictureBytes);
  for (int frame = 1;; ++frame) {
    const uint8_t* fast = GetActiveBuffer();
    const std::vector<uint8_t>& slow = RefCurrent(ref).abPixel;
    size_t differ = 0;
    while (differ < kFrameBufferSize && fast[differ] == slow[differ]) ++differ;
    ASSERT_EQ(differ, kFrameBufferSize) << "frame " << frame << " differs first at byte " << differ;
    GetFrameToBuffer(upright.data());
    constexpr size_t kRows = kPictureBytes / kStride;
    for (size_t row = 0; row < kRows; ++row)
      std::copy_n(slow.begin() + static_cast<ptrdiff_t>((kRows - 1 - row) * kStride), kStride,
                  expected.begin() + static_cast<ptrdiff_t>(row * kStride));
    ASSERT_TRUE(upright == expected) << "frame " << frame << ": the upright copy";
    const int answer = DecompressFrame();
    ASSERT_EQ(answer, RefAdvance(ref)) << "frame " << frame + 1;
    if (!answer) break;
  }
  EXPECT_EQ(szDecodeFault, ref.fault);
  EXPECT_TRUE(szDecodeFault.empty()) << szDecodeFault;
  CleanUpDecompressor();
}

TEST(Reference, AgreesOnTheDemoSequences) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TQM_DEMO_TRACKS)) {
    std::vector<uint8_t> image;
    std::string err;
    ASSERT_TRUE(ReadWholeFile(entry.path().string(), image, err, kMaxSequenceBytes)) << err;
    ExpectSameFrames(image, entry.path().filename().string());
    ++seen;
  }
  EXPECT_EQ(seen, 3);
}

// An upright copy into a buffer that holds an older frame, of this sequence (frames left
// uncopied, however the frame buffers alternate) or of another one opened since, is whole.
TEST(Reference, UprightCopiesOverOlderFramesAreWhole) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(TQM_DEMO_TRACKS)) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  std::vector<std::vector<uint8_t>> images;
  for (const auto& path : paths) {
    std::string err;
    ASSERT_TRUE(ReadWholeFile(path.string(), images.emplace_back(), err, kMaxSequenceBytes)) << err;
  }
  std::vector<uint8_t> upright(kPictureBytes);
  std::vector<uint8_t> whole(kPictureBytes);
  const auto copy = [&](const std::string& when) {
    GetFrameToBuffer(upright.data());
    CopyCompressedBuffer(whole.data(), GetActiveBuffer());
    EXPECT_TRUE(upright == whole) << when << ", frame " << VecPos;
  };
  for (const std::vector<uint8_t>& image : images) {
    ASSERT_EQ(InitMemDecompressor(image.data(), image.size()), 1) << szDecodeFault;
    for (int frame = 1;; ++frame) {
      if (frame % 3 == 1) copy("every third frame");
      if (!DecompressFrame()) break;
    }
  }
  // Each sequence from its sixth frame on, after the fifth of another.
  for (size_t i = 0; i < images.size(); ++i) {
    for (const size_t k : {i, (i + 1) % images.size()}) {
      ASSERT_EQ(InitMemDecompressor(images[k].data(), images[k].size()), 1);
      for (int frame = 1; frame < 5 + (k != i ? 1 : 0); ++frame) ASSERT_EQ(DecompressFrame(), 1);
      copy(k == i ? "the fifth frame" : "after another sequence");
    }
  }
  CleanUpDecompressor();
}

// A frame of random cells at side 2^cellLog: all eight kinds (two-colour cells only where the
// pattern fits), random offset widths, a random shift when asked, and random blob and
// error-pixel chunks behind the packed data when asked.
std::vector<uint8_t> RandomRecord(std::mt19937& rng, int width, int height, uint8_t cellLog, bool shift, bool chunks,
                                  std::optional<std::array<uint8_t, 8>> codeLengths = std::nullopt) {
  const auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  FrameHeader h;
  h.bFlags = static_cast<uint8_t>(1 | (shift ? 4 : 0));
  h.bCellLog = cellLog;
  h.bVecBits0 = static_cast<uint8_t>(1 + below(8));
  h.bVecBits1 = static_cast<uint8_t>(1 + below(8));
  h.bVecBits2 = static_cast<uint8_t>(1 + below(8));
  h.bVecLogX = static_cast<uint8_t>(below(8));
  h.bVecLogY = static_cast<uint8_t>(below(8));
  h.bNumKinds = 8;
  if (cellLog > 5)
    h.abCodeLen = {3, 4, 4, 3, 9, 1, 4, 4};  // no two-colour cells: their pattern would not fit
  else
    h.abCodeLen = {3, 4, 5, 3, 5, 1, 4, 4};
  if (codeLengths) std::copy(codeLengths->begin(), codeLengths->end(), h.abCodeLen.begin());
  uint16_t wShift = 0;
  while (shift && wShift == 0)
    wShift = static_cast<uint16_t>(static_cast<uint8_t>(below(17) - 8) << 8 | static_cast<uint8_t>(below(17) - 8));
  BitWriter w;
  PutFrameHeader(w, h, wShift);
  const size_t headerBytes = w.bytes.size();
  // Random cell data, more than the cells take; cut where the codec stops.
  for (size_t i = 0; i < 60000; ++i) w.bytes.push_back(static_cast<uint8_t>(rng()));
  BITMAPINFOHEADER info = TestInfoHeader(width, height);
  RefBuffer prev, cur, scratch;
  const RefFrameOutcome out = RefDecode(info, prev, cur, w.bytes, scratch, nullptr);
  EXPECT_EQ(out.result, 1) << CodecErrorText(out.ErrorCodeX);
  std::vector<uint8_t> record(w.bytes.begin(), w.bytes.begin() + static_cast<ptrdiff_t>(out.dwBytePos));
  EXPECT_GT(record.size(), headerBytes);
  if (!chunks) return record;
  record.push_back(0);  // zero bytes may stand before a chunk
  std::vector<uint8_t> blobs = {'C', static_cast<uint8_t>(below(8)), 0, 0};
  for (int i = 0; i < 40; ++i) {
    blobs.push_back(static_cast<uint8_t>(below(40)));
    blobs.push_back(static_cast<uint8_t>(rng()));
  }
  blobs[2] = static_cast<uint8_t>(blobs.size());
  record.insert(record.end(), blobs.begin(), blobs.end());
  std::vector<uint8_t> pixels = {'P', 0, 0};
  for (int i = 0; i < 30; ++i) {
    pixels.push_back(static_cast<uint8_t>(below(std::min(240, width * height / 40))));  // no long skips
    pixels.push_back(static_cast<uint8_t>(rng()));
  }
  pixels[1] = static_cast<uint8_t>(pixels.size() - 1);
  record.insert(record.end(), pixels.begin(), pixels.end());
  return record;
}

uint8_t Noise(int x, int y) { return static_cast<uint8_t>(x * 31 + y * 17 + (x ^ y)); }

TEST(Reference, AgreesOnRandomFramesAtEverySide) {
  std::mt19937 rng(13);
  for (uint8_t cellLog = 0; cellLog <= 7; ++cellLog) {
    // Small cells on a small picture keep the records below 64 KB; from side 8 on the whole
    // screen, whose last band writes past the 64,000 bytes of the picture.
    const int width = cellLog < 3 ? 61 : 320;
    const int height = cellLog < 3 ? 43 : 200;
    for (const bool shift : {false, true}) {
      for (const bool chunks : {false, true}) {
        TestSequence s = TestRawSequence(width, height, Noise);
        for (int f = 0; f < 3; ++f) s.records.push_back({RandomRecord(rng, width, height, cellLog, shift, chunks)});
        ExpectSameFrames(BuildTQM(s), "side " + std::to_string(1 << cellLog) + (shift ? ", shift" : "") +
                                          (chunks ? ", chunks" : ""));
      }
    }
  }
}

// Side 4 moves most cells 16 bytes wide, the cells after them written again later, and takes a
// window of several CELL_SAME codes as one move; its last cells in a band it moves 4 wide. At
// every count of cells a band (the end of the wide moves falling on each cell), on the whole
// width (where 16 bytes would reach the next row) and on widths whose bands drift until the last
// reaches past the buffer, with CELL_SAME codes of 1, 2 and 3 bits (windows of up to 8, 4 and 2
// codes), the bytes past the picture included.
TEST(Reference, AgreesOnSideFourAtEveryBandEnd) {
  std::mt19937 rng(41);
  const std::array<std::array<uint8_t, 8>, 3> lengths = {{{3, 4, 5, 3, 5, 1, 4, 4}, {15, 3, 6, 1, 5, 2, 4, 6}, {2, 3, 4, 2, 4, 3, 4, 4}}};
  std::vector<int> widths = {317, 318, 320};
  for (int width = 1; width <= 36; ++width) widths.push_back(width);
  for (const int width : widths) {
    const int height = width > 300 ? 200 : 40;
    TestSequence s = TestRawSequence(width, height, Noise);
    for (const auto& l : lengths)
      for (int f = 0; f < 2; ++f) s.records.push_back({RandomRecord(rng, width, height, 2, false, f == 1, l)});
    ExpectSameFrames(BuildTQM(s), std::to_string(width) + " x " + std::to_string(height));
  }
}

// The sequence decoder leaves alone the CELL_SAME cells whose tiles both frame buffers already
// hold alike. A chunk that writes such a tile between two frames of CELL_SAME cells must make
// the second frame copy it: each record here changes a pixel that the frame after copies
// unchanged, error pixels and blobs, blobs straddling tiles across and down included, and at
// sides 16 and 32 pixels in a cell's lower rows of tiles.
TEST(Reference, AgreesWhereChunksChangeTilesBetweenCopies) {
  const auto withChunk = [](std::vector<uint8_t> chunk, uint8_t cellLog = 3) {
    std::vector<uint8_t> r = TestSamePacked(1, cellLog);
    r.insert(r.end(), chunk.begin(), chunk.end());
    return TestRecord{r};
  };
  const auto pixel = [&](uint8_t skip, uint8_t value) { return withChunk({'P', 4, 0, skip, value}); };
  // Flags 7: rows from 1, columns from 1 in every row pair; position 480 lies at columns 7 and 8
  // of rows 7 and 8, four tiles. Skip counts are sums of bytes, 255 saying that another follows.
  const auto blob = [&](uint8_t flags, std::vector<uint8_t> skip, uint8_t value) {
    std::vector<uint8_t> c = {'C', flags, 0, 0};
    c.insert(c.end(), skip.begin(), skip.end());
    c.push_back(value);
    c[2] = static_cast<uint8_t>(c.size());
    return withChunk(c);
  };
  const TestRecord same{TestSamePacked()};
  // On a width of 100 the second band of 8 x 8 cells starts 4 columns in: pixel 809 (a long skip
  // of 720, then 89) lies in its first cell, which covers two tiles by halves.
  const TestRecord drifted = withChunk({'P', 5, 0, 242, 89, 10});
  // Pixel 2883 (row 9, column 3) lies in the second row of tiles of a 16 x 16 cell, pixel 8003
  // (row 25) in the fourth of a 32 x 32 cell: skips of 12 x 240 + 3 and 16 x 240 + 16 x 240 + 240 + 83.
  const TestRecord same16{TestSamePacked(1, 4)};
  const TestRecord same32{TestSamePacked(1, 5)};
  const auto low16 = [&](uint8_t value) { return withChunk({'P', 5, 0, 251, 3, value}, 4); };
  const auto low32 = [&](uint8_t value) { return withChunk({'P', 7, 0, 255, 255, 240, 83, value}, 5); };
  struct Case {
    int width;
    std::vector<TestRecord> records;
  };
  const std::vector<Case> cases = {
      {320, {pixel(0, 1), pixel(0, 2), same, same, pixel(9, 3), same, pixel(9, 4), same}},
      {320, {same, same, blob(0, {0}, 5), same, blob(0, {0}, 6), same, same}},
      {320, {same, same, blob(7, {255, 225}, 7), same, same, blob(7, {255, 225}, 8), same, blob(7, {255, 224}, 9), same}},
      {100, {same, same, same, drifted, same, same}},
      {320, {same16, same16, low16(11), same16, same16, low16(12), same16}},
      {320, {same32, same32, low32(13), same32, same32, low32(14), same32}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    TestSequence s = TestRawSequence(cases[i].width, 200, Noise);
    s.records = cases[i].records;
    ExpectSameFrames(BuildTQM(s), "case " + std::to_string(i));
  }
}

// Cells of 32 reach 24 rows past a picture of 200 rows, cells of 8 none. A frame of side 32 that
// finds its last band alike in both buffers must have that from the frame just before it, not
// from one of side 32 further back: here a shifted frame writes those rows in between, and two
// frames of side 8 follow it before the last one.
TEST(Reference, AgreesWhereTheCellSideChangesBetweenFrames) {
  std::mt19937 rng(31);
  const TestRecord same8{TestSamePacked(1, 3)};
  const TestRecord same32{TestSamePacked(1, 5)};
  TestSequence s = TestRawSequence(320, 200, Noise);
  s.records = {same32, same32, {RandomRecord(rng, 320, 200, 5, true, false)}, same8, same8, same32, same32};
  ExpectSameFrames(BuildTQM(s), "sides 32 and 8");
}

// Longer sequences of random frames, half their cells CELL_SAME, at the sides that take the
// agreement and at sides and widths that must not (bands that drift, cells smaller than a tile),
// with shifted frames and chunks among plain frames. (Later keys, which the reference decoder
// has no path for, are played against their parts in vinf_later_keys_test.cpp.)
TEST(Reference, AgreesOverLongRandomSequences) {
  std::mt19937 rng(29);
  struct Case {
    int width, height;
    uint8_t cellLog;
  };
  for (const Case c : {Case{320, 200, 3}, Case{320, 200, 4}, Case{320, 200, 5}, Case{200, 120, 4}, Case{100, 64, 3},
                       Case{64, 40, 2}}) {
    TestSequence s = TestRawSequence(c.width, c.height, Noise);
    for (int f = 0; f < 12; ++f) {
      const unsigned kind = static_cast<unsigned>(rng() % 6);  // mostly plain frames, some shifted or with chunks
      s.records.push_back({RandomRecord(rng, c.width, c.height, c.cellLog, kind == 0, kind == 1)});
    }
    ExpectSameFrames(BuildTQM(s), std::to_string(c.width) + " x " + std::to_string(c.height) + ", side " +
                                      std::to_string(1 << c.cellLog));
  }
}

}  // namespace
