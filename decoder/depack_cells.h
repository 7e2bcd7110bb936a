// The cell loop of the frame codec and its moves, shared by the plain frames (depack_cells.cpp)
// and the shifted ones (depack_shifted.cpp), which are compiled apart so that neither shapes the
// other's code.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "decoder/depack.h"
#include "screen/cells.h"
#include "screen/fail.h"

namespace cell_loop {


inline constexpr size_t kBufferBytes = kFrameBufferSize;

// The cell data as a bit buffer: qwBuf holds the next dwCount bits of the stream at its top, the
// next bit the most significant, and below them nothing but the stream's own following bits or
// zeros. A refill tops it up to 56 bits or more with whole bytes from qwNext, the 8 bytes at
// dwPos loaded one refill ahead, so that no cell waits for a load from memory. 56 bits hold the
// code and the fields of any cell but a two-colour cell of side 8 or more.
struct CellBits {
  const uint8_t* pbData = nullptr;
  size_t dwLen = 0;  // bytes of the record from pbData on; bits past them read as 0
  size_t dwPos = 0;  // the bit position of the first bit not in qwBuf, a whole byte
  uint64_t qwBuf = 0;
  uint32_t dwCount = 0;
  uint64_t qwNext = 0;
};

// The 8 bytes from byte `at` on as a big-endian number.
[[gnu::always_inline]] inline uint64_t LoadAt(const CellBits& in, size_t at) {
  uint64_t bytes = 0;
  if (at + 8 <= in.dwLen) [[likely]] {
    std::memcpy(&bytes, in.pbData + at, 8);
    if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
  } else {
    for (size_t i = 0; i < 8; ++i) bytes = (bytes << 8) | (at + i < in.dwLen ? in.pbData[at + i] : 0u);
  }
  return bytes;
}

[[gnu::always_inline]] inline void Refill(CellBits& in) {
  in.qwBuf |= in.qwNext >> in.dwCount;
  in.dwPos += 8 * ((63 - in.dwCount) >> 3);
  in.dwCount |= 56;  // the count plus the bytes that fit below it
  in.qwNext = LoadAt(in, in.dwPos >> 3);
}

inline CellBits StartCellBits(const uint8_t* pbData, size_t dwLen) {
  CellBits in{pbData, dwLen};
  in.qwNext = LoadAt(in, 0);
  Refill(in);
  return in;
}

[[gnu::always_inline]] inline size_t Consumed(const CellBits& in) { return in.dwPos - in.dwCount; }

[[gnu::always_inline]] inline void Consume(CellBits& in, uint32_t n) {
  in.qwBuf <<= n;
  in.dwCount -= n;
}

// Offset components by field width w and the 8 bits that start the field: the field is their
// top w bits, and 0 cannot be coded, so a field v gives v + 1 for the lower half of its values
// and v - 2^w for the upper. No field (w = 0) is no offset.
inline constexpr auto kComponents = [] {
  std::array<std::array<int16_t, 256>, 9> components{};
  for (unsigned w = 1; w <= 8; ++w) {
    for (unsigned bits = 0; bits < 256; ++bits) {
      const unsigned v = bits >> (8 - w);
      components[w][bits] = static_cast<int16_t>(v < (1u << (w - 1)) ? static_cast<int>(v) + 1 : static_cast<int>(v) - (1 << w));
    }
  }
  return components;
}();

// What a cell does, by the 8-bit window that starts it. Every copying kind is an offset read as
// a horizontal and a vertical component: CELL_SAME has neither field, CELL_VECX only the first,
// CELL_VECY only the second, CELL_VEC0 to CELL_VEC2 both with the width of their kind.
enum class Action : uint8_t { kCopy, kSameRun, kFill, kTwoTone, kNone };
// Eight bytes, so that filling the 256 windows is one move each.
struct alignas(8) CellPlan {
  Action action;
  uint8_t bCodeLen;  // where the first field starts
  uint8_t bXBits;
  uint8_t bYBits;
  uint8_t bYStart;   // where the vertical component starts
  uint8_t bBits;     // the code and the fields of a copying or filling cell
  uint8_t bCells;    // kSameRun: the CELL_SAME codes the window starts with
  uint8_t bUnused;
};
static_assert(sizeof(CellPlan) == 8);
// The bits of each window's cell are also kept apart: the next cell waits for them alone.
// Nothing here is set before PlanCells, which writes every member and every entry.
struct CellPlans {
  std::array<CellPlan, 256> plans;
  std::array<uint8_t, 256> abBits;
  // A run goes on past its window as far as the bits held keep saying CELL_SAME: its code said
  // over and over from the top of 64 bits, and the codes in the first 0 to 64 bits that agree.
  uint64_t qwRepeated;
  std::array<uint8_t, 65> abCodesIn;
};

// How many whole CELL_SAME codes the first 0 to 64 bits hold, by the length of the code; a code
// of no bits stands for more cells than a band has.
inline constexpr auto kCodesIn = [] {
  std::array<std::array<uint8_t, 65>, 9> codesIn{};
  for (unsigned length = 0; length <= 8; ++length)
    for (unsigned agree = 0; agree <= 64; ++agree) codesIn[length][agree] = static_cast<uint8_t>(length == 0 ? 255u : agree / length);
  return codesIn;
}();

inline uint64_t PlanWord(const CellPlan& plan) {
  uint64_t word = 0;
  std::memcpy(&word, &plan, sizeof word);
  return word;
}

// Plans [w, end) as 8-byte words, two to a store where there are two.
[[gnu::always_inline]] inline void FillPlans(CellPlans& plans, size_t w, size_t end, uint64_t word) {
  const std::array<uint64_t, 2> pair = {word, word};
  size_t i = w;
  for (; i + 2 <= end; i += 2) std::memcpy(&plans.plans[i], pair.data(), sizeof pair);
  if (i < end) std::memcpy(&plans.plans[i], &word, sizeof word);
}

// The windows that start with m CELL_SAME codes or more (m codes of sameLen bits, 8 bits at most
// in all), given the code repeated from the top bit on: one stretch [first, end) of window
// values, those whose top m x sameLen bits are the codes.
struct WindowStretch {
  size_t first;
  size_t end;
};
inline WindowStretch RunWindows(uint64_t qwRepeated, unsigned sameLen, unsigned m) {
  const size_t free = 8 - m * sameLen;  // the window's bits after its m codes
  const size_t first = static_cast<size_t>(qwRepeated >> 56) >> free << free;
  return {first, first + (size_t{1} << free)};
}

// A window that starts a run of CELL_SAME codes takes the run path only where it holds runCells
// codes or more, or as many as a window can hold; the shorter runs stay copying cells. A short
// run costs less as single cells on the copying path, each a copy with no offset, than as a call
// or a run of columns the predictor misses. On a shifted frame the side-4 loop's four codes were
// too few: on the pan demo runs of 4 to 6 cells are still cheaper as copies. A plain frame of
// side 8 with no agreement, whose copies go in pairs, takes only full windows as runs (pan demo
// 7.61 -> 7.42 us a frame); one with an agreement keeps all its runs, whose cells that agree cost
// nothing.
inline constexpr unsigned kShiftedRunCells = 7;
inline constexpr unsigned kPlainRunCells = 8;

// The plan of each kind's windows; the runs are planned apart (PlanRuns).
using KindPlans = std::array<CellPlan, kMaxKinds + 1>;
[[gnu::always_inline]] inline KindPlans PlanKinds(const FrameHeader& header) {
  // Widths of kinds that own no code never come into play; they are kept within 0 to 8 all the same.
  const auto width = [](unsigned w) { return static_cast<uint8_t>(w <= 8 ? w : 0); };
  std::array<CellPlan, kMaxKinds + 1> kinds;
  kinds.fill(CellPlan{Action::kNone, 0, 0, 0, 0, 0, 1, 0});
  const std::array<uint8_t, 3> vecBits = {header.bVecBits0, header.bVecBits1, header.bVecBits2};
  for (uint8_t k : {CELL_VEC0, CELL_VEC1, CELL_VEC2}) {
    kinds[k].action = Action::kCopy;
    kinds[k].bXBits = kinds[k].bYBits = width(vecBits[k]);
  }
  kinds[CELL_SAME].action = Action::kCopy;
  kinds[CELL_VECX].action = Action::kCopy;
  kinds[CELL_VECX].bXBits = width(header.bVecLogX + 1u);
  kinds[CELL_VECY].action = Action::kCopy;
  kinds[CELL_VECY].bYBits = width(header.bVecLogY + 1u);
  kinds[CELL_FILL].action = Action::kFill;
  kinds[CELL_FILL].bXBits = 8;  // the colour
  kinds[CELL_TWOTONE].action = Action::kTwoTone;
  for (size_t k = 0; k < kMaxKinds; ++k) {
    CellPlan& plan = kinds[k];
    plan.bCodeLen = width(header.abCodeLen[k]);
    plan.bYStart = static_cast<uint8_t>(plan.bCodeLen + plan.bXBits);
    plan.bBits = static_cast<uint8_t>(plan.bYStart + plan.bYBits);
  }
  return kinds;
}

// The windows of runs of CELL_SAME, once every window has its kind's plan.
[[gnu::always_inline]] inline WindowStretch PlanRuns(const KindPlans& kinds, const CodeTable& table, CellPlans& plans, unsigned runCells) {
  // A window that starts with two or more CELL_SAME codes begins a run of at least as many cells,
  // which the cell loop carries on as far as the bits held repeat the code; with a code of no
  // bits at all every cell is CELL_SAME, and a run takes the rest of the band.
  const unsigned sameLen = kinds[CELL_SAME].bCodeLen;
  plans.abCodesIn = kCodesIn[sameLen];
  const uint64_t code = table.awFirstCode[CELL_SAME] >> (8 - sameLen);  // its sameLen bits
  plans.qwRepeated = sameLen == 0 ? 0 : code << (64 - sameLen);
  for (unsigned held = sameLen; held != 0 && held < 64; held *= 2) plans.qwRepeated |= plans.qwRepeated >> held;
  // The windows that start with m codes or more are a stretch within those that start with fewer.
  const unsigned most = sameLen == 0 ? 2 : 8 / sameLen;
  // Windows with fewer than runCells codes are never made runs; a code of no bits makes every
  // CELL_SAME window one.
  const unsigned firstRun = sameLen == 0 ? 2 : std::clamp(runCells, 2u, std::max(most, 2u));
  // Every run window is among those of the first round.
  const WindowStretch runs = firstRun <= most ? RunWindows(plans.qwRepeated, sameLen, firstRun) : WindowStretch{0, 0};
  for (unsigned m = firstRun; m <= most; ++m) {
    const auto [first, end] = RunWindows(plans.qwRepeated, sameLen, m);
    const auto cells = static_cast<uint8_t>(sameLen == 0 ? 255u : m);
    // The CELL_SAME windows are one stretch: where both ends of these are in it, all of them are,
    // and they take one word each. Those that start with one code more are the next round's, all
    // of them CELL_SAME windows too, and are left to it.
    if (table.abCodeKind[first] == CELL_SAME && table.abCodeKind[end - 1] == CELL_SAME) {
      CellPlan run = kinds[CELL_SAME];
      run.action = Action::kSameRun;
      run.bCells = cells;
      if (m < most) {
        const WindowStretch next = RunWindows(plans.qwRepeated, sameLen, m + 1);
        FillPlans(plans, first, next.first, PlanWord(run));
        FillPlans(plans, next.end, end, PlanWord(run));
      } else {
        FillPlans(plans, first, end, PlanWord(run));
      }
      continue;
    }
    for (size_t w = first; w < end; ++w) {
      if (table.abCodeKind[w] != CELL_SAME) continue;
      plans.plans[w].action = Action::kSameRun;
      plans.plans[w].bCells = cells;
    }
  }
  return runs;
}

// Where a filling cell's 4 x 4 square of its colour lies in kFillCells (depack_plain4.h), the
// colours' squares side by side in bands of 320 bytes a row, so that the plain loop of side 4
// moves a fill as it moves a copy, from a base and an offset. Each square starts a slot of 16
// bytes, so that the loop's 16-byte moves of a fill never read across a cache line (plasma 2 %
// faster than squares 4 bytes apart, which a fifth of such moves read across).
inline constexpr size_t kFillSide = 4;
inline constexpr size_t kFillSlot = 16;
inline constexpr size_t kFillsPerBand = kStride / kFillSlot;
constexpr size_t FillAt(unsigned colour) { return kStride * kFillSide * (colour / kFillsPerBand) + kFillSlot * (colour % kFillsPerBand); }

// A copying cell finds its source with one look-up on the code and the fields together, in place
// of a look-up on each field and a multiply: kSourceOffsets holds the whole offset dx + 320 x dy
// and the dx of every way of reading the fields, by their bits (a horizontal field of width w
// alone, a vertical one alone, both of one width up to kMostPaired, or none), and for a filling
// cell where its colour's square lies in kFillCells.
struct SourceOffset {
  int32_t delta;
  int32_t dx;
};
inline constexpr unsigned kMostPaired = 5;
struct SourceLayout {
  std::array<int32_t, 9> x{}, y{};
  std::array<int32_t, kMostPaired + 1> xy{};
  int32_t none = 0, fill = 0, size = 0;
};
inline constexpr SourceLayout kSourceLayout = [] {
  SourceLayout l;
  int32_t at = 0;
  const auto take = [&](int32_t count) {
    const int32_t first = at;
    at += count;
    return first;
  };
  for (unsigned w = 1; w <= 8; ++w) l.x[w] = take(1 << w);
  for (unsigned w = 1; w <= 8; ++w) l.y[w] = take(1 << w);
  for (unsigned w = 1; w <= kMostPaired; ++w) l.xy[w] = take(1 << (2 * w));
  l.none = take(1);
  l.fill = take(256);
  l.size = at;
  return l;
}();
inline constexpr auto kSourceOffsets = [] {
  std::array<SourceOffset, static_cast<size_t>(kSourceLayout.size)> offsets{};
  const auto at = [&](int32_t first, unsigned v) -> SourceOffset& { return offsets[static_cast<size_t>(first) + v]; };
  const auto component = [](unsigned w, unsigned v) { return static_cast<int32_t>(kComponents[w][v << (8 - w)]); };
  const auto stride = static_cast<int32_t>(kStride);
  for (unsigned w = 1; w <= 8; ++w) {
    for (unsigned v = 0; v < (1u << w); ++v) {
      at(kSourceLayout.x[w], v) = {component(w, v), component(w, v)};
      at(kSourceLayout.y[w], v) = {stride * component(w, v), 0};
    }
  }
  for (unsigned w = 1; w <= kMostPaired; ++w) {
    for (unsigned v = 0; v < (1u << (2 * w)); ++v) {
      const int32_t dx = component(w, v >> w);  // the horizontal field comes first
      at(kSourceLayout.xy[w], v) = {dx + stride * component(w, v & ((1u << w) - 1)), dx};
    }
  }
  for (unsigned colour = 0; colour < 256; ++colour) at(kSourceLayout.fill, colour) = {static_cast<int32_t>(FillAt(colour)), 0};
  return offsets;
}();

// Each window's way to its cell's source, made once a frame for every cell loop: the low 6 bits
// are how far to shift the 64 bits held right to leave the code and the fields, the bits from 8
// on where in kSourceOffsets the code's first value would stand. kFromFill marks a filling cell,
// kRare a copy with wider paired fields and every kind that neither copies nor fills. The loops
// that take runs of CELL_SAME apart read no route for them.
using SourceRoutes = std::array<int32_t, 256>;
inline constexpr int32_t kFromFill = 0x40;
inline constexpr int32_t kRare = 0x80;

// The index into kSourceOffsets that a window's route gives.
[[gnu::always_inline]] inline size_t SourceIndex(int32_t route, uint64_t window) {
  // In 32 bits without sign: the route's part may be negative, the sum never is, and a 32-bit
  // sum needs no widening.
  return static_cast<uint32_t>(route >> 8) + static_cast<uint32_t>(window >> (route & 63));
}

// A copying cell's whole offset and dx, from the bits starting at its code: by its route, or for
// a copy the table leaves out (kRare) from its two fields.
[[gnu::always_inline]] inline SourceOffset CopyOffset(const CellPlan& plan, int32_t route, uint64_t bits) {
  if (route & kRare) [[unlikely]] {
    const int32_t dx = kComponents[plan.bXBits][(bits << plan.bCodeLen) >> 56];
    return {dx + static_cast<int32_t>(kStride) * kComponents[plan.bYBits][(bits << plan.bYStart) >> 56], dx};
  }
  return kSourceOffsets[SourceIndex(route, bits)];
}

// The same for a copy the table holds, by one load of the whole entry where the loop takes both
// halves: two loads of four bytes each take a turn at the address units, which the shifted loop's
// copies keep busy.
[[gnu::always_inline]] inline SourceOffset TableOffset(int32_t route, uint64_t bits) {
  uint64_t word = 0;
  std::memcpy(&word, &kSourceOffsets[SourceIndex(route, bits)], sizeof word);
  const auto half = [&](size_t i) { return static_cast<int32_t>(static_cast<uint32_t>(word >> (32 * i))); };
  return std::endian::native == std::endian::little ? SourceOffset{half(0), half(1)} : SourceOffset{half(1), half(0)};
}

// The route of the windows of a kind whose code starts at window w.
inline int32_t RouteFor(const CellPlan& plan, size_t w) {
  const unsigned fields = plan.bXBits + plan.bYBits;
  const unsigned held = plan.bCodeLen + fields;
  int32_t first = -1;
  if (plan.action == Action::kFill) {
    first = kSourceLayout.fill;
  } else if (plan.action == Action::kCopy || plan.action == Action::kSameRun) {
    if (fields == 0)
      first = kSourceLayout.none;
    else if (plan.bYBits == 0)
      first = kSourceLayout.x[plan.bXBits];
    else if (plan.bXBits == 0)
      first = kSourceLayout.y[plan.bYBits];
    else if (plan.bXBits == plan.bYBits && plan.bXBits <= kMostPaired)
      first = kSourceLayout.xy[plan.bXBits];
  }
  if (first < 0 || held == 0) return kRare;
  const auto code = static_cast<int32_t>(w >> (8 - plan.bCodeLen));
  return (first - (code << fields)) * 256 + static_cast<int32_t>(64 - held) + (plan.action == Action::kFill ? kFromFill : 0);
}

// Marks kRare the routes of the windows of `stretch` that start a run of CELL_SAME of minCells
// cells or more, for a loop that tells such a run from a copy by its route alone.
[[gnu::always_inline]] inline void MarkRunRoutes(const CellPlans& plans, WindowStretch stretch, unsigned minCells, SourceRoutes& routes) {
  for (size_t w = stretch.first; w < stretch.end; ++w)
    if (plans.plans[w].action == Action::kSameRun && plans.plans[w].bCells >= minCells) routes[w] = kRare;
}

// Every window's plan, bits and route, and the windows of runs. A kind's windows are one stretch,
// as many as its code leaves values below it. The stretches are taken from the last one down, and
// each is filled four windows a store from its end down: one of one or two windows writes four all
// the same, and the windows below it that are not its own are written again by their own stretch,
// which comes later. A loop a stretch for each of the plans, the bits and the routes ended on a
// branch that the predictor missed frame after frame, the stretches differing.
[[gnu::always_inline]] inline WindowStretch PlanCells(const FrameHeader& header, const CodeTable& table, CellPlans& plans,
                                             SourceRoutes& routes, unsigned runCells = 2) {
  const KindPlans kinds = PlanKinds(header);
  for (size_t end = 256; end != 0;) {
    const CellPlan& plan = kinds[table.abCodeKind[end - 1]];
    const size_t first = end - std::min<size_t>(end, 256u >> plan.bCodeLen);
    const int32_t route = RouteFor(plan, first);
    if (end < 4) [[unlikely]] {
      for (size_t w = first; w < end; ++w) {
        plans.plans[w] = plan;
        plans.abBits[w] = plan.bBits;
        routes[w] = route;
      }
    } else {
      const uint64_t word = PlanWord(plan);
      const std::array<uint64_t, 4> fourPlans = {word, word, word, word};
      const std::array<int32_t, 4> fourRoutes = {route, route, route, route};
      const uint32_t fourBits = 0x01010101u * plan.bBits;
      for (size_t w = end; w > first && w >= 4; w -= 4) {
        std::memcpy(&plans.plans[w - 4], fourPlans.data(), sizeof fourPlans);
        std::memcpy(&plans.abBits[w - 4], &fourBits, sizeof fourBits);
        std::memcpy(&routes[w - 4], fourRoutes.data(), sizeof fourRoutes);
      }
    }
    end = first;
  }
  return PlanRuns(kinds, table, plans, runCells);
}

// On a shifted frame the cells read the previous frame itself, never a shifted copy of it: a
// source byte inside the rectangle of the picture that takes shifted pixels is the previous
// frame's byte at its offset minus the shift, and every other byte of the buffer, the strips the
// shift uncovers and everything from byte 64000 on included, is the previous frame's own byte
// there. Below byte 64000 that is exactly what the shifted copy held; from byte 64000 on, where
// the format gives the bytes no meaning, it reads as the whole buffer had been copied first.
struct ShiftedRect {
  ptrdiff_t delta = 0;             // 320 x dy + dx
  ptrdiff_t lowRow = 0, rows = 0;  // buffer rows [lowRow, lowRow + rows)
  ptrdiff_t lowCol = 0, cols = 0;  // columns [lowCol, lowCol + cols)
};

// The rectangle a shift by (dx, dy) fills from the previous frame, within the picture and never
// more than 320 x 200 whatever the header says; the one place the shifted copy and the shifted
// cell loop take it from.
inline ShiftedRect ShiftedRectFor(uint16_t wWidth, uint16_t wHeight, int dx, int dy) {
  const ptrdiff_t width = std::min<ptrdiff_t>(wWidth, kMaxWidth);
  const ptrdiff_t height = std::min<ptrdiff_t>(wHeight, kMaxHeight);
  return {static_cast<ptrdiff_t>(kStride) * dy + dx, std::max(0, dy), height - std::abs(dy), std::max(0, dx), width - std::abs(dx)};
}

// A shift that leaves no shifted pixel keeps the whole frame as it was.
inline bool LeavesPixels(const ShiftedRect& rect) { return rect.rows > 0 && rect.cols > 0; }

// Where one frame's cells go: a whole cell spans 320 x (S - 1) + S bytes from its first pixel.
// Kept to what every frame needs, so that the cell loop holds it in registers.
template <typename Side>
struct CellGeometry {
  Side side;
  const uint8_t* pbSource;  // the previous frame
  uint8_t* pbCur;
  size_t dwLast;  // the highest offset at which a whole cell fits in a frame buffer
};

template <typename Side>
CellGeometry<Side> Geometry(Side side, const uint8_t* pbSource, uint8_t* pbCur) {
  return {side, pbSource, pbCur, kBufferBytes - (kStride * (side - 1) + side)};
}

// What a shifted frame's cells also need: the rectangle, and how many first rows and columns,
// counted from lowRow and lowCol, a whole cell inside it can start at (0 when the rectangle is
// narrower or lower than a cell).
struct ShiftedGeometry {
  ShiftedRect shift;
  size_t dwRowStarts = 0;
  size_t dwColStarts = 0;
};

inline ShiftedGeometry ShiftedFor(size_t side, const ShiftedRect& shift) {
  const auto starts = [&](ptrdiff_t n) { return n >= static_cast<ptrdiff_t>(side) ? static_cast<size_t>(n) - side + 1 : 0; };
  return {shift, starts(shift.rows), starts(shift.cols)};
}

// The test the shifted cell loop makes of a copying cell's source square. A square whose first
// column is one of the starts is inside exactly when its offset lies in [firstStart, firstStart
// + dwSpan], from the first start of the first row to the last start of the last, so that one
// test on the offset stands for the test on the row; dwCols is dwColStarts, or 0 when no row can
// start a square. The first start reads the previous frame at dwFirstSource, firstStart less the
// shift. Kept apart from ShiftedGeometry, which the slow paths get copies of.
struct InsideTest {
  size_t dwCols = 0;
  ptrdiff_t firstStart = 0;
  size_t dwSpan = 0;
  size_t dwFirstSource = 0;
};

inline InsideTest InsideTestFor(const ShiftedGeometry& sg) {
  if (sg.dwRowStarts == 0 || sg.dwColStarts == 0) return {};
  const ptrdiff_t first = static_cast<ptrdiff_t>(kStride) * sg.shift.lowRow + sg.shift.lowCol;
  // first less the shift is 320 x max(0, -dy) + max(0, -dx)
  return {sg.dwColStarts, first, kStride * (sg.dwRowStarts - 1) + sg.dwColStarts - 1, static_cast<size_t>(first - sg.shift.delta)};
}

// A cell byte by byte, each source byte as sourceByte answers for its offset; pixels past the
// frame buffer are dropped. Shared by the slow paths of plain and shifted frames.
template <typename Side, typename SourceByte>
void CopyCellBytes(const CellGeometry<Side>& g, size_t dwCellOfs, ptrdiff_t srcOfs, SourceByte sourceByte) {
  for (size_t r = 0; r < g.side; ++r) {
    for (size_t c = 0; c < g.side; ++c) {
      const size_t step = kStride * r + c;
      const size_t dst = dwCellOfs + step;
      if (dst < kBufferBytes) g.pbCur[dst] = sourceByte(srcOfs + static_cast<ptrdiff_t>(step));
    }
  }
}

// Slow path for a cell that reaches past either buffer: bytes outside the source read as 0 and
// pixels past the frame buffer are dropped.
template <typename Side>
[[gnu::noinline]] void CopyCellClipped(const CellGeometry<Side> g, size_t dwCellOfs, ptrdiff_t srcOfs) {
  CopyCellBytes(g, dwCellOfs, srcOfs, [&](ptrdiff_t src) -> uint8_t {
    return (src >= 0 && static_cast<size_t>(src) < kBufferBytes) ? g.pbSource[src] : 0;
  });
}

template <typename Side>
[[gnu::always_inline]] inline void CopySourceCell(const CellGeometry<Side>& g, size_t dwCellOfs, ptrdiff_t srcOfs) {
  // A negative offset turns into a huge one and fails the same test.
  if (static_cast<size_t>(srcOfs) <= g.dwLast && dwCellOfs <= g.dwLast)
    CopyCellOf(g.side, g.pbSource + srcOfs, g.pbCur + dwCellOfs);
  else
    CopyCellClipped(g, dwCellOfs, srcOfs);
}

inline bool InRange(ptrdiff_t v, ptrdiff_t low, ptrdiff_t count) { return static_cast<size_t>(v - low) < static_cast<size_t>(count); }

// Copies n bytes, n from 1 to 320: the few bytes beside each shifted row. Up to 16 bytes are two
// moves that may overlap, with no call.
inline void CopyFew(uint8_t* pbDst, const uint8_t* pbSrc, size_t n) {
  const auto pair = [&](auto size) {
    std::array<uint8_t, size> head, tail;
    std::memcpy(head.data(), pbSrc, size);
    std::memcpy(tail.data(), pbSrc + n - size, size);
    std::memcpy(pbDst, head.data(), size);
    std::memcpy(pbDst + n - size, tail.data(), size);
  };
  if (n >= 16)
    std::memcpy(pbDst, pbSrc, n);
  else if (n >= 8)
    pair(std::integral_constant<size_t, 8>{});
  else if (n >= 4)
    pair(std::integral_constant<size_t, 4>{});
  else if (n >= 2)
    pair(std::integral_constant<size_t, 2>{});
  else
    *pbDst = *pbSrc;
}

// What the slow paths of a shifted frame read, one record that the cell loop fills once a frame
// and hands on by reference. Handed on by value, the geometry was put together again on the stack
// for every call, from fields the loop keeps in registers, and read back in wider pieces than it
// had just been stored in, which held up each call until the stores had landed.
template <typename Side>
struct ShiftedFrame {
  CellGeometry<Side> g;
  ShiftedGeometry sg;
};

// The slow paths of shifted frames (depack_shifted.cpp).
template <typename Side>
[[gnu::noinline]] void CopyShiftedCell(const ShiftedFrame<Side>& frame, size_t dwCellOfs, ptrdiff_t srcOfs);
template <typename Side>
[[gnu::noinline]] void CopyShiftedSameCells(const ShiftedFrame<Side>& frame, size_t dwFirst, size_t cells, ptrdiff_t colRel,
                                            ptrdiff_t rowRel);

// A run of CELL_SAME cells, each the source cell at its own place less delta (0, or the shift of
// a run whose source lies inside the shifted rectangle), in columns of 16 bytes where the run is
// that wide, the last one overlapping the one before; each column is S moves. A run of whole
// buffer rows goes so too natively: as one block (a string move here) it made the pan demo 1 %
// and the sprites demo 1.5 % slower. The browser build, which has a bulk move and makes each
// 16-byte move two of 8, moves such a run as one block (sprites 5.78 -> 5.05 us a frame in Node).
#if defined(__wasm__)
inline constexpr bool kRowsAsOneBlock = true;
#else
inline constexpr bool kRowsAsOneBlock = false;
#endif
template <typename Side>
[[gnu::always_inline]] inline void CopySameCells(const CellGeometry<Side>& g, size_t dwFirst, size_t cells, ptrdiff_t delta) {
  const size_t width = cells * g.side;
  const auto source = [&](size_t at) { return g.pbSource + (static_cast<ptrdiff_t>(at) - delta); };
  // The rows follow each other, and the cells never overlap.
  if (kRowsAsOneBlock && width == kStride && dwFirst <= kBufferBytes - kStride * g.side) {
    std::memcpy(g.pbCur + dwFirst, source(dwFirst), kStride * g.side);
    return;
  }
  const auto column = [&](size_t at, auto bytes) {
    for (size_t r = 0; r < g.side; ++r) std::memcpy(g.pbCur + at + kStride * r, source(at + kStride * r), bytes);
  };
  if (width >= 16 && dwFirst + width - g.side <= g.dwLast) {
    for (size_t at = dwFirst; at + 16 < dwFirst + width; at += 16) column(at, std::integral_constant<size_t, 16>{});
    column(dwFirst + width - 16, std::integral_constant<size_t, 16>{});
    return;
  }
  for (size_t i = 0; i < cells; ++i) {
    const size_t cell = dwFirst + i * g.side;
    CopySourceCell(g, cell, static_cast<ptrdiff_t>(cell) - delta);
  }
}

// The cells of a band alike in both buffers by the agreement map: those all of whose tiles have
// their bit in each of the `across` rows of tiles from `first` on, cell c's tiles being bits
// c x across to c x across + across - 1 of each row.
inline uint64_t CellsAlike(const AgreementMap& map, size_t first, size_t across) {
  uint64_t tiles = ~uint64_t{0};
  for (size_t r = 0; r < across; ++r) tiles &= map[first + r];
  if (across == 1) return tiles;
  for (size_t w = 1; w < across; w *= 2) tiles &= tiles >> w;
  uint64_t cells = 0;
  for (size_t c = 0; c * across < kTilesPerRow; ++c) cells |= ((tiles >> (c * across)) & 1) << c;
  return cells;
}

// Writes the band's rows of the map: the tiles of the given cells alike, all others not.
inline void KeepCells(AgreementMap& map, size_t first, size_t across, uint64_t cells) {
  uint64_t tiles = cells;
  if (across > 1) {
    tiles = 0;
    const uint64_t cellTiles = (uint64_t{1} << across) - 1;
    for (size_t c = 0; c * across < kTilesPerRow; ++c) tiles |= ((cells >> c) & 1) * cellTiles << (c * across);
  }
  for (size_t r = 0; r < across; ++r) map[first + r] = tiles;
}

// The agreement a plain frame's runs of CELL_SAME use, or none. A run's cells must cover whole
// tiles, and no other cell of the frame may write them: sides 8 to 32, on a width that is a
// multiple of the side (bands that drift or cells that wrap into the next row would break both),
// with every band inside the buffer. Elsewhere a frame neither leaves tiles alone nor keeps the
// map, which is always right. Side 4 is left out: a cell is less than a tile, and with tiles of 4
// the tests cost the plasma demo more than its copies saved.
inline Agreement* AgreementFor(Agreement* agreement, size_t side, uint16_t wWidth, uint16_t wHeight) {
  const bool fits = side >= kTileSide && side <= 32 && wWidth <= kStride && wWidth % side == 0 &&
                    (wHeight + side - 1) / side * side <= kFrameRows;
  return fits ? agreement : nullptr;
}

// The cells of a run of CELL_SAME cells under an agreement (see AgreementFor) that the
// agreement does not show alike in both buffers: bit c for the band's cell c, the band starting
// at dwBand. They go in stretches; kept out of the cell loop, whose registers they would take.
template <typename Side>
[[gnu::noinline]] void CopyCellsNotAlike(const CellGeometry<Side>& g, size_t dwBand, uint64_t cells) {
  while (cells != 0) {
    const auto first = static_cast<size_t>(std::countr_zero(cells));
    const auto count = static_cast<size_t>(std::countr_one(cells >> first));
    CopySameCells(g, dwBand + first * g.side, count, 0);
    cells &= ~uint64_t{0} << (first + count);
  }
}

template <typename Side>
[[gnu::always_inline]] inline void FillSourceCell(const CellGeometry<Side>& g, size_t dwCellOfs, uint8_t colour) {
  if (dwCellOfs <= g.dwLast) {
    FillCellOf(g.side, g.pbCur + dwCellOfs, colour);
    return;
  }
  for (size_t r = 0; r < g.side; ++r) {
    const size_t row = dwCellOfs + kStride * r;
    if (row >= kBufferBytes) break;
    std::memset(g.pbCur + row, colour, std::min<size_t>(g.side, kBufferBytes - row));
  }
}

// Eight pixels of a two-colour cell from one pattern byte: byte i of the mask is 0xFF where bit
// i of the pattern byte is set. Each pattern byte is laid out from its least significant bit,
// although it arrives most significant bit first like every field.
inline constexpr std::array<uint64_t, 256> kPatternMasks = [] {
  std::array<uint64_t, 256> masks{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned i = 0; i < 8; ++i) {
      const unsigned shift = std::endian::native == std::endian::little ? 8 * i : 56 - 8 * i;
      if ((b >> i) & 1) masks[b] |= uint64_t{0xFF} << shift;
    }
  }
  return masks;
}();

