// The cell search: for every cell of a frame, the best candidate of each cell kind, found by a
// bounded motion search within the offset widths, colour counts for the painting kinds, and a
// frame-wide motion estimate for the whole-frame shift.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "encoder/enc_internal.h"

namespace enc {

Likeness MakeLikeness(const std::array<uint8_t, 768>& palette, int quality, int threads) {
  Likeness like;
  like.rgb = palette;
  like.dist.resize(256 * 256);
  for (size_t a = 0; a < 256; ++a) {
    for (size_t b = 0; b < 256; ++b) like.dist[a * 256 + b] = ColourDistance(&palette[3 * a], &palette[3 * b]);
  }
  like.nearest.resize(32 * 32 * 32);
  ParallelFor(32, threads, [&](size_t red) {
    for (size_t c = red << 10; c < (red + 1) << 10; ++c) {
      const std::array<uint8_t, 3> mid{static_cast<uint8_t>((c >> 10) * 8 + 4), static_cast<uint8_t>(((c >> 5) & 31) * 8 + 4),
                                       static_cast<uint8_t>((c & 31) * 8 + 4)};
      uint32_t best = UINT32_MAX;
      for (size_t i = 0; i < 256; ++i) {
        const uint32_t d = ColourDistance(&palette[3 * i], mid.data());
        if (d < best) best = d, like.nearest[c] = static_cast<uint8_t>(i);
      }
    }
  });
  if (quality >= 100) return like;
  like.fExact = false;
  like.close.assign(256 * 256, 0);
  // The player shows 6 bits per component, so colours are compared at that precision; the
  // tolerance grows as the quality falls.
  const double tol = (100 - std::clamp(quality, 0, 100)) * 0.6;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) {
        const double d = 4.0 * ((palette[3 * static_cast<size_t>(a) + static_cast<size_t>(k)] >> 2) -
                                (palette[3 * static_cast<size_t>(b) + static_cast<size_t>(k)] >> 2));
        d2 += d * d;
      }
      like.close[static_cast<size_t>(a) * 256 + static_cast<size_t>(b)] = std::sqrt(d2) <= tol ? 1 : 0;
    }
  }
  return like;
}

std::vector<Motion> EstimateMotion(const Picture& src, const Picture& tgt, int reach, int keep, int threads) {
  // Sampled pixels: every fourth column, every fourth row.
  struct Sample {
    int x, y;
    size_t at;  // the pixel's place in the picture
    uint8_t v;
  };
  std::vector<Sample> samples;
  for (int y = 1; y < tgt.h; y += 4) {
    for (int x = 2; x < tgt.w; x += 4) samples.push_back({x, y, static_cast<size_t>(y) * static_cast<size_t>(tgt.w) + static_cast<size_t>(x), tgt.at(x, y)});
  }
  std::vector<Motion> all;
  if (samples.empty()) return all;
  // Matches per thousand sampled pixels that the offset keeps inside the picture; offsets that
  // leave too little overlap say nothing.
  auto score = [&](int vx, int vy, size_t step, Motion& m) {
    int inside = 0, match = 0, total = 0;
    // Both pictures have the same size: a sample's source lies a fixed distance from it.
    const ptrdiff_t shift = static_cast<ptrdiff_t>(vy) * src.w + vx;
    const uint8_t* from = src.px.data();
    for (size_t i = 0; i < samples.size(); i += step) {
      const Sample& s = samples[i];
      ++total;
      if (static_cast<unsigned>(s.x + vx) >= static_cast<unsigned>(src.w) || static_cast<unsigned>(s.y + vy) >= static_cast<unsigned>(src.h)) continue;
      ++inside;
      match += from[static_cast<ptrdiff_t>(s.at) + shift] == s.v ? 1 : 0;
    }
    if (inside * 2 < total) return false;
    m = {vx, vy, static_cast<int>(static_cast<int64_t>(match) * 1000 / inside)};
    return true;
  };
  // Every offset on a sparse sample first, a row of offsets a thread, then the most promising on
  // all samples.
  const size_t sparse = samples.size() >= 1024 ? 7 : 1;
  std::vector<std::vector<Motion>> rows(static_cast<size_t>(2 * reach + 1));
  ParallelFor(rows.size(), threads, [&](size_t row) {
    const int vy = static_cast<int>(row) - reach;
    for (int vx = -reach; vx <= reach; ++vx) {
      Motion m;
      if (score(vx, vy, sparse, m)) rows[row].push_back(m);
    }
  });
  for (const std::vector<Motion>& row : rows) all.insert(all.end(), row.begin(), row.end());
  auto byMatches = [](const Motion& a, const Motion& b) { return a.matches > b.matches; };
  std::stable_sort(all.begin(), all.end(), byMatches);
  if (sparse > 1) {
    if (all.size() > 24) all.resize(24);
    ParallelFor(all.size(), threads, [&](size_t i) { score(all[i].vx, all[i].vy, 1, all[i]); });
    std::stable_sort(all.begin(), all.end(), byMatches);
  }
  if (all.size() > static_cast<size_t>(keep)) all.resize(static_cast<size_t>(keep));
  return all;
}

