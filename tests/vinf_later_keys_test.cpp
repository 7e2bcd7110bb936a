// Later key images and files cut short, in memory mode and in file mode: a sequence made of parts
// plays as the parts do on their own, a damaged later key ends the sequence there, and a file cut
// anywhere after its first key record gives exactly the frames whose records it holds whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "decoder/vinf.h"
#include "encoder/encoder.h"
#include "testkit/process.h"
#include "testkit/tqmwriter.h"

namespace {

using Palette = std::array<uint8_t, 768>;

// What a sequence delivers: every frame upright with the colours it was shown in, the marks of
// the stream buffers after the opening and after each frame, and the fault that ended it.
struct Played {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<Palette> palettes;
  std::vector<std::array<uint16_t, 2>> marks;
  std::string fault;
  uint16_t faultFrame = 0;
  bool opened = false;
};

Played Play(const std::vector<uint8_t>& bytes, bool fileMode) {
  Played out;
  TempDir dir;
  const std::string path = dir / "seq.tqm";
  if (fileMode) {
    EXPECT_TRUE(WriteTestFile(path, bytes));
    out.opened = InitDecompressor(path.c_str()) == 1;
  } else {
    out.opened = InitMemDecompressor(bytes.data(), bytes.size()) == 1;
  }
  if (!out.opened) {
    out.fault = szDecodeFault;
    return out;
  }
  out.marks.push_back(NumFramesBuf);
  for (;;) {
    out.frames.emplace_back(kPictureBytes);
    GetFrameToBuffer(out.frames.back().data());
    out.palettes.emplace_back();
    GetTQMPalette(out.palettes.back().data(), 256, 0);
    if (!DecompressFrame()) break;
    out.marks.push_back(NumFramesBuf);
  }
  out.fault = szDecodeFault;
  out.faultFrame = wFaultFrame;
  CleanUpDecompressor();
  return out;
}

// A 320 x 200 part of n frames from the encoder: a texture without runs keeps its key image raw,
// flat bands make it RLE8; either writes every pixel. A square moves across it so that frames code real changes.
std::vector<uint8_t> Part(bool noisy, int n, int colourShift, bool expectRle) {
  std::vector<std::vector<uint8_t>> frames;
  for (int t = 0; t < n; ++t) {
    std::vector<uint8_t> pixels(320 * 200);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        const bool square = x >= 40 + 12 * t && x < 72 + 12 * t && y >= 60 + 5 * t && y < 90 + 5 * t;
        const uint8_t ground = noisy ? static_cast<uint8_t>((7 * (x + 2 * t) + 13 * y + x * y % 11) & 63) : static_cast<uint8_t>(y / 25);
        pixels[static_cast<size_t>(y * 320 + x)] = square ? static_cast<uint8_t>(200 + t) : ground;
      }
    frames.push_back(std::move(pixels));
  }
  Palette palette{};
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7 + colourShift);
  std::vector<uint8_t> file;
  EncodeReport report;
  std::string err;
  EXPECT_TRUE(EncodeSequence(frames, 320, 200, palette, EncodeOptions{}, file, report, err)) << err;
  EXPECT_EQ(report.fKeyRle, expectRle);
  return file;
}

TEST(LaterKeys, ASequenceOfPartsPlaysAsThePartsDoInBothModes) {
  // Keys at frames 5 (RLE8, other colours) and 9 (raw, the first part's colours).
  const std::vector<std::vector<uint8_t>> parts = {Part(true, 4, 0, false), Part(false, 4, 90, true),
                                                   Part(true, 3, 0, false)};
  Played expected;
  for (const auto& part : parts) {
    const Played p = Play(part, false);
    ASSERT_EQ(p.fault, "");
    expected.frames.insert(expected.frames.end(), p.frames.begin(), p.frames.end());
    expected.palettes.insert(expected.palettes.end(), p.palettes.begin(), p.palettes.end());
  }
  ASSERT_NE(expected.palettes[4], expected.palettes[3]);
  const std::vector<uint8_t> joined = JoinTQM(parts);
  ASSERT_EQ(InitMemDecompressor(joined.data(), joined.size()), 1);
  EXPECT_EQ(NumKeys, 3);
  EXPECT_EQ(PosKey[2], 5);
  EXPECT_EQ(PosKey[3], 9);
  CleanUpDecompressor();
  for (const bool fileMode : {false, true}) {
    const Played got = Play(joined, fileMode);
    EXPECT_EQ(got.fault, "") << fileMode;
    ASSERT_EQ(got.frames.size(), 11u) << fileMode;
    for (size_t f = 0; f < got.frames.size(); ++f) {
      EXPECT_EQ(got.frames[f], expected.frames[f]) << fileMode << " frame " << f + 1;
      EXPECT_EQ(got.palettes[f], expected.palettes[f]) << fileMode << " frame " << f + 1;
    }
  }
}

