// One frame record: choosing a kind for every cell, the canonical code of the frame's kinds, the
// packed data with the exact byte at which a decoder's cell loop stops fetching, and the
// correction chunks, all kept within the record limit.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>

#include "encoder/bitwriter.h"
#include "encoder/enc_internal.h"

namespace enc {
namespace {

constexpr uint8_t kUnusedLen = 15;   // a code length that owns no window value
constexpr int kRowBytes = 320;         // a row of the decoder's frame buffer
constexpr uint32_t kHeaderBytes = 16;  // the longest frame header, fill bits included
constexpr double kFixBits = 16;        // a pixel repainted by the error-pixel chunk, about
// A picture that the next frame keeps less than half of is seen once: there a bit must buy at
// least as much squared colour error as one channel of one pixel 64 levels off.
constexpr int kKeptAtLeast = 500;
constexpr double kLeastGain = 64 * 64;

struct Choice {
  std::vector<CellCode> cells;
  VecWidths widths;
  std::array<uint8_t, kKinds> lens{};
  std::array<uint32_t, kKinds> counts{};
  double bits = 0;    // the cells' bits plus lambda times their error
  double rate = 0;    // the cells' bits alone
};

int FieldBits(int kind, const VecWidths& w, int side) {
  switch (kind) {
    case kVec0:
    case kVec1:
    case kVec2: return 2 * w.bits[static_cast<size_t>(kind)];
    case kFill: return 8;
    case kTwoTone: return 16 + side * side;
    case kVecX: return w.logX + 1;
    case kVecY: return w.logY + 1;
    default: return 0;
  }
}

bool OffsetFits(int kind, int dx, int dy, const VecWidths& w) {
  switch (kind) {
    case kVec0:
    case kVec1:
    case kVec2: {
      const int b = w.bits[static_cast<size_t>(kind)];
      return VecFits(dx, b) && VecFits(dy, b);
    }
    case kVecX: return std::abs(dx) <= (1 << w.logX);
    case kVecY: return std::abs(dy) <= (1 << w.logY);
    default: return true;
  }
}

// Fewer bits than any coding of the plan's cells takes: no code, and no blob repairing fewer than
// four wrong pixels.
double LeastBits(const CellPlan& plan, const VecWidths& w) {
  double bits = 0;
  for (const CellChoices& c : plan.cells) {
    uint32_t least = UINT32_MAX;
    for (int k = 0; k < kKinds; ++k) {
      const uint16_t e = c.err[static_cast<size_t>(k)];
      if (e != kNoCandidate) least = std::min(least, static_cast<uint32_t>(FieldBits(k, w, plan.side)) + kRepairBits * ((e + 3u) / 4));
    }
    bits += least;
  }
  return bits;
}

// Huffman code lengths for the kinds in use. With at most eight kinds no code is longer than 7
// bits, inside the 1..8 the window look-up reads; a single kind gets length 0 and no bits.
std::array<uint8_t, kKinds> CodeLengths(const std::array<uint32_t, kKinds>& counts) {
  std::array<uint8_t, kKinds> lens;
  lens.fill(kUnusedLen);
  struct Node {
    uint64_t weight;
    std::vector<int> kinds;
  };
  std::vector<Node> nodes;
  for (int k = 0; k < kKinds; ++k) {
    if (counts[static_cast<size_t>(k)] > 0) nodes.push_back({counts[static_cast<size_t>(k)], {k}});
  }
  if (nodes.size() == 1) {
    lens[static_cast<size_t>(nodes[0].kinds[0])] = 0;
    return lens;
  }
  for (int k = 0; k < kKinds; ++k) {
    if (counts[static_cast<size_t>(k)] > 0) lens[static_cast<size_t>(k)] = 0;
  }
  while (nodes.size() > 1) {
    std::stable_sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.weight < b.weight; });
    Node merged{nodes[0].weight + nodes[1].weight, nodes[0].kinds};
    merged.kinds.insert(merged.kinds.end(), nodes[1].kinds.begin(), nodes[1].kinds.end());
    for (int k : merged.kinds) ++lens[static_cast<size_t>(k)];
    nodes.erase(nodes.begin(), nodes.begin() + 2);
    nodes.push_back(std::move(merged));
  }
  return lens;
}

// Canonical codes: by ascending length, then ascending kind, each the next free window value.
std::array<uint32_t, kKinds> CanonicalCodes(const std::array<uint8_t, kKinds>& lens) {
  std::array<int, kKinds> order;
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return lens[static_cast<size_t>(a)] < lens[static_cast<size_t>(b)]; });
  std::array<uint32_t, kKinds> codes{};
  uint32_t first = 0;
  for (int k : order) {
    const int len = lens[static_cast<size_t>(k)];
    if (len > 8) continue;
    codes[static_cast<size_t>(k)] = len == 0 ? 0 : first >> (8 - len);
    first += 256u >> len;
  }
  return codes;
}

int WidthFor(int reach) {
  int w = 1;
  while (VecReach(w) < reach) ++w;
  return w;
}
int LogFor(int reach) {
  int l = 0;
  while ((1 << l) < reach) ++l;
  return l;
}

