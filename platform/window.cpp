#include "platform/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "platform/display.h"
#include "platform/input.h"

namespace {
constexpr size_t kKeyQueueSize = 15;        // as many keys as a PC's type-ahead buffer holds
constexpr uint32_t kLongestSleepMs = 500;   // a waiting read wakes this often to re-check
constexpr uint32_t kDefaultRefreshHz = 60;

WindowOptions options;
int iPartWidth = kScreenWidth;  // the part of the surface shown, from its top-left corner
int iPartHeight = kScreenHeight;
std::string szTitle = "TQMSHOW";
std::string szFault;  // why the window could not be opened during the run
SDL_Window* pWindow = nullptr;
SDL_Renderer* pRenderer = nullptr;
SDL_Texture* pTexture = nullptr;
uint32_t dwFrameMs = 1000 / kDefaultRefreshHz;
uint32_t dwLastPresent = 0;
bool fRepaint = true;         // the window needs drawing although the surface is unchanged
std::array<uint8_t, kScreenBytes> abShown{};
std::array<uint8_t, 768> abShownPalette{};
std::deque<int> keys;

// The character code of a key, 0 for a key that has none, -1 for a key that is no key press of
// its own (Shift, Ctrl, the lock keys).
int KeyCode(const SDL_Keysym& key) {
  const SDL_Scancode scan = key.scancode;
  // Digits by position, so that they work whatever the keyboard layout puts on the main row.
  if (scan >= SDL_SCANCODE_1 && scan <= SDL_SCANCODE_9) return '1' + (scan - SDL_SCANCODE_1);
  if (scan == SDL_SCANCODE_0) return '0';
  if (scan >= SDL_SCANCODE_KP_1 && scan <= SDL_SCANCODE_KP_9) return '1' + (scan - SDL_SCANCODE_KP_1);
  if (scan == SDL_SCANCODE_KP_0) return '0';
  const SDL_Keycode sym = key.sym;
  if (sym >= SDLK_a && sym <= SDLK_z) {
    const bool upper = ((key.mod & KMOD_SHIFT) != 0) != ((key.mod & KMOD_CAPS) != 0);
    return static_cast<int>(upper ? 'A' + (sym - SDLK_a) : sym);
  }
  switch (sym) {
    case SDLK_LSHIFT: case SDLK_RSHIFT: case SDLK_LCTRL: case SDLK_RCTRL: case SDLK_LALT: case SDLK_RALT:
    case SDLK_LGUI: case SDLK_RGUI: case SDLK_CAPSLOCK: case SDLK_NUMLOCKCLEAR: case SDLK_SCROLLLOCK:
    case SDLK_MODE:
      return -1;
    default:
      break;
  }
  if (sym > 0 && sym < 128) return static_cast<int>(sym);
  switch (sym) {
    case SDLK_KP_ENTER: return '\r';
    case SDLK_HOME: return kKeyHome;
    case SDLK_LEFT: return kKeyLeft;
    case SDLK_RIGHT: return kKeyRight;
    case SDLK_END: return kKeyEnd;
    default: return 0;
  }
}

void ToggleFullscreen() {
  if (!pWindow) return;
  const bool full = (SDL_GetWindowFlags(pWindow) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
  SDL_SetWindowFullscreen(pWindow, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  fRepaint = true;
}

void HandleEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      RequestQuit();
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) RequestQuit();
      else fRepaint = true;  // exposed, resized, restored: draw again
      break;
    case SDL_KEYDOWN: {
      const SDL_Keysym& key = event.key.keysym;
      const bool alt = (key.mod & KMOD_ALT) != 0;
      if (key.sym == SDLK_F11 || (alt && (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER))) {
        if (!event.key.repeat) ToggleFullscreen();
        break;
      }
      const int code = KeyCode(key);
      if (code >= 0 && keys.size() < kKeyQueueSize) keys.push_back(code);
      break;
    }
    default:
      break;
  }
}

