#include "viewer/options.h"

#include <memory>
#include <vector>

#include "cli/cli.h"

namespace {
// --help: the usage text in place of the parser's usage line, then the options.
class ViewerHelp : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override { return UsageText(); }
};
}  // namespace

const char* UsageText() {
  return "\nTQMSHOW - plays TQM image sequences\n\n"
         "Useage:\n"
         "TQMSHOW directory_name\n"
         "Assumes files to be at ../tracks/directory_name/*.tqm\n\n"
         "Keys:\n\n"
         "0..9   = Playback speed control.\n"
         "P      = Pause until key press.\n"
         "H      = Hold at file end toggle.\n"
         "X      = Exit program.\n\n";
}

int ParseOptions(int argc, const char* const* argv, ViewerOptions& options) {
  options = ViewerOptions{};
  CLI::App app{"", "tqmshow"};
  CliSetUp(app);
  app.formatter(std::make_shared<ViewerHelp>());
  app.add_flag("--headless", options.fHeadless, "Run without a window; the screen stays in memory");
  app.add_option("--keys", options.szKeys,
                 "With --headless: keys to press, tokens N:K separated by spaces (key K is waiting from "
                 "keyboard poll N on; one poll per frame, counted from 0)")
      ->type_name("SCRIPT");
  app.add_option("--frames", options.dwFrames, "With --headless: leave as with X once N frames are drawn")
      ->type_name("N")
      ->check(CliWholeNumber("a number of frames", 0, INT64_MAX));
  app.add_option("--dump", options.szDump,
                 "Write the 64000 screen bytes of every drawn frame to FILE, frame after frame (a file of "
                 "that name is replaced at the end of the run)")
      ->type_name("FILE");
  app.add_option("--screenshot", options.szScreenshot, "At the end, write the last screen to FILE as a PNG")
      ->type_name("FILE");
  app.add_option("--scale", options.window.iScale, "Window size: N times the screen (default 3)")
      ->type_name("N")
      ->check(CliWholeNumber("a whole number", 1, 16));
  app.add_flag("--no-aspect", [&options](int64_t) { options.window.fAspect = false; },
               "Square pixels instead of the 4:3 shape of the screen");
  app.add_flag("--fullscreen", options.window.fFullscreen, "Start in full screen (F11 or Alt+Enter switch)");
  CLI::Option* directory = app.add_option("directory", options.szDirectory)->group("");
  std::vector<std::string> ignored;
  app.add_option("ignored", ignored)->group("");
  CLI::Option* keys = app.get_option("--keys");
  CLI::Option* frames = app.get_option("--frames");
  for (CLI::Option* name : {app.get_option("--dump"), app.get_option("--screenshot")})
    name->check([](const std::string& value) { return value.empty() ? std::string("needs a file name") : std::string(); });

  if (const int status = CliParse(app, argc - 1, argv + 1); status >= 0) return status;
  options.fDirectory = directory->count() > 0;
  options.fKeys = keys->count() > 0;
  options.fFrames = frames->count() > 0;
  if (!options.fHeadless && (options.fKeys || options.fFrames))
    return CliUsageError(app, std::string(options.fKeys ? "--keys" : "--frames") + " works only with --headless");
  return -1;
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
