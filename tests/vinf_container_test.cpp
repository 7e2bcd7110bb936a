// The container: header derivation, colour-table size, key image expansion, the decoder context
// after opening, and the refusal of damaged headers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "decoder/vinf.h"
#include "decoder/vinf_internal.h"
#include "testkit/process.h"
#include "testkit/tqmwriter.h"

namespace {

// Differs from one column to the next and from one row to the next, so a picture copied with the
// wrong offset or row step shows. Values wrap at 256: (317, 199) gives 914, stored as 146.
uint8_t Diagonal(int x, int y) { return static_cast<uint8_t>(x + 3 * y); }

// A record that is no key image; the flag is true for records that start a new key. The first
// record pushed belongs to frame 2, since frame 1 is the sequence's own picture.
TestRecord Record(size_t n, uint8_t fill = 0) { return TestRecord{std::vector<uint8_t>(n, fill), false}; }

// The decoder keeps its state in globals (Sizes, NumFrames, ctx and others), so each test has to
// leave them released for the next one. The clean-up sits in TearDown because a failed ASSERT
// returns from the test body early.
class Container : public ::testing::Test {
 protected:
  // Some tests clean up themselves or never open anything, so this call must also cope with a
  // context that is already released.
  void TearDown() override { CleanUpDecompressor(); }
  std::vector<uint8_t> image;
  int Open(const TestSequence& s) {
    // Kept in the fixture, not in a local: after an open in memory ctx.pPack points into these
    // bytes, so they must live as long as the context.
    image = BuildTQM(s);
    return InitMemDecompressor(image.data(), image.size());
  }
};

TEST_F(Container, SingleKeyHeaderDerivation) {
  TestSequence s = TestRawSequence(8, 4, Diagonal);
  s.frame1Entry = 0xBEEF;  // whatever it holds, frame 1 is the key image
  for (int i = 0; i < 4; ++i) s.records.push_back(Record(10 + i));
  ASSERT_EQ(Open(s), 1);
  // Five frames, the key image and four records, take two bytes each beside ten fixed ones: 20.
  const uint16_t H = 2 * 5 + 10;
  EXPECT_EQ(Sizes[0], H);
  EXPECT_EQ(Sizes[1], 0);
  EXPECT_EQ(NumFrames, 5);
  EXPECT_EQ(NumKeys, 1);
  EXPECT_EQ(NumVecs, 4);
  // The key tables count from 1. The first key record starts right behind the header, at byte 20.
  EXPECT_EQ(FposKey[1], H);
  EXPECT_EQ(PosKey[1], 1);
  EXPECT_EQ(VecPos, 1);
  // The records are 10, 11, 12 and 13 bytes for frames 2 to 5, so frame 3 has 11.
  EXPECT_EQ(RecallSize(3), 11);
}

TEST_F(Container, OneFrameSequence) {
  ASSERT_EQ(Open(TestRawSequence(4, 2, Diagonal)), 1);
  // 2 * 1 + 10: the smallest header there is, which is why a length below 12 is refused further
  // down.
  EXPECT_EQ(Sizes[0], 12);
  EXPECT_EQ(NumFrames, 1);
  EXPECT_EQ(NumVecs, 0);
}

// Each plain record is as long as its frame number and each key record 100 bytes longer, so a
// position that skips or repeats a record comes out with a different sum.
TEST_F(Container, KeyIndexWithKeysAtFramesFiveAndNine) {
  TestSequence s = TestRawSequence(4, 2, Diagonal);
  for (int f = 2; f <= 10; ++f) {
    if (f == 5 || f == 9)
      s.records.push_back(TestRecord{std::vector<uint8_t>(100 + f, 0), true});
    else
      s.records.push_back(Record(static_cast<size_t>(f)));
  }
  ASSERT_EQ(Open(s), 1);
  // 38 bytes, where ten frames with a single key would take 2 * 10 + 10 = 30: the two further keys
  // make the header longer.
  const uint32_t H = 2 * (10 + 9);
  EXPECT_EQ(Sizes[0], H);
  EXPECT_EQ(NumFrames, 10);
  EXPECT_EQ(NumKeys, 3);
  // Frames that are keys do not count as vector records: 10 - 3.
  EXPECT_EQ(NumVecs, 7);
  // Info header, full colour table and the 4 x 2 pixels of the first key: 1072 bytes.
  const uint32_t key1 = 40 + 1024 + 8;
  EXPECT_EQ(PosKey[2], 5);
  // 38 + 1072 puts frame 2 at 1110; the records of frames 2, 3 and 4 bring the second key to 1119.
  EXPECT_EQ(FposKey[2], H + key1 + 2 + 3 + 4);
  EXPECT_EQ(PosKey[3], 9);
  // The second key's own 105 bytes count too: 1119 + 105 + 21 = 1245.
  EXPECT_EQ(FposKey[3], FposKey[2] + 105 + 6 + 7 + 8);
}

TEST(PaletteSize, FollowsBitCountAndColoursUsed) {
  struct Case {
    uint16_t bitCount;
    uint32_t clrUsed;
    uint16_t bytes;
  };
  // Entries take four bytes, so 16 colours give 64. A count of 0 stands for a full table of 256,
  // even at 4 or 1 bits per pixel, while 24 bits have no table.
  for (const Case& c : {Case{8, 0, 1024}, Case{8, 16, 64}, Case{24, 0, 0}, Case{4, 0, 1024}, Case{1, 0, 1024},
                        Case{8, 256, 1024}}) {
    EXPECT_EQ(PaletteSize(TestInfoHeader(8, 8, 0, 0, c.clrUsed, c.bitCount)), c.bytes)
        << "bits " << c.bitCount << " used " << c.clrUsed;
  }
}

TEST_F(Container, RawKeyImageLandsBottomRowFirst) {
  // 318 pixels: source rows step by 320 bytes, 318 of each are copied, nothing is flipped.
  ASSERT_EQ(Open(TestRawSequence(318, 200, Diagonal)), 1);
  // Zeros everywhere else: columns 318 and 319 must not receive the source's row padding, and what
  // lies past row 199 must stay clear.
  std::vector<uint8_t> expected(kFrameBufferSize, 0);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 318; ++x) expected[static_cast<size_t>(y * 320 + x)] = Diagonal(x, y);
  const uint8_t* active = GetActiveBuffer();
  EXPECT_EQ(std::vector<uint8_t>(active, active + kFrameBufferSize), expected);
  EXPECT_EQ(active, ctx.SBuff[2]);
  EXPECT_EQ(GetPrevBuffer(), ctx.SBuff[1]);
  // Behind header, info header, colour table and padded rows. There are no records here, so this
  // is also the end of the image.
  EXPECT_EQ(ctx.pPack, image.data() + Sizes[0] + 40 + 1024 + 320 * 200);
  EXPECT_EQ(ctx.vbu, 0);
  // In memory the whole sequence is at hand, so both buffers count all frames; the file mode test
  // below expects partial counts.
  EXPECT_EQ(NumFramesBuf[0], NumFrames);
  EXPECT_EQ(NumFramesBuf[1], NumFrames);
}

