// The colour table as written: one entry per colour in use, and black at entry 0, for the player
// shows entry 0 black whatever the table holds there.
#include <algorithm>

#include "encoder/enc_internal.h"

namespace enc {
namespace {

uint32_t Rgb(const std::array<uint8_t, 768>& palette, size_t i) {
  return static_cast<uint32_t>(palette[3 * i]) << 16 | static_cast<uint32_t>(palette[3 * i + 1]) << 8 | palette[3 * i + 2];
}

void SetRgb(std::array<uint8_t, 768>& palette, size_t i, uint32_t rgb) {
  palette[3 * i] = static_cast<uint8_t>(rgb >> 16);
  palette[3 * i + 1] = static_cast<uint8_t>(rgb >> 8);
  palette[3 * i + 2] = static_cast<uint8_t>(rgb);
}

}  // namespace

ColourZero PlaceBlackAtZero(std::vector<Picture>& pics, std::array<uint8_t, 768>& palette) {
  std::array<bool, 256> used{};
  for (const Picture& p : pics) {
    for (uint8_t v : p.px) used[v] = true;
  }
  // Entries of one colour become one entry, so that the same colour is always the same index.
  std::array<uint8_t, 256> map{};
  for (size_t i = 0; i < 256; ++i) {
    map[i] = static_cast<uint8_t>(i);
    if (!used[i]) continue;
    for (size_t j = 0; j < i; ++j) {
      if (used[j] && map[j] == j && Rgb(palette, j) == Rgb(palette, i)) {
        map[i] = static_cast<uint8_t>(j);
        used[i] = false;
        break;
      }
    }
  }
  ColourZero how = ColourZero::Black;
  if (used[0] && Rgb(palette, 0) != 0) {
    size_t black = 256;
    for (size_t i = 1; i < 256 && black == 256; ++i) {
      if (used[i] && Rgb(palette, i) == 0) black = i;
    }
    size_t spare = 256;
    for (size_t i = 1; i < 256 && spare == 256; ++i) {
      if (!used[i]) spare = i;
    }
    // Black in use elsewhere changes places with entry 0; otherwise entry 0's colour moves to a
    // spare entry.
    const size_t other = black != 256 ? black : spare;
    if (other == 256) {
      how = ColourZero::NotBlack;
    } else {
      const uint32_t zero = Rgb(palette, 0);
      SetRgb(palette, other, zero);
      for (size_t i = 0; i < 256; ++i) {
        if (map[i] == 0) map[i] = static_cast<uint8_t>(other);
        else if (map[i] == other) map[i] = 0;
      }
      how = black != 256 ? ColourZero::Swapped : ColourZero::Moved;
    }
  }
  if (how != ColourZero::NotBlack) SetRgb(palette, 0, 0);
  bool identity = true;
  for (size_t i = 0; i < 256; ++i) identity = identity && map[i] == i;
  if (!identity) {
    for (Picture& p : pics) {
      for (uint8_t& v : p.px) v = map[v];
    }
  }
  return how;
}

}  // namespace enc
