// Reference decoder: the frame header, the code table, the whole-frame shift and the cells, one
// bit and one pixel at a time.
#include <optional>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>

#include "decoder/depack.h"
#include "reference/ref_internal.h"

namespace {

// The packed data as a run of bits, first bit the most significant of the first byte; bits past
// the record read as 0.
struct BitCursor {
  std::span<const uint8_t> data;
  size_t dwBit = 0;  // bits taken so far
};

unsigned TakeBits(BitCursor& in, unsigned n) {
  unsigned value = 0;
  for (unsigned i = 0; i < n; ++i, ++in.dwBit) {
    const size_t byte = in.dwBit / 8;
    const unsigned bit = byte < in.data.size() ? (in.data[byte] >> (7 - in.dwBit % 8)) & 1u : 0u;
    value = value * 2 + bit;
  }
  return value;
}

// The 8 bits from bit `at` on, without taking them.
unsigned PeekByte(const BitCursor& in, size_t at) {
  BitCursor look{in.data, at};
  return TakeBits(look, 8);
}

struct Header {
  unsigned flags = 0;
  unsigned cellLog = 0;
  unsigned shift = 0;
  unsigned vecBits0 = 0, vecBits1 = 0, vecBits2 = 0, vecLogX = 0, vecLogY = 0;
  unsigned numKinds = 0;
  std::array<unsigned, kMaxKinds> codeLen{};
};

Header ReadHeader(BitCursor& in) {
  Header h;
  h.flags = TakeBits(in, 8);
  TakeBits(in, 4);                       // not interpreted
  TakeBits(in, (h.flags & 2) ? 15 : 13); // not interpreted
  h.cellLog = TakeBits(in, 3);
  TakeBits(in, 3);                       // not interpreted
  if (h.flags & 4) h.shift = TakeBits(in, 16);
  TakeBits(in, 8);                       // not interpreted
  h.vecBits0 = TakeBits(in, 4);
  h.vecBits1 = TakeBits(in, 4);
  h.vecBits2 = TakeBits(in, 4);
  h.vecLogX = TakeBits(in, 4);
  h.vecLogY = TakeBits(in, 4);
  h.numKinds = TakeBits(in, 4);
  for (unsigned k = 0; k < h.numKinds; ++k) h.codeLen[k] = TakeBits(in, 4);
  in.dwBit = (in.dwBit + 7) / 8 * 8;  // the cell data starts on a byte boundary
  return h;
}

// The canonical code: kinds in order of code length, equal lengths by kind number, each taking
// the next 256 >> length window values; lengths above 8 take none.
struct Codes {
  std::array<unsigned, kMaxKinds> order{};
  std::array<unsigned, kMaxKinds> first{};
  std::array<unsigned, kMaxKinds> count{};
  bool complete = false;
};

Codes MakeCodes(const Header& h) {
  Codes c;
  for (unsigned k = 0; k < h.numKinds; ++k) c.order[k] = k;
  std::stable_sort(c.order.begin(), c.order.begin() + h.numKinds,
                   [&](unsigned a, unsigned b) { return h.codeLen[a] < h.codeLen[b]; });
  unsigned next = 0;
  for (unsigned i = 0; i < h.numKinds; ++i) {
    const unsigned k = c.order[i];
    c.first[k] = next;
    c.count[k] = h.codeLen[k] <= 8 ? 256u >> h.codeLen[k] : 0u;
    next += c.count[k];
  }
  c.complete = h.numKinds > 0 && next == 256;
  return c;
}

unsigned KindOf(const Header& h, const Codes& c, unsigned window) {
  for (unsigned i = 0; i < h.numKinds; ++i) {
    const unsigned k = c.order[i];
    if (c.count[k] > 0 && window >= c.first[k] && window < c.first[k] + c.count[k]) return k;
  }
  return 0;  // not reached on a complete code
}

// The codec error for the widths or the side that cells of a kind in use cannot have.
uint16_t FieldFault(const Header& h) {
  const auto inUse = [&](unsigned kind) { return kind < h.numKinds && h.codeLen[kind] <= 8; };
  const auto bad = [](unsigned w) { return w < 1 || w > 8; };
  if ((inUse(CELL_VEC0) && bad(h.vecBits0)) || (inUse(CELL_VEC1) && bad(h.vecBits1)) ||
      (inUse(CELL_VEC2) && bad(h.vecBits2)) || (inUse(CELL_VECX) && bad(h.vecLogX + 1)) ||
      (inUse(CELL_VECY) && bad(h.vecLogY + 1)))
    return kCodecBadFieldWidth;
  if (inUse(CELL_TWOTONE) && h.cellLog > 5) return kCodecBadPattern;
  return kCodecOk;
}

// An offset component of a w-bit field: v + 1 for the lower half of the values, v - 2^w above.
int Component(unsigned v, unsigned w) {
  return v < (1u << (w - 1)) ? static_cast<int>(v) + 1 : static_cast<int>(v) - (1 << w);
}

// Source bytes outside the buffer read as 0, and a source byte from 64,000 on is never defined.
struct Pixels {
  const RefBuffer& source;
  RefWriter out;
};

void CopyPixel(Pixels& px, size_t at, ptrdiff_t from) {
  if (from < 0 || from >= static_cast<ptrdiff_t>(kFrameBufferSize)) {
    Put(px.out, at, 0, ByteOrigin::kOutside);
    return;
  }
  const auto f = static_cast<size_t>(from);
  Put(px.out, at, px.source.abPixel[f], f < kPictureBytes ? px.source.aOrigin[f] : ByteOrigin::kOutside);
}

}  // namespace

