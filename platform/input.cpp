/*
 * Sends key polls and reads to the installed backend, or to the headless script when none is
 * installed; one quit flag overrides both.
 */
#include "platform/input.h"

#include "platform/display.h"
#include "platform/headless.h"

namespace {
bool fQuit = false;
}  // namespace

bool QuitRequested() { return fQuit; }
void RequestQuit() { fQuit = true; }
void ResetQuit() { fQuit = false; }

void PassEnded() {
  if (!PlatformCurrentBackend() && !HeadlessRunsOn()) RequestQuit();
}

bool KeyWaiting() {
  if (fQuit) return true;
  const PlatformBackend* backend = PlatformCurrentBackend();
  return backend ? backend->pfnKeyWaiting() : HeadlessKeyWaiting();
}

int ReadKey() {
  if (fQuit) return kKeyQuit;
  const PlatformBackend* backend = PlatformCurrentBackend();
  const int key = backend ? backend->pfnReadKey() : HeadlessReadKey();
  // The read itself may request the quit, as when the script runs dry, so the flag is tested
  // again.
  return fQuit ? kKeyQuit : key;
}

void DelayMs(uint32_t ms) {
  if (fQuit) return;
  // Without a backend nobody watches the screen, so nothing is slept.
  if (const PlatformBackend* backend = PlatformCurrentBackend()) backend->pfnDelay(ms);
}
