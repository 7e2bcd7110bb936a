#include "screen/support.h"

#include <cstring>

#include "decoder/frame.h"
#include "platform/display.h"

void SetVideoMode(int mode) { PlatformSetMode(mode & 0xFF); }

void SetHardwarePalette(const uint8_t* palette, int count, int first) {
  if (!palette || count < 1 || first < 0 || first + count > 256) return;
  const uint8_t* p = palette + 3 * first;
  for (int index = first; index < first + count; ++index, p += 3) PlatformSetPaletteEntry(index, p[0], p[1], p[2]);
}

void CopyCompressedBuffer(uint8_t* dest, const uint8_t* frame) {
  const uint8_t* s = frame + 199 * kStride;
  for (int row = 0; row < 200; ++row, s -= kStride, dest += kStride) std::memcpy(dest, s, kStride);
}

void CopyScreen(const uint8_t* newbuf, const uint8_t* oldbuf, uint8_t* dest) {
  uint8_t* d = dest + 199 * kStride;
  for (int row = 0; row < 200; ++row, d -= kStride) {
    for (size_t group = 0; group < kStride; group += 4, newbuf += 4, oldbuf += 4) {
      if (std::memcmp(newbuf, oldbuf, 4) != 0) std::memcpy(d + group, newbuf, 4);
    }
  }
}