void RefShift(uint16_t wWidth, uint16_t wHeight, const RefBuffer& src, RefBuffer& dst, int dx, int dy) {
  // The whole buffer: from byte 64,000 on a shifted frame reads the previous frame's own bytes.
  dst = src;
  const int rows = std::min<int>(wHeight, kMaxHeight) - std::abs(dy);
  const int cols = std::min<int>(wWidth, kMaxWidth) - std::abs(dx);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const auto to = static_cast<size_t>(320 * (r + std::max(0, dy)) + c + std::max(0, dx));
      const auto from = static_cast<size_t>(320 * (r + std::max(0, -dy)) + c + std::max(0, -dx));
      dst.abPixel[to] = src.abPixel[from];
      dst.aOrigin[to] = src.aOrigin[from];
    }
  }
}

RefFrameOutcome RefDecode(const BITMAPINFOHEADER& info, RefBuffer& prev, RefBuffer& cur, std::span<const uint8_t> record,
                          RefBuffer& scratch, RefBuffer* pSpill) {
  RefFrameOutcome out;
  const auto reject = [&](uint16_t code) {
    out.result = 0;
    out.ErrorCodeX = code;
    return out;
  };
  BitCursor in{record, 0};
  const uint16_t wWidth = static_cast<uint16_t>(info.biWidth);
  const uint16_t wHeight = static_cast<uint16_t>(info.biHeight);
  const Header h = ReadHeader(in);
  out.bCellLog = static_cast<uint8_t>(h.cellLog);
  // Every header field is read before any is tested.
  if (in.dwBit > 8 * record.size()) {
    out.dwBytePos = record.size();
    return reject(kCodecOutOfData);
  }
  out.dwBytePos = in.dwBit / 8;
  if (h.flags == 0 || h.flags >= 8) return reject(kCodecBadFlags);
  if (wWidth > kMaxWidth || wHeight > kMaxHeight) return reject(kCodecBadPicture);
  // A shifted frame's cells read the previous frame as the shift leaves it; the scratch buffer is
  // not written, as the codec reads the shift through instead of copying it there.
  // Only a shifted frame pays for a buffer of its own.
  std::optional<RefBuffer> shifted;
  const RefBuffer* source = &prev;
  if (h.shift != 0) {
    // High byte: rows, low byte: columns, both two's-complement.
    RefShift(wWidth, wHeight, prev, shifted.emplace(), static_cast<int8_t>(h.shift & 0xFF), static_cast<int8_t>(h.shift >> 8));
    source = &*shifted;
    // In the format's arena the shifted frame lies in the scratch buffer, which is what a write
    // past the second frame buffer reaches.
    if (pSpill == &scratch) pSpill = &*shifted;
  }
  const Codes codes = MakeCodes(h);
  if (!codes.complete) return reject(kCodecBadCodeTable);
  if (const uint16_t fault = FieldFault(h); fault != kCodecOk) return reject(fault);

  // The cells: bit positions from the start of the cell data.
  const size_t cellStart = in.dwBit / 8;
  BitCursor bits{record.subspan(cellStart), 0};
  Pixels px{*source, RefWriter{cur, pSpill}};
  const size_t side = size_t{1} << h.cellLog;
  const size_t patternLength = std::min<size_t>(side * side / 8, kPatternBytes);
  std::array<uint8_t, kPatternBytes> pattern{};  // cleared for each frame; sides 1 and 2 read none
  size_t need = 0;  // the bits the cells have fetched: every code look-up fetches 8
  size_t ofs = 0;
  for (size_t y = 0; y < wHeight; y += side) {
    for (size_t x = 0; x < wWidth; x += side, ofs += side) {
      need = std::max(need, bits.dwBit + 8);
      const unsigned kind = KindOf(h, codes, PeekByte(bits, bits.dwBit));
      if (kind > 7) {
        out.fKindAboveSeven = true;
        out.bKind = static_cast<uint8_t>(kind);
        out.fPastBlock = px.out.fPastBlock;
        return out;
      }
      bits.dwBit += h.codeLen[kind];
      ptrdiff_t dx = 0;
      ptrdiff_t dy = 0;
      switch (kind) {
        case CELL_VEC0:
        case CELL_VEC1:
        case CELL_VEC2: {
          const unsigned w = kind == CELL_VEC0 ? h.vecBits0 : kind == CELL_VEC1 ? h.vecBits1 : h.vecBits2;
          dx = Component(TakeBits(bits, w), w);
          dy = Component(TakeBits(bits, w), w);
          break;
        }
        case CELL_VECX:
          dx = Component(TakeBits(bits, h.vecLogX + 1), h.vecLogX + 1);
          break;
        case CELL_VECY:
          dy = Component(TakeBits(bits, h.vecLogY + 1), h.vecLogY + 1);
          break;
        default:
          break;
      }
      if (kind == CELL_FILL) {
        const auto colour = static_cast<uint8_t>(TakeBits(bits, 8));
        for (size_t r = 0; r < side; ++r)
          for (size_t c = 0; c < side; ++c) Put(px.out, ofs + 320 * r + c, colour, ByteOrigin::kDefined);
      } else if (kind == CELL_TWOTONE) {
        const auto colour0 = static_cast<uint8_t>(TakeBits(bits, 8));
        const auto colour1 = static_cast<uint8_t>(TakeBits(bits, 8));
        for (size_t i = 0; i < patternLength; ++i) pattern[i] = static_cast<uint8_t>(TakeBits(bits, 8));
        if (side <= 2) ++out.dwSmallTwoTone;
        // Pixel i of the cell, row by row from its lowest row, is bit i % 8 of pattern byte i / 8.
        for (size_t i = 0; i < side * side; ++i) {
          const bool one = i / 8 < pattern.size() && ((pattern[i / 8] >> (i % 8)) & 1);
          Put(px.out, ofs + 320 * (i / side) + i % side, one ? colour1 : colour0, ByteOrigin::kDefined);
        }
      } else {
        // Every other kind copies the source cell at an offset (none for CELL_SAME).
        const ptrdiff_t from = static_cast<ptrdiff_t>(ofs) + dx + 320 * dy;
        for (size_t r = 0; r < side; ++r)
          for (size_t c = 0; c < side; ++c)
            CopyPixel(px, ofs + 320 * r + c, from + static_cast<ptrdiff_t>(320 * r + c));
      }
    }
    // The next band starts 320 x S - W bytes after the end of this one.
    ofs += 320 * side - wWidth;
  }
  out.fPastBlock = px.out.fPastBlock;
  need = std::max(need, bits.dwBit);
  if (bits.dwBit > 8 * bits.data.size()) {
    out.dwBytePos = record.size();
    return reject(kCodecOutOfData);
  }
  out.dwBytePos = cellStart + (need + 7) / 8;
  out.result = 1;
  out.ErrorCodeX = kCodecOk;
  return out;
}