// The height the shown part takes in units of its pixels' width: the mode's pixels were 1.2
// times as tall as wide on a 4:3 monitor, so that 200 rows filled the height of 240.
int UnitsHigh() { return options.fAspect ? std::max(1, iPartHeight * 6 / 5) : iPartHeight; }

// The largest rectangle of the picture's shape that fits the window, centred.
SDL_Rect PictureRect() {
  int width = 0;
  int height = 0;
  SDL_GetRendererOutputSize(pRenderer, &width, &height);
  const int unitsHigh = UnitsHigh();
  SDL_Rect rect{0, 0, width, height};
  if (static_cast<int64_t>(width) * unitsHigh > static_cast<int64_t>(height) * iPartWidth) {
    rect.w = static_cast<int>(static_cast<int64_t>(height) * iPartWidth / unitsHigh);
  } else {
    rect.h = static_cast<int>(static_cast<int64_t>(width) * unitsHigh / iPartWidth);
  }
  rect.x = (width - rect.w) / 2;
  rect.y = (height - rect.h) / 2;
  return rect;
}

void Present() {
  if (!pRenderer) return;
  const uint8_t* surface = ScreenSurface();
  const uint8_t* palette = HardwarePalette();
  const bool changed = std::memcmp(abShown.data(), surface, kScreenBytes) != 0 ||
                       std::memcmp(abShownPalette.data(), palette, abShownPalette.size()) != 0;
  if (!changed && !fRepaint) return;
  // At most one picture per refresh period, so that playback without a delay does not spin even
  // where the renderer does not wait for the vertical retrace (software rendering, no monitor).
  const uint32_t since = SDL_GetTicks() - dwLastPresent;
  if (since < dwFrameMs) SDL_Delay(dwFrameMs - since);
  std::memcpy(abShown.data(), surface, kScreenBytes);
  std::memcpy(abShownPalette.data(), palette, abShownPalette.size());
  std::array<uint32_t, 256> colours{};
  for (size_t i = 0; i < colours.size(); ++i) {
    colours[i] = 0xFF000000u | (uint32_t{WidenPaletteValue(palette[3 * i])} << 16) |
                 (uint32_t{WidenPaletteValue(palette[3 * i + 1])} << 8) | WidenPaletteValue(palette[3 * i + 2]);
  }
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(pTexture, nullptr, &pixels, &pitch) == 0) {
    for (int y = 0; y < kScreenHeight; ++y) {
      auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch);
      const uint8_t* source = surface + y * kScreenWidth;
      for (int x = 0; x < kScreenWidth; ++x) row[x] = colours[source[x]];
    }
    SDL_UnlockTexture(pTexture);
  }
  SDL_SetRenderDrawColor(pRenderer, 0, 0, 0, 255);
  SDL_RenderClear(pRenderer);
  const SDL_Rect rect = PictureRect();
  const SDL_Rect part{0, 0, iPartWidth, iPartHeight};
  SDL_RenderCopy(pRenderer, pTexture, &part, &rect);
  SDL_RenderPresent(pRenderer);
  dwLastPresent = SDL_GetTicks();
  fRepaint = false;
}

void PumpEvents() {
  SDL_Event event;
  while (SDL_PollEvent(&event)) HandleEvent(event);
  Present();
}

// Sleeps until an event arrives or the timeout passes, then handles everything that is queued.
void WaitEvents(uint32_t timeoutMs) {
  SDL_Event event;
  if (SDL_WaitEventTimeout(&event, static_cast<int>(std::min(timeoutMs, kLongestSleepMs)))) HandleEvent(event);
  PumpEvents();
}

void CloseWindow() {
  if (pTexture) SDL_DestroyTexture(pTexture);
  if (pRenderer) SDL_DestroyRenderer(pRenderer);
  if (pWindow) SDL_DestroyWindow(pWindow);
  pTexture = nullptr;
  pRenderer = nullptr;
  pWindow = nullptr;
  keys.clear();
}