inline uint64_t PatternPixels(uint8_t pattern, uint64_t colour0, uint64_t colour1) {
  const uint64_t mask = kPatternMasks[pattern];
  return (colour1 & mask) | (colour0 & ~mask);
}

// At side 4 a pattern byte paints two rows from p on: its lower half this row, its upper half
// the row above.
[[gnu::always_inline]] inline void PaintTwoRowsOfFour(uint8_t* p, uint8_t pattern, uint64_t colour0, uint64_t colour1) {
  const uint64_t pixels = PatternPixels(pattern, colour0, colour1);
  std::memcpy(p, &pixels, 4);
  std::memcpy(p + kStride, reinterpret_cast<const uint8_t*>(&pixels) + 4, 4);
}

// The two-colour helpers are left to the compiler's own inlining: forced into the cell loop, they
// made the plasma demo (cells of 4, many of them two-colour) about 15 % slower.
// The pattern bits run on from one cell row to the next without starting a new byte: at side 4
// a byte paints two rows, at sides of 8 and more a row takes whole bytes. At sides 1 and 2 the
// stream holds no pattern, and the pattern buffer, which starts each frame cleared, paints every
// pixel in bColour0.
template <typename Side>
inline void PaintTwoTone(const CellGeometry<Side>& g, size_t dwCellOfs, const std::array<uint8_t, kPatternBytes>& abPattern,
                         uint8_t bColour0, uint8_t bColour1) {
  const size_t side = g.side;
  if (dwCellOfs > g.dwLast) {
    size_t i = 0;
    for (size_t r = 0; r < side; ++r) {
      const size_t row = dwCellOfs + kStride * r;
      for (size_t c = 0; c < side; ++c, ++i) {
        if (row + c >= kBufferBytes) continue;
        g.pbCur[row + c] = (side > 2 && ((abPattern[i >> 3] >> (i & 7)) & 1)) ? bColour1 : bColour0;
      }
    }
    return;
  }
  uint8_t* const cell = g.pbCur + dwCellOfs;
  if (side <= 2) {
    FillCellOf(g.side, cell, bColour0);
    return;
  }
  constexpr uint64_t kEveryByte = 0x0101010101010101u;
  const uint64_t colour0 = kEveryByte * bColour0;
  const uint64_t colour1 = kEveryByte * bColour1;
  const size_t patternBytes = side * side / 8;
  for (size_t i = 0; i < patternBytes; ++i) {
    const size_t first = 8 * i;  // the cell's pixel number of the byte's first pixel
    uint8_t* const p = cell + kStride * (first / side) + first % side;
    if (side == 4) {
      PaintTwoRowsOfFour(p, abPattern[i], colour0, colour1);
    } else {
      const uint64_t pixels = PatternPixels(abPattern[i], colour0, colour1);
      std::memcpy(p, &pixels, 8);
    }
  }
}

