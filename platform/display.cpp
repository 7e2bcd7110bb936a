#include "platform/display.h"

#include <algorithm>
#include <array>

namespace {
std::array<uint8_t, kScreenBytes> abSurface{};
std::array<uint8_t, 768> abPalette{};
int iMode = kModeText;
}  // namespace

uint8_t* ScreenSurface() { return abSurface.data(); }
const uint8_t* HardwarePalette() { return abPalette.data(); }
int CurrentVideoMode() { return iMode; }

void PlatformSetMode(int mode) {
  iMode = mode & 0xFF;
  if (iMode == kModeGraphics) std::fill(abSurface.begin(), abSurface.end(), uint8_t{0});
}

void PlatformSetPaletteEntry(int index, uint8_t red, uint8_t green, uint8_t blue) {
  if (index < 0 || index > 255) return;
  abPalette[static_cast<size_t>(3 * index)] = red & 63;
  abPalette[static_cast<size_t>(3 * index + 1)] = green & 63;
  abPalette[static_cast<size_t>(3 * index + 2)] = blue & 63;
}
