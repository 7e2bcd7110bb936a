// The frame advance: end of sequence, the chunk scan behind the packed data, damaged records, and
// file-mode streaming through the two stream buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/depack.h"
#include "decoder/vinf.h"
#include "decoder/vinf_internal.h"
#include "testkit/process.h"
#include "testkit/tqmwriter.h"

namespace {

// Steps small hand-built sequences through DecompressFrame and compares the active buffer, VecPos
// and the fault text with values worked out by hand. Frame 1 is the key image, painted by Ramp, so
// the first record belongs to frame 2. The decoder's state is global, so each run ends in
// CleanUpDecompressor, called by TearDown, Play or the case loops. Open works from memory, while
// Play takes the same bytes through either mode so that the two can be compared.
uint8_t Ramp(int x, int y) { return static_cast<uint8_t>(x + 16 * y); }

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Advance : public ::testing::Test {
 protected:
  void TearDown() override { CleanUpDecompressor(); }
  // Kept in the fixture because the decoder reads the records from these bytes in place.
  std::vector<uint8_t> image;
  void Open(const std::vector<std::vector<uint8_t>>& records, int width = 16, int height = 8) {
    TestSequence s = TestRawSequence(width, height, Ramp);
    for (const auto& r : records) s.records.push_back(TestRecord{r, false});
    image = BuildTQM(s);
    ASSERT_EQ(InitMemDecompressor(image.data(), image.size()), 1) << szDecodeFault;
  }
  // Copies the whole frame buffer, not just the picture, so that a stray write outside the 16 x 8
  // pixels fails the comparison too.
  static std::vector<uint8_t> Active() { return {GetActiveBuffer(), GetActiveBuffer() + kFrameBufferSize}; }
  // Rows lie 320 bytes apart whatever the width: pixel (3, 2) is byte 643 and holds 3 + 32 = 35.
  // The zeros around the picture rely on a freshly allocated arena, hence the cleanup between
  // cases.
  static std::vector<uint8_t> KeyPicture(int width = 16, int height = 8) {
    std::vector<uint8_t> frame(kFrameBufferSize, 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) frame[static_cast<size_t>(320 * y + x)] = Ramp(x, y);
    return frame;
  }
};

TEST_F(Advance, AnswersZeroAfterTheLastFrameAndEverAfter) {
  Open({TestSamePacked(), TestSamePacked(), TestSamePacked()});
  for (int f = 2; f <= 4; ++f) {
    ASSERT_EQ(DecompressFrame(), 1) << f;
    EXPECT_EQ(VecPos, f);
    EXPECT_EQ(Active(), KeyPicture()) << f;
  }
  // The first call past the end still moves VecPos on to 5. The empty fault text is what tells
  // this ordinary end from a damaged record.
  EXPECT_EQ(DecompressFrame(), 0);
  EXPECT_EQ(VecPos, 5);
  EXPECT_EQ(DecompressFrame(), 0);
  EXPECT_TRUE(szDecodeFault.empty());
}

TEST_F(Advance, OneFrameSequenceEndsAtOnce) {
  Open({});
  EXPECT_EQ(DecompressFrame(), 0);
  EXPECT_TRUE(szDecodeFault.empty());
}

TEST_F(Advance, ChunkScanAppliesBlobsThenOneErrorPixelChunk) {
  // The length in the third and fourth bytes counts the whole chunk, here 6. The next byte places
  // the blob in steps of two columns, so 0x02 means column 4, and the last is the colour.
  const std::vector<uint8_t> blobA = {'C', 0, 6, 0, 0x00, 0x11};       // rows 0-1, columns 0-1
  const std::vector<uint8_t> blobB = {'C', 0, 6, 0, 0x02, 0x22};       // rows 0-1, columns 4-5
  // This length leaves out the 'P': two length bytes and two pairs make 6. A pair is a skip and a
  // colour, the skip counting from just behind the last painted pixel: 0 paints pixel 0, then 1 +
  // 4 gives pixel 5.
  const std::vector<uint8_t> pixels = {'P', 6, 0, 0x00, 0x07, 0x04, 0x08};  // pixels 0 and 5
  struct Case {
    const char* what;
    std::vector<uint8_t> tail;
    std::vector<std::pair<size_t, uint8_t>> painted;
  };
  // Pixels 0 and 5 also lie inside the blobs; they end as 7 and 8 only when the chunks are applied
  // in stream order.
  const std::vector<std::pair<size_t, uint8_t>> blobsAndPixels = {
      {0, 7}, {1, 0x11}, {320, 0x11}, {321, 0x11}, {4, 0x22}, {5, 8}, {324, 0x22}, {325, 0x22}};
  // The frame has to succeed in all of these: an unknown byte, or a rest of fewer than three bytes
  // even when it starts with 'P', ends the scan without a fault.
  const Case cases[] = {
      {"blob, blob, pixels, zero bytes between", Concat({{0, 0}, blobA, {0}, blobB, {0, 0, 0}, pixels}), blobsAndPixels},
      {"pixels end the scan", Concat({pixels, blobA}), {{0, 7}, {5, 8}}},
      {"another byte ends the scan", Concat({{0x41}, blobA}), {}},
      {"fewer than three bytes left", {'P', 2}, {}},
      {"zero bytes up to the end", std::vector<uint8_t>(9, 0), {}},
  };
  for (const Case& c : cases) {
    Open({Concat({TestSamePacked(), c.tail})});
    ASSERT_EQ(DecompressFrame(), 1) << c.what << ": " << szDecodeFault;
    std::vector<uint8_t> expected = KeyPicture();
    for (const auto& [at, v] : c.painted) expected[at] = v;
    EXPECT_EQ(Active(), expected) << c.what;
    CleanUpDecompressor();
  }
}

TEST_F(Advance, DamagedRecordsEndTheSequenceWithTheFrameAndTheReason) {
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    const char* reason;
  };
  // A blob length includes its four header bytes, so 0 and 3 are too small and 9 passes the six
  // bytes present. An error-pixel length includes its own two bytes, so 1 is too small.
  const Case cases[] = {
      {"bad flags", TestSamePacked(0), "frame 3: bad frame flags"},
      {"blob length 0", Concat({TestSamePacked(), {'C', 0, 0, 0, 0, 0}}), "frame 3: blob chunk of length 0"},
      {"blob length 3", Concat({TestSamePacked(), {'C', 0, 3, 0, 0, 0}}), "frame 3: blob chunk of length 3"},
      {"blob past the record", Concat({TestSamePacked(), {'C', 0, 9, 0, 0, 0}}), "frame 3: blob chunk of length 9"},
      {"pixels past the record", Concat({TestSamePacked(), {'P', 9, 0, 0, 0}}), "frame 3: error-pixel chunk of length 9"},
      {"pixels of length 1", Concat({TestSamePacked(), {'P', 1, 0, 0, 0}}), "frame 3: error-pixel chunk of length 1"},
  };
  for (const Case& c : cases) {
    // The damaged record is frame 3, between two good ones: frame 2 must still play and frame 4
    // must not be reached.
    Open({TestSamePacked(), c.record, TestSamePacked()});
    ASSERT_EQ(DecompressFrame(), 1) << c.what;
    EXPECT_EQ(DecompressFrame(), 0) << c.what;
    EXPECT_EQ(szDecodeFault.rfind(c.reason, 0), 0u) << c.what << ": " << szDecodeFault;
    EXPECT_EQ(wFaultFrame, 3) << c.what;
    EXPECT_EQ(DecompressFrame(), 0) << c.what;  // no further frame after a fault
    CleanUpDecompressor();
  }
}

