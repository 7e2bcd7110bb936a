// Writing palettised PNG pictures and animated GIFs. Both are built in memory first and written
// with WriteFileAtomic, so a failure never leaves part of a file behind.
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "images/images.h"

namespace {

bool ValidImage(const IndexedImage& image, std::string& err) {
  if (image.width <= 0 || image.height <= 0 || image.width > 65535 || image.height > 65535) {
    err = "picture size " + std::to_string(image.width) + "x" + std::to_string(image.height) + " cannot be written";
    return false;
  }
  if (image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
    err = "picture data does not match its size";
    return false;
  }
  if (image.colours < 1 || image.colours > 256) {
    err = "palette of " + std::to_string(image.colours) + " colours";
    return false;
  }
  return true;
}

void PngWriteToVector(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void PngFlushNothing(png_structp) {}

struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriteState() { png_destroy_write_struct(&png, &info); }
};

// libpng reports errors by longjmp; everything this function owns lives in the caller, so
// nothing with a destructor is skipped by the jump.
bool EncodePng(PngWriteState& st, const IndexedImage& image, const std::vector<png_bytep>& rows,
               std::vector<uint8_t>& out) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_set_write_fn(st.png, &out, PngWriteToVector, PngFlushNothing);
  png_set_IHDR(st.png, st.info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Every pixel value must name a palette entry: the table reaches the largest one used.
  int entries = image.colours;
  for (uint8_t p : image.pixels) entries = std::max(entries, static_cast<int>(p) + 1);
  std::array<png_color, 256> plte{};
  for (int i = 0; i < entries; ++i) {
    plte[static_cast<size_t>(i)] = {image.palette[3 * static_cast<size_t>(i)],
                                    image.palette[3 * static_cast<size_t>(i) + 1],
                                    image.palette[3 * static_cast<size_t>(i) + 2]};
  }
  png_set_PLTE(st.png, st.info, plte.data(), entries);
  png_write_info(st.png, st.info);
  png_write_image(st.png, const_cast<png_bytepp>(rows.data()));
  png_write_end(st.png, st.info);
  return true;
}

int GifWriteToVector(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

struct GifWriter {
  GifFileType* gif = nullptr;
  ColorMapObject* map = nullptr;
  ~GifWriter() {
    if (gif != nullptr) EGifCloseFile(gif, nullptr);
    GifFreeMapObject(map);
  }
};

std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "GIF error " + std::to_string(code);
}

// The first mapSize colours of a picture's palette as a GIF colour table.
ColorMapObject* MakeColourMap(const IndexedImage& image, int mapSize) {
  std::vector<GifColorType> colours(static_cast<size_t>(mapSize));
  for (int i = 0; i < std::min(image.colours, mapSize); ++i) {
    const size_t k = 3 * static_cast<size_t>(i);
    colours[static_cast<size_t>(i)] = {image.palette[k], image.palette[k + 1], image.palette[k + 2]};
  }
  return GifMakeMapObject(mapSize, colours.data());
}

// The smallest bounding box of the pixels in which two frames differ; a frame equal to the one
// before gets a box of one pixel, since a GIF frame cannot be empty.
struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
};
Rect ChangedRect(const IndexedImage& now, const IndexedImage* before) {
  const int w = now.width;
  const int h = now.height;
  if (before == nullptr) return {0, 0, w, h};
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = now.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    const uint8_t* b = before->pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w);
    if (std::memcmp(a, b, static_cast<size_t>(w)) == 0) continue;
    y0 = std::min(y0, y);
    y1 = y;
    for (int x = 0; x < w; ++x) {
      if (a[x] != b[x]) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
      }
    }
  }
  if (y1 < 0) return {0, 0, 1, 1};
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

