// Reading PNG pictures and GIF animations for the encoder.
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "encoder/encoder.h"
#include "platform/files.h"
#include "images/images.h"

namespace {

struct PngSource {
  const std::vector<uint8_t>* bytes = nullptr;
  size_t pos = 0;
};

void PngReadFromVector(png_structp png, png_bytep data, png_size_t length) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > src->bytes->size() - src->pos) png_error(png, "file ends early");
  std::memcpy(data, src->bytes->data() + src->pos, length);
  src->pos += length;
}

void PngWarningIgnored(png_structp, png_const_charp) {}

struct PngReadState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngReadState() { png_destroy_read_struct(&png, &info, nullptr); }
};

// The raw decoded rows and what the caller needs to know of them. libpng reports errors by
// longjmp back into DecodePng; the buffers live in the caller, so the jump skips no destructor.
struct PngRaw {
  png_uint_32 width = 0, height = 0;
  bool fPalette = false;
  int colours = 0;
  std::array<png_color, 256> plte{};
  size_t rowBytes = 0;
  std::vector<uint8_t> data;
  std::vector<png_bytep> rows;
  char message[200] = {};
  bool fTooLarge = false;
};

void PngErrorToMessage(png_structp png, png_const_charp msg) {
  auto* raw = static_cast<PngRaw*>(png_get_error_ptr(png));
  std::snprintf(raw->message, sizeof raw->message, "%s", msg);
  png_longjmp(png, 1);
}

