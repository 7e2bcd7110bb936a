// One palette for all frames of an input: kept, collected exactly, or quantised together.
#include <libimagequant.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "images/images.h"

namespace {

// Two indexed pictures share a palette when the shorter palette is the start of the longer one.
bool PalettesAgree(const IndexedImage& a, const IndexedImage& b) {
  // Only the entries both palettes use are compared, three bytes each: with 4 and 16 colours, the
  // first 12 bytes must match. Entries past the shorter palette's count never cause a mismatch.
  const size_t n = 3 * static_cast<size_t>(std::min(a.colours, b.colours));
  return std::equal(a.palette.begin(), a.palette.begin() + static_cast<std::ptrdiff_t>(n), b.palette.begin());
}

// Gives every picture the same layout so that colours can be compared across differing palettes. A
// pixel is one byte, so the highest offset read is 3 * 255 + 2 = 767, still inside the palette
// array.
std::vector<uint8_t> ToRgb(const InputPicture& p) {
  if (!p.fIndexed) return p.rgb;
  std::vector<uint8_t> rgb(p.indexed.pixels.size() * 3);
  for (size_t i = 0; i < p.indexed.pixels.size(); ++i) {
    const size_t k = 3 * static_cast<size_t>(p.indexed.pixels[i]);
    rgb[3 * i] = p.indexed.palette[k];
    rgb[3 * i + 1] = p.indexed.palette[k + 1];
    rgb[3 * i + 2] = p.indexed.palette[k + 2];
  }
  return rgb;
}

// Red lands in the high byte, so 1, 2, 3 becomes 0x010203 and black is 0, the value searched for
// below.
uint32_t Pack(const uint8_t* c) { return (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2]; }

// These four holders free their libimagequant objects on every return path. Locals are destroyed
// in reverse order, so the attributes, declared first, go last.
struct LiqAttr {
  liq_attr* p = liq_attr_create();
  ~LiqAttr() { if (p != nullptr) liq_attr_destroy(p); }
};
struct LiqHist {
  liq_histogram* p = nullptr;
  ~LiqHist() { if (p != nullptr) liq_histogram_destroy(p); }
};
struct LiqImage {
  liq_image* p = nullptr;
  ~LiqImage() { if (p != nullptr) liq_image_destroy(p); }
};
struct LiqResult {
  liq_result* p = nullptr;
  ~LiqResult() { if (p != nullptr) liq_result_destroy(p); }
};

}  // namespace