bool EncodePng8(const IndexedImage& image, std::vector<uint8_t>& out, std::string& err) {
  if (!ValidImage(image, err)) return false;
  PngWriteState st;
  st.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (st.png != nullptr) st.info = png_create_info_struct(st.png);
  if (st.png == nullptr || st.info == nullptr) {
    err = "out of memory for the PNG writer";
    return false;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  auto* base = const_cast<uint8_t*>(image.pixels.data());
  for (size_t y = 0; y < rows.size(); ++y) rows[y] = base + y * static_cast<size_t>(image.width);
  out.clear();
  if (!EncodePng(st, image, rows, out)) {
    err = "PNG encoding failed";
    return false;
  }
  return true;
}

bool WritePng8(const std::string& path, const IndexedImage& image, std::string& err) {
  std::vector<uint8_t> out;
  return EncodePng8(image, out, err) && WriteFileAtomic(path, out.data(), out.size(), err);
}

bool WriteGifAnimation(const std::string& path, const std::vector<IndexedImage>& frames, int delayMs,
                       std::string& err) {
  std::vector<uint8_t> out;
  return EncodeGifAnimation(frames, delayMs, out, err) && WriteFileAtomic(path, out.data(), out.size(), err);
}

bool EncodeGifAnimation(const std::vector<IndexedImage>& frames, int delayMs, std::vector<uint8_t>& out,
                        std::string& err) {
  if (frames.empty()) {
    err = "no frames to write";
    return false;
  }
  const IndexedImage& first = frames[0];
  for (const IndexedImage& f : frames) {
    if (!ValidImage(f, err)) return false;
    if (f.width != first.width || f.height != first.height) {
      err = "frames differ in size";
      return false;
    }
  }
  // A GIF colour table has a power-of-two size; every pixel value must lie inside it.
  int mapSize = 2;
  int bits = 1;
  uint8_t maxPixel = 0;
  for (const IndexedImage& f : frames) {
    for (uint8_t p : f.pixels) maxPixel = std::max(maxPixel, p);
  }
  while (mapSize < std::max(first.colours, static_cast<int>(maxPixel) + 1)) {
    mapSize *= 2;
    ++bits;
  }
  out.clear();
  GifWriter w;
  int code = 0;
  w.gif = EGifOpen(&out, GifWriteToVector, &code);
  if (w.gif == nullptr) {
    err = GifError(code);
    return false;
  }
  w.map = MakeColourMap(first, mapSize);
  if (w.map == nullptr) {
    err = "out of memory for the GIF colour table";
    return false;
  }
  EGifSetGifVersion(w.gif, true);
  auto fail = [&]() {
    err = GifError(w.gif->Error);
    return false;
  };
  if (EGifPutScreenDesc(w.gif, first.width, first.height, bits, 0, w.map) == GIF_ERROR) return fail();
  // Loop forever: the application extension that players look for, with a repeat count of 0.
  static constexpr GifByteType kLoopApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static constexpr GifByteType kLoopForever[] = {1, 0, 0};
  if (EGifPutExtensionLeader(w.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(w.gif, sizeof kLoopApp, kLoopApp) == GIF_ERROR ||
      EGifPutExtensionBlock(w.gif, sizeof kLoopForever, kLoopForever) == GIF_ERROR ||
      EGifPutExtensionTrailer(w.gif) == GIF_ERROR)
    return fail();

  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = std::clamp((std::max(delayMs, 0) + 5) / 10, 0, 65535);
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  const size_t extLen = EGifGCBToExtension(&gcb, ext);
  std::vector<GifPixelType> line(static_cast<size_t>(first.width));
  for (size_t i = 0; i < frames.size(); ++i) {
    const IndexedImage& f = frames[i];
    // New colours change every pixel on the screen, so such a frame is stored whole; a frame
    // whose colours are not the global table's carries its own.
    const bool recoloured = i > 0 && f.palette != frames[i - 1].palette;
    const Rect r = ChangedRect(f, i == 0 || recoloured ? nullptr : &frames[i - 1]);
    // giflib copies the local table into the frame it describes.
    const std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> local(
        f.palette != first.palette ? MakeColourMap(f, mapSize) : nullptr, GifFreeMapObject);
    if (f.palette != first.palette && local == nullptr) {
      err = "out of memory for the GIF colour table";
      return false;
    }
    if (EGifPutExtension(w.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(extLen), ext) == GIF_ERROR) return fail();
    if (EGifPutImageDesc(w.gif, r.left, r.top, r.width, r.height, false, local.get()) == GIF_ERROR) return fail();
    for (int y = r.top; y < r.top + r.height; ++y) {
      const uint8_t* row = f.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(f.width) +
                           static_cast<size_t>(r.left);
      std::copy(row, row + r.width, line.begin());
      if (EGifPutLine(w.gif, line.data(), r.width) == GIF_ERROR) return fail();
    }
  }
  GifFileType* gif = w.gif;
  w.gif = nullptr;
  if (EGifCloseFile(gif, &code) == GIF_ERROR) {
    err = GifError(code);
    return false;
  }
  return true;
}