TEST_F(Advance, RecordLengthsPastTheImageAreCaught) {
  Open({TestSamePacked(), TestSamePacked()});
  // The size is changed after the opening, so it is the advance itself that has to compare it with
  // the end of the image.
  StoreSize(3, 60000);
  ASSERT_EQ(DecompressFrame(), 1);
  EXPECT_EQ(DecompressFrame(), 0);
  EXPECT_EQ(szDecodeFault, "frame 3: record cut by the end of the file");
}

// Both vectors get one entry for frame 1 and one for each successful advance; the call that
// answers 0 adds to neither.
struct Streamed {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::array<uint16_t, 2>> marks;  // NumFramesBuf after the opening and each call
};

Streamed Play(bool fileMode, const std::vector<uint8_t>& image, const std::string& path) {
  Streamed out;
  if (fileMode)
    EXPECT_EQ(InitDecompressor(path.c_str()), 1) << szDecodeFault;
  else
    EXPECT_EQ(InitMemDecompressor(image.data(), image.size()), 1);
  out.marks.push_back(NumFramesBuf);
  for (;;) {
    out.frames.emplace_back(GetActiveBuffer(), GetActiveBuffer() + kPictureBytes);
    if (!DecompressFrame()) break;
    out.marks.push_back(NumFramesBuf);
  }
  EXPECT_TRUE(szDecodeFault.empty()) << szDecodeFault;
  CleanUpDecompressor();
  return out;
}

