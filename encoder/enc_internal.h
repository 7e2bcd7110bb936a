// Pieces of the TQM writer shared between its units. Pictures here are kept as the decoder's
// frame buffers hold them, bottom row first, but packed with a stride of their own width.
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "encoder/encoder.h"

namespace enc {

// Cell kinds as the format numbers them.
inline constexpr int kVec0 = 0, kVec1 = 1, kVec2 = 2, kFill = 3, kTwoTone = 4, kSame = 5, kVecX = 6, kVecY = 7;
inline constexpr int kKinds = 8;
inline constexpr uint16_t kNoCandidate = 0xFFFF;

struct Picture {
  int w = 0;
  int h = 0;
  std::vector<uint8_t> px;  // w * h, bottom row first
  uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)]; }
};

// The squared difference of two colours' red, green and blue, each given as three bytes.
inline uint32_t ColourDistance(const uint8_t* a, const uint8_t* b) {
  uint32_t d2 = 0;
  for (size_t k = 0; k < 3; ++k) {
    const int d = a[k] - b[k];
    d2 += static_cast<uint32_t>(d * d);
  }
  return d2;
}

// Which pixel values count as right: exactly the same index, or (lossy) a colour near enough.
struct Likeness {
  bool fExact = true;
  std::vector<uint8_t> close;  // 256 x 256: 1 when colour b may stand for colour a
  bool Same(uint8_t want, uint8_t got) const {
    return want == got || (!fExact && close[size_t{want} * 256 + got] != 0);
  }
  // How far apart two colours look, for pictures that cannot be exact: the squared difference of
  // their red, green and blue, 256 x 256.
  std::array<uint8_t, 768> rgb{};
  std::vector<uint32_t> dist;
  uint32_t Dist(uint8_t a, uint8_t b) const { return dist[size_t{a} * 256 + b]; }
  // The distance is symmetric: a row of every colour's distance to c reads memory in order.
  const uint32_t* DistancesTo(uint8_t c) const { return &dist[size_t{c} * 256]; }
  // The entry closest to a colour, as found for the middle of its cube of 8 x 8 x 8 levels.
  std::vector<uint8_t> nearest;  // 32 x 32 x 32
  uint8_t Nearest(int r, int g, int b) const { return nearest[static_cast<size_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))]; }
};
Likeness MakeLikeness(const std::array<uint8_t, 768>& palette, int quality, int threads);

// Offset widths of one frame: bits per component of kinds 0..2, and bVecLogX / bVecLogY.
struct VecWidths {
  std::array<uint8_t, 3> bits{2, 4, 7};
  uint8_t logX = 4;
  uint8_t logY = 4;
};
// The offset ranges a field of w bits covers: 1..2^(w-1) and -2^(w-1)..-1.
inline int VecReach(int w) { return 1 << (w - 1); }
inline bool VecFits(int d, int w) { return d != 0 && d >= -VecReach(w) && d <= VecReach(w); }
inline uint32_t VecField(int d, int w) { return d > 0 ? static_cast<uint32_t>(d - 1) : static_cast<uint32_t>(d + (1 << w)); }

// The best candidate of each kind for one cell: wrong pixels it leaves, the bits of the correction
// chunks that repair them, and what it needs.
struct CellChoices {
  std::array<uint16_t, kKinds> err;        // kNoCandidate when the kind cannot code the cell
  std::array<uint32_t, kKinds> fix{};      // blobs and error pixels, in bits
  std::array<int8_t, kKinds> dx{}, dy{};   // offsets of the copying kinds
  uint8_t fill = 0;                        // CELL_FILL colour
  uint8_t c0 = 0, c1 = 0;                  // CELL_TWOTONE colours
};

// Which of a two-colour cell's colours a pixel takes: its own, a near one, or the closer.
inline uint8_t PatternBit(uint8_t want, uint8_t c0, uint8_t c1, const Likeness& like) {
  if (want == c0) return 0;
  if (want == c1) return 1;
  if (like.Same(want, c0)) return 0;
  if (like.Same(want, c1)) return 1;
  return like.Dist(want, c1) < like.Dist(want, c0) ? 1 : 0;
}

// The cells of one frame at one cell side, searched against one source picture.
struct CellPlan {
  int side = 8;
  int log = 3;
  int cols = 0, rows = 0;  // cells per band, bands
  std::vector<CellChoices> cells;
};

// Motion estimate of a whole frame: the offsets (target pixel = source pixel at +v) that match
// most sampled pixels, best first, on up to `threads` threads.
struct Motion {
  int vx = 0, vy = 0;
  int matches = 0;
};
std::vector<Motion> EstimateMotion(const Picture& src, const Picture& tgt, int reach, int keep, int threads);

// The source picture a whole-frame shift by (dx, dy) makes of prev, inside the picture: pixels
// whose origin lies outside keep prev's own value there.
Picture ShiftPicture(const Picture& prev, int dx, int dy);

