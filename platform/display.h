// Our stand-in for the PC's video hardware: the 320x200 screen surface, the 256-entry palette of
// 6-bit red, green and blue, and the video mode. The in-memory version below is what tools and
// tests use; the viewer can put a window (or a scripted headless run) behind the same calls.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int kModeText = 3;
inline constexpr int kModeGraphics = 0x13;
inline constexpr size_t kScreenBytes = 64000;

uint8_t* ScreenSurface();           // 64000 bytes, 320 per row, top row first
const uint8_t* HardwarePalette();   // 768 bytes: red, green, blue of entry i at 3*i, 6 bits each
int CurrentVideoMode();

void PlatformSetMode(int mode);     // entering 0x13 clears the surface to 0
void PlatformSetPaletteEntry(int index, uint8_t red, uint8_t green, uint8_t blue);