Picture ShiftPicture(const Picture& prev, int dx, int dy) {
  Picture out = prev;
  const int rows = prev.h - std::abs(dy);
  const int cols = prev.w - std::abs(dx);
  if (rows <= 0 || cols <= 0) return out;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* from = &prev.px[static_cast<size_t>(r + std::max(0, -dy)) * static_cast<size_t>(prev.w) +
                                   static_cast<size_t>(std::max(0, -dx))];
    uint8_t* to = &out.px[static_cast<size_t>(r + std::max(0, dy)) * static_cast<size_t>(prev.w) +
                          static_cast<size_t>(std::max(0, dx))];
    std::memmove(to, from, static_cast<size_t>(cols));
  }
  return out;
}

namespace {

// The number of bytes of x that are not 0: the top bit of each byte marks it, and one multiply
// adds the marks up (no population-count instruction needed).
inline int NonZeroBytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t marks = ((((x & kLow7) + kLow7) | x) & ~kLow7) >> 7;
  return static_cast<int>((marks * 0x0101010101010101ull) >> 56);
}

inline uint64_t Load(const uint8_t* p, int n) {
  uint64_t v = 0;
  std::memcpy(&v, p, static_cast<size_t>(n));
  return v;
}

// Exactly unequal pixels, `step` bytes at a time; counting stops once it passes `limit`. A load
// of a fixed width compiles to one instruction.
template <int step>
int CountUnequal(const uint8_t* t, const uint8_t* s, int stride, int side, int rows, int limit) {
  int wrong = 0;
  for (int r = 0; r < rows; ++r, t += stride, s += stride) {
    for (int c = 0; c < side; c += step) wrong += NonZeroBytes(Load(t + c, step) ^ Load(s + c, step));
    if (wrong > limit) return wrong;
  }
  return wrong;
}

// Pixels of a cell of `side` columns and `rows` rows where the source differs from the target;
// counting stops once it passes `limit`.
int CountWrong(const uint8_t* t, const uint8_t* s, int stride, int side, int rows, int limit, const Likeness& like) {
  if (like.fExact) {
    if (side >= 8) return CountUnequal<8>(t, s, stride, side, rows, limit);
    if (side == 4) return CountUnequal<4>(t, s, stride, side, rows, limit);
    if (side == 2) return CountUnequal<2>(t, s, stride, side, rows, limit);
    return CountUnequal<1>(t, s, stride, side, rows, limit);
  }
  int wrong = 0;
  for (int r = 0; r < rows; ++r, t += stride, s += stride) {
    for (int c = 0; c < side; ++c) wrong += like.Same(t[c], s[c]) ? 0 : 1;
    if (wrong > limit) return wrong;
  }
  return wrong;
}