bool DecodePng(PngReadState& st, PngSource& src, PngRaw& raw) {
  if (setjmp(png_jmpbuf(st.png))) return false;
  png_set_read_fn(st.png, &src, PngReadFromVector);
  png_read_info(st.png, st.info);
  raw.width = png_get_image_width(st.png, st.info);
  raw.height = png_get_image_height(st.png, st.info);
  // Refused before anything is allocated for it, and before a caller reads the next picture.
  if (raw.width > static_cast<png_uint_32>(kEncMaxWidth) || raw.height > static_cast<png_uint_32>(kEncMaxHeight)) {
    raw.fTooLarge = true;
    std::snprintf(raw.message, sizeof raw.message, "picture is %ux%u, larger than the 320x200 a sequence holds",
                  static_cast<unsigned>(raw.width), static_cast<unsigned>(raw.height));
    png_longjmp(st.png, 1);
  }
  const int colourType = png_get_color_type(st.png, st.info);
  const int depth = png_get_bit_depth(st.png, st.info);
  if (colourType == PNG_COLOR_TYPE_PALETTE) {
    raw.fPalette = true;
    png_colorp plte = nullptr;
    int count = 0;
    if (png_get_PLTE(st.png, st.info, &plte, &count) == 0 || count < 1 || count > 256)
      png_error(st.png, "palette missing");
    raw.colours = count;
    std::copy(plte, plte + count, raw.plte.begin());
    if (depth < 8) png_set_packing(st.png);
  } else {
    if (depth == 16) png_set_strip_16(st.png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(st.png);
    if (depth < 8) png_set_expand(st.png);
    if (png_get_valid(st.png, st.info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(st.png);
    // Transparent pixels are shown over black: compose against a black background.
    png_color_16 black{};
    png_set_background(st.png, &black, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
  }
  png_set_interlace_handling(st.png);
  png_read_update_info(st.png, st.info);
  raw.rowBytes = png_get_rowbytes(st.png, st.info);
  const size_t expect = raw.fPalette ? raw.width : raw.width * 3u;
  if (raw.rowBytes != expect) png_error(st.png, "unexpected row layout");
  raw.data.resize(raw.rowBytes * raw.height);
  raw.rows.resize(raw.height);
  for (size_t y = 0; y < raw.height; ++y) raw.rows[y] = raw.data.data() + y * raw.rowBytes;
  png_read_image(st.png, raw.rows.data());
  png_read_end(st.png, nullptr);
  return true;
}

struct GifReader {
  GifFileType* gif = nullptr;
  ~GifReader() {
    if (gif != nullptr) DGifCloseFile(gif, nullptr);
  }
};

struct GifSource {
  const std::vector<uint8_t>* bytes = nullptr;
  size_t pos = 0;
};

int GifReadFromVector(GifFileType* gif, GifByteType* data, int length) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), src->bytes->size() - src->pos);
  std::memcpy(data, src->bytes->data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

std::string GifError(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "GIF error " + std::to_string(code);
}

bool SameMap(const ColorMapObject* a, const ColorMapObject* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a->ColorCount != b->ColorCount) return false;
  for (int i = 0; i < a->ColorCount; ++i) {
    const GifColorType& x = a->Colors[i];
    const GifColorType& y = b->Colors[i];
    if (x.Red != y.Red || x.Green != y.Green || x.Blue != y.Blue) return false;
  }
  return true;
}

// Frames past this many are not read: one more than a sequence holds tells the caller that the
// file has too many, and a file of countless tiny frames cannot make us hold them all.
constexpr size_t kGifMostFrames = static_cast<size_t>(kEncMaxFrames) + 1;

// One frame as the file stores it, before it is composed onto the screen.
struct GifFrameData {
  GraphicsControlBlock gcb{};
  std::vector<uint8_t> raster;  // Width x Height colour indices, top row first
};

GraphicsControlBlock NoControl() {
  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  return gcb;
}

std::string SizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// A frame fits the screen and starts on it; the part of one that hangs over the right or lower
// edge is cut off when it is drawn. Empty when the frame is sound.
std::string FrameFault(const GifImageDesc& d, int w, int h) {
  if (d.Width <= 0 || d.Height <= 0) return "is empty (" + SizeText(d.Width, d.Height) + ")";
  if (d.Width > w || d.Height > h) return "is " + SizeText(d.Width, d.Height) + ", larger than the " + SizeText(w, h) + " screen";
  if (d.Left >= w || d.Top >= h)
    return "at (" + std::to_string(d.Left) + ", " + std::to_string(d.Top) + ") starts outside the " + SizeText(w, h) + " screen";
  return "";
}

// Reads the records up to the trailer, or up to kGifMostFrames frames. Each frame is checked
// against the screen before its pixels are allocated, so no descriptor can ask for more memory
// than the screen holds.
bool ReadGifFrames(GifFileType* gif, std::vector<GifFrameData>& frames, std::string& err) {
  const auto damaged = [&] {
    err = "damaged GIF: " + GifError(gif->Error);
    return false;
  };
  GraphicsControlBlock gcb = NoControl();
  bool fControl = false;  // the first graphic control extension before a frame is the one that counts
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return damaged();
    if (type == TERMINATE_RECORD_TYPE) return true;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* data = nullptr;
      if (DGifGetExtension(gif, &code, &data) == GIF_ERROR) return damaged();
      if (code == GRAPHICS_EXT_FUNC_CODE && data != nullptr && !fControl) {
        fControl = true;
        DGifExtensionToGCB(data[0], data + 1, &gcb);  // one of the wrong length controls nothing
      }
      while (data != nullptr) {
        if (DGifGetExtensionNext(gif, &data) == GIF_ERROR) return damaged();
      }
      continue;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) return damaged();
    const GifImageDesc& d = gif->Image;
    if (const std::string fault = FrameFault(d, gif->SWidth, gif->SHeight); !fault.empty()) {
      err = "frame " + std::to_string(gif->ImageCount) + " " + fault;
      return false;
    }
    GifFrameData frame;
    frame.gcb = gcb;
    frame.raster.resize(static_cast<size_t>(d.Width) * static_cast<size_t>(d.Height));
    GifPixelType* const raster = frame.raster.data();
    if (d.Interlace) {
      // Rows 0, 8, 16 ..., then 4, 12 ..., then 2, 6 ..., then the odd ones.
      constexpr std::array<int, 4> kFirst{0, 4, 2, 1};
      constexpr std::array<int, 4> kStep{8, 8, 4, 2};
      for (size_t pass = 0; pass < kFirst.size(); ++pass) {
        for (int y = kFirst[pass]; y < d.Height; y += kStep[pass]) {
          if (DGifGetLine(gif, raster + static_cast<size_t>(y) * static_cast<size_t>(d.Width), d.Width) == GIF_ERROR)
            return damaged();
        }
      }
    } else if (DGifGetLine(gif, raster, d.Width * d.Height) == GIF_ERROR) {
      return damaged();
    }
    frames.push_back(std::move(frame));
    if (frames.size() == kGifMostFrames) return true;
    gcb = NoControl();
    fControl = false;
  }
}


}  // namespace