// Tries the three ways from least to most loss. `source` is written only just before a true
// return; `frames` is emptied first and may hold some frames after a failed remapping.
bool SharePalette(const std::vector<InputPicture>& pictures, bool dither, std::vector<IndexedImage>& frames,
                  PaletteSource& source, std::string& err) {
  frames.clear();
  if (pictures.empty()) {
    err = "no pictures";
    return false;
  }
  // The first picture sets the size for all; the loops below read `area` pixels from each one, so
  // the others must match it.
  const int w = pictures[0].width;
  const int h = pictures[0].height;
  const size_t area = static_cast<size_t>(w) * static_cast<size_t>(h);

  // A palette that every indexed picture shares is kept as it stands, indices and all.
  if (std::all_of(pictures.begin(), pictures.end(), [](const InputPicture& p) { return p.fIndexed; })) {
    const IndexedImage* widest = &pictures[0].indexed;
    bool agree = true;
    for (const InputPicture& p : pictures) {
      // Compare before moving `widest`, or a longer palette would be checked against itself. With
      // 16, 4 and 64 colours, 4 and 64 are each checked against 16, which makes all of them starts
      // of the 64.
      if (!PalettesAgree(p.indexed, *widest)) agree = false;
      if (p.indexed.colours > widest->colours) widest = &p.indexed;
    }
    if (agree) {
      for (const InputPicture& p : pictures) {
        IndexedImage f = p.indexed;
        f.palette = widest->palette;
        f.colours = widest->colours;
        frames.push_back(std::move(f));
      }
      source = PaletteSource::Kept;
      return true;
    }
  }

  std::vector<std::vector<uint8_t>> rgb;
  rgb.reserve(pictures.size());
  for (const InputPicture& p : pictures) rgb.push_back(ToRgb(p));

  // At most 256 colours in all: a palette of exactly those, black first when it is there (the
  // player always shows colour 0 as black).
  std::unordered_map<uint32_t, uint8_t> index;
  std::vector<uint32_t> order;
  bool fits = true;
  for (const auto& f : rgb) {
    for (size_t i = 0; i < area && fits; ++i) {
      const uint32_t c = Pack(&f[3 * i]);
      if (index.count(c) != 0) continue;
      // Checked only for a new colour, so repeats are still accepted when 256 are held. It also
      // keeps the index within a byte: 256 would wrap to 0.
      if (order.size() == 256) {
        fits = false;
        break;
      }
      index.emplace(c, static_cast<uint8_t>(order.size()));
      order.push_back(c);
    }
    if (!fits) break;
  }
  if (fits) {
    auto black = std::find(order.begin(), order.end(), 0u);
    if (black != order.end()) std::iter_swap(order.begin(), black);
    // The swap moved up to two colours, so the numbers are written again: red, blue, black becomes
    // black, blue, red, and red goes from 0 to 2.
    for (size_t i = 0; i < order.size(); ++i) index[order[i]] = static_cast<uint8_t>(i);
    IndexedImage proto;
    proto.width = w;
    proto.height = h;
    proto.colours = static_cast<int>(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      proto.palette[3 * i] = static_cast<uint8_t>(order[i] >> 16);
      proto.palette[3 * i + 1] = static_cast<uint8_t>(order[i] >> 8);
      proto.palette[3 * i + 2] = static_cast<uint8_t>(order[i]);
    }
    for (const auto& f : rgb) {
      IndexedImage out = proto;
      out.pixels.resize(area);
      for (size_t i = 0; i < area; ++i) out.pixels[i] = index[Pack(&f[3 * i])];
      frames.push_back(std::move(out));
    }
    source = PaletteSource::ExactColours;
    return true;
  }

  // Quantise every frame to one palette of 255 colours; entry 0 is black, for the player shows
  // colour 0 black whatever the file says. The player's palette has 6 bits per component, so
  // the quantiser spends no entries on differences it cannot show.
  LiqAttr attr;
  if (attr.p == nullptr) {
    err = "out of memory for the colour quantiser";
    return false;
  }
  // One entry is left free for black at 0.
  liq_set_max_colors(attr.p, 255);
  liq_set_min_posterization(attr.p, 2);
  liq_set_speed(attr.p, 4);
  LiqHist hist;
  hist.p = liq_histogram_create(attr.p);
  // These buffers outlive the loop because libimagequant reads the caller's pixels in place, and
  // the remapping pass uses them again.
  std::vector<std::vector<uint8_t>> rgba(rgb.size());
  for (size_t f = 0; f < rgb.size(); ++f) {
    rgba[f].resize(area * 4);
    for (size_t i = 0; i < area; ++i) {
      std::copy_n(&rgb[f][3 * i], 3, &rgba[f][4 * i]);
      rgba[f][4 * i + 3] = 255;
    }
    LiqImage img;
    img.p = liq_image_create_rgba(attr.p, rgba[f].data(), w, h, 0);
    if (img.p == nullptr || liq_histogram_add_image(hist.p, attr.p, img.p) != LIQ_OK) {
      err = "the colour quantiser refused frame " + std::to_string(f + 1);
      return false;
    }
  }
  LiqResult res;
  if (liq_histogram_quantize(hist.p, attr.p, &res.p) != LIQ_OK) {
    err = "colour quantisation failed";
    return false;
  }
  liq_set_dithering_level(res.p, dither ? 1.0f : 0.0f);
  IndexedImage proto;
  proto.width = w;
  proto.height = h;
  // Read before any remapping, since this one palette goes into every frame.
  const liq_palette* pal = liq_get_palette(res.p);
  proto.colours = static_cast<int>(pal->count) + 1;
  for (unsigned i = 0; i < pal->count; ++i) {
    proto.palette[3 * (i + 1)] = pal->entries[i].r;
    proto.palette[3 * (i + 1) + 1] = pal->entries[i].g;
    proto.palette[3 * (i + 1) + 2] = pal->entries[i].b;
  }
  for (size_t f = 0; f < rgba.size(); ++f) {
    LiqImage img;
    img.p = liq_image_create_rgba(attr.p, rgba[f].data(), w, h, 0);
    IndexedImage out = proto;
    out.pixels.resize(area);
    if (img.p == nullptr || liq_write_remapped_image(res.p, img.p, out.pixels.data(), area) != LIQ_OK) {
      err = "colour remapping failed on frame " + std::to_string(f + 1);
      return false;
    }
    // Makes room for black: the quantiser's 0 to 254 become 1 to 255, matching the palette shifted
    // above, and cannot wrap.
    for (uint8_t& p : out.pixels) p = static_cast<uint8_t>(p + 1);
    frames.push_back(std::move(out));
  }
  source = PaletteSource::Quantised;
  return true;
}