uint8_t Ramp(int x, int y) { return static_cast<uint8_t>(1 + x + 16 * y); }
uint8_t Other(int x, int y) { return static_cast<uint8_t>(100 + x + 3 * y); }

// The upright picture of a 16 x 8 frame buffer image given by pixel(x, y), y counting buffer rows.
std::vector<uint8_t> Upright(uint8_t (*pixel)(int x, int y)) {
  std::vector<uint8_t> out(kPictureBytes, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) out[static_cast<size_t>((199 - y) * 320 + x)] = pixel(x, y);
  return out;
}

// What an RLE8 later key leaves out keeps the pixels of the frame before it.
TEST(LaterKeys, RLE8GapsKeepTheFrameBefore) {
  TestSequence key = TestRawSequence(16, 8, Other);
  key.info.biCompression = 1;
  // Four pixels right, 7 7 7; at the start of the row above, 9 9; the end.
  key.image = {0x00, 0x02, 0x04, 0x00, 0x03, 0x07, 0x00, 0x00, 0x02, 0x09, 0x00, 0x01};
  key.info.biSizeImage = static_cast<uint32_t>(key.image.size());
  TestSequence s = TestRawSequence(16, 8, Ramp);
  s.records = {{TestMarkedRecord(0xEE, 20), false}, {KeyRecordBytes(key), true}, {TestMarkedRecord(0xDD, 20), false}};
  std::vector<uint8_t> second = Upright(Ramp);
  second[199 * 320] = 0xEE;
  std::vector<uint8_t> third = second;
  third[199 * 320 + 4] = third[199 * 320 + 5] = third[199 * 320 + 6] = 7;
  third[198 * 320] = third[198 * 320 + 1] = 9;
  std::vector<uint8_t> fourth = third;
  fourth[199 * 320] = 0xDD;
  for (const bool fileMode : {false, true}) {
    const Played got = Play(BuildTQM(s), fileMode);
    EXPECT_EQ(got.fault, "") << fileMode;
    ASSERT_EQ(got.frames.size(), 4u) << fileMode;
    EXPECT_EQ(got.frames[1], second) << fileMode;
    EXPECT_EQ(got.frames[2], third) << fileMode;
    EXPECT_EQ(got.frames[3], fourth) << fileMode;
  }
}

TEST(LaterKeys, ADamagedKeyEndsTheSequenceThere) {
  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    std::string fault;
  };
  const auto key = [](void (*change)(TestSequence&)) {
    TestSequence k = TestRawSequence(16, 8, Other);
    change(k);
    return KeyRecordBytes(k);
  };
  const Case cases[] = {
      {"wider", KeyRecordBytes(TestRawSequence(17, 8, Other)),
       "key image of 17 x 8 differs from the first key image's 16 x 8"},
      {"taller", KeyRecordBytes(TestRawSequence(16, 9, Other)),
       "key image of 16 x 9 differs from the first key image's 16 x 8"},
      {"wider than a frame buffer", KeyRecordBytes(TestRawSequence(400, 8, Other)),
       "picture width 400 is not between 1 and 320"},
      {"top-down", key([](TestSequence& k) { k.info.biHeight = -8; k.info.biSizeImage = 128; }),
       "top-down bitmap (height -8) is not supported"},
      {"257 colours", key([](TestSequence& k) { k.info.biClrUsed = 257; k.palette = TestPalette(257); }),
       "colour table of 257 entries, more than 256"},
      {"shorter than its parts", key([](TestSequence& k) { k.image.pop_back(); }),
       "key record length 1191 does not fit its bitmap header, colour table and image (1192 bytes, padding below 65536)"},
      {"padding of 65536", key([](TestSequence& k) { k.padding = 65536; }),
       "key record length 66728 does not fit its bitmap header, colour table and image (1192 bytes, padding below 65536)"},
      {"RLE8 codes off the frame buffer",
       key([](TestSequence& k) {
         k.info.biCompression = 1;
         k.image = {0x00, 0x02, 0x00, 0xFF, 0x00, 0x02, 0x00, 0xFF, 0x08, 0x01, 0x00, 0x01};
         k.info.biSizeImage = static_cast<uint32_t>(k.image.size());
       }),
       "key image: RLE8 codes run past the end of the frame buffer"},
  };
  for (const Case& c : cases) {
    TestSequence s = TestRawSequence(16, 8, Ramp);
    s.records = {{TestMarkedRecord(0xEE, 20), false}, {c.record, true}, {TestMarkedRecord(0xDD, 20), false}};
    for (const bool fileMode : {false, true}) {
      const Played got = Play(BuildTQM(s), fileMode);
      ASSERT_TRUE(got.opened) << c.what;
      EXPECT_EQ(got.frames.size(), 2u) << c.what << " " << fileMode;
      EXPECT_EQ(got.fault, "frame 3: " + c.fault) << c.what << " " << fileMode;
      EXPECT_EQ(got.faultFrame, 3) << c.what << " " << fileMode;
    }
  }
}

