// Picture files for the tools and the viewer's screenshots: palettised PNG and animated GIF
// writing (libpng, giflib), and reading PNG and GIF input for the encoder.
#pragma once
#include <array>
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
// All frames share frames[0]'s palette and size; loops forever; stores only the changed
// rectangle of each frame.
bool WriteGifAnimation(const std::string& path, const std::vector<IndexedImage>& frames, int delayMs,
                       std::string& err);