bool ReadPng(const std::string& path, InputPicture& picture, std::string& err) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, err)) return false;
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) {
    err = "not a PNG file";
    return false;
  }
  PngReadState st;
  PngRaw raw;
  st.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &raw, PngErrorToMessage, PngWarningIgnored);
  if (st.png != nullptr) st.info = png_create_info_struct(st.png);
  if (st.png == nullptr || st.info == nullptr) {
    err = "out of memory for the PNG reader";
    return false;
  }
  PngSource src{&bytes, 0};
  if (!DecodePng(st, src, raw)) {
    err = raw.fTooLarge ? std::string(raw.message) : std::string("damaged PNG: ") + raw.message;
    return false;
  }
  picture = InputPicture{};
  picture.width = static_cast<int>(raw.width);
  picture.height = static_cast<int>(raw.height);
  if (raw.fPalette) {
    picture.fIndexed = true;
    IndexedImage& img = picture.indexed;
    img.width = picture.width;
    img.height = picture.height;
    img.colours = raw.colours;
    for (int i = 0; i < raw.colours; ++i) {
      const png_color& c = raw.plte[static_cast<size_t>(i)];
      img.palette[3 * static_cast<size_t>(i)] = c.red;
      img.palette[3 * static_cast<size_t>(i) + 1] = c.green;
      img.palette[3 * static_cast<size_t>(i) + 2] = c.blue;
    }
    img.pixels = std::move(raw.data);
    for (uint8_t p : img.pixels) {
      if (p >= raw.colours) {
        err = "a pixel uses colour " + std::to_string(p) + " outside the palette of " +
              std::to_string(raw.colours);
        return false;
      }
    }
  } else {
    picture.rgb = std::move(raw.data);
  }
  return true;
}

bool ReadGif(const std::string& path, std::vector<InputPicture>& frames, std::string& err) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, err, kMaxGifBytes + 1)) return false;
  if (bytes.size() > kMaxGifBytes) {
    err = "holds more than " + std::to_string(kMaxGifBytes) + " bytes";
    return false;
  }
  return ReadGifData(bytes, frames, err);
}