// The bits of the correction chunks that repair a cell, as the writer repairs it: a blob (a skip
// byte and a value) for each 2 x 2 square of the plain grid that holds one colour and two or more
// wrong pixels, an error pixel (a skip byte and a value) for every other wrong pixel. Cells of even
// side start on that grid.
uint32_t RepairBits(const uint8_t* t, size_t tStride, const uint8_t* g, size_t gStride, int side, int rows,
                    const Likeness& like) {
  uint32_t bits = 0;
  int r = 0;
  if (side >= 2) {
    for (; r + 1 < rows; r += 2) {
      const uint8_t* t0 = t + static_cast<size_t>(r) * tStride;
      const uint8_t* t1 = t0 + tStride;
      const uint8_t* g0 = g + static_cast<size_t>(r) * gStride;
      const uint8_t* g1 = g0 + gStride;
      for (int c = 0; c < side; c += 2) {
        if (like.fExact && side >= 8 && c % 8 == 0 &&
            ((Load(t0 + c, 8) ^ Load(g0 + c, 8)) | (Load(t1 + c, 8) ^ Load(g1 + c, 8))) == 0) {
          c += 6;  // eight columns of two rows right
          continue;
        }
        const uint32_t wrong = (like.Same(t0[c], g0[c]) ? 0u : 1u) + (like.Same(t0[c + 1], g0[c + 1]) ? 0u : 1u) +
                               (like.Same(t1[c], g1[c]) ? 0u : 1u) + (like.Same(t1[c + 1], g1[c + 1]) ? 0u : 1u);
        if (wrong == 0) continue;
        const bool fOne = like.Same(t0[c + 1], t0[c]) && like.Same(t1[c], t0[c]) && like.Same(t1[c + 1], t0[c]);
        bits += wrong >= 2 && fOne ? kRepairBits : kRepairBits * wrong;
      }
    }
  }
  for (; r < rows; ++r) {
    for (int c = 0; c < side; ++c) bits += like.Same(t[static_cast<size_t>(r) * tStride + static_cast<size_t>(c)], g[static_cast<size_t>(r) * gStride + static_cast<size_t>(c)]) ? 0 : kRepairBits;
  }
  return bits;
}

// The repair bits of every candidate a cell holds.
void PriceCell(const Picture& src, const Picture& tgt, const Likeness& like, int x0, int y0, int side, int rows,
               const std::array<uint32_t, kKinds>& fields, CellChoices& ch) {
  const size_t w = static_cast<size_t>(tgt.w);
  const uint8_t* t = &tgt.px[static_cast<size_t>(y0) * w + static_cast<size_t>(x0)];
  std::array<uint8_t, 128 * 128> made;
  // A candidate whose repairs could not bring it below another's dearest pricing, codes aside, is
  // priced dearest too: it is not taken either way.
  uint32_t dearest = UINT32_MAX;
  for (size_t k = 0; k < kKinds; ++k) {
    if (ch.err[k] != kNoCandidate) dearest = std::min(dearest, fields[k] + kRepairBits * ch.err[k]);
  }
  constexpr uint32_t kLongestCode = 8;
  for (size_t k = 0; k < kKinds; ++k) {
    const uint16_t e = ch.err[k];
    if (e == kNoCandidate || e <= 1 || fields[k] + kRepairBits * ((e + 3u) / 4) >= dearest + kLongestCode) {
      ch.fix[k] = e == kNoCandidate ? 0 : kRepairBits * e;
      continue;
    }
    if (k == kFill || k == kTwoTone) {
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < side; ++c) {
          const uint8_t want = t[static_cast<size_t>(r) * w + static_cast<size_t>(c)];
          made[static_cast<size_t>(r * side + c)] =
              k == kFill ? ch.fill : PatternBit(want, ch.c0, ch.c1, like) != 0 ? ch.c1 : ch.c0;
        }
      }
      ch.fix[k] = RepairBits(t, w, made.data(), static_cast<size_t>(side), side, rows, like);
      continue;
    }
    // The copying kinds often share an offset: each is priced once.
    bool fDone = false;
    for (size_t o = 0; o < k && !fDone; ++o) {
      if (o != kFill && o != kTwoTone && ch.err[o] != kNoCandidate && ch.dx[o] == ch.dx[k] && ch.dy[o] == ch.dy[k]) {
        ch.fix[k] = ch.fix[o];
        fDone = true;
      }
    }
    if (fDone) continue;
    const uint8_t* g = &src.px[static_cast<size_t>(y0 + ch.dy[k]) * w + static_cast<size_t>(x0 + ch.dx[k])];
    ch.fix[k] = RepairBits(t, w, g, w, side, rows, like);
  }
}

struct Searcher {
  const Picture& src;
  const Picture& tgt;
  const Likeness& like;
  const VecWidths& widths;
  int side = 8;
  int x0 = 0, y0 = 0, rows = 0;
  CellChoices* ch = nullptr;
  bool fExactFound = false;