// The kind of every cell that costs least in bits plus lambda times its error: the bits of the
// chunks that repair it (lambda 1), or with `approx` the colour error of the closest candidates.
// The code lengths and offset widths settle over three passes; from a `seed` choice's, one pass
// is taken.
// With fRateOnly, only the rate: no cells are filled in.
Choice ChooseKinds(const CellPlan& plan, const VecWidths& start, double lambda, const std::vector<CellApprox>* approx = nullptr,
                   const Choice* seed = nullptr, bool fRateOnly = false) {
  auto error = [&](size_t i, int k) -> double {
    if (approx == nullptr) {
      const CellChoices& c = plan.cells[i];
      return c.err[static_cast<size_t>(k)] == kNoCandidate ? -1.0 : c.fix[static_cast<size_t>(k)];
    }
    const uint32_t e = (*approx)[i].sse[static_cast<size_t>(k)];
    return e == UINT32_MAX ? -1.0 : e;
  };
  Choice ch;
  ch.widths = seed != nullptr ? seed->widths : start;
  std::array<double, kKinds> lenCost{3, 5, 6, 4, 5, 1, 4, 4};
  if (seed != nullptr) {
    for (size_t k = 0; k < kKinds; ++k) lenCost[k] = seed->lens[k] > 8 ? 8.0 : seed->lens[k];
  }
  std::vector<uint8_t> pick(plan.cells.size());
  for (int pass = 0; pass < (seed != nullptr ? 1 : 3); ++pass) {
    ch.counts.fill(0);
    std::array<double, kKinds> base{};
    for (int k = 0; k < kKinds; ++k) base[static_cast<size_t>(k)] = lenCost[static_cast<size_t>(k)] + FieldBits(k, ch.widths, plan.side);
    ch.bits = 0;
    for (size_t i = 0; i < plan.cells.size(); ++i) {
      const CellChoices& c = plan.cells[i];
      int best = -1;
      double bestCost = 0;
      for (int k = 0; k < kKinds; ++k) {
        const double e = error(i, k);
        if (e < 0 || !OffsetFits(k, c.dx[static_cast<size_t>(k)], c.dy[static_cast<size_t>(k)], ch.widths)) continue;
        const double cost = base[static_cast<size_t>(k)] + lambda * e;
        if (best < 0 || cost < bestCost) best = k, bestCost = cost;
      }
      pick[i] = static_cast<uint8_t>(best);
      ++ch.counts[static_cast<size_t>(best)];
    }
    ch.lens = CodeLengths(ch.counts);
    // Offset widths just wide enough for the offsets chosen.
    std::array<int, 3> need{0, 0, 0};
    int needX = 0, needY = 0;
    for (size_t i = 0; i < plan.cells.size(); ++i) {
      const int k = pick[i];
      const CellChoices& c = plan.cells[i];
      if (k <= kVec2) need[static_cast<size_t>(k)] = std::max({need[static_cast<size_t>(k)], std::abs(c.dx[static_cast<size_t>(k)]), std::abs(c.dy[static_cast<size_t>(k)])});
      if (k == kVecX) needX = std::max(needX, std::abs(c.dx[kVecX]));
      if (k == kVecY) needY = std::max(needY, std::abs(c.dy[kVecY]));
    }
    for (size_t k = 0; k < 3; ++k) {
      if (need[k] > 0) ch.widths.bits[k] = static_cast<uint8_t>(WidthFor(need[k]));
    }
    if (needX > 0) ch.widths.logX = static_cast<uint8_t>(LogFor(needX));
    if (needY > 0) ch.widths.logY = static_cast<uint8_t>(LogFor(needY));
    for (int k = 0; k < kKinds; ++k) {
      const uint8_t l = ch.lens[static_cast<size_t>(k)];
      lenCost[static_cast<size_t>(k)] = l > 8 ? 8.0 : l;
    }
  }
  ch.bits = 0;
  ch.rate = 0;
  if (fRateOnly) {
    // Whole numbers of bits: the sum is exact in any order.
    for (int k = 0; k < kKinds; ++k) {
      ch.rate += ch.counts[static_cast<size_t>(k)] * (ch.lens[static_cast<size_t>(k)] + FieldBits(k, ch.widths, plan.side));
    }
    return ch;
  }
  ch.cells.resize(plan.cells.size());
  for (size_t i = 0; i < plan.cells.size(); ++i) {
    const CellChoices& c = plan.cells[i];
    const int k = pick[i];
    CellCode& cc = ch.cells[i];
    cc.kind = static_cast<uint8_t>(k);
    cc.dx = c.dx[static_cast<size_t>(k)];
    cc.dy = c.dy[static_cast<size_t>(k)];
    if (approx != nullptr) {
      const CellApprox& a = (*approx)[i];
      cc.c0 = k == kFill ? a.fill : a.c0;
      cc.c1 = a.c1;
    } else {
      cc.c0 = k == kFill ? c.fill : c.c0;
      cc.c1 = c.c1;
    }
    const double bits = ch.lens[static_cast<size_t>(k)] + FieldBits(k, ch.widths, plan.side);
    ch.rate += bits;
    ch.bits += bits + lambda * error(i, k);
  }
  return ch;
}

struct Packed {
  std::vector<uint8_t> bytes;  // up to and including the last byte a decoder fetches
  Picture decoded;             // the picture the cells make
};

