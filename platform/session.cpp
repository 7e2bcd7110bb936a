/*
 * Sets up a player's run and takes it down again, printing faults under the program's name.
 * SessionBegin prepares either the scripted keys and frame limit or the window, and then the dump;
 * SessionEnd closes the window before the dump.
 */
#include "platform/session.h"

#include <cstdio>

#include "platform/headless.h"

namespace {
constexpr int kExitCannotStart = 2;
}  // namespace

int SessionBegin(const SessionOptions& options, const char* program) {
  std::string err;
  if (options.fHeadless) {
    if (options.fKeys && !HeadlessSetKeys(options.szKeys, err)) {
      std::fprintf(stderr, "%s: --keys: %s\n", program, err.c_str());
      return kExitCannotStart;
    }
    if (options.fFrames) HeadlessSetFrameLimit(options.dwFrames);
  } else if (!WindowInit(options.window, err)) {
    std::fprintf(stderr, "%s: no display to open the window on (%s); --headless runs without one\n", program,
                 err.c_str());
    return kExitCannotStart;
  }
  if (!options.szDump.empty() && !HeadlessOpenDump(options.szDump, err)) {
    std::fprintf(stderr, "%s: --dump %s: %s\n", program, options.szDump.c_str(), err.c_str());
    // Undoes WindowInit. In a headless run it returns at once, as the window's backend was not
    // set.
    WindowShutdown();
    return kExitCannotStart;
  }
  return -1;
}

bool SessionEnd(const SessionOptions& options, const char* program) {
  const std::string fault = WindowFault();
  WindowShutdown();
  bool ok = true;
  if (!fault.empty()) {
    std::fprintf(stderr, "%s: %s\n", program, fault.c_str());
    ok = false;
  }
  std::string err;
  // Reached after a window fault too, so the dump is closed either way.
  if (HeadlessCloseDump(err)) return ok;
  std::fprintf(stderr, "%s: --dump %s: %s\n", program, options.szDump.c_str(), err.c_str());
  return false;
}
