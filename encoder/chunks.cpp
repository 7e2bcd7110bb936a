// Correction chunks: blob chunks (2 x 2 squares on a grid of row pairs) and the error-pixel
// chunk, written from lists of fixes, and the writer's own appliers that check them.
#include <algorithm>

#include "encoder/enc_internal.h"

namespace enc {

// Codes repairs as gaps between ascending positions, each followed by the new value, and plays
// them back onto a Picture. The size functions repeat the writers' gap arithmetic without emitting
// bytes, so a change to one coding must reach its size function, writer and applier alike. Both
// blob directions number positions along one row pair after another; flag bit 1 shifts even pairs
// right by a pixel, bit 0 odd pairs, and bit 2 moves the whole grid up a row. A shift costs a
// position: width 320 gives 160 unshifted, 159 shifted.
BlobGrid MakeBlobGrid(int w, int h, int flags) {
  BlobGrid g;
  g.flags = flags;
  const int o = (flags >> 2) & 1;
  g.pairs = std::max(0, h / 2 - o);
  g.shifted = {(flags >> 1) & 1, flags & 1};
  g.per = {std::max(0, w / 2 - g.shifted[0]), std::max(0, w / 2 - g.shifted[1])};
  return g;
}

namespace {

// A byte below 255 ends the count, so 255 itself takes two bytes, 255 then 0.
void PutSkip(std::vector<uint8_t>& out, uint32_t n) {
  while (n >= 255) {
    out.push_back(255);
    n -= 255;
  }
  out.push_back(static_cast<uint8_t>(n));
}

size_t SkipBytes(uint32_t n) { return n / 255 + 1; }

void PutLe16(std::vector<uint8_t>& out, size_t at, size_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

size_t BlobChunkBytes(const std::vector<std::pair<uint32_t, uint8_t>>& blobs) {
  size_t n = 4;
  uint32_t next = 0;
  for (const auto& [p, v] : blobs) {
    // Positions must strictly ascend: a repeated or smaller one would wrap this unsigned gap to a
    // huge count.
    n += SkipBytes(p - next) + 1;
    next = p + 1;
  }
  return n;
}

void PutBlobChunk(std::vector<uint8_t>& out, int flags, const std::vector<std::pair<uint32_t, uint8_t>>& blobs) {
  const size_t start = out.size();
  out.push_back('C');
  out.push_back(static_cast<uint8_t>(flags));
  out.push_back(0);
  out.push_back(0);
  uint32_t next = 0;
  for (const auto& [p, v] : blobs) {
    PutSkip(out, p - next);
    out.push_back(v);
    next = p + 1;
  }
  // This length counts from the tag, unlike the error chunk's, which starts at its own length
  // field.
  PutLe16(out, start + 2, out.size() - start);
}

size_t ErrorChunkBytes(const std::vector<Fix>& fixes) {
  size_t n = 3;
  uint32_t next = 0;
  for (const Fix& f : fixes) {
    uint32_t gap = f.t - next;
    // A gap of 5000 takes four bytes: 255 (3840 pixels), 243 (960), 200, then the value.
    n += gap / 3840 + ((gap % 3840) >= 240 ? 1 : 0) + 2;
    next = f.t + 1;
  }
  return n;
}

void PutErrorChunk(std::vector<uint8_t>& out, const std::vector<Fix>& fixes) {
  out.push_back('P');
  const size_t start = out.size();
  out.push_back(0);
  out.push_back(0);
  uint32_t next = 0;
  for (const Fix& f : fixes) {
    uint32_t gap = f.t - next;
    // Long skips cover multiples of 240 pixels, up to 16 of them a byte.
    while (gap >= 240) {
      const uint32_t k = std::min<uint32_t>(16, gap / 240);
      out.push_back(static_cast<uint8_t>(239 + k));
      gap -= 240 * k;
    }
    out.push_back(static_cast<uint8_t>(gap));
    out.push_back(f.value);
    next = f.t + 1;
  }
  PutLe16(out, start, out.size() - start);
}

void ApplyBlobChunk(const uint8_t* chunk, size_t size, Picture& pic) {
  if (size < 4) return;
  const BlobGrid g = MakeBlobGrid(pic.w, pic.h, chunk[1]);
  const size_t len = std::min<size_t>(size, chunk[2] | (chunk[3] << 8));
  const int o = (g.flags >> 2) & 1;
  size_t q = 4;
  int k = 0, j = 0;
  uint32_t pending = 0;
  bool fNeedCount = true;
  while (k < g.pairs) {
    // Even and odd row pairs can hold different numbers of positions, so this is looked up afresh
    // for each pair.
    const int m = g.per[k & 1];
    if (fNeedCount) {
      if (q >= len) return;
      pending = 0;
      uint8_t b;
      do {
        b = q < len ? chunk[q] : 0;
        ++q;
        pending += b;
      } while (b == 255);
      fNeedCount = false;
    }
    // A skip may run over several row pairs: with 10 positions left, a skip of 20 moves to the
    // next pair with 10 still pending, and no new count is read.
    if (pending >= static_cast<uint32_t>(m - j)) {
      pending -= static_cast<uint32_t>(m - j);
      ++k;
      j = 0;
      continue;
    }
    j += static_cast<int>(pending);
    const uint8_t v = q < len ? chunk[q] : 0;
    ++q;
    const int x = 2 * j + g.shifted[k & 1];
    const int y = 2 * k + o;
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        if (x + dx < pic.w && y + dy < pic.h)
          pic.px[static_cast<size_t>(y + dy) * static_cast<size_t>(pic.w) + static_cast<size_t>(x + dx)] = v;
      }
    }
    ++j;
    fNeedCount = true;
    // Another blob needs at least a count byte and a value, so a single leftover byte ends the
    // chunk.
    if (q + 1 >= len) return;
    if (j == m) {
      ++k;
      j = 0;
    }
  }
}

void ApplyErrorChunk(const uint8_t* chunk, size_t size, Picture& pic) {
  if (size < 3) return;
  // The tag lies outside the stored length, hence size - 1 and offsets taken from chunk + 1.
  const size_t len = std::min<size_t>(size - 1, chunk[1] | (chunk[2] << 8));
  const uint8_t* p = chunk + 1;
  const size_t area = pic.px.size();
  size_t q = 2;
  size_t t = 0;
  while (q < len) {
    const uint8_t c = p[q++];
    if (c >= 240) {
      // Codes 240 to 255 only move the position, by 240 to 3840 pixels, and carry no value.
      t += static_cast<size_t>(c - 239) * 240;
      continue;
    }
    t += c;
    if (q < len && t < area) pic.px[t] = p[q];
    ++q;
    ++t;
  }
}

}  // namespace enc