// File mode: a later key record lies between the records around it in the file, so a batch of
// the stream buffers ends before each key image and the next begins with it.
TEST(LaterKeys, FileModeBatchesEndBeforeEachKey) {
  struct Case {
    std::vector<int> keys;
    std::vector<std::array<uint16_t, 2>> marks;  // empty: not checked
  };
  const Case cases[] = {
      // 6000-byte records, two to a batch: the key at 5 ends the batch of frame 4 early.
      {{5}, {{3, 0}, {3, 4}, {3, 4}, {7, 4}, {7, 9}, {7, 9}, {7, 9}, {0, 9}, {0, 9}}},
      {{2}, {}},
      {{5, 6}, {}},
      {{9}, {}},
      {{2, 3, 4, 5, 6, 7, 8, 9}, {}},
  };
  for (const Case& c : cases) {
    TestSequence s = TestRawSequence(16, 8, Ramp);
    std::vector<std::vector<uint8_t>> expected = {Upright(Ramp)};
    for (int f = 2; f <= 9; ++f) {
      const bool key = std::find(c.keys.begin(), c.keys.end(), f) != c.keys.end();
      if (key) {
        s.records.push_back({KeyRecordBytes(TestRawSequence(16, 8, f & 1 ? Other : Ramp)), true});
        expected.push_back(Upright(f & 1 ? Other : Ramp));
      } else {
        s.records.push_back({TestMarkedRecord(f, 6000), false});
        expected.push_back(expected.back());
        expected.back()[199 * 320] = static_cast<uint8_t>(f);
      }
    }
    const std::vector<uint8_t> bytes = BuildTQM(s);
    const Played memory = Play(bytes, false);
    const Played file = Play(bytes, true);
    EXPECT_EQ(memory.fault, "");
    EXPECT_EQ(file.fault, "");
    EXPECT_EQ(memory.frames, expected);
    EXPECT_EQ(file.frames, expected);
    if (!c.marks.empty()) {
      EXPECT_EQ(file.marks, c.marks);
    }
  }
}

// Cut after every byte: up to the end of the first key record the file is refused; after it the
// frames whose records lie whole in what is left play, exactly as in the whole file, and the
// next ends the sequence. Each cut copy is a block of its own, so that a read past its end is
// caught by the sanitizers.
TEST(Truncation, EveryCutGivesExactlyTheSoundFrames) {
  TestSequence later = TestRawSequence(16, 8, Other);
  later.info.biClrUsed = 4;
  later.palette = TestPalette(4);
  TestSequence rle = later;
  rle.info.biCompression = 1;
  rle.image = {0x10, 0x03, 0x00, 0x00, 0x10, 0x04, 0x00, 0x01};
  rle.info.biSizeImage = static_cast<uint32_t>(rle.image.size());
  TestSequence s = TestRawSequence(16, 8, Ramp);
  s.info.biClrUsed = 8;
  s.palette = TestPalette(8);
  s.records = {{TestMarkedRecord(2, 20), false}, {KeyRecordBytes(later), true}, {TestMarkedRecord(4, 30), false},
               {KeyRecordBytes(rle), true},       {TestMarkedRecord(6, 17), false}};
  const std::vector<uint8_t> whole = BuildTQM(s);
  const Played all = Play(whole, false);
  ASSERT_EQ(all.fault, "");
  ASSERT_EQ(all.frames.size(), 6u);
  // Where each record ends in the file.
  const size_t H = 2 * (6 + 2 * 3 + 3);
  std::vector<size_t> ends = {H + KeyRecordBytes(s).size()};
  for (const TestRecord& r : s.records) ends.push_back(ends.back() + r.bytes.size());
  ASSERT_EQ(ends.back(), whole.size());
  for (size_t length = 0; length <= whole.size(); ++length) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
    size_t sound = 0;
    while (sound < ends.size() && ends[sound] <= length) ++sound;
    const Played memory = Play(cut, false);
    const Played file = Play(cut, true);
    ASSERT_EQ(memory.opened, sound > 0) << length;
    ASSERT_EQ(file.opened, sound > 0) << length;
    if (sound == 0) continue;
    const bool boundary = std::find(ends.begin(), ends.end(), length) != ends.end();
    for (const Played* p : {&memory, &file}) {
      SCOPED_TRACE(std::to_string(length) + (p == &file ? " file mode" : " memory mode") + (boundary ? " boundary" : ""));
      ASSERT_EQ(p->frames.size(), sound);
      for (size_t f = 0; f < sound; ++f) EXPECT_EQ(p->frames[f], all.frames[f]) << "frame " << f + 1;
      EXPECT_EQ(p->fault, sound == ends.size() ? "" : "frame " + std::to_string(sound + 1) + ": record cut by the end of the file");
    }
  }
}

}  // namespace
