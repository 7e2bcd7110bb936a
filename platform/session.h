// A run of one of the players: in the window, or headless with scripted keys and a frame limit;
// either way with an optional dump of every drawn frame.
#pragma once
#include <cstdint>
#include <string>

#include "platform/window.h"

struct SessionOptions {
  bool fHeadless = false;
  bool fKeys = false;
  std::string szKeys;
  bool fFrames = false;
  uint64_t dwFrames = 0;
  std::string szDump;        // empty: no dump
  std::string szScreenshot;  // empty: no screenshot (the player writes it)
  WindowOptions window;
};

// Answers -1 when the run can start; otherwise 2, after one line "PROGRAM: ..." on standard
// error (a bad key script, no display for the window, a dump that cannot be made).
int SessionBegin(const SessionOptions& options, const char* program);
// Closes the window and puts the dump in place; false after a line on standard error (the window
// that could not be opened during the run, or the dump).
bool SessionEnd(const SessionOptions& options, const char* program);