// The pattern bytes of a two-colour cell, each an 8-bit field.
inline void ReadPattern(CellBits& in, std::array<uint8_t, kPatternBytes>& abPattern, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (in.dwCount < 8) Refill(in);
    abPattern[i] = static_cast<uint8_t>(in.qwBuf >> 56);
    Consume(in, 8);
  }
}

// Two cells of side 8 side by side, each from its own source, a row of both at one store. The
// copies' loads and stores take turns at the address units, two on the machine we measure on, and
// a store of 16 bytes takes one turn as a store of 8 does.
[[gnu::always_inline]] inline void CopyCellPair(const uint8_t* pbLeft, const uint8_t* pbRight, uint8_t* pbDst) {
  constexpr size_t kSide = 8;
  for (size_t r = 0; r < kSide; ++r) {
    std::array<uint64_t, 2> row;
    std::memcpy(&row[0], pbLeft + kStride * r, kSide);
    std::memcpy(&row[1], pbRight + kStride * r, kSide);
    std::memcpy(pbDst + kStride * r, row.data(), sizeof row);
  }
}

// The cells of one frame at side S: one table look-up per cell (or per run of CELL_SAME cells)
// on the top 8 bits of the bit buffer, then the cell's fields and a whole-cell move. On a shifted
// frame (kShifted) a copying cell whose source square lies wholly inside the shifted rectangle
// reads the previous frame at its offset minus the shift; the others take the slow path. A plain
// frame's runs of CELL_SAME go by `agreement` where kAgreeing (see AgreementFor): a loop of its
// own, since the mere choice, made in the loop, slowed the loop without one. Answers the
// high-water mark of the bits the cells needed to have fetched.
template <bool kShifted, bool kAgreeing = false, typename Side>
[[gnu::always_inline]] inline size_t CellLoop(Side side, const CellPlans& plans, const SourceRoutes& sources, uint32_t wWidth,
                                              uint32_t wHeight, const CellGeometry<Side>& g, const ShiftedGeometry& sg, CellBits& bits,
                                              Agreement* agreement = nullptr) {
  // Copies of their own stay in registers: the geometry and the bit buffer are never reached
  // through a pointer that a store of pixels could alias, and the slow paths get copies.
  CellBits in = bits;
  const size_t patternBytes = std::min(side * side / 8, kPatternBytes);  // two-colour cells use 4 to 32
  // Left uncleared: a two-colour cell reads only the pattern bytes it has just read in, and at
  // sides 1 and 2, which have none, paints its colour 0 without it.
  std::array<uint8_t, kPatternBytes> abPattern;
  const size_t cellsPerBand = (wWidth + side - 1) / side;
  const size_t bands = (wHeight + side - 1) / side;
  const auto stride = static_cast<ptrdiff_t>(kStride);
  // The window of the last cell: the look-ups before it needed less than its own (see below).
  size_t lastWindow = 0;
  size_t wCellOfs = 0;
  const ShiftedFrame<Side> frame{g, sg};
  const InsideTest inside = kShifted ? InsideTestFor(sg) : InsideTest{};
  const uint8_t* const pbFirstSource = g.pbSource + inside.dwFirstSource;
  const auto firstStart = static_cast<uint32_t>(inside.firstStart);
  const auto span = static_cast<uint32_t>(inside.dwSpan);
  // Under an agreement, each band reads which of its cells the frame before left alike in both
  // buffers and writes which ones this frame leaves so: those of its runs of CELL_SAME.
  AgreementMap* const pMap = kAgreeing ? agreement->map : nullptr;
  const bool fBefore = kAgreeing && agreement->fBefore;
  const size_t across = side / kTileSide;
  for (size_t band = 0; band < bands; ++band) {
    // Where a source square of this band stands from the shifted rectangle's first column and
    // row: wCellOfs + colBase + dx and rowBase + dy. The column runs on past 319 where bands
    // drift; such a square wraps into the next row and is never taken for one inside.
    const auto bandStart = static_cast<ptrdiff_t>(wCellOfs);
    const ptrdiff_t colBase = bandStart % stride - bandStart - sg.shift.lowCol;
    const ptrdiff_t rowBase = bandStart / stride - sg.shift.lowRow;
    // The band's copying cells are tested for the rectangle alone when all of them fit in the
    // frame buffer; in a band that reaches past it (a header taller than the buffer) every copying
    // cell takes the slow path, which gives the same bytes.
    const size_t bandLast = wCellOfs + cellsPerBand * side - side;
    const auto insideCols = static_cast<uint32_t>(bandLast <= g.dwLast ? inside.dwCols : 0);
    const auto colBase32 = static_cast<uint32_t>(colBase);
    // The same on a plain frame: the sources a whole cell may be read from, none in such a band.
    const size_t sourceLimit = bandLast <= g.dwLast ? g.dwLast + 1 : 0;
    // At side 8 a copy whose source is inside (the shifted rectangle on a shifted frame, the buffer
    // on a plain one) is held back until the next cell: when that is one too, the two go together
    // (see CopyCellPair); otherwise the held one goes alone before the next cell, or at the band's
    // end.
    constexpr bool kPairs = kFixedSide<Side> == 8;
    const uint64_t cellsBefore = fBefore ? CellsAlike(*pMap, band * across, across) : 0;
    uint64_t cellsNow = 0;
    const uint8_t* pbHeld = nullptr;
    const auto release = [&]() __attribute__((always_inline)) {
      if constexpr (kPairs) {
        if (pbHeld) CopyCellOf(g.side, pbHeld, g.pbCur + wCellOfs - side);
        pbHeld = nullptr;
      }
    };
    for (const size_t end = wCellOfs + cellsPerBand * side; wCellOfs != end; wCellOfs += side) {
      const uint64_t window = in.qwBuf;
      lastWindow = window >> 56;
      const CellPlan& plan = plans.plans[window >> 56];
      // On a shifted frame the route alone tells a copy the table holds from every other cell:
      // the windows of runs are marked kRare there (see PlanAndDecodeCells).
      const int32_t route = sources[window >> 56];
      const bool fTableCopy = kShifted && (route & (kRare | kFromFill)) == 0;
      // Tested in turn rather than through a jump table: the kinds most cells take come first,
      // and each test is a branch of its own for the predictor to learn.
      if (fTableCopy || plan.action == Action::kCopy) {
        if constexpr (kShifted) {
          const SourceOffset source = fTableCopy ? TableOffset(route, window) : CopyOffset(plan, route, window);
          Consume(in, plans.abBits[window >> 56]);
          // Tested in 32 bits without sign, as the index is summed: every value is far from 2^31
          // either way, so the wrapped sums compare as the exact ones, and need no widening.
          const auto cell = static_cast<uint32_t>(wCellOfs);
          const uint32_t fromFirst = cell + static_cast<uint32_t>(source.delta) - firstStart;
          // The straight path is the copy from inside: the slow path takes about 17 cells of a
          // pan frame's thousand, and laid out in line it put a taken jump before every pair.
          if (cell + colBase32 + static_cast<uint32_t>(source.dx) < insideCols && fromFirst <= span) [[likely]] {
            if constexpr (kPairs) {
              if (pbHeld) {
                CopyCellPair(pbHeld, pbFirstSource + fromFirst, g.pbCur + wCellOfs - side);
                pbHeld = nullptr;
              } else {
                pbHeld = pbFirstSource + fromFirst;
                continue;  // no refill (see below)
              }
            } else {
              CopyCellOf(g.side, pbFirstSource + fromFirst, g.pbCur + wCellOfs);
            }
          } else {
            release();
            CopyShiftedCell(frame, wCellOfs, static_cast<ptrdiff_t>(wCellOfs) + source.delta);
          }
        } else {
          const ptrdiff_t delta = CopyOffset(plan, sources[window >> 56], window).delta;
          Consume(in, plans.abBits[window >> 56]);
          const ptrdiff_t srcOfs = static_cast<ptrdiff_t>(wCellOfs) + delta;
          if constexpr (kPairs) {
            if (static_cast<size_t>(srcOfs) < sourceLimit) {
              if (pbHeld) {
                CopyCellPair(pbHeld, g.pbSource + srcOfs, g.pbCur + wCellOfs - side);
                pbHeld = nullptr;
              } else {
                pbHeld = g.pbSource + srcOfs;
                if constexpr (!kAgreeing) continue;  // no refill (see below)
              }
            } else {
              release();
              CopyCellClipped(g, wCellOfs, srcOfs);
            }
          } else {
            CopySourceCell(g, wCellOfs, srcOfs);
          }
        }
      } else if (plan.action == Action::kFill) {
        release();
        Consume(in, plan.bBits);
        FillSourceCell(g, wCellOfs, static_cast<uint8_t>((window << plan.bCodeLen) >> 56));
      } else if (plan.action == Action::kSameRun) {
        release();
        // As many cells as the bits held have codes for, within the band.
        const auto agree = std::min<uint32_t>(static_cast<uint32_t>(std::countl_zero(window ^ plans.qwRepeated)), in.dwCount);
        const size_t cells = std::min<size_t>(std::max(plan.bCells, plans.abCodesIn[agree]), (end - wCellOfs) / side);
        const size_t bits = plan.bCodeLen * cells;
        Consume(in, static_cast<uint32_t>(bits));
        if constexpr (kShifted)
          CopyShiftedSameCells(frame, wCellOfs, cells, static_cast<ptrdiff_t>(wCellOfs) + colBase, rowBase);
        else if constexpr (kAgreeing) {
          const uint64_t run = ((uint64_t{1} << cells) - 1) << ((wCellOfs - static_cast<size_t>(bandStart)) / side);
          cellsNow |= run;
          if (const uint64_t copy = run & ~cellsBefore) CopyCellsNotAlike(g, static_cast<size_t>(bandStart), copy);
        }
        else
          CopySameCells(g, wCellOfs, cells, 0);
        wCellOfs += (cells - 1) * side;
      } else if (plan.action == Action::kTwoTone) {
        release();
        const uint64_t colours = window << plan.bCodeLen;
        Consume(in, plan.bCodeLen + 16u);
        ReadPattern(in, abPattern, patternBytes);
        PaintTwoTone(g, wCellOfs, abPattern, static_cast<uint8_t>(colours >> 56), static_cast<uint8_t>(colours >> 48));
      } else {
        // Only a header that declares more than eight kinds can reach here. The cells before this
        // one are written first, the held copy too.
        release();
        Check(false, "0", "DEPACK");
      }
      // A shifted frame and a plain one of side 8 without agreement refill after every cell but
      // the first of a pair (pan demo 7.09 -> 6.72 us a frame): a refill leaves 56 bits or more,
      // and every cell but a run or a two-colour cell, which are never held back, takes 24 at most,
      // so the next cell finds 32 or more. The test of the bits held is a branch the predictor
      // misses, and a refill with enough bits held changes nothing. The plain loop that takes runs
      // by agreement refills after every cell (sprites demo 5 % faster than by the test).
      if (kShifted || kAgreeing || kPairs || in.dwCount < 24) Refill(in);
    }
    release();
    // A band may end on a held cell and the next one start with one: two cells without a refill.
    if constexpr (kPairs && !kAgreeing) Refill(in);
    if constexpr (kAgreeing) KeepCells(*pMap, band * across, across, cellsNow);
    // Each band starts 320 x S - W bytes after the end of the one before: on widths that are not
    // a multiple of S the bands drift right, and stored frames are made with that drift.
    wCellOfs += kStride * side - wWidth;
  }
  // Rows past the bands keep nothing: a frame of a larger side may reach them later, and the
  // frames in between need not have kept the map there.
  if constexpr (kAgreeing) std::fill(pMap->begin() + static_cast<ptrdiff_t>(bands * across), pMap->end(), 0);
  bits = in;
  // Every look-up takes 8 bits, while a cell may consume fewer; the cells' starts only grow, so
  // the last look-up, that of the last cell (of a run, its last code), reaches furthest. A
  // two-colour cell consumes more than 8.
  if (cellsPerBand == 0 || bands == 0) return Consumed(in);
  const CellPlan& last = plans.plans[lastWindow];
  const size_t taken = last.action == Action::kSameRun ? last.bCodeLen : last.action == Action::kTwoTone ? 8 : last.bBits;
  return std::max(Consumed(in), Consumed(in) - taken + 8);
}

