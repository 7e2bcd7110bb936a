// The viewer's command line: options begin with "--"; the first argument that does not is the
// directory name; further plain arguments are ignored.
#pragma once
#include <cstdint>
#include <string>

#include "platform/window.h"

struct ViewerOptions {
  bool fHelp = false;
  bool fHeadless = false;
  bool fDirectory = false;
  std::string szDirectory;
  bool fKeys = false;
  std::string szKeys;
  bool fFrames = false;
  uint64_t dwFrames = 0;
  std::string szDump;        // empty: no dump
  std::string szScreenshot;  // empty: no screenshot
  WindowOptions window;
};

// Answers false with a one-line reason for a command line that cannot be used.
bool ParseOptions(int argc, const char* const* argv, ViewerOptions& options, std::string& err);
// What --help adds after the usage text.
const char* OptionsHelp();

// A directory name must name a directory right below ../tracks/ and fit the path buffers.
inline constexpr size_t kMaxDirectoryName = 56;
bool CheckDirectoryName(const std::string& name, std::string& err);