Packed WritePacked(const Choice& ch, const CellPlan& plan, const Picture& src, const Picture& tgt,
                   const Likeness& like, int shiftX, int shiftY) {
  BitWriter bw;
  const bool fShift = shiftX != 0 || shiftY != 0;
  PutBits(bw, fShift ? 5 : 1, 8);  // bFlags: bit 0 always, bit 2 with a shift
  PutBits(bw, 0, 4);               // bAuxA
  PutBits(bw, 0, 13);              // wAuxB, short form
  PutBits(bw, static_cast<uint32_t>(plan.log), 3);
  PutBits(bw, 0, 3);  // bAuxC
  if (fShift) {
    PutBits(bw, static_cast<uint8_t>(static_cast<int8_t>(shiftY)), 8);  // dy in the high byte
    PutBits(bw, static_cast<uint8_t>(static_cast<int8_t>(shiftX)), 8);
  }
  PutBits(bw, 0, 8);  // bAuxD
  for (uint8_t b : ch.widths.bits) PutBits(bw, b, 4);
  PutBits(bw, ch.widths.logX, 4);
  PutBits(bw, ch.widths.logY, 4);
  PutBits(bw, kKinds, 4);
  for (uint8_t l : ch.lens) PutBits(bw, l, 4);
  AlignToByte(bw);
  const size_t cellStart = bw.bytes.size();

  // A decoder fetches a byte before a code whenever it holds fewer than 8 bits, and before a
  // field whenever it holds fewer bits than the field: follow it to know where it stops.
  uint32_t fetched = 0;
  int held = 0;
  auto code = [&](uint32_t value, int len) {
    if (held < 8) ++fetched, held += 8;
    held -= len;
    PutBits(bw, value, len);
  };
  auto field = [&](uint32_t value, int w) {
    if (held < w) ++fetched, held += 8;
    held -= w;
    PutBits(bw, value, w);
  };

  const std::array<uint32_t, kKinds> codes = CanonicalCodes(ch.lens);
  Packed out;
  out.decoded = tgt;
  const int s = plan.side;
  const size_t w = static_cast<size_t>(tgt.w);
  std::array<uint8_t, 128> pattern{};
  for (int cy = 0; cy < plan.rows; ++cy) {
    for (int cx = 0; cx < plan.cols; ++cx) {
      const CellCode& cc = ch.cells[static_cast<size_t>(cy) * static_cast<size_t>(plan.cols) + static_cast<size_t>(cx)];
      const int k = cc.kind;
      code(codes[static_cast<size_t>(k)], ch.lens[static_cast<size_t>(k)]);
      const int x0 = cx * s, y0 = cy * s, rows = std::min(s, tgt.h - y0);
      switch (k) {
        case kVec0:
        case kVec1:
        case kVec2:
          field(VecField(cc.dx, ch.widths.bits[static_cast<size_t>(k)]), ch.widths.bits[static_cast<size_t>(k)]);
          field(VecField(cc.dy, ch.widths.bits[static_cast<size_t>(k)]), ch.widths.bits[static_cast<size_t>(k)]);
          break;
        case kVecX: field(VecField(cc.dx, ch.widths.logX + 1), ch.widths.logX + 1); break;
        case kVecY: field(VecField(cc.dy, ch.widths.logY + 1), ch.widths.logY + 1); break;
        case kFill: field(cc.c0, 8); break;
        case kTwoTone: {
          field(cc.c0, 8);
          field(cc.c1, 8);
          pattern.fill(0);
          for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < s; ++c) {
              const int i = r * s + c;
              const uint8_t bit = PatternBit(tgt.at(x0 + c, y0 + r), cc.c0, cc.c1, like);
              pattern[static_cast<size_t>(i / 8)] = static_cast<uint8_t>(pattern[static_cast<size_t>(i / 8)] | (bit << (i % 8)));
            }
          }
          for (int i = 0; i < s * s / 8; ++i) field(pattern[static_cast<size_t>(i)], 8);
          break;
        }
        default: break;
      }
      // What the cell leaves in the picture.
      for (int r = 0; r < rows; ++r) {
        uint8_t* to = &out.decoded.px[static_cast<size_t>(y0 + r) * w + static_cast<size_t>(x0)];
        if (k == kFill) {
          std::memset(to, cc.c0, static_cast<size_t>(s));
        } else if (k == kTwoTone) {
          for (int c = 0; c < s; ++c) {
            const int i = r * s + c;
            to[c] = ((pattern[static_cast<size_t>(i / 8)] >> (i % 8)) & 1) != 0 ? cc.c1 : cc.c0;
          }
        } else {
          const uint8_t* from = &src.px[static_cast<size_t>(y0 + r + cc.dy) * w + static_cast<size_t>(x0 + cc.dx)];
          std::memcpy(to, from, static_cast<size_t>(s));
        }
      }
    }
  }
  out.bytes = std::move(bw.bytes);
  out.bytes.resize(std::max(out.bytes.size(), cellStart + fetched), 0);
  return out;
}

// Repairs for the pixels the cells got wrong, most pixels per byte first: blobs on the plain grid,
// blobs on the grid moved one pixel right and up, then single pixels.
struct Repairs {
  static constexpr std::array<int, 2> kFlags{0, 7};
  std::array<std::vector<std::pair<uint32_t, uint8_t>>, 2> blobs;
  std::array<std::vector<uint8_t>, 2> gains;
  std::vector<Fix> fixes;
};

