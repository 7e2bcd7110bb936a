#include "viewer/options.h"

#include <charconv>
#include <string_view>

namespace {
bool ParseNumber(std::string_view text, uint64_t& value) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc{} && ptr == text.data() + text.size();
}
}  // namespace

bool ParseOptions(int argc, const char* const* argv, ViewerOptions& options, std::string& err) {
  options = ViewerOptions{};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.substr(0, 2) != "--") {
      if (!options.fDirectory) {
        options.fDirectory = true;
        options.szDirectory = arg;
      }
      continue;
    }
    // "--name value" or "--name=value" for the options that take a value.
    std::string_view name = arg;
    std::string_view value;
    bool fInline = false;
    if (const size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      fInline = true;
    }
    const auto takeValue = [&]() {
      if (fInline) return true;
      if (i + 1 >= argc) {
        err = std::string(name) + " needs a value";
        return false;
      }
      value = argv[++i];
      return true;
    };
    const auto noValue = [&]() {
      if (!fInline) return true;
      err = std::string(name) + " takes no value";
      return false;
    };
    if (name == "--help") {
      if (!noValue()) return false;
      options.fHelp = true;
    } else if (name == "--headless") {
      if (!noValue()) return false;
      options.fHeadless = true;
    } else if (name == "--no-aspect") {
      if (!noValue()) return false;
      options.window.fAspect = false;
    } else if (name == "--fullscreen") {
      if (!noValue()) return false;
      options.window.fFullscreen = true;
    } else if (name == "--keys") {
      if (!takeValue()) return false;
      options.fKeys = true;
      options.szKeys = value;
    } else if (name == "--frames") {
      if (!takeValue()) return false;
      if (!ParseNumber(value, options.dwFrames)) {
        err = "--frames needs a number of frames, not \"" + std::string(value) + "\"";
        return false;
      }
      options.fFrames = true;
    } else if (name == "--dump" || name == "--screenshot") {
      if (!takeValue()) return false;
      if (value.empty()) {
        err = std::string(name) + " needs a file name";
        return false;
      }
      (name == "--dump" ? options.szDump : options.szScreenshot) = value;
    } else if (name == "--scale") {
      if (!takeValue()) return false;
      uint64_t scale = 0;
      if (!ParseNumber(value, scale) || scale < 1 || scale > 16) {
        err = "--scale needs a whole number from 1 to 16, not \"" + std::string(value) + "\"";
        return false;
      }
      options.window.iScale = static_cast<int>(scale);
    } else {
      err = "unknown option " + std::string(arg);
      return false;
    }
  }
  if (!options.fHeadless && (options.fKeys || options.fFrames)) {
    err = std::string(options.fKeys ? "--keys" : "--frames") + " works only with --headless";
    return false;
  }
  return true;
}

const char* OptionsHelp() {
  return "Options:\n\n"
         "--headless          Run without a window; the screen stays in memory.\n"
         "--keys SCRIPT       With --headless: keys to press, tokens N:K separated by\n"
         "                    spaces (key K is waiting from keyboard poll N on; one\n"
         "                    poll per frame, counted from 0).\n"
         "--frames N          With --headless: leave as with X once N frames are drawn.\n"
         "--dump FILE         Append the 64000 screen bytes of every drawn frame to FILE.\n"
         "--screenshot FILE   At the end, write the last screen to FILE as a PNG.\n"
         "--scale N           Window size: N times the screen (default 3).\n"
         "--no-aspect         Square pixels instead of the 4:3 shape of the screen.\n"
         "--fullscreen        Start in full screen (F11 or Alt+Enter switch).\n"
         "--help              This text.\n\n";
}

bool CheckDirectoryName(const std::string& name, std::string& err) {
  if (name.empty() || name == ".") {
    err = "it names no directory below ../tracks/";
  } else if (name.size() > kMaxDirectoryName) {
    err = "it is longer than " + std::to_string(kMaxDirectoryName) + " characters";
  } else if (name.find_first_of("/\\") != std::string::npos) {
    err = "it contains a path separator";
  } else if (name.find("..") != std::string::npos) {
    err = "it contains \"..\"";
  } else {
    return true;
  }
  return false;
}