TEST(RLE8, EveryCodeAgainstAWholeBuffer) {
  // In order: a run of three 7s; three literals with a pad byte to make them even; end of line;
  // two 9s; a move by (5, 1); one 4; end of line; one 5; end of bitmap. The last pair would write
  // six 6s if it were read.
  const std::vector<uint8_t> codes = {0x03, 0x07, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00,
                                      0x02, 0x09, 0x00, 0x02, 0x05, 0x01, 0x01, 0x04, 0x00, 0x00,
                                      0x01, 0x05, 0x00, 0x01, 0x06, 0x06};
  // A fill that no code writes, so pixels passed over by moves and line ends are seen to keep
  // their old value.
  std::vector<uint8_t> buffer(kFrameBufferSize, 0xEE);
  std::vector<uint8_t> expected = buffer;
  const uint8_t row0[] = {7, 7, 7, 1, 2, 3};
  std::memcpy(&expected[0], row0, sizeof row0);
  expected[320] = expected[321] = 9;       // row 1: 9 9
  expected[2 * 320 + 2 + 5] = 4;           // delta 5 right, 1 up from (2, 1), then a run of one 4
  expected[3 * 320] = 5;                   // end of line: start of the row above
  const BITMAPINFOHEADER h = TestInfoHeader(8, 8, 1);
  EXPECT_TRUE(RLE8ExpandDIB(&h, codes.data(), codes.size(), buffer.data()));
  EXPECT_EQ(buffer, expected);  // the codes after the end of bitmap are not read
}

