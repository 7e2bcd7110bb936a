// The frame codec alone on its hardest realistic frames of 320 x 200: two-colour cells of side
// 4 everywhere, a vector copy for every cell of side 4, a whole-frame shift, and an error-pixel
// chunk that repaints every second pixel of the picture.
#include <algorithm>
#include <random>
#include <vector>

#include "bench/bench.h"
#include "decoder/depack.h"
#include "testkit/bitwriter.h"
#include "testkit/tqmwriter.h"

namespace {
constexpr int kWidth = 320;
constexpr int kHeight = 200;

// A header of the given cell side and code lengths for kinds 0 to 7 (9 stands for a kind that
// never occurs), with the offset widths the vector frame uses.
FrameHeader Header(uint8_t cellLog, const std::array<uint8_t, 8>& lengths, uint8_t flags = 1) {
  FrameHeader h{.bFlags = flags, .bCellLog = cellLog, .bVecBits0 = 2, .bVecBits1 = 4, .bVecBits2 = 6,
                .bVecLogX = 3, .bVecLogY = 3, .bNumKinds = 8};
  std::copy(lengths.begin(), lengths.end(), h.abCodeLen.begin());
  return h;
}

// Writes the code of a kind: the top bits of its first window value.
void PutCode(BitWriter& w, const FrameHeader& h, const CodeTable& table, uint8_t kind) {
  const int length = h.abCodeLen[kind];
  PutBits(w, static_cast<uint32_t>(table.awFirstCode[kind]) >> (8 - length), length);
}

// The field value of an offset component c of w bits (c from -2^(w-1) to 2^(w-1), not 0).
uint32_t Component(int c, int w) { return static_cast<uint32_t>(c > 0 ? c - 1 : c + (1 << w)); }

struct Frame {
  std::vector<uint8_t> packed;
  std::vector<uint8_t> chunk;  // an error-pixel chunk from the byte after its tag, or none
};

template <typename Cell>
Frame Cells(const FrameHeader& h, uint16_t wShift, Cell cell) {
  CodeTable table;
  BuildCodeTable(h, table);
  BitWriter w;
  PutFrameHeader(w, h, wShift);
  const int side = 1 << h.bCellLog;
  for (int y = 0; y < kHeight; y += side)
    for (int x = 0; x < kWidth; x += side) cell(w, table, x, y);
  PutBits(w, 0, 16);  // the look-ahead of the last code may fetch past the cells
  return Frame{w.bytes, {}};
}

Frame TwoTone() {
  // Two kinds of one bit each: every cell pays for a code and its fields start off the byte.
  const FrameHeader h = Header(2, {9, 9, 9, 9, 1, 1, 9, 9});
  std::mt19937 rng(1);
  return Cells(h, 0, [&](BitWriter& w, const CodeTable& table, int, int) {
    PutCode(w, h, table, CELL_TWOTONE);
    PutBits(w, rng() & 0xFF, 8);
    PutBits(w, rng() & 0xFF, 8);
    PutBits(w, rng() & 0xFFFF, 16);
  });
}

Frame Vectors() {
  const FrameHeader h = Header(2, {2, 2, 2, 9, 9, 9, 3, 3});
  std::mt19937 rng(2);
  return Cells(h, 0, [&](BitWriter& w, const CodeTable& table, int x, int y) {
    // Only sources inside the picture, as an encoder picks them.
    const auto inside = [&](int dx, int dy) { return x + dx >= 0 && x + dx + 4 <= kWidth && y + dy >= 0 && y + dy + 4 <= kHeight; };
    const auto pick = [&](int bits) {
      const int half = 1 << (bits - 1);
      const int c = static_cast<int>(rng() % static_cast<uint32_t>(2 * half)) - half;
      return c >= 0 ? c + 1 : c;
    };
    for (;;) {
      const uint8_t kind = std::array<uint8_t, 5>{CELL_VEC0, CELL_VEC1, CELL_VEC2, CELL_VECX, CELL_VECY}[rng() % 5];
      const int bits = kind == CELL_VECX ? h.bVecLogX + 1 : kind == CELL_VECY ? h.bVecLogY + 1 : std::array<int, 3>{h.bVecBits0, h.bVecBits1, h.bVecBits2}[kind];
      const int a = pick(bits);
      const int b = kind <= CELL_VEC2 ? pick(bits) : 0;
      const int dx = kind == CELL_VECY ? 0 : a;
      const int dy = kind == CELL_VECY ? a : b;
      if (!inside(dx, dy)) continue;
      PutCode(w, h, table, kind);
      if (kind == CELL_VECY) {
        PutBits(w, Component(dy, bits), bits);
      } else {
        PutBits(w, Component(dx, bits), bits);
        if (kind != CELL_VECX) PutBits(w, Component(dy, bits), bits);
      }
      return;
    }
  });
}

Frame Shift() {
  // One row up and three columns left, then every cell the same as the shifted picture.
  const FrameHeader h = Header(3, {9, 9, 9, 9, 9, 0, 9, 9}, 5);
  return Cells(h, static_cast<uint16_t>((1 << 8) | 0xFD), [](BitWriter&, const CodeTable&, int, int) {});
}

Frame ErrorPixels() {
  const FrameHeader h = Header(4, {9, 9, 9, 9, 9, 0, 9, 9});
  Frame f = Cells(h, 0, [](BitWriter&, const CodeTable&, int, int) {});
  // Skip one pixel, paint the next: 32000 codes over the whole picture.
  std::vector<uint8_t> codes;
  for (int i = 0; i < kWidth * kHeight / 2; ++i) {
    codes.push_back(1);
    codes.push_back(static_cast<uint8_t>(i * 7));
  }
  PutLE16(f.chunk, static_cast<uint16_t>(codes.size() + 2));
  f.chunk.insert(f.chunk.end(), codes.begin(), codes.end());
  return f;
}

void BM_Codec(benchmark::State& state, Frame (*make)()) {
  const Frame frame = make();
  const BITMAPINFOHEADER info = TestInfoHeader(kWidth, kHeight);
  std::vector<uint8_t> a(kFrameBufferSize), b(kFrameBufferSize), scratch(kFrameBufferSize);
  std::mt19937 rng(3);
  for (uint8_t& p : a) p = static_cast<uint8_t>(rng());
  uint8_t* prev = a.data();
  uint8_t* cur = b.data();
  LeastTimes least;
  for (auto _ : state) {
    int ok = 0;
    const double seconds = TimeStep([&] {
      ok = Decode(&info, prev, cur, frame.packed.data(), scratch.data(), frame.packed.size());
      if (ok && !frame.chunk.empty()) PlotErrPixonDIB8(frame.chunk.data(), &info, cur, frame.chunk.size());
      benchmark::DoNotOptimize(cur);
      benchmark::ClobberMemory();
    });
    if (!ok) {
      state.SkipWithError(CodecErrorText(ErrorCodeX));
      return;
    }
    state.SetIterationTime(seconds);
    least.Note(0, seconds);
    std::swap(prev, cur);
  }
  state.counters[kPerFrame] = PerFrame(static_cast<double>(state.iterations()));
  state.counters[kUndisturbed] = least.PerStep();
  state.counters["packed_bytes"] = static_cast<double>(frame.packed.size() + frame.chunk.size());
}
}  // namespace

void RegisterCodecBenchmarks() {
  benchmark::RegisterBenchmark("Codec/twotone_side4", BM_Codec, TwoTone)->UseManualTime();
  benchmark::RegisterBenchmark("Codec/vectors_side4", BM_Codec, Vectors)->UseManualTime();
  benchmark::RegisterBenchmark("Codec/shift_side8", BM_Codec, Shift)->UseManualTime();
  benchmark::RegisterBenchmark("Codec/errpixels_full", BM_Codec, ErrorPixels)->UseManualTime();
}