bool OpenWindow() {
  const int width = iPartWidth * options.iScale;
  const int height = UnitsHigh() * options.iScale;
  uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  pWindow = SDL_CreateWindow(szTitle.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
  if (!pWindow) return false;
  SDL_SetWindowMinimumSize(pWindow, iPartWidth, UnitsHigh());
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  pRenderer = SDL_CreateRenderer(pWindow, -1, SDL_RENDERER_PRESENTVSYNC);
  if (!pRenderer) pRenderer = SDL_CreateRenderer(pWindow, -1, SDL_RENDERER_SOFTWARE);
  if (!pRenderer) return false;
  SDL_DisplayMode mode{};
  const int display = SDL_GetWindowDisplayIndex(pWindow);
  const uint32_t hz = display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 && mode.refresh_rate > 0
                          ? static_cast<uint32_t>(mode.refresh_rate)
                          : kDefaultRefreshHz;
  dwFrameMs = 1000 / std::max<uint32_t>(hz, 1);
  pTexture = SDL_CreateTexture(pRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kScreenWidth,
                               kScreenHeight);
  if (!pTexture) return false;
  abShown.fill(0);
  abShownPalette.fill(0);
  fRepaint = true;
  Present();
  return true;
}

void BackendSetMode(int mode) {
  if (mode == kModeGraphics && !pWindow) {
    if (!OpenWindow()) {
      // The display went away between start-up and now: end as the closed window does, and let
      // the program say why when the run ends.
      szFault = std::string("cannot open the window: ") + SDL_GetError();
      CloseWindow();
      RequestQuit();
    }
  } else if (mode != kModeGraphics && pWindow) {
    CloseWindow();
  }
}

bool BackendKeyWaiting() {
  PumpEvents();
  return !keys.empty();
}

int BackendReadKey() {
  for (;;) {
    PumpEvents();
    if (QuitRequested()) return kKeyQuit;
    if (!keys.empty()) {
      const int key = keys.front();
      keys.pop_front();
      return key;
    }
    WaitEvents(kLongestSleepMs);
  }
}

void BackendDelay(uint32_t ms) {
  const uint32_t start = SDL_GetTicks();
  PumpEvents();
  for (;;) {
    const uint32_t elapsed = SDL_GetTicks() - start;
    if (QuitRequested() || elapsed >= ms) return;
    WaitEvents(ms - elapsed);
  }
}

bool HasValue(const char* text) { return text && *text; }

constexpr PlatformBackend kWindowBackend{BackendSetMode, BackendKeyWaiting, BackendReadKey, BackendDelay};
}  // namespace

bool WindowInit(const WindowOptions& requested, std::string& err) {
  options = requested;
  szFault.clear();
  options.iScale = std::clamp(options.iScale, 1, 16);
  // Without a display server SDL would fall back to drawing off screen, where nobody sees the
  // window; that is only right when asked for by name.
  const bool fDriverNamed = HasValue(std::getenv("SDL_VIDEODRIVER"));
  if (!fDriverNamed && !HasValue(std::getenv("DISPLAY")) && !HasValue(std::getenv("WAYLAND_DISPLAY"))) {
    err = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    err = SDL_GetError();
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!fDriverNamed && driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    err = "no display server could be reached";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_DisplayMode mode{};
  if (SDL_GetNumVideoDisplays() < 1 || SDL_GetDesktopDisplayMode(0, &mode) != 0) {
    err = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  PlatformUseBackend(&kWindowBackend);
  return true;
}

void WindowShowPart(int width, int height) {
  iPartWidth = std::clamp(width, 1, kScreenWidth);
  iPartHeight = std::clamp(height, 1, kScreenHeight);
  if (pWindow) SDL_SetWindowMinimumSize(pWindow, iPartWidth, UnitsHigh());
  fRepaint = true;
}

void WindowSetTitle(const std::string& title) {
  szTitle = title;
  if (pWindow) SDL_SetWindowTitle(pWindow, szTitle.c_str());
}

std::string WindowFault() { return szFault; }

void WindowShutdown() {
  if (PlatformCurrentBackend() != &kWindowBackend) return;
  CloseWindow();
  PlatformUseBackend(nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
}
