// Picture files for the tools and the viewer's screenshots: palettised PNG and animated GIF
// writing (libpng, giflib), and reading PNG and GIF input for the encoder.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An 8-bit palettised picture, top row first, `width` bytes per row, with 8-bit RGB colours.
struct IndexedImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;          // width * height
  std::array<uint8_t, 768> palette{};   // red, green, blue of entry i at 3*i
  int colours = 256;                    // entries of the palette in use
};

// Both write through a temporary file and rename, so a failure leaves no partial output.
bool WritePng8(const std::string& path, const IndexedImage& image, std::string& err);
// All frames have frames[0]'s size; frames[0]'s palette is the global colour table and a frame
// with other colours carries a local one. Loops forever; stores only the changed rectangle of
// each frame, or the whole frame where the colours change.
bool WriteGifAnimation(const std::string& path, const std::vector<IndexedImage>& frames, int delayMs,
                       std::string& err);
// The same files' bytes, in memory.
bool EncodePng8(const IndexedImage& image, std::vector<uint8_t>& out, std::string& err);
bool EncodeGifAnimation(const std::vector<IndexedImage>& frames, int delayMs, std::vector<uint8_t>& out,
                        std::string& err);

// A picture as read from an input file: palettised (`fIndexed`, `indexed` holds pixels and
// palette) or true colour (`rgb`, red, green, blue per pixel, top row first).
struct InputPicture {
  int width = 0;
  int height = 0;
  bool fIndexed = false;
  IndexedImage indexed;
  std::vector<uint8_t> rgb;  // width * height * 3 when !fIndexed
};

// Reads one PNG file of any colour type. Palette files stay palettised; everything else comes
// as true colour, alpha composed over black. A picture larger than a sequence holds is refused.
bool ReadPng(const std::string& path, InputPicture& picture, std::string& err);
// Reads the frames of a GIF animation composed onto its logical screen (disposal methods and
// transparency applied). Frames stay palettised when they all use one colour table. A screen
// larger than a sequence holds is refused, and reading stops one frame past the most a sequence
// holds: more than kEncMaxFrames frames read means the file has too many.
// A GIF is held whole while it is read; a longer one is refused. This is far more than the most
// frames a sequence holds take.
inline constexpr size_t kMaxGifBytes = size_t{256} << 20;
bool ReadGif(const std::string& path, std::vector<InputPicture>& frames, std::string& err);
// The same from a GIF file's bytes in memory.
bool ReadGifData(const std::vector<uint8_t>& bytes, std::vector<InputPicture>& frames, std::string& err);

// How SharePalette arrived at the one palette of all frames.
enum class PaletteSource { Kept, ExactColours, Quantised };
// Turns pictures of one size into frames of one shared palette (every frame gets a copy of it):
// a palette the indexed pictures share is kept as it is; true-colour pictures with at most 256
// colours in all get exactly those colours; otherwise all frames are quantised together with
// libimagequant (colour 0 black, 6 significant bits per component, dithering when asked for).
bool SharePalette(const std::vector<InputPicture>& pictures, bool dither, std::vector<IndexedImage>& frames,
                  PaletteSource& source, std::string& err);
