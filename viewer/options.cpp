/*
 * Turns the viewer's command line into ViewerOptions and judges directory names. ParseOptions
 * registers the shared playback options and the plain arguments, parses them, and then has the
 * playback options checked. It does not check the directory name: CheckDirectoryName is a separate
 * step, to be run before a path is built from the name.
 */
#include "viewer/options.h"

#include <memory>
#include <vector>

#include "cli/playback.h"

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
  AddPlaybackOptions(app, options.session, "screen", "the 64000 screen bytes");
  // The empty group name keeps this argument out of the option list in the help.
  CLI::Option* directory = app.add_option("directory", options.szDirectory)->group("");
  std::vector<std::string> ignored;
  app.add_option("ignored", ignored)->group("");
  if (const int status = CliParse(app, argc - 1, argv + 1); status >= 0) return status;
  // Counting tells a name that was given from none at all, without looking at its text.
  options.fDirectory = directory->count() > 0;
  return CheckPlaybackOptions(app, options.session);
}

bool CheckDirectoryName(const std::string& name, std::string& err) {
  if (name.empty() || name == ".") {
    err = "it names no directory below ../tracks/";
  } else if (name.size() > kMaxDirectoryName) {
    err = "it is longer than " + std::to_string(kMaxDirectoryName) + " characters";
  } else if (name.find_first_of("/\\") != std::string::npos) {
    err = "it contains a path separator";
  } else if (name.find("..") != std::string::npos) {
    // Two dots are refused anywhere in the name, so "a..b" fails as well as ".." itself.
    err = "it contains \"..\"";
  } else {
    return true;
  }
  return false;
}
