// The key record of frame 1: a device-independent bitmap with an 8-bit colour table of 256
// entries and the image raw or RLE8-coded, whichever is shorter.
#include <algorithm>
#include <cstdint>

#include "encoder/enc_internal.h"

namespace enc {
namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr size_t kMaxKeyImage = 65500;  // a decoder takes no more of the key image than this

void Le16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(std::vector<uint8_t>& out, uint32_t v) {
  Le16(out, v & 0xFFFF);
  Le16(out, v >> 16);
}

// One picture row as the shortest RLE8 codes that write all of it: encoded runs (two bytes for up
// to 255 equal pixels) and absolute runs (two bytes, 3 to 255 pixels, padded to an even length),
// chosen by the fewest bytes from each position to the end of the row.
void RleRow(const uint8_t* row, int w, std::vector<uint8_t>& out) {
  constexpr int kLongest = 255;
  std::vector<uint32_t> cost(static_cast<size_t>(w) + 1, 0);
  std::vector<int> take(static_cast<size_t>(w) + 1, 0);  // > 0: an encoded run; < 0: absolute
  for (int i = w - 1; i >= 0; --i) {
    uint32_t best = UINT32_MAX;
    int run = 1;
    while (i + run < w && run < kLongest && row[i + run] == row[i]) ++run;
    for (int k = 1; k <= run; ++k) {
      const uint32_t c = 2 + cost[static_cast<size_t>(i + k)];
      if (c < best) best = c, take[static_cast<size_t>(i)] = k;
    }
    for (int n = 3; n <= std::min(kLongest, w - i); ++n) {
      const uint32_t c = 2 + static_cast<uint32_t>(n + (n & 1)) + cost[static_cast<size_t>(i + n)];
      if (c < best) best = c, take[static_cast<size_t>(i)] = -n;
    }
    cost[static_cast<size_t>(i)] = best;
  }
  for (int x = 0; x < w;) {
    const int t = take[static_cast<size_t>(x)];
    if (t > 0) {
      out.push_back(static_cast<uint8_t>(t));
      out.push_back(row[x]);
      x += t;
    } else {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(-t));
      out.insert(out.end(), row + x, row + x - t);
      if ((-t) & 1) out.push_back(0);
      x -= t;
    }
  }
}

}  // namespace

std::vector<uint8_t> BuildKeyRecord(const Picture& key, const std::array<uint8_t, 768>& palette, bool& fRle) {
  const size_t stride = (static_cast<size_t>(key.w) + 3) & ~size_t{3};
  std::vector<uint8_t> raw(stride * static_cast<size_t>(key.h), 0);
  for (int y = 0; y < key.h; ++y) {
    for (int x = 0; x < key.w; ++x) raw[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] = key.at(x, y);
  }
  std::vector<uint8_t> rle;
  for (int y = 0; y < key.h; ++y) {
    RleRow(&key.px[static_cast<size_t>(y) * static_cast<size_t>(key.w)], key.w, rle);
    rle.push_back(0);
    rle.push_back(y + 1 < key.h ? 0 : 1);  // end of line, or end of bitmap after the top row
  }
  fRle = rle.size() < raw.size() && rle.size() <= kMaxKeyImage;
  const std::vector<uint8_t>& image = fRle ? rle : raw;

  std::vector<uint8_t> out;
  out.reserve(40 + 1024 + image.size());
  Le32(out, 40);                                   // biSize
  Le32(out, static_cast<uint32_t>(key.w));         // biWidth
  Le32(out, static_cast<uint32_t>(key.h));         // biHeight, positive: bottom row first
  Le16(out, 1);                                    // biPlanes
  Le16(out, 8);                                    // biBitCount
  Le32(out, fRle ? kBiRle8 : kBiRgb);              // biCompression
  Le32(out, static_cast<uint32_t>(image.size()));  // biSizeImage
  Le32(out, 0);                                    // biXPelsPerMeter
  Le32(out, 0);                                    // biYPelsPerMeter
  Le32(out, 256);                                  // biClrUsed: a table of 256 entries
  Le32(out, 0);                                    // biClrImportant
  for (size_t i = 0; i < 256; ++i) {
    out.push_back(palette[3 * i + 2]);  // blue, green, red, reserved
    out.push_back(palette[3 * i + 1]);
    out.push_back(palette[3 * i]);
    out.push_back(0);
  }
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace enc