// Runs are written in overlapping words: every length from 1 to 255, at a start on and off a
// word, writes exactly its own pixels.
TEST(RLE8, RunsOfEveryLengthWriteExactlyTheirPixels) {
  const BITMAPINFOHEADER h = TestInfoHeader(320, 200, 1);
  for (uint8_t start : {0, 5}) {
    for (int n = 1; n <= 255; ++n) {
      // A move to the start column, the run, then end of bitmap. The longest reaches column 5 +
      // 255 = 260 and stays within row 0.
      const std::vector<uint8_t> codes = {0x00, 0x02, start, 0x00, static_cast<uint8_t>(n), 0x42, 0x00, 0x01};
      std::vector<uint8_t> buffer(kFrameBufferSize, 0xEE);
      std::vector<uint8_t> expected = buffer;
      std::memset(&expected[start], 0x42, static_cast<size_t>(n));
      EXPECT_TRUE(RLE8ExpandDIB(&h, codes.data(), codes.size(), buffer.data()));
      ASSERT_EQ(buffer, expected) << "run of " << n << " from " << int{start};
    }
  }
}

TEST(RLE8, CodesThatWouldLeaveTheBufferStopThere) {
  std::vector<uint8_t> codes;
  // The runs leave the position at 76500; the move adds 255 rows of 320, giving 158100, and the
  // run of 16 after it has to be refused.
  for (int i = 0; i < 300; ++i) codes.insert(codes.end(), {0xFF, 0x11});  // 76500 bytes of runs
  codes.insert(codes.end(), {0x00, 0x02, 0x00, 0xFF, 0x10, 0x22});         // far past the top, then a run
  // The 64 bytes past the frame buffer are a guard: a write over the end changes them.
  std::vector<uint8_t> buffer(kFrameBufferSize + 64, 0xEE);
  const BITMAPINFOHEADER h = TestInfoHeader(320, 200, 1);
  EXPECT_FALSE(RLE8ExpandDIB(&h, codes.data(), codes.size(), buffer.data()));
  for (size_t i = kFrameBufferSize; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
}

// The expansion a byte at a time, every write checked on its own: the fast expander's reference.
bool ExpandByteAtATime(std::span<const uint8_t> codes, std::vector<uint8_t>& buffer) {
  // Bytes missing from a cut stream read as 0, so the literals 00 05 01 02 write 1 2 0 0 0.
  const auto byte = [&](size_t at) -> size_t { return at < codes.size() ? codes[at] : 0; };
  size_t at = 0;
  size_t row = 0;
  size_t pos = 0;
  // A move can leave pos past the end, so that is tested first; otherwise the unsigned subtraction
  // would wrap and let any length through.
  const auto fits = [&](size_t n) { return pos <= kFrameBufferSize && n <= kFrameBufferSize - pos; };
  // A single byte left at the end is no code; the stream then ends as a success.
  while (at + 2 <= codes.size()) {
    const size_t n = codes[at];
    const size_t v = codes[at + 1];
    at += 2;
    if (n > 0) {
      // Tested before the first pixel: a run that does not fit writes nothing at all, not the part
      // that would fit.
      if (!fits(n)) return false;
      for (size_t i = 0; i < n; ++i) buffer[pos++] = static_cast<uint8_t>(v);
    } else if (v >= 3) {
      if (!fits(v)) return false;
      for (size_t i = 0; i < v; ++i) buffer[pos++] = static_cast<uint8_t>(byte(at++));
      // Literals are padded to an even number of bytes: five of them take six.
      at += v & 1;
      // A literal run cut short ends the expansion as a success, with its zeros written.
      if (at > codes.size()) return true;
    } else if (v == 2) {
      // No limit is tested here. A move past the end fails at the next run or literal that writes,
      // and is no fault if none follows.
      pos += byte(at) + kStride * byte(at + 1);
      // Only the vertical part moves the row, so the next end of line goes to column 0 of the row
      // above the one moved to.
      row += kStride * byte(at + 1);
      at += 2;
    } else if (v == 0) {
      row += kStride;
      // Counted from the row's start, not from pos: after a run that spilled into the next row,
      // the end of line still goes to that next row's start.
      pos = row;
    } else {
      return true;
    }
  }
  return true;
}

// Random streams of short and long runs, literal runs, moves and ends of line, some starting
// near the buffer's end, some with a run that would leave it, some cut off anywhere: the whole
// buffer, over bytes it held before, must come out as the byte-at-a-time expansion leaves it.
TEST(RLE8, RandomStreamsMatchTheByteAtATimeExpansion) {
  // The fixed seed and the plain remainder give the same streams with every standard library, so a
  // stream number in a failure can be reproduced.
  std::mt19937 random(7);
  const auto below = [&](uint32_t n) { return static_cast<uint8_t>(random() % n); };
  const BITMAPINFOHEADER h = TestInfoHeader(320, 200, 1);
  for (int stream = 0; stream < 3000; ++stream) {
    std::vector<uint8_t> codes;
    // A quarter of the streams move near the buffer's end first and write short runs alone there.
    const bool nearEnd = stream % 4 == 0;
    // Two moves, as one reaches 255 rows at most: together they go 258 to 263 rows up, at column 0
    // to 254.
    if (nearEnd) codes.insert(codes.end(), {0x00, 0x02, below(255), 0xFF, 0x00, 0x02, 0x00, static_cast<uint8_t>(3 + below(6))});
    const int count = 1 + below(200);
    for (int c = 0; c < count; ++c) {
      // Below 24 are runs of 1 to 40 pixels, the only kind drawn near the end. Of the 40 kinds
      // elsewhere, 4 are longer runs, 4 literals, 3 moves, 4 ends of line and 1 the end of bitmap.
      const uint8_t kind = nearEnd ? below(24) : below(40);
      if (kind < 28) {
        codes.insert(codes.end(), {static_cast<uint8_t>(1 + (kind < 24 ? below(40) : below(255))), below(255)});
      } else if (kind < 32) {
        const uint8_t length = static_cast<uint8_t>(3 + below(30));
        codes.insert(codes.end(), {0x00, length});
        // Pushes the pad byte of an odd length too; without it the codes after it would be read
        // one byte off.
        for (int i = 0; i < length + (length & 1); ++i) codes.push_back(below(255));
      } else if (kind < 35) {
        codes.insert(codes.end(), {0x00, 0x02, below(60), below(3)});
      } else if (kind < 39) {
        codes.insert(codes.end(), {0x00, 0x00});
      } else {
        codes.insert(codes.end(), {0x00, 0x01});
      }
    }
    // Any length from nothing to the whole stream, so cuts fall between codes as well as inside
    // them.
    if (stream % 3 == 0) codes.resize(random() % (codes.size() + 1));
    std::vector<uint8_t> before(kFrameBufferSize);
    for (size_t i = 0; i < before.size(); ++i) before[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(stream));
    std::vector<uint8_t> expected = before;
    const bool fits = ExpandByteAtATime(codes, expected);
    std::vector<uint8_t> buffer = before;
    // The buffers are compared after a refusal as well: what came before the failing code must be
    // written, and nothing of that code.
    ASSERT_EQ(RLE8ExpandDIB(&h, codes.data(), codes.size(), buffer.data()), fits) << "stream " << stream;
    ASSERT_EQ(buffer, expected) << "stream " << stream;
  }
}

TEST_F(Container, RLE8KeyImageAndPaddingFindTheFirstRecord) {
  TestSequence s = TestRawSequence(8, 4, Diagonal);
  s.info = TestInfoHeader(8, 4, 1, 0, 0);
  // biSizeImage 0: S is computed from padded rows (8 x 4 = 32 bytes), the rest is padding.
  s.image = {0x08, 0x05, 0x00, 0x00, 0x04, 0x06, 0x00, 0x01};
  // The codes end after 8 bytes; the filler up to 32 must be neither drawn nor taken for the first
  // record.
  s.image.resize(32, 0xAA);
  s.padding = 37;
  s.records.push_back(Record(5, 0x99));
  ASSERT_EQ(Open(s), 1);
  EXPECT_EQ(ctx.pPack, image.data() + Sizes[0] + 40 + 1024 + 32 + 37);
  const uint8_t* a = GetActiveBuffer();
  EXPECT_EQ(std::vector<uint8_t>(a, a + 8), std::vector<uint8_t>(8, 5));
  // The second row's run covers four pixels; the rest keep the zeros of the fresh buffer.
  EXPECT_EQ(std::vector<uint8_t>(a + 320, a + 328), (std::vector<uint8_t>{6, 6, 6, 6, 0, 0, 0, 0}));
}

TEST_F(Container, TallPictureIsLimitedTo200Rows) {
  TestSequence s = TestRawSequence(16, 200, Diagonal);
  s.info.biHeight = 240;
  // The key record is then as long as 240 rows need: 3200 bytes of pixels and 640 of padding. The
  // limit must not shorten the way to the first record, which here is the end of the file.
  s.padding = 16 * 40;  // the 40 rows beyond 200 fall into the padding
  ASSERT_EQ(Open(s), 1);
  EXPECT_EQ(GetInfoHeader().biHeight, 200);
  EXPECT_EQ(ctx.pPack, image.data() + image.size());
}

TEST_F(Container, WidthLimit) {
  EXPECT_EQ(Open(TestRawSequence(320, 2, Diagonal)), 1);
  CleanUpDecompressor();
  TestSequence wide = TestRawSequence(320, 2, Diagonal);
  wide.info.biWidth = 321;
  // Rows are padded to four bytes: 321 pixels take 324.
  wide.image.resize(324 * 2);
  EXPECT_EXIT(Open(wide), ::testing::ExitedWithCode(255),
              "Assertion failed: InfoHeader\\.biWidth <= 320, file VINF, line [0-9]+\nABNORMAL TERMINATION");
}

TEST_F(Container, ReopeningReusesTheArenaWithoutClearing) {
  ASSERT_EQ(Open(TestRawSequence(16, 8, Diagonal)), 1);
  const uint8_t* arena = ctx.pbBigBuffer;
  ctx.SBuff[1][5] = 0x5A;
  // Held apart from the fixture's image, since Open would replace the bytes the current context
  // still points into.
  std::vector<uint8_t> second = BuildTQM(TestRawSequence(4, 2, [](int, int) -> uint8_t { return 1; }));
  ASSERT_EQ(InitMemDecompressor(second.data(), second.size()), 1);
  EXPECT_EQ(ctx.pbBigBuffer, arena);
  EXPECT_EQ(ctx.SBuff[1][5], 0x5A);
  // Column 4 is the first one outside the new four-pixel picture.
  EXPECT_EQ(ctx.SBuff[2][4], Diagonal(4, 0));  // the larger picture stays around the smaller one
  CleanUpDecompressor();
  ASSERT_EQ(InitMemDecompressor(second.data(), second.size()), 1);
  EXPECT_EQ(ctx.SBuff[1][5], 0);
  EXPECT_EQ(ctx.SBuff[2][4], 0);
}

TEST_F(Container, FileModeOpensToTheSameState) {
  TestSequence s = TestRawSequence(100, 50, Diagonal);
  s.info.biClrUsed = 200;
  s.palette = TestPalette(200);
  s.padding = 3;
  for (int i = 0; i < 6; ++i) s.records.push_back(Record(6000));
  image = BuildTQM(s);
  TempDir dir;
  const std::string path = dir / "seq.tqm";
  ASSERT_TRUE(WriteTestFile(path, image));

  WinCTAB = {};  // entries past the 200 stored ones keep what they held
  ASSERT_EQ(InitMemDecompressor(image.data(), image.size()), 1);
  // Copied out before the clean-up, because the second open overwrites the globals and the buffers
  // do not outlast their context.
  const auto memSizes = Sizes;
  const auto memTable = WinCTAB;
  const std::vector<uint8_t> memFrame(GetActiveBuffer(), GetActiveBuffer() + kFrameBufferSize);
  std::array<uint8_t, 768> memPalette{};
  GetTQMPalette(memPalette.data(), 256, 0);
  CleanUpDecompressor();

  // Cleared again, or a table the file mode failed to load would pass with the values left from
  // memory.
  WinCTAB = {};
  ASSERT_EQ(InitDecompressor(path.c_str()), 1);
  EXPECT_EQ(Sizes, memSizes);
  EXPECT_EQ(0, std::memcmp(WinCTAB.data(), memTable.data(), sizeof WinCTAB));
  EXPECT_EQ(std::vector<uint8_t>(GetActiveBuffer(), GetActiveBuffer() + kFrameBufferSize), memFrame);
  std::array<uint8_t, 768> filePalette{};
  GetTQMPalette(filePalette.data(), 256, 0);
  EXPECT_EQ(filePalette, memPalette);
  EXPECT_EQ(ctx.FirstLen, 12000);       // frames 2 and 3; a third record would pass 16384 bytes
  // The key image and the two records loaded with it. The second buffer is still empty.
  EXPECT_EQ(NumFramesBuf[0], 3);
  EXPECT_EQ(NumFramesBuf[1], 0);
  // Records are read from the decoder's own buffer here, not from a whole image as in memory mode.
  EXPECT_EQ(ctx.pPack, ctx.VecBuff[0]);
  CleanUpDecompressor();
}

TEST_F(Container, FileModeOnAMissingFileAllocatesNothing) {
  EXPECT_EQ(InitDecompressor("/nonexistent/x.tqm"), 0);
  // The pointer is global, so this also needs the clean-up after earlier tests to have reset it.
  EXPECT_EQ(ctx.pbBigBuffer, nullptr);
}

TEST(Palette, SixBitEntriesFromTheColourTable) {
  WinCTAB = {};
  WinCTAB[1] = RGBQUAD{255, 128, 4, 0};
  std::array<uint8_t, 768> pal{};
  pal.fill(0xCC);
  GetTQMPalette(pal.data(), 2, 0);
  // Each 8-bit value loses its two low bits (255 to 63, 128 to 32, 4 to 1), and the table's blue,
  // green, red order turns into red, green, blue. The seventh byte shows that two entries write
  // six bytes.
  EXPECT_EQ((std::vector<uint8_t>(pal.begin(), pal.begin() + 7)), (std::vector<uint8_t>{0, 0, 0, 1, 32, 63, 0xCC}));
}

// Every fault of a damaged header is refused with a message that says what is wrong.
TEST(ContainerFaults, DamagedHeadersAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> (*make)();
    const char* message;
  };
  // Static, so that the lambdas below can use it without a capture; one with a capture would not
  // convert to the plain function pointer in Case. Its three frames give a header of 16 bytes and
  // a key record of 40 + 1024 + 32 = 1096.
  static const auto good = [] {
    TestSequence s = TestRawSequence(8, 4, Diagonal);
    s.records.push_back(Record(20));
    s.records.push_back(Record(30));
    return s;
  };
  // The header length is stored low byte first: 2, 4 is 1026, which is even, so the upper limit
  // alone refuses it.
  const Case cases[] = {
      {"empty", [] { return std::vector<uint8_t>{}; }, "file is empty"},
      {"one byte", [] { return std::vector<uint8_t>{12}; }, "too short"},
      {"H below 12", [] { auto b = BuildTQM(good()); b[0] = 10; return b; }, "below 12"},
      {"H above 1024", [] { auto b = BuildTQM(good()); b[0] = 2; b[1] = 4; return b; }, "above 1024"},
      {"odd H", [] { auto b = BuildTQM(good()); b[0] = 15; return b; }, "odd"},
      {"cut in the header", [] { auto b = BuildTQM(good()); b.resize(9); return b; }, "inside the sequence header"},
      {"cut in the bitmap header", [] { auto b = BuildTQM(good()); b.resize(14 + 20); return b; }, "bitmap header"},
      {"20 key images",
       [] {
         TestSequence s = good();
         // Nineteen more beside the sequence's first key image make 20.
         for (int i = 0; i < 19; ++i) s.records.push_back(TestRecord{{1, 2}, true});
         return BuildTQM(s);
       },
       "20 key images"},
      {"257 colours",
       [] {
         TestSequence s = good();
         s.info.biClrUsed = 257;
         return BuildTQM(s);
       },
       "257 entries"},
      {"key record too short",
       [] {
         TestSequence s = good();
         s.keySizeAdjust = -1;
         return BuildTQM(s);
       },
       "key record length"},
      {"padding of 65536",
       [] {
         TestSequence s = good();
         s.padding = 65536;
         return BuildTQM(s);
       },
       "key record length"},
      {"key record cut", [] { auto b = BuildTQM(good()); b.resize(16 + 1000); return b; },
       "key record (1096 bytes at offset 16) runs past the end of the file (1016 bytes)"},
      {"width 0",
       [] {
         TestSequence s = good();
         s.info.biWidth = 0;
         return BuildTQM(s);
       },
       "width 0"},
      {"width 321",
       [] {
         TestSequence s = good();
         s.info.biWidth = 321;
         s.image.resize(324 * 4);
         return BuildTQM(s);
       },
       "width 321"},
      {"top-down",
       [] {
         TestSequence s = good();
         s.info.biHeight = -4;
         // Stated outright, so that the size of the pixels does not hang on the negative height.
         s.info.biSizeImage = 32;
         return BuildTQM(s);
       },
       "top-down"},
      {"RLE8 off the buffer",
       [] {
         TestSequence s = good();
         s.info = TestInfoHeader(8, 4, 1, 12);
         // Two moves of 255 rows go 510 rows up, then a run of 8 has to be refused. The 12 bytes
         // match the image size given above.
         s.image = {0x00, 0x02, 0x00, 0xFF, 0x00, 0x02, 0x00, 0xFF, 0x08, 0x01, 0x00, 0x01};
         return BuildTQM(s);
       },
       "RLE8"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = c.make();
    std::string fault;
    EXPECT_EQ(CheckTQMImage(bytes.data(), bytes.size(), fault), 0) << c.what;
    EXPECT_NE(fault.find(c.message), std::string::npos) << c.what << ": " << fault;
  }
  // The undamaged sequence must pass, which shows that each refusal above comes from the one
  // change made to it.
  const auto ok = BuildTQM(good());
  std::string fault;
  EXPECT_EQ(CheckTQMImage(ok.data(), ok.size(), fault), 1) << fault;
}

// A file cut after its key record opens; the frames whose records it still holds whole play.
TEST_F(Container, ACutAfterTheKeyRecordOpensWithTheCompleteFrames) {
  TestSequence s = TestRawSequence(8, 4, Diagonal);
  s.records = {Record(20), Record(30)};
  const std::vector<uint8_t> whole = BuildTQM(s);
  const size_t key = 16 + 1096;
  // The records are 20 and 30 bytes, so each cut falls one byte before a record's end or exactly
  // on it: 19 bytes past the key still leave one frame, 20 make it two.
  for (const auto& [length, complete] : {std::pair<size_t, int>{key, 1}, {key + 19, 1}, {key + 20, 2}, {key + 49, 2},
                                        {key + 50, 3}}) {
    image.assign(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    std::string fault;
    EXPECT_EQ(CheckTQMImage(image.data(), image.size(), fault), 1) << length << ": " << fault;
    ASSERT_EQ(InitMemDecompressor(image.data(), image.size()), 1) << length;
    EXPECT_EQ(GetCompleteFrames(), complete) << length;
    // The frame count comes from the header and is not lowered by the cut; GetCompleteFrames tells
    // how many can play.
    EXPECT_EQ(NumFrames, 3) << length;
  }
}

TEST_F(Container, RefusedImageLeavesTheOpenContextAlone) {
  ASSERT_EQ(Open(TestRawSequence(8, 4, Diagonal)), 1);
  const uint8_t* active = GetActiveBuffer();
  // Damaged in a copy, as the open context still points into the original.
  std::vector<uint8_t> bad = image;
  // The one-frame header is 12 bytes long; 11 is odd.
  bad[0] = 11;
  EXPECT_EQ(InitMemDecompressor(bad.data(), bad.size()), 0);
  EXPECT_NE(szDecodeFault.find("odd"), std::string::npos);
  // The refusal must come before any global is touched, so the earlier sequence could go on
  // playing.
  EXPECT_EQ(GetActiveBuffer(), active);
  EXPECT_EQ(NumFrames, 1);
}

}  // namespace
