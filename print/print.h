// Overlay text (unit print): a 6x5 bitmap font for the codes 32 to 90 and four printers.
// Every printer takes the surface's size in bytes as a last argument and drops any pixel that
// would fall outside it; inside the surface a text that passes the end of a row runs on into the
// next row, as plain offsets do.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int kGlyphs = 59;
inline constexpr int kGlyphBytes = 30;
extern const std::array<uint8_t, kGlyphs * kGlyphBytes> charset;

void textpr(int column, int row, int width, const char* text, uint8_t* surface, int colour, size_t dwSurfaceSize);
void textpos(int x, int y, int width, const char* text, uint8_t* surface, int colour, size_t dwSurfaceSize);
void intpr(int column, int row, int width, int value, const char* suffix, uint8_t* surface, int colour,
           size_t dwSurfaceSize);
void maskpr(int column, int row, int width, const char* text, uint8_t* surface, int colour, size_t dwSurfaceSize);
