// The frame codec: header bit reader, code table, cell loop, whole-frame shift, and damaged records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "decoder/depack.h"
#include "decoder/depack_cells.h"
#include "testkit/bitwriter.h"

namespace {

using Frame = std::vector<uint8_t>;
constexpr uint8_t kUntouched = 0xEE;

BITMAPINFOHEADER Info(int width, int height) {
  BITMAPINFOHEADER info;
  info.biWidth = width;
  info.biHeight = height;
  return info;
}

Frame Untouched() { return Frame(kFrameBufferSize, kUntouched); }

Frame Noise(uint32_t seed) {
  std::mt19937 rng(seed);
  Frame frame(kFrameBufferSize);
  for (auto& b : frame) b = static_cast<uint8_t>(rng());
  return frame;
}

// A frame header with all eight kinds: cells of 8 x 8, offset widths 2, 4, 6, 3 + 1, 3 + 1.
FrameHeader ExampleHeader() {
  FrameHeader h;
  h.bFlags = 1;
  h.bCellLog = 3;
  h.bVecBits0 = 2;
  h.bVecBits1 = 4;
  h.bVecBits2 = 6;
  h.bVecLogX = 3;
  h.bVecLogY = 3;
  h.bNumKinds = 8;
  h.abCodeLen = {3, 4, 5, 3, 5, 1, 4, 4};
  return h;
}
const std::vector<uint8_t> kExampleHeaderBytes = {0x01, 0x00, 0x00, 0x30, 0x00, 0x48,
                                                  0xC6, 0x70, 0x68, 0xA6, 0xA2, 0x88};

// The codes of ExampleHeader, by kind: value and length.
constexpr std::array<std::pair<uint32_t, int>, 8> kExampleCodes = {{
    {0b100, 3}, {0b1100, 4}, {0b11110, 5}, {0b101, 3}, {0b11111, 5}, {0b0, 1}, {0b1101, 4}, {0b1110, 4}}};

void PutCode(BitWriter& w, uint8_t kind) { PutBits(w, kExampleCodes[kind].first, kExampleCodes[kind].second); }

// Only CELL_SAME, with a code of no bits; the other kinds own nothing.
FrameHeader SameOnlyHeader(uint8_t cellLog) {
  FrameHeader h = ExampleHeader();
  h.bCellLog = cellLog;
  h.abCodeLen = {9, 9, 9, 9, 9, 0, 9, 9};
  return h;
}

std::vector<uint8_t> Record(const FrameHeader& header, const std::vector<uint8_t>& cells, uint16_t wShift = 0) {
  BitWriter w;
  PutFrameHeader(w, header, wShift);
  PutBytes(w, cells);
  return w.bytes;
}

void CopySquare(Frame& dst, size_t dstOfs, const Frame& src, ptrdiff_t srcOfs, size_t side) {
  for (size_t r = 0; r < side; ++r)
    for (size_t c = 0; c < side; ++c) {
      const ptrdiff_t s = srcOfs + static_cast<ptrdiff_t>(kStride * r + c);
      dst[dstOfs + kStride * r + c] = (s >= 0 && static_cast<size_t>(s) < src.size()) ? src[static_cast<size_t>(s)] : 0;
    }
}

void FillSquare(Frame& dst, size_t ofs, size_t side, uint8_t colour) {
  for (size_t r = 0; r < side; ++r)
    for (size_t c = 0; c < side; ++c) dst[ofs + kStride * r + c] = colour;
}

struct Decoded {
  int result;
  uint16_t error;
  ptrdiff_t end;  // input_byte_ptr - record start
};

Decoded RunDecode(const std::vector<uint8_t>& record, int width, int height, const Frame& prev, Frame& cur,
                  Frame& scratch, size_t length = SIZE_MAX) {
  const BITMAPINFOHEADER info = Info(width, height);
  const int result = Decode(&info, prev.data(), cur.data(), record.data(), scratch.data(),
                            length == SIZE_MAX ? record.size() : length);
  return {result, ErrorCodeX, input_byte_ptr - record.data()};
}

// --- header, bit reader, code table ---------------------------------------------------------

TEST(DepackHeader, ExampleHeaderBytesAndCodeTable) {
  BitWriter w;
  PutFrameHeader(w, ExampleHeader());
  EXPECT_EQ(w.bytes, kExampleHeaderBytes);

  StartBitReader(kExampleHeaderBytes.data(), kExampleHeaderBytes.size());
  FrameHeader header;
  uint16_t wShift = 1;
  ReadFrameHeader(header, wShift);
  EXPECT_EQ(header, ExampleHeader());
  EXPECT_EQ(wShift, 0);
  EXPECT_EQ(input_byte_ptr, kExampleHeaderBytes.data() + 12);
  EXPECT_EQ(input_bit_pos, 0);
  EXPECT_FALSE(BitReaderOverrun());

  CodeTable table;
  ASSERT_EQ(BuildCodeTable(header, table), 1);
  EXPECT_EQ(std::vector<uint8_t>(sort_key.begin(), sort_key.begin() + 8), (std::vector<uint8_t>{5, 0, 3, 1, 6, 7, 2, 4}));
  const std::array<uint16_t, 8> first = {128, 192, 240, 160, 248, 0, 208, 224};
  for (uint8_t kind = 0; kind < 8; ++kind) {
    EXPECT_EQ(table.awFirstCode[kind], first[kind]) << "kind " << int{kind};
    for (unsigned v = first[kind]; v < first[kind] + (256u >> header.abCodeLen[kind]); ++v)
      EXPECT_EQ(table.abCodeKind[v], kind) << "window " << v;
  }
}

TEST(DepackHeader, ReadBitsWidthsAndEnd) {
  const std::array<uint8_t, 4> bytes = {0xA5, 0x3C, 0xF0, 0x0F};
  StartBitReader(bytes.data(), bytes.size());
  EXPECT_EQ(ReadBits(0), 0);
  EXPECT_EQ(input_byte_ptr, bytes.data());
  EXPECT_EQ(ReadBits(7), 0x52);
  // One bit of the current byte, all of the next, seven of the third.
  EXPECT_EQ(ReadBits(16), 0x9E78);
  EXPECT_EQ(input_byte_ptr, bytes.data() + 2);
  EXPECT_EQ(input_bit_pos, 7);
  EXPECT_EQ(ReadBits(9), 0x00F);
  EXPECT_FALSE(BitReaderOverrun());
  // Past the end: zero bits, the pointer stays at the end and the overrun shows.
  EXPECT_EQ(ReadBits(3), 0);
  EXPECT_EQ(input_byte_ptr, bytes.data() + 4);
  EXPECT_TRUE(BitReaderOverrun());
}

TEST(DepackHeader, LongAuxFieldAndShiftField) {
  // Flag bit 1: wAuxB has 15 bits. All ones there; a 13-bit read would see cell log 7.
  BitWriter w;
  PutBits(w, 0x06, 8);
  PutBits(w, 0x0, 4);
  PutBits(w, 0x7FFF, 15);
  PutBits(w, 0, 3);       // bCellLog
  PutBits(w, 0, 3);       // bAuxC
  PutBits(w, 0xABCD, 16); // wShift, flag bit 2
  PutBits(w, 0x5A, 8);    // bAuxD
  PutBits(w, 0x12345, 20);
  PutBits(w, 1, 4);
  PutBits(w, 7, 4);
  StartBitReader(w.bytes.data(), w.bytes.size());
  FrameHeader header;
  uint16_t wShift = 0;
  ReadFrameHeader(header, wShift);
  EXPECT_EQ(header.wAuxB, 0x7FFF);
  EXPECT_EQ(header.bCellLog, 0);
  EXPECT_EQ(wShift, 0xABCD);
  EXPECT_EQ(header.bAuxD, 0x5A);
  EXPECT_EQ(header.bVecBits0, 1);
  EXPECT_EQ(header.bVecLogY, 5);
  EXPECT_EQ(header.bNumKinds, 1);
  EXPECT_EQ(header.abCodeLen[0], 7);
  EXPECT_EQ(input_byte_ptr, w.bytes.data() + 11);  // 85 bits and 3 fill bits

  BitWriter again;
  PutFrameHeader(again, header, wShift);
  EXPECT_EQ(again.bytes, w.bytes);
}

TEST(DepackHeader, SortKeepsEqualKeysInOrder) {
  const std::array<uint16_t, 6> keys = {3, 1, 3, 0, 1, 0xFFFF};
  sortn(keys.data(), 6);
  EXPECT_EQ(std::vector<uint8_t>(sort_key.begin(), sort_key.begin() + 6), (std::vector<uint8_t>{3, 1, 4, 0, 2, 5}));
}

TEST(DepackHeader, CodeTableCompleteness) {
  struct Case {
    std::vector<uint8_t> lengths;
    int complete;
    std::vector<uint8_t> firstWindowOwners;  // kind selected by windows 0, 32, 64, ... 224
  };
  const std::vector<Case> cases = {
      {{0, 12, 9}, 1, {0, 0, 0, 0, 0, 0, 0, 0}},
      {{1, 2, 3, 4, 5, 6, 7, 7, 9, 10, 11, 12, 13, 14, 15}, 1, {0, 0, 0, 0, 1, 1, 2, 3}},
      {{3, 4, 5, 3, 5, 1, 4, 5}, 0, {}},  // 248
      {{0, 0}, 0, {}},                    // 512
      {{2, 2}, 0, {}},                    // 128
      {{}, 0, {}},
      {{3, 3, 2, 2, 3, 3}, 1, {2, 2, 3, 3, 0, 1, 4, 5}},
  };
  for (const auto& c : cases) {
    FrameHeader h;
    h.bNumKinds = static_cast<uint8_t>(c.lengths.size());
    std::copy(c.lengths.begin(), c.lengths.end(), h.abCodeLen.begin());
    CodeTable table;
    ASSERT_EQ(BuildCodeTable(h, table), c.complete) << testing::PrintToString(c.lengths);
    for (size_t i = 0; i < c.firstWindowOwners.size(); ++i)
      EXPECT_EQ(table.abCodeKind[32 * i], c.firstWindowOwners[i]) << testing::PrintToString(c.lengths) << " window " << 32 * i;
  }
  // The last windows of the eight-kind case above.
  FrameHeader h;
  h.bNumKinds = 8;
  h.abCodeLen = {1, 2, 3, 4, 5, 6, 7, 7};
  CodeTable table;
  ASSERT_EQ(BuildCodeTable(h, table), 1);
  EXPECT_EQ(table.abCodeKind[251], 5);
  EXPECT_EQ(table.abCodeKind[252], 6);
  EXPECT_EQ(table.abCodeKind[253], 6);
  EXPECT_EQ(table.abCodeKind[254], 7);
  EXPECT_EQ(table.abCodeKind[255], 7);
}

// --- rejections -----------------------------------------------------------------------------

TEST(DepackDecode, RejectionsLeaveTheFrameAlone) {
  struct Case {
    std::string name;
    void (*edit)(FrameHeader&);
    uint16_t error;
    int width = 16;
  };
  const std::vector<Case> cases = {
      {"flags 0", [](FrameHeader& h) { h.bFlags = 0; }, kCodecBadFlags},
      {"flags 8", [](FrameHeader& h) { h.bFlags = 8; }, kCodecBadFlags},
      {"flags 12 with a shift", [](FrameHeader& h) { h.bFlags = 12; }, kCodecBadFlags},
      {"incomplete table", [](FrameHeader& h) { h.abCodeLen[7] = 5; }, kCodecBadCodeTable},
      {"no kinds", [](FrameHeader& h) { h.bNumKinds = 0; }, kCodecBadCodeTable},
      {"kind 0 width 0", [](FrameHeader& h) { h.bVecBits0 = 0; }, kCodecBadFieldWidth},
      {"kind 1 width 9", [](FrameHeader& h) { h.bVecBits1 = 9; }, kCodecBadFieldWidth},
      {"kind 6 width 9", [](FrameHeader& h) { h.bVecLogX = 8; }, kCodecBadFieldWidth},
      {"kind 7 width 16", [](FrameHeader& h) { h.bVecLogY = 15; }, kCodecBadFieldWidth},
      {"two colours at side 64", [](FrameHeader& h) { h.bCellLog = 6; }, kCodecBadPattern},
      {"two colours at side 128", [](FrameHeader& h) { h.bCellLog = 7; }, kCodecBadPattern},
      {"picture 321 wide", [](FrameHeader&) {}, kCodecBadPicture, 321},
  };
  const Frame prev = Noise(1);
  for (const auto& c : cases) {
    FrameHeader h = ExampleHeader();
    c.edit(h);
    const uint16_t wShift = (h.bFlags & 4) ? 0x0102 : 0;
    const std::vector<uint8_t> head = Record(h, {}, wShift);
    const std::vector<uint8_t> record = Record(h, std::vector<uint8_t>(64, 0x00), wShift);
    Frame cur = Untouched();
    Frame scratch = Untouched();
    const Decoded d = RunDecode(record, c.width, 16, prev, cur, scratch);
    EXPECT_EQ(d.result, 0) << c.name;
    EXPECT_EQ(d.error, c.error) << c.name;
    EXPECT_EQ(d.end, static_cast<ptrdiff_t>(head.size())) << c.name << ": the reader stops past the fill bits";
    EXPECT_EQ(input_bit_pos, 0) << c.name;
    EXPECT_EQ(cur, Untouched()) << c.name;
    if (c.error == kCodecBadFlags) {
      EXPECT_EQ(scratch, Untouched()) << c.name;
    }
  }
}

TEST(DepackDecode, ShiftedFrameWithABadTableWritesNothing) {
  FrameHeader h = ExampleHeader();
  h.bFlags = 5;
  h.abCodeLen = {2, 2};
  h.bNumKinds = 2;
  const Frame prev = Noise(2);
  Frame cur = Untouched();
  Frame scratch = Untouched();
  const Decoded d = RunDecode(Record(h, {0}, 0x0301), 320, 200, prev, cur, scratch);
  EXPECT_EQ(d.error, kCodecBadCodeTable);
  EXPECT_EQ(scratch, Untouched());
  EXPECT_EQ(cur, Untouched());
}

TEST(DepackDecode, StrangeWidthOfAnUnusedKindStillDecodes) {
  FrameHeader h = SameOnlyHeader(3);
  h.bVecBits0 = 0;
  h.bVecLogX = 15;
  h.bCellLog = 7;  // no two-colour cells either
  const Frame prev = Noise(3);
  Frame cur = Untouched();
  Frame scratch = Untouched();
  const Decoded d = RunDecode(Record(h, {0}), 8, 8, prev, cur, scratch);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(d.error, kCodecOk);
}

TEST(DepackDecodeDeathTest, NullPackedData) {
  const Frame prev = Noise(4);
  Frame cur = Untouched();
  Frame scratch = Untouched();
  const BITMAPINFOHEADER info = Info(16, 16);
  EXPECT_EXIT(Decode(&info, prev.data(), cur.data(), nullptr, scratch.data(), 0), testing::ExitedWithCode(255),
              "Assertion failed: pPackDat, file DEPACK, line [0-9]+\nABNORMAL TERMINATION");

}

TEST(DepackDecode, ACellOfAKindAboveSevenIsAFailedCheck) {
  const Frame prev = Noise(4);
  Frame cur = Untouched();
  Frame scratch = Untouched();
  // Kind 8 owns the upper half of the windows. It decodes while no cell selects it.
  FrameHeader h = ExampleHeader();
  h.bNumKinds = 9;
  h.abCodeLen = {9, 9, 9, 9, 9, 1, 9, 9, 1};
  const std::vector<uint8_t> quiet = Record(h, {0x00, 0x00});
  EXPECT_EQ(RunDecode(quiet, 16, 16, prev, cur, scratch).result, 1);
  // The third cell selects it.
  const std::vector<uint8_t> loud = Record(h, {0x20});
  EXPECT_EXIT(RunDecode(loud, 16, 16, prev, cur, scratch), testing::ExitedWithCode(255),
              "Assertion failed: 0, file DEPACK, line [0-9]+\nABNORMAL TERMINATION");
}

// --- cell loop ------------------------------------------------------------------------------

// 16 x 16, two bands of two cells: CELL_SAME, CELL_FILL 2A, CELL_VEC0 (+1, -2), CELL_VECX -5.
// Taller pictures add cells of CELL_SAME, whose code bits are zero.
TEST(DepackCells, ExampleCellDataAndWhereTheReaderStops) {
  const std::vector<uint8_t> cells = {0x52, 0xA8, 0x5B, 0x60};
  BitWriter w;
  PutCode(w, CELL_SAME);
  PutCode(w, CELL_FILL);
  PutBits(w, 0x2A, 8);
  PutCode(w, CELL_VEC0);
  PutBits(w, 0b00, 2);
  PutBits(w, 0b10, 2);
  PutCode(w, CELL_VECX);
  PutBits(w, 0b1011, 4);
  EXPECT_EQ(w.dwBits, 27u);
  EXPECT_EQ(w.bytes, cells);

  struct Case {
    int height;
    bool trailingZero;  // one more byte of cell data in the record
    uint16_t error;
    ptrdiff_t end;  // from the start of the cell data
  };
  const std::vector<Case> cases = {
      {16, false, kCodecOk, 4},
      {24, true, kCodecOk, 5},   // the fifth cell's look-up fetches one more byte
      {24, false, kCodecOk, 5},  // ... whose bits are never used: it may lie past the record
      {40, true, kCodecOk, 5},
      {40, false, kCodecOutOfData, 4},  // the tenth cell's code lies past the record
  };
  const Frame prev = Noise(5);
  for (const auto& c : cases) {
    std::vector<uint8_t> data = cells;
    if (c.trailingZero) data.push_back(0);
    const std::vector<uint8_t> record = Record(ExampleHeader(), data);
    Frame cur = Untouched();
    Frame scratch = Untouched();
    const Decoded d = RunDecode(record, 16, c.height, prev, cur, scratch);
    EXPECT_EQ(d.error, c.error) << "height " << c.height;
    EXPECT_EQ(d.result, c.error == kCodecOk ? 1 : 0);
    EXPECT_EQ(d.end, 12 + c.end) << "height " << c.height;
    Frame expected = Untouched();
    CopySquare(expected, 0, prev, 0, 8);
    FillSquare(expected, 8, 8, 0x2A);
    CopySquare(expected, 2560, prev, 1921, 8);
    CopySquare(expected, 2568, prev, 2563, 8);
    for (size_t band = 2; band * 8 < static_cast<size_t>(c.height); ++band)
      for (size_t ofs : {band * 2560, band * 2560 + 8}) CopySquare(expected, ofs, prev, static_cast<ptrdiff_t>(ofs), 8);
    EXPECT_EQ(scratch, Untouched());
    if (c.error == kCodecOk) {
      EXPECT_EQ(cur, expected) << "height " << c.height;
    }
  }
}

// One cell of each kind in the cell of a 3 x 3 grid that the case names; all others CELL_SAME.
TEST(DepackCells, EveryKindAgainstAWholeCell) {
  enum class Expect { Copy, Fill, Pattern };
  struct Case {
    std::string name;
    uint8_t cellLog;
    uint8_t kind;
    std::vector<std::pair<uint32_t, int>> fields;
    size_t cell;  // 0 to 8, bands from the bottom
    Expect expect;
    ptrdiff_t srcDelta = 0;    // Copy: source offset from the cell's own
    uint8_t colour = 0;        // Fill
    std::vector<std::string> rows = {};  // Pattern: bottom row first, '1' for bColour1
    uint8_t bVecBits = 0;
  };
  const std::vector<Case> cases = {
      {"vec0 +1 -2", 3, CELL_VEC0, {{0, 2}, {2, 2}}, 4, Expect::Copy, 1 - 640},
      {"vec0 of width 1: -1 +1", 3, CELL_VEC0, {{1, 1}, {0, 1}}, 4, Expect::Copy, -1 + 320, 0, {}, 1},
      {"vec1 -7 +4", 3, CELL_VEC1, {{9, 4}, {3, 4}}, 4, Expect::Copy, -7 + 4 * 320},
      {"vec2 +1 +32", 3, CELL_VEC2, {{0, 6}, {31, 6}}, 4, Expect::Copy, 1 + 32 * 320},
      {"vec2 of width 8: +128 -128, outside the buffer", 3, CELL_VEC2, {{127, 8}, {128, 8}}, 4, Expect::Copy,
       128 - 128 * 320, 0, {}, 8},
      {"fill", 3, CELL_FILL, {{0x5A, 8}}, 4, Expect::Fill, 0, 0x5A},
      {"fill of one pixel", 0, CELL_FILL, {{0x5A, 8}}, 4, Expect::Fill, 0, 0x5A},
      {"two colours 8 x 8", 3, CELL_TWOTONE,
       {{0x10, 8}, {0x20, 8}, {0x01, 8}, {0x02, 8}, {0x04, 8}, {0x08, 8}, {0x10, 8}, {0x20, 8}, {0x40, 8}, {0x83, 8}}, 4,
       Expect::Pattern, 0, 0, {"10000000", "01000000", "00100000", "00010000", "00001000", "00000100", "00000010", "11000001"}},
      {"two colours 4 x 4", 2, CELL_TWOTONE, {{0x10, 8}, {0x20, 8}, {0xB1, 8}, {0x0F, 8}}, 4, Expect::Pattern, 0, 0,
       {"1000", "1101", "1111", "0000"}},
      {"two colours 2 x 2 have no pattern", 1, CELL_TWOTONE, {{0x10, 8}, {0x20, 8}}, 4, Expect::Pattern, 0, 0, {"00", "00"}},
      {"same", 3, CELL_SAME, {}, 4, Expect::Copy, 0},
      {"vecx -5 in column 0 reads the row below", 3, CELL_VECX, {{11, 4}}, 3, Expect::Copy, -5},
      {"vecx -5 at offset 0 reads zeros before the buffer", 3, CELL_VECX, {{11, 4}}, 0, Expect::Copy, -5},
      {"vecx +8", 3, CELL_VECX, {{7, 4}}, 4, Expect::Copy, 8},
      {"vecy -8", 3, CELL_VECY, {{8, 4}}, 4, Expect::Copy, -8 * 320},
      {"vecy +1", 3, CELL_VECY, {{0, 4}}, 4, Expect::Copy, 320},
  };
  const Frame prev = Noise(6);
  for (const auto& c : cases) {
    FrameHeader h = ExampleHeader();
    h.bCellLog = c.cellLog;
    if (c.bVecBits != 0) h.bVecBits0 = h.bVecBits2 = c.bVecBits;
    const size_t side = size_t{1} << c.cellLog;
    BitWriter w;
    for (size_t i = 0; i < 9; ++i) {
      PutCode(w, i == c.cell ? c.kind : CELL_SAME);
      if (i == c.cell)
        for (const auto& [value, width] : c.fields) PutBits(w, value, width);
    }
    const std::vector<uint8_t> record = Record(h, w.bytes);
    Frame cur = Untouched();
    Frame scratch = Untouched();
    const Decoded d = RunDecode(record, static_cast<int>(3 * side), static_cast<int>(3 * side), prev, cur, scratch);
    ASSERT_EQ(d.result, 1) << c.name;

    Frame expected = Untouched();
    for (size_t i = 0; i < 9; ++i) {
      const size_t ofs = kStride * side * (i / 3) + side * (i % 3);
      if (i != c.cell) {
        CopySquare(expected, ofs, prev, static_cast<ptrdiff_t>(ofs), side);
      } else if (c.expect == Expect::Copy) {
        CopySquare(expected, ofs, prev, static_cast<ptrdiff_t>(ofs) + c.srcDelta, side);
      } else if (c.expect == Expect::Fill) {
        FillSquare(expected, ofs, side, c.colour);
      } else {
        for (size_t r = 0; r < side; ++r)
          for (size_t col = 0; col < side; ++col) expected[ofs + kStride * r + col] = c.rows[r][col] == '1' ? 0x20 : 0x10;
      }
    }
    EXPECT_EQ(cur, expected) << c.name;
  }
}

// A band's cells against the agreement map's tiles, one at a time, at sides 8, 16 and 32 (cells
// of 1, 2 and 4 tiles across and down), on the first and the last rows of the map: a cell is alike
// only where all of its tiles are, and a band writes its rows whole, the tiles of its cells alike.
TEST(DepackCells, BandCellsAgainstTheMapsTilesOneAtATime) {
  std::mt19937_64 rng(5);
  for (const size_t across : {1, 2, 4}) {
    const size_t cellsPerBand = kTilesPerRow / across;
    for (const size_t first : {size_t{0}, kTileRows - across}) {
      for (int round = 0; round < 200; ++round) {
        AgreementMap map;
        // Mostly alike, so that whole cells often are.
        for (uint64_t& row : map) row = (rng() | rng() | rng()) & ((uint64_t{1} << kTilesPerRow) - 1);
        const uint64_t alike = cell_loop::CellsAlike(map, first, across);
        for (size_t c = 0; c < cellsPerBand; ++c) {
          bool all = true;
          for (size_t r = 0; r < across; ++r)
            for (size_t t = c * across; t < (c + 1) * across; ++t) all = all && ((map[first + r] >> t) & 1);
          EXPECT_EQ((alike >> c) & 1, all ? 1u : 0u) << "side " << 8 * across << ", cell " << c;
        }
        const uint64_t cells = rng() & ((uint64_t{1} << cellsPerBand) - 1);
        AgreementMap expected = map;
        for (size_t r = 0; r < across; ++r) {
          expected[first + r] = 0;
          for (size_t t = 0; t < kTilesPerRow; ++t) expected[first + r] |= ((cells >> (t / across)) & 1) << t;
        }
        cell_loop::KeepCells(map, first, across, cells);
        EXPECT_EQ(map, expected) << "side " << 8 * across;
      }
    }
  }
}

TEST(DepackCells, BandsDriftRightOnWidthsThatAreNotAMultipleOfTheSide) {
  // 20 x 12 with cells of 8: three cells a band, the second band 4 bytes further right, and its
  // cells written whole above the picture's top row.
  BitWriter w;
  for (uint8_t colour = 1; colour <= 6; ++colour) {
    PutCode(w, CELL_FILL);
    PutBits(w, colour, 8);
  }
  const Frame prev = Noise(7);
  Frame cur = Untouched();
  Frame scratch = Untouched();
  const Decoded d = RunDecode(Record(ExampleHeader(), w.bytes), 20, 12, prev, cur, scratch);
  ASSERT_EQ(d.result, 1);
  Frame expected = Untouched();
  const std::array<size_t, 6> origins = {0, 8, 16, 2564, 2572, 2580};
  for (size_t i = 0; i < origins.size(); ++i) FillSquare(expected, origins[i], 8, static_cast<uint8_t>(i + 1));
  EXPECT_EQ(cur, expected);
}

TEST(DepackCells, LongRunsOfSameCellsStopAtOtherCodesAndAtTheBand) {
  // 320 x 16 with cells of 8, two bands of 40. CELL_SAME is the one-bit code 0, so runs longer
  // than a byte of codes, a run that ends where a fill starts, a run cut by the end of its band
  // and one that goes on past the bits held all show. A cell of each band is filled.
  const std::vector<size_t> fills = {27, 40 + 0, 40 + 39};
  BitWriter w;
  for (size_t i = 0; i < 80; ++i) {
    const bool fill = std::find(fills.begin(), fills.end(), i) != fills.end();
    PutCode(w, fill ? CELL_FILL : CELL_SAME);
    if (fill) PutBits(w, 0x40 + i, 8);
  }
  const Frame prev = Noise(8);
  Frame cur = Untouched();
  Frame scratch = Untouched();
  const std::vector<uint8_t> record = Record(ExampleHeader(), w.bytes);
  const Decoded d = RunDecode(record, 320, 16, prev, cur, scratch);
  ASSERT_EQ(d.result, 1);
  EXPECT_EQ(d.end, static_cast<ptrdiff_t>(record.size()));
  Frame expected = Untouched();
  for (size_t i = 0; i < 80; ++i) {
    const size_t ofs = kStride * 8 * (i / 40) + 8 * (i % 40);
    if (std::find(fills.begin(), fills.end(), i) != fills.end())
      FillSquare(expected, ofs, 8, static_cast<uint8_t>(0x40 + i));
    else
      CopySquare(expected, ofs, prev, static_cast<ptrdiff_t>(ofs), 8);
  }
  EXPECT_EQ(cur, expected);
}

TEST(DepackCells, EmptyPicturesFetchNothing) {
  const Frame prev = Noise(8);
  for (const auto& [width, height] : {std::pair{0, 16}, std::pair{16, 0}}) {
    const std::vector<uint8_t> record = Record(ExampleHeader(), {0xFF, 0xFF});
    Frame cur = Untouched();
    Frame scratch = Untouched();
    const Decoded d = RunDecode(record, width, height, prev, cur, scratch);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.end, 12);
    EXPECT_EQ(cur, Untouched());
  }
}