  // Every kind that can code the offset (dx, dy) under the frame's widths.
  int KindsFor(int dx, int dy, std::array<int, 3>& kinds) const {
    int n = 0;
    if (dx == 0 && dy == 0) {
      kinds[n++] = kSame;
    } else if (dy == 0) {
      if (std::abs(dx) <= (1 << widths.logX)) kinds[n++] = kVecX;
    } else if (dx == 0) {
      if (std::abs(dy) <= (1 << widths.logY)) kinds[n++] = kVecY;
    } else {
      for (int k = 0; k < 3; ++k) {
        if (VecFits(dx, widths.bits[static_cast<size_t>(k)]) && VecFits(dy, widths.bits[static_cast<size_t>(k)]))
          kinds[n++] = k;
      }
    }
    return n;
  }

  void Try(int dx, int dy) {
    if (fExactFound) return;
    // Source pixels of every picture pixel of the cell must lie inside the picture.
    if (x0 + dx < 0 || x0 + dx + side > src.w || y0 + dy < 0 || y0 + dy + rows > src.h) return;
    std::array<int, 3> kinds{};
    const int n = KindsFor(dx, dy, kinds);
    if (n == 0) return;
    int limit = 0;
    for (int i = 0; i < n; ++i) {
      const uint16_t e = ch->err[static_cast<size_t>(kinds[static_cast<size_t>(i)])];
      limit = std::max(limit, e == kNoCandidate ? side * rows : static_cast<int>(e) - 1);
    }
    // A copy no closer than the cell's own place costs more bits for no gain.
    if (ch->err[kSame] != kNoCandidate) limit = std::min(limit, static_cast<int>(ch->err[kSame]) - 1);
    const size_t w = static_cast<size_t>(src.w);
    const int wrong = CountWrong(&tgt.px[static_cast<size_t>(y0) * w + static_cast<size_t>(x0)],
                                 &src.px[static_cast<size_t>(y0 + dy) * w + static_cast<size_t>(x0 + dx)], src.w, side,
                                 rows, limit, like);
    if (wrong > limit) return;  // counted only in part, and no better than what is held
    for (int i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(kinds[static_cast<size_t>(i)]);
      if (ch->err[k] == kNoCandidate || wrong < ch->err[k]) {
        ch->err[k] = static_cast<uint16_t>(wrong);
        ch->dx[k] = static_cast<int8_t>(dx);
        ch->dy[k] = static_cast<int8_t>(dy);
      }
    }
    if (wrong == 0) fExactFound = true;
  }

  // The offset of the copying kind that leaves the fewest wrong pixels.
  bool BestOffset(int& dx, int& dy) const {
    int best = -1;
    for (int k : {kSame, kVec0, kVec1, kVec2, kVecX, kVecY}) {
      const uint16_t e = ch->err[static_cast<size_t>(k)];
      if (e != kNoCandidate && (best < 0 || e < ch->err[static_cast<size_t>(best)])) best = k;
    }
    if (best < 0) return false;
    dx = ch->dx[static_cast<size_t>(best)];
    dy = ch->dy[static_cast<size_t>(best)];
    return true;
  }
};

}  // namespace

