// The browser behind the screen surface and the keyboard, in place of the SDL window: the page's
// canvas shows the surface through the palette, the page's key events fill the key queue, and the
// waits (a read with no key waiting, a delay) hand control back to the browser until a key comes
// or the time is up (Asyncify unwinds the viewer's stack meanwhile and rewinds it after).
//
// The page provides, on the module object:
//   tqmPresent(surface, palette, framesDrawn, delayMs)  shows the surface (delayMs -1: a key wait)
//   tqmKeys                                             an array of waiting key codes, oldest first
//   tqmWaitKey()                                        a promise that settles when a key arrives
//   tqmSleep(ms)                                        a promise that settles after ms (0: a frame)
//   tqmSetMode(mode)                                    the video mode changed (3: the run ends)
#include <emscripten.h>

#include <cstdint>
#include <string>

#include "platform/display.h"
#include "platform/headless.h"
#include "platform/input.h"
#include "platform/window.h"

namespace {
// clang-format off
EM_JS(void, JsPresent, (const uint8_t* surface, const uint8_t* palette, double frames, int delay), {
  Module.tqmPresent(surface, palette, frames, delay);
});
EM_JS(int, JsKeyWaiting, (), { return Module.tqmKeys.length > 0 ? 1 : 0; });
EM_JS(int, JsTakeKey, (), { return Module.tqmKeys.shift(); });
EM_ASYNC_JS(void, JsWaitKey, (), { await Module.tqmWaitKey(); });
EM_ASYNC_JS(void, JsSleep, (uint32_t ms), { await Module.tqmSleep(ms); });
EM_JS(void, JsSetMode, (int mode), { Module.tqmSetMode(mode); });
// clang-format on

constexpr int kKeyWait = -1;

void Present(int delay) {
  JsPresent(ScreenSurface(), HardwarePalette(), static_cast<double>(HeadlessFramesDrawn()), delay);
}

void WebSetMode(int mode) {
  Present(kKeyWait);
  JsSetMode(mode);
}

bool WebKeyWaiting() { return JsKeyWaiting() != 0; }

int WebReadKey() {
  Present(kKeyWait);
  while (!JsKeyWaiting()) JsWaitKey();
  return JsTakeKey();
}

// Even a delay of 0 gives the browser one display frame: the page has to draw and take events.
void WebDelay(uint32_t ms) {
  Present(static_cast<int>(ms));
  JsSleep(ms);
}

constexpr PlatformBackend kWebBackend{WebSetMode, WebKeyWaiting, WebReadKey, WebDelay};
}  // namespace

// The page does the scaling and the 4:3 shape, so the window options have nothing to set here.
bool WindowInit(const WindowOptions& /*options*/, std::string& /*err*/) {
  PlatformUseBackend(&kWebBackend);
  return true;
}

// The page's canvas is there for as long as the page.
std::string WindowFault() { return {}; }

void WindowShutdown() {
  if (PlatformCurrentBackend() == &kWebBackend) PlatformUseBackend(nullptr);
}