TEST(DepackCells, CodesOfNoBitsCopyTheWholePicture) {
  const FrameHeader h = SameOnlyHeader(3);
  const Frame prev = Noise(9);
  Frame expected = Untouched();
  std::copy(prev.begin(), prev.begin() + kPictureBytes, expected.begin());
  // The look-up fetches one byte whose bits are never used, in the record or just past it.
  for (const bool extraByte : {true, false}) {
    const std::vector<uint8_t> record = Record(h, extraByte ? std::vector<uint8_t>{0xFF} : std::vector<uint8_t>{});
    Frame cur = Untouched();
    Frame scratch = Untouched();
    const Decoded d = RunDecode(record, 320, 200, prev, cur, scratch);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.end, static_cast<ptrdiff_t>(Record(h, {}).size()) + 1);
    EXPECT_EQ(cur, expected);
  }
}

TEST(DepackCells, CellsPastTheFrameBufferAreClipped) {
  // The codec never sees such a picture; the cell loop still keeps inside the buffer. Cells
  // of 128 on 264 rows: the third band starts at row 256.
  const FrameHeader h = SameOnlyHeader(7);
  CodeTable table;
  ASSERT_EQ(BuildCodeTable(h, table), 1);
  const Frame prev = Noise(10);
  auto cur = std::make_unique<uint8_t[]>(kFrameBufferSize);  // exactly the buffer, for the sanitizer
  const std::array<uint8_t, 1> data = {0};
  StartBitReader(data.data(), data.size());
  EXPECT_EQ(DecodeCells(h, table, 320, static_cast<uint16_t>(kFrameRows), prev.data(), cur.get()), 1);
  EXPECT_EQ(Frame(cur.get(), cur.get() + kFrameBufferSize), prev);
}