void SearchCells(const Picture& src, const Picture& tgt, const Likeness& like, const VecWidths& widths,
                 const std::vector<Motion>& hints, bool fWide, CellPlan& plan, const CellPlan* finer, int threads) {
  const int s = plan.side;
  plan.cols = (tgt.w + s - 1) / s;
  plan.rows = (tgt.h + s - 1) / s;
  plan.cells.assign(static_cast<size_t>(plan.cols) * static_cast<size_t>(plan.rows), CellChoices{});
  const int reachX = 1 << widths.logX;
  const int reachY = 1 << widths.logY;
  const int reach1 = VecReach(widths.bits[1]);
  const bool fSmall = s <= 2;  // tiny cells: only the nearest offsets pay for their fields
  auto band = [&](size_t row) {
    const int cy = static_cast<int>(row);
    std::array<int, 256> count{};
    std::vector<uint8_t> seen;
    seen.reserve(1024);
    Searcher se{src, tgt, like, widths};
    se.side = s;
    for (int cx = 0; cx < plan.cols; ++cx) {
      CellChoices& ch = plan.cells[static_cast<size_t>(cy) * static_cast<size_t>(plan.cols) + static_cast<size_t>(cx)];
      ch.err.fill(kNoCandidate);
      se.ch = &ch;
      se.x0 = cx * s;
      se.y0 = cy * s;
      se.rows = std::min(s, tgt.h - se.y0);
      se.fExactFound = false;
      const int total = s * se.rows;

      se.Try(0, 0);
      if (se.fExactFound) continue;

      // Painting kinds: the most frequent colour, and the two most frequent.
      seen.clear();
      for (int r = 0; r < se.rows; ++r) {
        const uint8_t* row = &tgt.px[static_cast<size_t>(se.y0 + r) * static_cast<size_t>(tgt.w) + static_cast<size_t>(se.x0)];
        for (int c = 0; c < s; ++c) {
          if (count[row[c]]++ == 0) seen.push_back(row[c]);
        }
      }
      uint8_t top1 = seen[0], top2 = seen[0];
      for (uint8_t v : seen) {
        if (count[v] > count[top1] || (count[v] == count[top1] && v < top1)) top1 = v;
      }
      bool fTwo = false;
      for (uint8_t v : seen) {
        if (v == top1) continue;
        if (!fTwo || count[v] > count[top2] || (count[v] == count[top2] && v < top2)) {
          top2 = v;
          fTwo = true;
        }
      }
      ch.fill = top1;
      ch.err[kFill] = static_cast<uint16_t>(total - count[top1]);
      if (fTwo && s >= 4 && s <= 32) {
        ch.c0 = top1;
        ch.c1 = top2;
        ch.err[kTwoTone] = static_cast<uint16_t>(total - count[top1] - count[top2]);
      }
      if (!like.fExact) {
        // Near colours count as right: many more cells take a single colour or two.
        int far1 = 0, far2 = 0;
        for (uint8_t v : seen) {
          const bool near1 = like.Same(v, top1);
          far1 += near1 ? 0 : count[v];
          far2 += near1 || (fTwo && like.Same(v, top2)) ? 0 : count[v];
        }
        ch.err[kFill] = static_cast<uint16_t>(far1);
        if (ch.err[kTwoTone] != kNoCandidate) ch.err[kTwoTone] = static_cast<uint16_t>(far2);
      }
      for (uint8_t v : seen) count[v] = 0;

      if (finer != nullptr) {
        // The quarters' offsets, the frame's own motion and the nearest ring.
        for (int qy = 2 * cy; qy < std::min(2 * cy + 2, finer->rows); ++qy) {
          for (int qx = 2 * cx; qx < std::min(2 * cx + 2, finer->cols); ++qx) {
            const CellChoices& q = finer->cells[static_cast<size_t>(qy) * static_cast<size_t>(finer->cols) + static_cast<size_t>(qx)];
            for (int k : {kVecX, kVecY, kVec0, kVec1, kVec2}) {
              if (q.err[static_cast<size_t>(k)] != kNoCandidate) se.Try(q.dx[static_cast<size_t>(k)], q.dy[static_cast<size_t>(k)]);
            }
          }
        }
        for (const Motion& m : hints) se.Try(m.vx, m.vy);
        se.Try(1, 0), se.Try(-1, 0), se.Try(0, 1), se.Try(0, -1);
        continue;
      }

      // Copying kinds, nearest offsets first; the search ends at the first exact copy. Where the
      // source hardly resembles the picture, the nearest ring is all.
      for (int d = 1; d <= 2; ++d) {
        se.Try(d, 0), se.Try(-d, 0), se.Try(0, d), se.Try(0, -d);
      }
      for (int dy : {-1, 1, -2, 2}) {
        for (int dx : {-1, 1, -2, 2}) {
          if (fWide || (std::abs(dx) == 1 && std::abs(dy) == 1)) se.Try(dx, dy);
        }
      }
      // An exact fill costs 8 bits of field: no farther offset, with its longer fields, pays.
      if (fSmall || ch.err[kFill] == 0 || !fWide) continue;
      // Offsets that worked for the neighbours below and to the left, and the frame's own motion.
      auto around = [&](int vx, int vy) {
        for (int ey = -1; ey <= 1; ++ey) {
          for (int ex = -1; ex <= 1; ++ex) se.Try(vx + ex, vy + ey);
        }
      };
      for (const Motion& m : hints) around(m.vx, m.vy);
      int nx = 0, ny = 0;
      Searcher nb = se;
      if (cx > 0) {
        nb.ch = &plan.cells[static_cast<size_t>(cy) * static_cast<size_t>(plan.cols) + static_cast<size_t>(cx - 1)];
        if (nb.BestOffset(nx, ny)) around(nx, ny);
      }
      if (cy > 0) {
        nb.ch = &plan.cells[static_cast<size_t>(cy - 1) * static_cast<size_t>(plan.cols) + static_cast<size_t>(cx)];
        if (nb.BestOffset(nx, ny)) around(nx, ny);
      }
      // Along the axes, as far as their fields reach.
      for (int d = 3; d <= std::max(reachX, reachY); ++d) {
        if (d <= reachX) se.Try(d, 0), se.Try(-d, 0);
        if (d <= reachY) se.Try(0, d), se.Try(0, -d);
      }
      // The window of the middle kind: a coarse grid, then the neighbours of the best found.
      for (int dy = -reach1; dy <= reach1; dy += 2) {
        for (int dx = -reach1; dx <= reach1; dx += 2) se.Try(dx, dy);
      }
      int bx = 0, by = 0;
      if (se.BestOffset(bx, by)) around(bx, by);
    }
  };
  // Only the wide search of a cell reads the cells below it: without it, the bands of cells are
  // searched at once.
  if (fWide && !fSmall && finer == nullptr) {
    for (size_t row = 0; row < static_cast<size_t>(plan.rows); ++row) band(row);
  } else {
    ParallelFor(static_cast<size_t>(plan.rows), threads, band);
  }
}

