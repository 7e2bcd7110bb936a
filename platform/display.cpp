/*
 * Keeps the screen surface, the palette and the video mode in memory; callers get at the pixels
 * through the pointer from ScreenSurface. A mode change updates this state first and is then
 * passed to the backend, if one is set. Finished frames go to the headless layer with or without a
 * backend.
 */
#include "platform/display.h"

#include <algorithm>
#include <array>

#include "platform/headless.h"

namespace {
// On a cache line, so that every 320-byte row is five whole lines.
alignas(64) std::array<uint8_t, kScreenBytes> abSurface{};
std::array<uint8_t, 768> abPalette{};
int iMode = kModeText;
const PlatformBackend* pBackend = nullptr;
}  // namespace

uint8_t* ScreenSurface() { return abSurface.data(); }
const uint8_t* HardwarePalette() { return abPalette.data(); }
int CurrentVideoMode() { return iMode; }

void PlatformSetMode(int mode) {
  iMode = mode & 0xFF;
  if (iMode == kModeGraphics) std::fill(abSurface.begin(), abSurface.end(), uint8_t{0});
  if (pBackend) pBackend->pfnSetMode(iMode);
}

void PlatformSetPaletteEntry(int index, uint8_t red, uint8_t green, uint8_t blue) {
  if (index < 0 || index > 255) return;
  // The mask drops the upper two bits rather than clamping: 64 is stored as 0, not 63.
  abPalette[static_cast<size_t>(3 * index)] = red & 63;
  abPalette[static_cast<size_t>(3 * index + 1)] = green & 63;
  abPalette[static_cast<size_t>(3 * index + 2)] = blue & 63;
}

void PlatformFrameDrawn() { HeadlessFrameDrawn(abSurface.data(), kScreenBytes); }
void PlatformPictureDrawn(const uint8_t* picture, size_t bytes) { HeadlessFrameDrawn(picture, bytes); }

void PlatformUseBackend(const PlatformBackend* backend) { pBackend = backend; }
const PlatformBackend* PlatformCurrentBackend() { return pBackend; }