// --- whole-frame shift ----------------------------------------------------------------------

TEST(DepackShift, ShiftedPictureKeepsTheUncoveredStrips) {
  struct Case {
    int dx, dy, width, height;
  };
  const std::vector<Case> cases = {
      {1, -1, 320, 200}, {-3, 2, 100, 50}, {0, 5, 320, 200}, {127, -128, 320, 200},
      {-128, 127, 320, 200}, {100, 0, 100, 50}, {0, -50, 100, 50}, {5, 3, 320, 1000},
  };
  const Frame src = Noise(11);
  for (const auto& c : cases) {
    Frame dst = Untouched();
    const BITMAPINFOHEADER info = Info(c.width, c.height);
    ShiftDIB(&info, src.data(), dst.data(), c.dx, c.dy);
    Frame expected = src;
    const int height = std::min(c.height, 200);
    for (int r = 0; r < height; ++r)
      for (int col = 0; col < c.width; ++col) {
        const int sr = r - c.dy;
        const int sc = col - c.dx;
        if (sr >= 0 && sr < height && sc >= 0 && sc < c.width)
          expected[kStride * static_cast<size_t>(r) + static_cast<size_t>(col)] =
              src[kStride * static_cast<size_t>(sr) + static_cast<size_t>(sc)];
      }
    EXPECT_EQ(dst, expected) << c.dx << ", " << c.dy << " on " << c.width << " x " << c.height;
  }
  // One column right, one row down: the top row and column 0 keep their own pixels.
  Frame dst = Untouched();
  const BITMAPINFOHEADER info = Info(320, 200);
  ShiftDIB(&info, src.data(), dst.data(), 1, -1);
  EXPECT_EQ(dst[0 * kStride + 1], src[1 * kStride + 0]);
  EXPECT_EQ(dst[199 * kStride + 5], src[199 * kStride + 5]);
  EXPECT_EQ(dst[7 * kStride + 0], src[7 * kStride + 0]);
}