Repairs FindRepairs(Picture cur, const Picture& tgt, const Likeness& like) {
  Repairs rep;
  const size_t w = static_cast<size_t>(tgt.w);
  for (size_t g = 0; g < 2; ++g) {
    const BlobGrid grid = MakeBlobGrid(tgt.w, tgt.h, Repairs::kFlags[g]);
    const int o = (grid.flags >> 2) & 1;
    uint32_t p = 0;
    for (int k = 0; k < grid.pairs; ++k) {
      const int m = grid.per[static_cast<size_t>(k & 1)];
      const int s = grid.shifted[static_cast<size_t>(k & 1)];
      for (int j = 0; j < m; ++j, ++p) {
        const size_t at = static_cast<size_t>(2 * k + o) * w + static_cast<size_t>(2 * j + s);
        const std::array<size_t, 4> px{at, at + 1, at + w, at + w + 1};
        const uint8_t v = tgt.px[at];
        int wrong = 0;
        bool fits = true;
        for (size_t q : px) {
          if (!like.Same(tgt.px[q], v)) fits = false;
          if (!like.Same(tgt.px[q], cur.px[q])) ++wrong;
        }
        if (!fits || wrong < 2) continue;
        rep.blobs[g].push_back({p, v});
        rep.gains[g].push_back(static_cast<uint8_t>(wrong));
        for (size_t q : px) cur.px[q] = v;
      }
    }
  }
  for (size_t t = 0; t < tgt.px.size(); ++t) {
    if (!like.Same(tgt.px[t], cur.px[t])) rep.fixes.push_back({static_cast<uint32_t>(t), tgt.px[t]});
  }
  return rep;
}

// The chunks for the first n repairs in order of gain.
struct Selection {
  std::array<std::vector<std::pair<uint32_t, uint8_t>>, 2> blobs;
  std::vector<Fix> fixes;
};

size_t SelectionBytes(const Selection& s) {
  size_t n = 0;
  for (const auto& b : s.blobs) n += b.empty() ? 0 : BlobChunkBytes(b);
  return n + (s.fixes.empty() ? 0 : ErrorChunkBytes(s.fixes));
}

Selection Select(const Repairs& rep, size_t n) {
  Selection sel;
  // Ranks: blobs by the pixels they repair (4, 3, 2), then single pixels in picture order.
  for (int gain = 4; gain >= 2 && n > 0; --gain) {
    for (size_t g = 0; g < 2; ++g) {
      for (size_t i = 0; i < rep.blobs[g].size() && n > 0; ++i) {
        if (rep.gains[g][i] == gain) sel.blobs[g].push_back(rep.blobs[g][i]), --n;
      }
    }
  }
  for (size_t i = 0; i < rep.fixes.size() && n > 0; ++i, --n) sel.fixes.push_back(rep.fixes[i]);
  for (auto& b : sel.blobs) std::sort(b.begin(), b.end());
  return sel;
}

size_t RepairCount(const Repairs& rep) { return rep.blobs[0].size() + rep.blobs[1].size() + rep.fixes.size(); }

struct Built {
  std::vector<uint8_t> record;
  Picture decoded;
  uint32_t wrong = 0;      // pixels not like the target
  bool fLimited = false;
  uint32_t blobs = 0, blobChunks = 0, fixes = 0;
  uint64_t sse = 0;        // colour error of the pixels not like the target
};

uint32_t CountUnlike(const Picture& a, const Picture& b, const Likeness& like) {
  uint32_t n = 0;
  for (size_t i = 0; i < a.px.size(); ++i) n += like.Same(b.px[i], a.px[i]) ? 0 : 1;
  return n;
}