TEST_F(Advance, FileModeStreamsOneBatchAheadAndMatchesMemoryMode) {
  struct Case {
    size_t recordLength;
    // A mark is the last frame a stream buffer holds. {3, 0} means frames 2 and 3 in buffer 0 and
    // nothing yet in buffer 1. The call for frame 8 switches to buffer 1 and finds no records left
    // for buffer 0, hence {0, 9}.
    std::vector<std::array<uint16_t, 2>> marks;
  };
  const Case cases[] = {
      // 6 KB records: two to a batch. Frame 2 refills buffer 1 with frames 4 and 5; frame 4
      // switches to buffer 1 and refills buffer 0 with frames 6 and 7 in the same call.
      {6000, {{3, 0}, {3, 5}, {3, 5}, {7, 5}, {7, 5}, {7, 9}, {7, 9}, {0, 9}, {0, 9}}},
      // exactly 8192 bytes: two records fill a batch to the byte
      {8192, {{3, 0}, {3, 5}, {3, 5}, {7, 5}, {7, 5}, {7, 9}, {7, 9}, {0, 9}, {0, 9}}},
  };
  for (const Case& c : cases) {
    TestSequence s = TestRawSequence(16, 8, Ramp);
    for (int f = 2; f <= 9; ++f) s.records.push_back(TestRecord{TestMarkedRecord(f, c.recordLength), false});
    const std::vector<uint8_t> bytes = BuildTQM(s);
    TempDir dir;
    const std::string path = dir / "seq.tqm";
    ASSERT_TRUE(WriteTestFile(path, bytes));
    const Streamed memory = Play(false, bytes, path);
    const Streamed file = Play(true, bytes, path);
    ASSERT_EQ(file.frames.size(), 9u);
    EXPECT_EQ(file.frames, memory.frames) << c.recordLength;
    // A marked record puts its frame number into the first pixel, and index f holds frame f + 1.
    // Frame 1 is left out because Ramp makes its first pixel 0.
    for (size_t f = 1; f < file.frames.size(); ++f) EXPECT_EQ(file.frames[f][0], f + 1) << c.recordLength;
    EXPECT_EQ(file.marks, c.marks) << c.recordLength;
  }
}

TEST_F(Advance, FileModeRefusesRecordsLongerThanAStreamBuffer) {
  TestSequence s = TestRawSequence(16, 8, Ramp);
  s.records.push_back(TestRecord{TestMarkedRecord(2, 100), false});
  // One byte more than a stream buffer holds. The opening itself refuses it, although frame 2
  // would fit.
  s.records.push_back(TestRecord{TestMarkedRecord(3, 16385), false});
  const std::vector<uint8_t> bytes = BuildTQM(s);
  TempDir dir;
  const std::string path = dir / "seq.tqm";
  ASSERT_TRUE(WriteTestFile(path, bytes));
  EXPECT_EQ(InitDecompressor(path.c_str()), 0);
  EXPECT_EQ(szDecodeFault, "frame 3: record of 16385 bytes does not fit a 16384-byte stream buffer");
  EXPECT_EQ(ctx.pbBigBuffer, nullptr);
}

}  // namespace