TEST(DepackShift, CellsReadFromTheShiftedFrame) {
  FrameHeader h = SameOnlyHeader(3);
  h.bFlags = 5;
  const Frame prev = Noise(12);
  const BITMAPINFOHEADER info = Info(320, 200);
  Frame shifted = Untouched();
  ShiftDIB(&info, prev.data(), shifted.data(), 1, -1);
  Frame expected = Untouched();
  std::copy(shifted.begin(), shifted.begin() + kPictureBytes, expected.begin());

  // The shift is read through, never copied: the scratch buffer is not touched.
  Frame cur = Untouched();
  Frame scratch = Untouched();
  EXPECT_EQ(RunDecode(Record(h, {0}, 0xFF01), 320, 200, prev, cur, scratch).result, 1);
  EXPECT_EQ(scratch, Untouched());
  EXPECT_EQ(cur, expected);

  // A shift field of 0 is no shift.
  cur = Untouched();
  EXPECT_EQ(RunDecode(Record(h, {0}, 0), 320, 200, prev, cur, scratch).result, 1);
  std::copy(prev.begin(), prev.begin() + kPictureBytes, expected.begin());
  EXPECT_EQ(cur, expected);
}

TEST(DepackShift, SourcesFromByte64000OnAreThePreviousFramesOwn) {
  // Every cell a CELL_VECY of +8 rows (code 1110, field 0111): the last band reads buffer rows
  // 200 to 207, past the shifted picture, where a shifted frame reads the previous frame itself.
  FrameHeader h = ExampleHeader();
  h.bFlags = 5;
  const Frame prev = Noise(13);
  const BITMAPINFOHEADER info = Info(320, 200);
  Frame cur = Untouched();
  Frame scratch = Untouched();
  EXPECT_EQ(RunDecode(Record(h, std::vector<uint8_t>(1000, 0xE7), 0xFF01), 320, 200, prev, cur, scratch).result, 1);
  Frame shifted(kFrameBufferSize);
  ShiftDIB(&info, prev.data(), shifted.data(), 1, -1);
  for (size_t row = 0; row < 200; ++row)
    for (size_t col = 0; col < 320; ++col) {
      const size_t src = kStride * (row + 8) + col;
      ASSERT_EQ(cur[kStride * row + col], src >= kPictureBytes ? prev[src] : shifted[src]) << row << ", " << col;
    }
}