// The largest n <= most whose bytesOf(n), growing with n, fits in room.
template <class F>
size_t LongestThatFits(size_t most, size_t room, F&& bytesOf) {
  size_t lo = 0, hi = most;
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (bytesOf(mid) <= room) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

void AppendFixes(Built& b, const std::vector<Fix>& fixes) {
  const size_t at = b.record.size();
  PutErrorChunk(b.record, fixes);
  ApplyErrorChunk(b.record.data() + at, b.record.size() - at, b.decoded);
  b.fixes = static_cast<uint32_t>(fixes.size());
}

Built Assemble(Packed packed, const Picture& tgt, const Likeness& like, uint32_t maxRecord) {
  Built b;
  const Repairs rep = FindRepairs(packed.decoded, tgt, like);
  const size_t room = maxRecord > packed.bytes.size() ? maxRecord - packed.bytes.size() : 0;
  size_t take = RepairCount(rep);
  Selection sel = Select(rep, take);
  if (SelectionBytes(sel) > room) {
    // The bytes grow with every repair taken in rank order: find the longest run that fits.
    take = LongestThatFits(take, room, [&](size_t n) { return SelectionBytes(Select(rep, n)); });
    sel = Select(rep, take);
    b.fLimited = true;
  }
  b.record = std::move(packed.bytes);
  b.decoded = std::move(packed.decoded);
  for (size_t g = 0; g < 2; ++g) {
    if (sel.blobs[g].empty()) continue;
    const size_t at = b.record.size();
    PutBlobChunk(b.record, Repairs::kFlags[g], sel.blobs[g]);
    ApplyBlobChunk(b.record.data() + at, b.record.size() - at, b.decoded);
    b.blobs += static_cast<uint32_t>(sel.blobs[g].size());
    ++b.blobChunks;
  }
  if (!sel.fixes.empty()) AppendFixes(b, sel.fixes);
  b.wrong = CountUnlike(b.decoded, tgt, like);
  return b;
}

// For a picture that cannot be exact: the cells as they are, then single pixels repainted, those
// farthest from their colour, as many as the record holds of those at least `least` away.
Built AssembleClosest(Packed packed, const Picture& tgt, const Likeness& like, uint32_t maxRecord, uint32_t least) {
  Built b;
  b.record = std::move(packed.bytes);
  b.decoded = std::move(packed.decoded);
  b.fLimited = true;
  if (b.record.size() > maxRecord) return b;
  // Pixels by colour error, farthest first: no more than the room holds at two bytes each need
  // an order among them.
  const size_t room = maxRecord - b.record.size();
  std::vector<uint64_t> off;  // error << 32 | ~pixel, so that ties go in pixel order
  for (size_t t = 0; t < tgt.px.size(); ++t) {
    if (!like.Same(tgt.px[t], b.decoded.px[t]) && like.Dist(tgt.px[t], b.decoded.px[t]) >= least)
      off.push_back(uint64_t{like.Dist(tgt.px[t], b.decoded.px[t])} << 32 | (~static_cast<uint32_t>(t)));
  }
  const size_t most = std::min(off.size(), room / 2);
  std::nth_element(off.begin(), off.begin() + static_cast<std::ptrdiff_t>(most), off.end(), std::greater<>());
  std::sort(off.begin(), off.begin() + static_cast<std::ptrdiff_t>(most), std::greater<>());
  // The candidates in picture order, each with its rank: the first n by rank are then found
  // without a pass over the whole picture.
  std::vector<std::pair<uint32_t, uint32_t>> byPixel(most);
  for (size_t i = 0; i < most; ++i) byPixel[i] = {~static_cast<uint32_t>(off[i]), static_cast<uint32_t>(i)};
  std::sort(byPixel.begin(), byPixel.end());
  auto fixesOf = [&](size_t n) {
    std::vector<Fix> fixes;
    fixes.reserve(n);
    for (const auto& [t, rank] : byPixel) {
      if (rank < n) fixes.push_back({t, tgt.px[t]});
    }
    return fixes;
  };
  const size_t take = LongestThatFits(most, room, [&](size_t n) { return ErrorChunkBytes(fixesOf(n)); });
  const std::vector<Fix> fixes = fixesOf(take);
  if (!fixes.empty() && ErrorChunkBytes(fixes) <= room) AppendFixes(b, fixes);
  for (size_t t = 0; t < tgt.px.size(); ++t) {
    const uint8_t want = tgt.px[t], got = b.decoded.px[t];
    if (like.Same(want, got)) continue;
    ++b.wrong;
    b.sse += like.Dist(want, got);
  }
  return b;
}

// The colour error left by repainting, over the picture as it is, the pixels farthest from their
// colour, as many as a record holds at two bytes each.
uint64_t RepaintedError(const Picture& cur, const Picture& tgt, const Likeness& like, uint32_t maxRecord) {
  std::vector<uint32_t> err(tgt.px.size());
  uint64_t sum = 0;
  for (size_t t = 0; t < tgt.px.size(); ++t) sum += err[t] = like.Same(tgt.px[t], cur.px[t]) ? 0 : like.Dist(tgt.px[t], cur.px[t]);
  const size_t k = std::min<size_t>(err.size(), (maxRecord - kHeaderBytes) / 2);
  std::nth_element(err.begin(), err.begin() + static_cast<std::ptrdiff_t>(k), err.end(), std::greater<>());
  for (size_t i = 0; i < k; ++i) sum -= err[i];
  return sum;
}

// Cell sides the clean rules allow: those that divide the width, so every band starts right
// above the one before, and on a picture of a single band the others whose cells stay within the
// 320 columns of a buffer row (the last cell reaching past the width then writes only bytes no
// pixel shows; a cell past column 319 would write into the next row). The sides searched in full
// come first, then the larger ones, each searched from the plan at half its side. Where no side
// of 4 or more divides the width, side 2 or 1 as well, second: the first side is where the
// sources are compared, and a copy of one pixel follows any motion as well as a whole-frame shift.
std::vector<int> SidesFor(int w, int h) {
  std::vector<int> sides;
  bool fDivides = false;
  for (int s : {8, 4, 16, 32, 64, 128}) {
    fDivides = fDivides || w % s == 0;
    if (w % s == 0 || (h <= s && (w + s - 1) / s * s <= kRowBytes)) sides.push_back(s);
  }
  if (!fDivides) sides.insert(sides.begin() + std::min<ptrdiff_t>(1, std::ssize(sides)), w % 2 == 0 ? 2 : 1);
  return sides;
}
// The picture cut or widened to w columns, columns past its width repeating its last: the cell
// search sees the picture widened to whole cells, and keeps of what the cells make the width.
Picture WithWidth(const Picture& pic, int w) {
  if (w == pic.w) return pic;
  Picture out{w, pic.h, std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(pic.h))};
  for (int y = 0; y < pic.h; ++y) {
    for (int x = 0; x < w; ++x) out.px[static_cast<size_t>(y * w + x)] = pic.at(std::min(x, pic.w - 1), y);
  }
  return out;
}
// On a widened picture, the copies whose shown pixels would read a source byte past the width:
// in the decoder's buffer those bytes are not the widened columns, and may never be defined.
void DropCopiesPastWidth(CellPlan& plan, int w) {
  for (int cy = 0; cy < plan.rows; ++cy) {
    for (int cx = 0; cx < plan.cols; ++cx) {
      CellChoices& ch = plan.cells[static_cast<size_t>(cy) * static_cast<size_t>(plan.cols) + static_cast<size_t>(cx)];
      const int reach = w - std::min(w, (cx + 1) * plan.side);  // the largest dx that stays inside
      for (int k : {kVec0, kVec1, kVec2, kVecX}) {
        if (ch.dx[static_cast<size_t>(k)] > reach) ch.err[static_cast<size_t>(k)] = kNoCandidate;
      }
    }
  }
}
constexpr int kFirstDerived = 32;

