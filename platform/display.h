// Our stand-in for the PC's video hardware: the 320x200 screen surface, the 256-entry palette of
// 6-bit red, green and blue, and the video mode. The surface and the palette always live in
// memory; a backend (the SDL window) can put itself behind them to show them. Without one, as in
// tools, tests and the viewer's headless run, nothing is shown.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int kModeText = 3;
inline constexpr int kModeGraphics = 0x13;
inline constexpr int kScreenWidth = 320;
inline constexpr int kScreenHeight = 200;
inline constexpr size_t kScreenBytes = 64000;

uint8_t* ScreenSurface();           // 64000 bytes, 320 per row, top row first
const uint8_t* HardwarePalette();   // 768 bytes: red, green, blue of entry i at 3*i, 6 bits each
int CurrentVideoMode();

void PlatformSetMode(int mode);     // entering 0x13 clears the surface to 0
void PlatformSetPaletteEntry(int index, uint8_t red, uint8_t green, uint8_t blue);

// The viewer has drawn a complete frame (picture, strip, counters). Counted for the scripted
// keyboard, and appended to the frame dump when one is open.
void PlatformFrameDrawn();
// The same for a player whose dump holds the picture alone, `bytes` of it a frame.
void PlatformPictureDrawn(const uint8_t* picture, size_t bytes);

// A 6-bit palette value widened to 8 bits, so that 63 becomes 255.
constexpr uint8_t WidenPaletteValue(uint8_t v) { return static_cast<uint8_t>(((v & 63) << 2) | ((v & 63) >> 4)); }

// What a backend provides in place of the in-memory behaviour. Every entry must be set.
struct PlatformBackend {
  void (*pfnSetMode)(int mode);     // called after the mode and the surface have changed
  bool (*pfnKeyWaiting)();
  int (*pfnReadKey)();
  void (*pfnDelay)(uint32_t ms);
};
// nullptr goes back to the in-memory behaviour.
void PlatformUseBackend(const PlatformBackend* backend);
const PlatformBackend* PlatformCurrentBackend();