// --- damaged records ------------------------------------------------------------------------

// A record of random cells of every kind, with the offset widths drawn at random. With sameRuns,
// each random cell follows a run of 0 to sameRuns - 1 CELL_SAME cells.
std::vector<uint8_t> RandomFrame(std::mt19937& rng, int width, int height, uint8_t cellLog,
                                 std::optional<uint16_t> shift = std::nullopt, uint32_t sameRuns = 0, uint8_t widest = 8) {
  FrameHeader h = ExampleHeader();
  h.bFlags = shift ? 5 : static_cast<uint8_t>(1 + rng() % 7);
  h.bCellLog = cellLog;
  h.bVecBits0 = static_cast<uint8_t>(1 + rng() % widest);
  h.bVecBits1 = static_cast<uint8_t>(1 + rng() % widest);
  h.bVecBits2 = static_cast<uint8_t>(1 + rng() % widest);
  h.bVecLogX = static_cast<uint8_t>(rng() % widest);
  h.bVecLogY = static_cast<uint8_t>(rng() % widest);
  BitWriter w;
  PutFrameHeader(w, h, shift ? *shift : static_cast<uint16_t>(rng()));
  const uint32_t side = 1u << cellLog;
  const uint32_t cells = ((width + side - 1) / side) * ((height + side - 1) / side);
  const std::array<uint32_t, 8> fieldBits = {2u * h.bVecBits0, 2u * h.bVecBits1, 2u * h.bVecBits2, 8, 0, 0,
                                            h.bVecLogX + 1u, h.bVecLogY + 1u};
  for (uint32_t i = 0; i < cells; ++i) {
    if (sameRuns != 0)
      for (uint32_t run = rng() % sameRuns; run != 0 && i < cells; --run, ++i) PutCode(w, CELL_SAME);
    if (i == cells) break;
    const auto kind = static_cast<uint8_t>(rng() % 8);
    PutCode(w, kind);
    const uint32_t bits = kind == CELL_TWOTONE ? 16 + 8 * (side * side / 8) : fieldBits[kind];
    for (uint32_t b = 0; b < bits; ++b) PutBits(w, rng() & 1, 1);
  }
  return w.bytes;
}