int Log2(int s) {
  int l = 0;
  while ((1 << l) < s) ++l;
  return l;
}

// Thousandths of a picture that the next frame keeps: near in colour in place (within 16 levels
// a channel), or the same values moved as a whole by up to 8 pixels.
int Kept(const Picture& pic, const Picture& next, const Likeness& like, int threads) {
  constexpr uint32_t kNear = 3 * 16 * 16;
  size_t near = 0;
  for (size_t i = 0; i < pic.px.size(); ++i) near += like.Dist(pic.px[i], next.px[i]) <= kNear ? 1 : 0;
  const int inPlace = static_cast<int>(near * 1000 / pic.px.size());
  if (inPlace >= kKeptAtLeast) return inPlace;
  const std::vector<Motion> motion = EstimateMotion(pic, next, 8, 1, threads);
  return std::max(inPlace, motion.empty() ? 0 : motion[0].matches);
}

struct Source {
  Picture pic;
  int shiftX = 0, shiftY = 0;
  std::vector<Motion> hints;
  bool fWide = true;  // worth a wide search
};

}  // namespace

FrameResult EncodeFrame(const Picture& prev, const Picture& tgt, const Picture* next, const Likeness& like, uint32_t maxRecord,
                        int threads) {
  const VecWidths widths;
  std::vector<Source> sources(1);
  sources[0].pic = prev;
  // Frames that are mostly unchanged need no motion estimate.
  size_t same = 0;
  for (size_t i = 0; i < tgt.px.size(); ++i) same += tgt.px[i] == prev.px[i] ? 1 : 0;
  if (same * 10 < tgt.px.size() * 9) {
    const std::vector<Motion> motion = EstimateMotion(prev, tgt, 16, 4, threads);
    const int still = static_cast<int>(same * 1000 / tgt.px.size());
    // A new scene or noise: hardly a pixel matches at any offset, and far copies cannot pay.
    sources[0].fWide = still >= 100 || (!motion.empty() && motion[0].matches >= 100);
    for (const Motion& m : motion) {
      if ((m.vx != 0 || m.vy != 0) && sources[0].fWide) sources[0].hints.push_back(m);
    }
    if (!motion.empty() && (motion[0].vx != 0 || motion[0].vy != 0) && motion[0].matches > still + 50) {
      Source sh;
      sh.shiftX = -motion[0].vx;
      sh.shiftY = -motion[0].vy;
      sh.pic = ShiftPicture(prev, sh.shiftX, sh.shiftY);
      for (const Motion& m : motion) {
        if (m.vx != motion[0].vx || m.vy != motion[0].vy) sh.hints.push_back({m.vx - motion[0].vx, m.vy - motion[0].vy, m.matches});
      }
      sources.push_back(std::move(sh));
    }
  }

  const std::vector<int> sides = SidesFor(tgt.w, tgt.h);
  // The cells see the pictures widened to whole cells of their side.
  std::vector<Picture> wideTgt(sides.size()), wideSrc(sources.size() * sides.size());
  for (size_t i = 0; i < sides.size(); ++i) {
    if (tgt.w % sides[i] == 0) continue;
    const int wide = (tgt.w + sides[i] - 1) / sides[i] * sides[i];
    wideTgt[i] = WithWidth(tgt, wide);
    for (size_t si = 0; si < sources.size(); ++si) wideSrc[si * sides.size() + i] = WithWidth(sources[si].pic, wide);
  }
  auto cellTgt = [&](size_t side) -> const Picture& { return wideTgt[side].w != 0 ? wideTgt[side] : tgt; };
  auto cellSrc = [&](size_t si, size_t side) -> const Picture& {
    const Picture& wide = wideSrc[si * sides.size() + side];
    return wide.w != 0 ? wide : sources[si].pic;
  };
  struct Tried {
    size_t source;
    size_t side;  // in sides
    CellPlan plan;
    Choice choice;
  };
  // Plans by source and side, each searched once, when first needed.
  std::vector<Tried> tried(sources.size() * sides.size());
  std::vector<uint8_t> fSearched(tried.size(), 0);
  auto slot = [&](size_t si, size_t side) { return si * sides.size() + side; };
  // The larger sides are searched from the plan at half their side.
  auto finerOf = [&](size_t side) {
    for (size_t i = 0; i < sides.size() && sides[side] >= kFirstDerived; ++i) {
      if (2 * sides[i] == sides[side]) return i;
    }
    return sides.size();
  };
  std::function<size_t(size_t, size_t)> search = [&](size_t si, size_t side) {
    const size_t at = slot(si, side);
    if (fSearched[at] != 0) return at;
    const size_t fi = finerOf(side);
    const CellPlan* finer = fi < sides.size() ? &tried[search(si, fi)].plan : nullptr;
    Tried& t = tried[at];
    t.source = si;
    t.side = side;
    t.plan.side = sides[side];
    t.plan.log = Log2(sides[side]);
    const Picture& src = cellSrc(si, side);
    SearchCells(src, cellTgt(side), like, widths, sources[si].hints, sources[si].fWide, t.plan, finer, threads);
    if (src.w != tgt.w) DropCopiesPastWidth(t.plan, tgt.w);
    std::array<uint32_t, kKinds> fields{};
    for (int k = 0; k < kKinds; ++k) fields[static_cast<size_t>(k)] = static_cast<uint32_t>(FieldBits(k, widths, t.plan.side));
    PriceRepairs(src, cellTgt(side), like, fields, t.plan, LeastBits(t.plan, widths) > 8.0 * maxRecord);
    t.choice = ChooseKinds(t.plan, widths, 1.0);
    fSearched[at] = 1;
    return at;
  };
  auto allSame = [](const Choice& c) { return c.counts[kSame] == c.cells.size(); };

  // The better source at the first side, then the other sides with it. With threads, every
  // source at the first side and the first source at the other sides are searched at once, in
  // case the first source stays the better; the choice is made as without them.
  std::vector<size_t> others;  // the sides searched in full; the larger ones are cheap
  for (size_t i = 1; i < sides.size(); ++i) {
    if (finerOf(i) == sides.size()) others.push_back(i);
  }
  if (threads > 1) {
    std::vector<size_t> first;
    for (size_t si = 0; si < sources.size(); ++si) first.push_back(slot(si, 0));
    for (size_t i : others) first.push_back(slot(0, i));
    ParallelFor(first.size(), threads, [&](size_t i) { search(first[i] / sides.size(), first[i] % sides.size()); });
  }
  size_t best = search(0, 0);
  if (!allSame(tried[best].choice)) {
    for (size_t si = 1; si < sources.size(); ++si) {
      const size_t t = search(si, 0);
      if (tried[t].choice.bits + 16 < tried[best].choice.bits) best = t;
    }
    const size_t src = tried[best].source;
    ParallelFor(others.size(), threads, [&](size_t i) { search(src, others[i]); });
    for (size_t i = 1; i < sides.size(); ++i) {
      // A larger side pays hardly ever unless the side below it is the best so far.
      const size_t fi = finerOf(i);
      if (fi < sides.size() && best != slot(src, fi)) continue;
      const size_t t = search(src, i);
      if (tried[t].choice.bits < tried[best].choice.bits) best = t;
    }
    // Cells of one or two pixels follow any motion by themselves, and may do better from the
    // other source than the one the larger cells chose.
    for (size_t i = 1; i < sides.size(); ++i) {
      if (sides[i] > 2) continue;
      for (size_t si = 0; si < sources.size(); ++si) {
        const size_t t = search(si, i);
        if (si != src && tried[t].choice.bits + 16 < tried[best].choice.bits) best = t;
      }
    }
  }

  // The cells as written, and the picture they leave, within the width.
  auto pack = [&](const Tried& t, const Choice& c) {
    const Source& s = sources[t.source];
    Packed p = WritePacked(c, t.plan, cellSrc(t.source, t.side), cellTgt(t.side), like, s.shiftX, s.shiftY);
    p.decoded = WithWidth(p.decoded, tgt.w);
    return p;
  };
  auto build = [&](const Tried& t, const Choice& c) { return Assemble(pack(t, c), tgt, like, maxRecord); };
  // Every wrong pixel takes at least half a byte of repairs (a blob of two bytes mends four at
  // most), and the cells leave at least their candidates' wrong pixels: past twice the record,
  // the exact record cannot fit, and is built only if the closest picture finds nothing.
  uint64_t leastWrong = 0;
  for (size_t i = 0; i < tried[best].choice.cells.size(); ++i) {
    leastWrong += tried[best].plan.cells[i].err[tried[best].choice.cells[i].kind];
  }
  // (Cells reaching past the width count wrong pixels no one sees.)
  const bool fCannotFit = cellTgt(tried[best].side).w == tgt.w && leastWrong > 2 * uint64_t{maxRecord};
  Built out;
  if (!fCannotFit) out = build(tried[best], tried[best].choice);
  size_t used = best;
  Choice usedChoice = tried[best].choice;
  if (fCannotFit || out.fLimited || out.record.size() > maxRecord) {
    // Too long to be exact: the closest picture by colour error that fits. For each cell side,
    // the cells are chosen for their bits plus lambda times their error, lambda set so that the
    // cells take a share of the record and repainted pixels the rest; the share that leaves the
    // least error wins. Coding every cell as a copy always fits.
    const size_t src = tried[best].source;
    // What is left wrong in a picture that the next frame keeps is seen again, and mended there
    // at a price; in a picture the next frame replaces (noise, a zoom) it is seen once. There the
    // cells and the repainted pixels stop where a bit buys less than kLeastGain of error, and
    // the record may stay short.
    const bool fReplaced = next != nullptr && Kept(tgt, *next, like, threads) < kKeptAtLeast;
    const double topLog = fReplaced ? -std::log2(kLeastGain) : 4;
    const uint32_t least = fReplaced ? static_cast<uint32_t>(kLeastGain * kFixBits) : 0;
    struct Side {
      std::vector<CellApprox> approx;
      Choice seed;  // the code lengths and widths the lambda search starts from
    };
    struct Attempt {
      Built built;
      Choice choice;
      bool fFits = false;
    };
    std::vector<Side> closest(sides.size());
    auto attempt = [&](size_t side, double share) {
      const Side& cl = closest[side];
      const Tried& t = tried[search(src, side)];
      const double budget = share * 8.0 * (maxRecord - kHeaderBytes);
      double lo = -24, hi = topLog;  // log2 lambda
      for (int it = 0; it < 10; ++it) {
        const double mid = (lo + hi) / 2;
        if (ChooseKinds(t.plan, widths, std::exp2(mid), &cl.approx, &cl.seed, true).rate <= budget) lo = mid;
        else hi = mid;
      }
      Attempt at;
      at.choice = ChooseKinds(t.plan, widths, std::exp2(lo), &cl.approx);
      at.built = AssembleClosest(pack(t, at.choice), tgt, like, maxRecord, least);
      at.fFits = at.built.record.size() <= maxRecord;
      return at;
    };
    auto better = [](const Attempt& a, const Attempt& than) {
      return a.fFits && (!than.fFits || a.built.sse < than.built.sse ||
                         (a.built.sse == than.built.sse && a.built.record.size() < than.built.record.size()));
    };
    std::vector<Attempt> whole(sides.size()), part(sides.size());
    std::vector<uint8_t> fPart(sides.size(), 0), fTried(sides.size(), 0);
    auto smaller = [&](size_t side) -> Attempt& {
      if (fPart[side] == 0) part[side] = attempt(side, 0.7), fPart[side] = 1;
      return part[side];
    };
    // Each side of the list with the cells taking the whole record, and where that does not fit a
    // smaller share. With threads, both shares of every side are coded at once: the same attempts
    // decide.
    auto trySides = [&](const std::vector<size_t>& list) {
      ParallelFor(list.size(), threads, [&](size_t i) {
        Side& cl = closest[list[i]];
        const CellPlan& plan = tried[search(src, list[i])].plan;
        ApproximateCells(cellSrc(src, list[i]), cellTgt(list[i]), like, plan, cl.approx, threads);
        cl.seed = ChooseKinds(plan, widths, std::exp2(-10), &cl.approx);
      });
      ParallelFor(list.size() * (threads > 1 ? 2 : 1), threads, [&](size_t i) {
        const size_t side = list[i % list.size()];
        if (i < list.size()) {
          whole[side] = attempt(side, 1.0);
        } else {
          part[side] = attempt(side, 0.7);
          fPart[side] = 1;
        }
      });
      for (size_t side : list) {
        fTried[side] = 1;
        if (!whole[side].fFits && better(smaller(side), whole[side])) {
          whole[side] = std::move(part[side]);
          part[side].fFits = false;  // taken already
        }
      }
    };
    auto closestSide = [&] {
      size_t pick = sides.size();
      for (size_t side = 0; side < sides.size(); ++side) {
        if (whole[side].fFits && (pick == sides.size() || whole[side].built.sse < whole[pick].built.sse)) pick = side;
      }
      return pick;
    };
    // The sides searched in full; the larger sides, as in the exact search, only while the side
    // below them is the closest; and the largest where repainting a record's worth of pixels alone
    // would beat the closest so far, for its few cells leave nearly the whole record to repainting.
    std::vector<size_t> full;
    for (size_t side = 0; side < sides.size(); ++side) {
      if (finerOf(side) == sides.size()) full.push_back(side);
    }
    trySides(full);
    const auto largest = static_cast<size_t>(std::max_element(sides.begin(), sides.end()) - sides.begin());
    for (size_t side = 0; side < sides.size(); ++side) {
      if (side != largest && finerOf(side) < sides.size() && closestSide() == finerOf(side)) trySides({side});
    }
    if (fTried[largest] == 0) {
      const size_t at = closestSide();
      if (at == sides.size() || RepaintedError(sources[src].pic, tgt, like, maxRecord) < whole[at].built.sse) trySides({largest});
    }
    // Then, for the best side, the smaller share too.
    const size_t pick = closestSide();
    if (pick < sides.size()) {
      Attempt& chosen = better(smaller(pick), whole[pick]) ? part[pick] : whole[pick];
      out = std::move(chosen.built);
      used = slot(src, pick);
      usedChoice = std::move(chosen.choice);
    } else if (fCannotFit) {
      out = build(tried[best], tried[best].choice);
    }
  }

  FrameResult res;
  res.record = std::move(out.record);
  res.decoded = std::move(out.decoded);
  FrameReport& r = res.report;
  r.dwBytes = static_cast<uint32_t>(res.record.size());
  r.bCellLog = static_cast<uint8_t>(tried[used].plan.log);
  r.fShift = sources[tried[used].source].shiftX != 0 || sources[tried[used].source].shiftY != 0;
  r.fLimited = out.wrong > 0;
  r.awKinds = usedChoice.counts;
  r.dwBlobs = out.blobs;
  r.dwBlobChunks = out.blobChunks;
  r.dwErrPixels = out.fixes;
  return res;
}

}  // namespace enc
