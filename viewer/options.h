// The viewer's command line: options, then the directory name, the first plain argument;
// further plain arguments are ignored.
#pragma once
#include <cstdint>
#include <string>

#include "platform/session.h"

struct ViewerOptions {
  bool fDirectory = false;
  std::string szDirectory;
  SessionOptions session;
};

// The usage text of the viewer, which --help also begins with.
const char* UsageText();
// Answers -1 when the viewer is to go on with `options`; otherwise the exit status to end with:
// 0 after --help or --version, 2 after a command line that cannot be used (its line written).
int ParseOptions(int argc, const char* const* argv, ViewerOptions& options);

// A directory name must name a directory right below ../tracks/ and fit the path buffers.
inline constexpr size_t kMaxDirectoryName = 56;
bool CheckDirectoryName(const std::string& name, std::string& err);
