// The SDL window behind the screen surface and the keyboard. Mode 0x13 opens a window titled
// "TQMSHOW" that shows the surface through the palette, scaled with nearest-neighbour and, by
// default, drawn 1.2 times as tall as wide per pixel as the 4:3 monitors of the mode did; mode 3
// closes it. F11 or Alt+Enter switch full screen. Closing the window asks the run to end.
#pragma once
#include <string>

struct WindowOptions {
  int iScale = 3;          // initial window size: the surface times this
  bool fAspect = true;     // 4:3 shape (320 x 240 units) instead of square pixels (320 x 200)
  bool fFullscreen = false;
};

// Connects to the display and puts the window behind the platform calls. Answers false, with a
// reason, when no display can be used; nothing has changed then.
bool WindowInit(const WindowOptions& options, std::string& err);
// The part of the surface the window shows, from its top-left corner (all of it unless set);
// the window keeps its size and fits the part's shape into it.
void WindowShowPart(int width, int height);
void WindowSetTitle(const std::string& title);
// Closes the window (if open) and the connection; the in-memory behaviour takes over again.
void WindowShutdown();
// Why the window could not be opened once the run had started (the display went away), or
// empty; the run then ended as if the window had been closed.
std::string WindowFault();