// Whether a cell could select a kind above 7, which refuses the frame.
bool MaySelectKindAboveSeven(const uint8_t* data, size_t length) {
  StartBitReader(data, length);
  FrameHeader h;
  uint16_t wShift = 0;
  ReadFrameHeader(h, wShift);
  for (size_t k = 8; k < h.bNumKinds; ++k)
    if (h.abCodeLen[k] <= 8) return true;
  return false;
}

// Every build of the plain loop of side 4 against the plain one: the same pictures, ends and
// faults, on random records of every kind (CELL_SAME, with a code of one bit, makes runs), on
// pictures whole and clipped, whole records and ones cut short.
TEST(DepackCells, EveryBuildOfTheSideFourLoopGivesThePlainOnesPictures) {
  if (!CanRunCellLoopBuild(CellLoopBuild::kBmi2)) GTEST_SKIP() << "this build or processor has only the plain loop";
  std::mt19937 rng(20270102);
  for (int round = 0; round < 300; ++round) {
    const bool whole = round % 4 == 0;
    const int width = whole ? 320 : static_cast<int>(1 + rng() % 320);
    const int height = whole ? 200 : static_cast<int>(1 + rng() % 210);
    const std::vector<uint8_t> full = RandomFrame(rng, width, height, 2);
    const size_t n = round % 3 == 0 ? 1 + rng() % full.size() : full.size();
    const std::vector<uint8_t> record(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
    const Frame prev = Noise(rng());
    const Frame scratchStart = Noise(rng());
    std::array<Frame, 2> cur;
    std::array<Decoded, 2> got;
    for (const CellLoopBuild build : {CellLoopBuild::kPlain, CellLoopBuild::kBmi2}) {
      const auto i = static_cast<size_t>(build);
      UseCellLoopBuild(build);
      cur[i] = Untouched();
      Frame scratch = scratchStart;
      got[i] = RunDecode(record, width, height, prev, cur[i], scratch);
    }
    EXPECT_EQ(got[0].result, got[1].result) << round;
    EXPECT_EQ(got[0].error, got[1].error) << round;
    EXPECT_EQ(got[0].end, got[1].end) << round;
    EXPECT_TRUE(cur[0] == cur[1]) << round << ": " << width << " x " << height << ", " << n << " bytes";
  }
}

TEST(DepackDamage, TruncatedAndRandomRecordsNeverReachOutside) {
  std::mt19937 rng(20240601);
  const BITMAPINFOHEADER info = Info(40, 24);
  // Truncated: every length of a valid record decodes to the same picture or reports the missing data.
  for (uint8_t cellLog : {0, 2, 3}) {
    const std::vector<uint8_t> full = RandomFrame(rng, 40, 24, cellLog);
    const Frame prev = Noise(rng());
    Frame want = Untouched();
    Frame scratch = Untouched();
    ASSERT_EQ(Decode(&info, prev.data(), want.data(), full.data(), scratch.data(), full.size()), 1);
    for (size_t n = 0; n <= full.size(); ++n) {
      auto copy = std::make_unique<uint8_t[]>(n);  // exactly n bytes, for the sanitizer
      std::copy(full.begin(), full.begin() + static_cast<ptrdiff_t>(n), copy.get());
      Frame cur = Untouched();
      const int result = Decode(&info, prev.data(), cur.data(), copy.get(), scratch.data(), n);
      EXPECT_TRUE(input_byte_ptr >= copy.get() && input_byte_ptr <= copy.get() + n + 1) << n;
      if (result == 1) {
        EXPECT_EQ(cur, want) << "length " << n;
      } else {
        EXPECT_EQ(ErrorCodeX, kCodecOutOfData) << "length " << n;
      }
    }
  }
  // Random bytes, and valid records with some bytes changed and cut at random, on random
  // pictures. Only the bounds are checked here: under the sanitizers any stray access fails.
  for (int round = 0; round < 600; ++round) {
    std::vector<uint8_t> source;
    BITMAPINFOHEADER picture;
    if (round % 2 == 0) {
      source.resize(rng() % 300);
      for (auto& b : source) b = static_cast<uint8_t>(rng());
      if (!source.empty() && round % 4 == 0) source[0] = static_cast<uint8_t>(1 + rng() % 7);
      picture = Info(static_cast<int>(rng() % 321), static_cast<int>(rng() % 201));
    } else {
      const int width = static_cast<int>(rng() % 65);
      const int height = static_cast<int>(rng() % 49);
      source = RandomFrame(rng, width, height, static_cast<uint8_t>(rng() % 6));
      for (int flips = static_cast<int>(rng() % 4); flips > 0; --flips)
        source[rng() % source.size()] = static_cast<uint8_t>(rng());
      if (rng() % 2) source.resize(rng() % (source.size() + 1));
      picture = Info(width, height);
    }
    const size_t n = source.size();
    auto bytes = std::make_unique<uint8_t[]>(n);  // exactly n bytes, for the sanitizer
    std::copy(source.begin(), source.end(), bytes.get());
    if (MaySelectKindAboveSeven(bytes.get(), n)) continue;
    const Frame prev = Noise(rng());
    Frame cur = Untouched();
    Frame scratch = Noise(rng());
    const int result = Decode(&picture, prev.data(), cur.data(), bytes.get(), scratch.data(), n);
    EXPECT_EQ(result == 1, ErrorCodeX == kCodecOk);
    EXPECT_TRUE(input_byte_ptr >= bytes.get() && input_byte_ptr <= bytes.get() + n + 1);
  }
}

uint16_t ShiftField(int dx, int dy) { return static_cast<uint16_t>((static_cast<uint8_t>(dy) << 8) | static_cast<uint8_t>(dx)); }

// Decodes a shifted frame's record and checks that it reads exactly what ShiftDIB's copy holds.
void ExpectFoldedMatchesShiftedCopy(const std::vector<uint8_t>& record, int dx, int dy, int width, int height, const Frame& prev) {
  const BITMAPINFOHEADER info = Info(width, height);
  Frame cur = Untouched();
  Frame scratch = Untouched();
  const Decoded folded = RunDecode(record, width, height, prev, cur, scratch);
  ASSERT_EQ(folded.result, 1) << dx << ", " << dy << " on " << width << " x " << height;
  EXPECT_EQ(scratch, Untouched());

  Frame shifted(kFrameBufferSize);
  ShiftDIB(&info, prev.data(), shifted.data(), dx, dy);
  StartBitReader(record.data(), record.size());
  FrameHeader h;
  uint16_t ignored = 0;
  ReadFrameHeader(h, ignored);
  CodeTable table;
  ASSERT_EQ(BuildCodeTable(h, table), 1);
  Frame want = Untouched();
  ASSERT_EQ(DecodeCells(h, table, static_cast<uint16_t>(width), static_cast<uint16_t>(height), shifted.data(), want.data()), 1);
  EXPECT_EQ(input_byte_ptr - record.data(), folded.end);
  EXPECT_EQ(cur, want) << dx << ", " << dy << " on " << width << " x " << height << ", side " << (1 << h.bCellLog);
}

// The cells of a shifted frame read the previous frame at shifted offsets; they must read exactly
// what ShiftDIB's copy holds. Random cells of every kind and offset width, on shifts that leave
// strips of 1 to many pixels on either side, none at all, or no shifted picture, on widths that
// are and are not a multiple of the cell side: so cells touch the strips, wrap between rows and
// read from byte 64000 on.
TEST(DepackShift, FoldedShiftMatchesTheShiftedCopy) {
  struct Case {
    int dx, dy, width, height;
  };
  const std::vector<Case> cases = {
      {1, -1, 320, 200}, {-3, 2, 320, 200}, {7, 0, 320, 200}, {0, -9, 320, 200},  {-20, 13, 100, 50},
      {5, 3, 37, 23},    {-1, 1, 3, 2},     {127, -128, 320, 200}, {-100, 60, 320, 200}, {2, 99, 320, 100},
  };
  std::mt19937 rng(20261220);
  for (const auto& c : cases) {
    for (uint8_t cellLog = 0; cellLog <= 5; ++cellLog) {
      for (int round = 0; round < 3; ++round) {
        const std::vector<uint8_t> record = RandomFrame(rng, c.width, c.height, cellLog, ShiftField(c.dx, c.dy));
        ExpectFoldedMatchesShiftedCopy(record, c.dx, c.dy, c.width, c.height, Noise(rng()));
      }
    }
  }
}

// Runs of CELL_SAME on shifted frames, of every length from one cell to whole bands, so that they
// start and end at band edges, at the uncovered strips and across the shifted rectangle's edges,
// from either side, with the rectangle's edge inside a cell or on one, in rows that take shifted
// pixels and rows that do not, and on drifting bands.
TEST(DepackShift, RunsOfSameCellsMatchTheShiftedCopy) {
  struct Case {
    int dx, dy, width, height;
  };
  const std::vector<Case> cases = {
      {-4, 0, 320, 200}, {-1, 0, 320, 200}, {6, 0, 320, 200},  {8, 0, 320, 200},  {-13, 0, 320, 200},
      {3, -5, 320, 200}, {-2, 9, 320, 200}, {5, 3, 300, 190},  {-7, 0, 101, 64},  {-9, 2, 316, 200},
  };
  std::mt19937 rng(20270102);
  for (const auto& c : cases) {
    for (uint8_t cellLog : {2, 3, 4}) {
      const uint32_t cellsPerBand = (static_cast<uint32_t>(c.width) + (1u << cellLog) - 1) >> cellLog;
      for (uint32_t longest : {4u, 12u, 2 * cellsPerBand + 2}) {
        const std::vector<uint8_t> record = RandomFrame(rng, c.width, c.height, cellLog, ShiftField(c.dx, c.dy), longest);
        ExpectFoldedMatchesShiftedCopy(record, c.dx, c.dy, c.width, c.height, Noise(rng()));
      }
    }
  }
}

// On side 8 a copy from inside the shifted rectangle waits for the next cell and goes with it
// when that is one too, otherwise alone before it or at the band's end. Short offsets keep most
// copies inside, with cells of every other kind and runs between them, on bands of an even and an
// odd number of cells, drifting bands among them, and rectangles that start and end mid-band.
TEST(DepackShift, CopiesInsideGoInPairsAsTheShiftedCopySays) {
  struct Case {
    int dx, dy, width, height;
  };
  const std::vector<Case> cases = {
      {-4, 0, 320, 200}, {3, -2, 320, 200}, {-1, 1, 312, 200}, {5, 0, 100, 40}, {-6, 3, 77, 61},
  };
  std::mt19937 rng(20270103);
  for (const auto& c : cases) {
    for (uint8_t widest = 1; widest <= 3; ++widest) {
      for (uint32_t runs : {0u, 5u}) {
        const std::vector<uint8_t> record = RandomFrame(rng, c.width, c.height, 3, ShiftField(c.dx, c.dy), runs, widest);
        ExpectFoldedMatchesShiftedCopy(record, c.dx, c.dy, c.width, c.height, Noise(rng()));
      }
    }
  }
}

}  // namespace