// The plans and the cells of one frame.
template <bool kShifted>
size_t PlanAndDecodeCells(const FrameHeader& header, const CodeTable& table, uint16_t wWidth, uint16_t wHeight,
                          const uint8_t* pbPrev, uint8_t* pbCur, const ShiftedRect& rect, CellBits& in,
                          Agreement* agreement = nullptr) {
  const size_t side = size_t{1} << (header.bCellLog & 7);
  Agreement* used = AgreementFor(agreement, side, wWidth, wHeight);
  if (used) {
    used->fFits = true;
    used->fMarked = used->fFitBefore;
    if (!used->fFitBefore) used = nullptr;
  }
  CellPlans plans;
  SourceRoutes sources;
  const WindowStretch runs = PlanCells(header, table, plans, sources, kShifted ? kShiftedRunCells : !used && side == 8 ? kPlainRunCells : 2);
  // A few windows: those that start with kShiftedRunCells codes or more.
  if constexpr (kShifted) MarkRunRoutes(plans, runs, 0, sources);
  return WithSide(side, [&](auto s) {
    // Only the sides AgreementFor takes have a loop with an agreement.
    if constexpr (!kShifted && kFixedSide<decltype(s)> >= kTileSide) {
      if (used) return CellLoop<kShifted, true>(s, plans, sources, wWidth, wHeight, Geometry(s, pbPrev, pbCur), ShiftedFor(side, rect), in, used);
    }
    return CellLoop<kShifted>(s, plans, sources, wWidth, wHeight, Geometry(s, pbPrev, pbCur), ShiftedFor(side, rect), in);
  });
}

// The same for a shifted frame, compiled apart (depack_shifted.cpp).
size_t PlanAndDecodeShiftedCells(const FrameHeader& header, const CodeTable& table, uint16_t wWidth, uint16_t wHeight,
                                 const uint8_t* pbPrev, uint8_t* pbCur, const ShiftedRect& rect, CellBits& in);

}  // namespace cell_loop