// Fills a plan: for every cell, the best candidate of each kind. `hints` are frame-wide offsets
// worth trying beyond the searched window; without fWide only the nearest offsets are tried, for
// a source that hardly resembles the picture. With `finer`, the plan of the same source at half
// the side, a cell tries only the offsets its four quarters found and the nearest ones: a large
// cell copies well only where its quarters do. The same plan comes out whatever the threads.
void SearchCells(const Picture& src, const Picture& tgt, const Likeness& like, const VecWidths& widths,
                 const std::vector<Motion>& hints, bool fWide, CellPlan& plan, const CellPlan* finer = nullptr,
                 int threads = 1);

// Sets the repair bits of every candidate of a plan, given the bits of each kind's fields; fRough
// prices every wrong pixel as an error pixel, for a frame too long to be exact anyway.
inline constexpr uint32_t kRepairBits = 16;  // a skip byte and a value, for a pixel or a blob
void PriceRepairs(const Picture& src, const Picture& tgt, const Likeness& like, const std::array<uint32_t, kKinds>& fields,
                  CellPlan& plan, bool fRough);

// The closest candidate of each kind for one cell, by colour error: for pictures whose exact
// coding does not fit. The copying kinds keep the offsets of the plan.
struct CellApprox {
  std::array<uint32_t, kKinds> sse{};  // summed squared colour error; UINT32_MAX: no candidate
  uint8_t fill = 0;
  uint8_t c0 = 0, c1 = 0;
};
void ApproximateCells(const Picture& src, const Picture& tgt, const Likeness& like, const CellPlan& plan,
                      std::vector<CellApprox>& out, int threads);

// One cell as it will be written.
struct CellCode {
  uint8_t kind = kSame;
  int8_t dx = 0, dy = 0;
  uint8_t c0 = 0, c1 = 0;
};

// A whole frame record and what it makes of the picture.
struct FrameResult {
  std::vector<uint8_t> record;
  Picture decoded;
  FrameReport report;
};

// Codes one frame against the decoder's previous picture within the record limit, its searches
// spread over `threads` threads; the result does not depend on their number. `next` is the
// input frame after it, if any.
FrameResult EncodeFrame(const Picture& prev, const Picture& tgt, const Picture* next, const Likeness& like, uint32_t maxRecord,
                        int threads);

// f(0) ... f(n - 1), on up to `threads` threads at once (the caller's among them), on helper
// threads kept for the process. Calls may nest.
void RunParallel(size_t n, int threads, const std::function<void(size_t)>& body);
template <class F>
void ParallelFor(size_t n, int threads, F&& f) {
  if (threads <= 1 || n <= 1) {
    for (size_t i = 0; i < n; ++i) f(i);
    return;
  }
  RunParallel(n, threads, std::function<void(size_t)>(std::ref(f)));
}

// Key record of frame 1: bitmap header, 256-entry colour table, the image (RLE8 when smaller).
std::vector<uint8_t> BuildKeyRecord(const Picture& key, const std::array<uint8_t, 768>& palette, bool& fRle);

// Gives the colour table one entry per colour the pictures use and black at entry 0, changing
// the pictures' values to match.
ColourZero PlaceBlackAtZero(std::vector<Picture>& pics, std::array<uint8_t, 768>& palette);

// Checks a finished file: it must be clean, and the sequence decoder must give every frame as
// `expected` exactly.
// Then measures the colours as played (entry 0 black) against the input's colours into report.
bool CheckWritten(const std::vector<uint8_t>& file, const std::vector<const Picture*>& expected,
                  const std::vector<std::vector<uint8_t>>& input, const std::array<uint8_t, 768>& inputPalette,
                  const std::array<uint8_t, 768>& filePalette, EncodeReport& report, std::string& err, int threads);

// Correction chunks and the writer's own appliers.
struct Fix {
  uint32_t t;     // running pixel number (row * w + column, bottom row first)
  uint8_t value;
};
struct BlobGrid {
  int flags = 0;
  int pairs = 0;                 // row pairs
  std::array<int, 2> shifted{};  // s of even / odd row pairs
  std::array<int, 2> per{};      // positions per row pair, even / odd
};
BlobGrid MakeBlobGrid(int w, int h, int flags);
// Writes a blob chunk (tag to end) for blobs at ascending grid positions.
void PutBlobChunk(std::vector<uint8_t>& out, int flags, const std::vector<std::pair<uint32_t, uint8_t>>& blobs);
size_t BlobChunkBytes(const std::vector<std::pair<uint32_t, uint8_t>>& blobs);
// Writes the error-pixel chunk ('P' tag, length, codes) for fixes at ascending positions.
void PutErrorChunk(std::vector<uint8_t>& out, const std::vector<Fix>& fixes);
size_t ErrorChunkBytes(const std::vector<Fix>& fixes);
// Applies a chunk as a decoder would, to check what was written.
void ApplyBlobChunk(const uint8_t* chunk, size_t size, Picture& pic);
void ApplyErrorChunk(const uint8_t* chunk, size_t size, Picture& pic);

}  // namespace enc