void PriceRepairs(const Picture& src, const Picture& tgt, const Likeness& like, const std::array<uint32_t, kKinds>& fields,
                  CellPlan& plan, bool fRough) {
  for (int cy = 0; cy < plan.rows; ++cy) {
    for (int cx = 0; cx < plan.cols; ++cx) {
      CellChoices& ch = plan.cells[static_cast<size_t>(cy) * static_cast<size_t>(plan.cols) + static_cast<size_t>(cx)];
      if (fRough) {
        for (size_t k = 0; k < kKinds; ++k) ch.fix[k] = ch.err[k] == kNoCandidate ? 0 : kRepairBits * ch.err[k];
      } else {
        PriceCell(src, tgt, like, cx * plan.side, cy * plan.side, plan.side, std::min(plan.side, tgt.h - cy * plan.side), fields, ch);
      }
    }
  }
}

void ApproximateCells(const Picture& src, const Picture& tgt, const Likeness& like, const CellPlan& plan,
                      std::vector<CellApprox>& out, int threads) {
  const int s = plan.side;
  const size_t w = static_cast<size_t>(tgt.w);
  out.assign(plan.cells.size(), CellApprox{});
  // A band of cells a thread.
  ParallelFor(static_cast<size_t>(plan.rows), threads, [&](size_t band) {
    const int cy = static_cast<int>(band);
    std::array<uint32_t, 256> count{};
    std::vector<uint8_t> seen;
    for (int cx = 0; cx < plan.cols; ++cx) {
      const size_t ci = static_cast<size_t>(cy) * static_cast<size_t>(plan.cols) + static_cast<size_t>(cx);
      const CellChoices& ch = plan.cells[ci];
      CellApprox& a = out[ci];
      a.sse.fill(UINT32_MAX);
      const int x0 = cx * s, y0 = cy * s, rows = std::min(s, tgt.h - y0);
      // The copying kinds at the offsets the search found, each offset measured once.
      constexpr std::array<int, 6> kCopies{kSame, kVecX, kVecY, kVec0, kVec1, kVec2};
      for (size_t ki = 0; ki < kCopies.size(); ++ki) {
        const int k = kCopies[ki];
        if (ch.err[static_cast<size_t>(k)] == kNoCandidate) continue;
        const int dx = ch.dx[static_cast<size_t>(k)], dy = ch.dy[static_cast<size_t>(k)];
        bool fDone = false;
        for (size_t kj = 0; kj < ki && !fDone; ++kj) {
          const size_t o = static_cast<size_t>(kCopies[kj]);
          if (ch.err[o] != kNoCandidate && ch.dx[o] == dx && ch.dy[o] == dy) {
            a.sse[static_cast<size_t>(k)] = a.sse[o];
            fDone = true;
          }
        }
        if (fDone) continue;
        uint32_t e = 0;
        for (int r = 0; r < rows; ++r) {
          const uint8_t* t = &tgt.px[static_cast<size_t>(y0 + r) * w + static_cast<size_t>(x0)];
          const uint8_t* f = &src.px[static_cast<size_t>(y0 + r + dy) * w + static_cast<size_t>(x0 + dx)];
          for (int c = 0; c < s; ++c) e += like.Dist(t[c], f[c]);
        }
        a.sse[static_cast<size_t>(k)] = e;
      }
      seen.clear();
      for (int r = 0; r < rows; ++r) {
        const uint8_t* row = &tgt.px[static_cast<size_t>(y0 + r) * w + static_cast<size_t>(x0)];
        for (int c = 0; c < s; ++c) {
          if (count[row[c]]++ == 0) seen.push_back(row[c]);
        }
      }
      auto cost = [&](uint8_t c) {
        uint32_t e = 0;
        const uint32_t* to = like.DistancesTo(c);
        for (uint8_t v : seen) e += count[v] * to[v];
        return e;
      };
      // The entry nearest the mean of sums r, g, b over n pixels.
      auto nearest = [&](uint64_t n, uint64_t r, uint64_t g, uint64_t b) {
        return like.Nearest(static_cast<int>((r + n / 2) / n), static_cast<int>((g + n / 2) / n), static_cast<int>((b + n / 2) / n));
      };
      // One colour: the entry nearest the mean, or the most frequent colour, whichever is closer.
      uint8_t top = seen[0];
      std::array<uint64_t, 4> all{};
      for (uint8_t v : seen) {
        top = count[v] > count[top] ? v : top;
        all[0] += count[v];
        for (size_t k = 0; k < 3; ++k) all[k + 1] += uint64_t{count[v]} * like.rgb[3 * size_t{v} + k];
      }
      const uint8_t avg = nearest(all[0], all[1], all[2], all[3]);
      const uint32_t eAvg = cost(avg), eTop = cost(top);
      a.fill = eAvg < eTop ? avg : top;
      a.sse[kFill] = std::min(eAvg, eTop);
      if (s >= 4 && s <= 32 && seen.size() >= 2) {
        // Two colours: the most frequent and the one farthest from it, refined as two means. One
        // pass gives the error of a pair and the means of the pixels nearer to each of its colours.
        uint8_t c0 = top, c1 = top;
        const uint32_t* toTop = like.DistancesTo(c0);
        for (uint8_t v : seen) c1 = toTop[v] > toTop[c1] ? v : c1;
        uint32_t best = UINT32_MAX;
        for (int it = 0; it < 4; ++it) {
          std::array<std::array<uint64_t, 4>, 2> sum{};
          uint32_t e = 0;
          const uint32_t* to0 = like.DistancesTo(c0);
          const uint32_t* to1 = like.DistancesTo(c1);
          for (uint8_t v : seen) {
            const uint32_t d0 = to0[v], d1 = to1[v];
            std::array<uint64_t, 4>& g = sum[d1 < d0 ? 1 : 0];
            e += count[v] * std::min(d0, d1);
            g[0] += count[v];
            for (size_t k = 0; k < 3; ++k) g[k + 1] += uint64_t{count[v]} * like.rgb[3 * size_t{v} + k];
          }
          if (e >= best) break;
          best = e;
          a.c0 = c0, a.c1 = c1;
          if (sum[0][0] == 0 || sum[1][0] == 0) break;
          c0 = nearest(sum[0][0], sum[0][1], sum[0][2], sum[0][3]);
          c1 = nearest(sum[1][0], sum[1][1], sum[1][2], sum[1][3]);
        }
        a.sse[kTwoTone] = best;
      }
      for (uint8_t v : seen) count[v] = 0;
    }
  });
}

}  // namespace enc