bool ReadGifData(const std::vector<uint8_t>& bytes, std::vector<InputPicture>& frames, std::string& err) {
  GifSource src{&bytes, 0};
  GifReader r;
  int code = 0;
  r.gif = DGifOpen(&src, GifReadFromVector, &code);
  if (r.gif == nullptr) {
    err = "not a GIF file (" + GifError(code) + ")";
    return false;
  }
  GifFileType* gif = r.gif;
  if (gif->SWidth <= 0 || gif->SHeight <= 0 || gif->SWidth > kEncMaxWidth || gif->SHeight > kEncMaxHeight) {
    err = "screen is " + SizeText(gif->SWidth, gif->SHeight) +
          (gif->SWidth <= 0 || gif->SHeight <= 0 ? ", an empty picture" : ", larger than the 320x200 a sequence holds");
    return false;
  }
  std::vector<GifFrameData> data;
  if (!ReadGifFrames(gif, data, err)) return false;
  if (data.empty()) {
    err = "the GIF holds no frame";
    return false;
  }
  const int w = gif->SWidth;
  const int h = gif->SHeight;
  const size_t area = static_cast<size_t>(w) * static_cast<size_t>(h);
  const int count = static_cast<int>(data.size());

  // Frames stay palettised only when every frame is drawn with the same colour table.
  const ColorMapObject* shared = nullptr;
  bool fShared = true;
  for (int i = 0; i < count; ++i) {
    const ColorMapObject* map = gif->SavedImages[i].ImageDesc.ColorMap;
    if (map == nullptr) map = gif->SColorMap;
    if (map == nullptr) {
      err = "frame " + std::to_string(i + 1) + " has no colour table";
      return false;
    }
    if (shared == nullptr) shared = map;
    else if (!SameMap(shared, map)) fShared = false;
  }
  if (shared->ColorCount > 256) {
    err = "colour table larger than 256 entries";
    return false;
  }

  // The background is an entry of the global colour table (of the first frame's table in a file
  // without one); an index past the table's end means its first entry.
  const ColorMapObject* bgMap = gif->SColorMap != nullptr ? gif->SColorMap : shared;
  const int bgIndex = (gif->SBackGroundColor >= 0 && gif->SBackGroundColor < bgMap->ColorCount) ? gif->SBackGroundColor : 0;
  const GifColorType bgColour = bgMap->Colors[bgIndex];
  // On a palettised canvas it is the shared table's entry of that colour: frames with tables of
  // their own may hold it elsewhere, or not at all, and then the canvas holds true colour.
  int bgShared = bgIndex;
  if (fShared && !SameMap(bgMap, shared)) {
    bgShared = -1;
    for (int c = 0; c < shared->ColorCount && bgShared < 0; ++c) {
      const GifColorType& s = shared->Colors[c];
      if (s.Red == bgColour.Red && s.Green == bgColour.Green && s.Blue == bgColour.Blue) bgShared = c;
    }
    fShared = bgShared >= 0;
  }

  // The canvas holds colour indices when the table is shared, otherwise RGB triples.
  const int bpp = fShared ? 1 : 3;
  const std::array<uint8_t, 3> bg{bgColour.Red, bgColour.Green, bgColour.Blue};
  std::vector<uint8_t> canvas(area * static_cast<size_t>(bpp));
  auto clearRect = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * static_cast<size_t>(bpp);
        if (fShared) canvas[at] = static_cast<uint8_t>(bgShared);
        else std::copy(bg.begin(), bg.end(), canvas.begin() + static_cast<std::ptrdiff_t>(at));
      }
    }
  };
  clearRect(0, 0, w, h);

  frames.clear();
  frames.reserve(data.size());
  std::vector<uint8_t> saved;
  int prevDisposal = DISPOSAL_UNSPECIFIED;
  int px0 = 0, py0 = 0, px1 = 0, py1 = 0;
  for (int i = 0; i < count; ++i) {
    if (prevDisposal == DISPOSE_BACKGROUND) clearRect(px0, py0, px1, py1);
    else if (prevDisposal == DISPOSE_PREVIOUS && !saved.empty()) canvas = saved;

    const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
    const GraphicsControlBlock& gcb = data[static_cast<size_t>(i)].gcb;
    const std::vector<uint8_t>& raster = data[static_cast<size_t>(i)].raster;
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;

    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    // The frame rectangle, clipped to the screen.
    const int x0 = d.Left, y0 = d.Top;
    const int x1 = std::min(d.Left + d.Width, w), y1 = std::min(d.Top + d.Height, h);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const size_t from = static_cast<size_t>(y - d.Top) * static_cast<size_t>(d.Width) + static_cast<size_t>(x - d.Left);
        const int v = raster[from];
        if (v == gcb.TransparentColor) continue;
        if (v >= map->ColorCount) continue;  // out of the table: left as it was
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * static_cast<size_t>(bpp);
        if (fShared) {
          canvas[at] = static_cast<uint8_t>(v);
        } else {
          canvas[at] = map->Colors[v].Red;
          canvas[at + 1] = map->Colors[v].Green;
          canvas[at + 2] = map->Colors[v].Blue;
        }
      }
    }
    InputPicture pic;
    pic.width = w;
    pic.height = h;
    pic.fIndexed = fShared;
    if (fShared) {
      pic.indexed.width = w;
      pic.indexed.height = h;
      pic.indexed.colours = shared->ColorCount;
      for (int c = 0; c < shared->ColorCount; ++c) {
        pic.indexed.palette[3 * static_cast<size_t>(c)] = shared->Colors[c].Red;
        pic.indexed.palette[3 * static_cast<size_t>(c) + 1] = shared->Colors[c].Green;
        pic.indexed.palette[3 * static_cast<size_t>(c) + 2] = shared->Colors[c].Blue;
      }
      pic.indexed.pixels = canvas;
    } else {
      pic.rgb = canvas;
    }
    frames.push_back(std::move(pic));
    prevDisposal = gcb.DisposalMode;
    px0 = x0, py0 = y0, px1 = x1, py1 = y1;
  }
  return true;
}
