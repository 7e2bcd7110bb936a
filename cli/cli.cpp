#include "cli/cli.h"

#include <charconv>
#include <cstdio>
#include <iostream>
#include <vector>

const char* ProgramVersion() { return TQM_VERSION; }

void CliSetUp(CLI::App& app) {
  app.set_help_flag("-h,--help", "Show this text and exit");
  app.set_version_flag("--version", app.get_name() + " " + ProgramVersion(), "Show the version and exit");
}

int CliUsageError(const CLI::App& app, const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s (see %s --help)\n", app.get_name().c_str(), what.c_str(), app.get_name().c_str());
  return kExitUsageError;
}

int CliParse(CLI::App& app, int argc, const char* const* argv) {
  // CLI11 takes its arguments last first.
  std::vector<std::string> args;
  for (int i = argc - 1; i >= 0; --i) args.emplace_back(argv[i]);
  try {
    app.parse(args);
    return -1;
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help() << std::flush;
    return 0;
  } catch (const CLI::CallForVersion& e) {
    std::cout << e.what() << std::endl;
    return 0;
  } catch (const CLI::ParseError& e) {
    // An argument nothing took is named first, even when something required is missing too
    // (an unknown option may be a misspelt required one): an option nobody defined, or a plain
    // argument too many.
    for (const std::string& extra : app.remaining())
      if (extra.size() > 1 && extra[0] == '-') return CliUsageError(app, "unknown option " + extra.substr(0, extra.find('=')));
    if (const std::vector<std::string> extra = app.remaining(); !extra.empty())
      return CliUsageError(app, "unexpected argument " + extra.front());
    return CliUsageError(app, e.what());
  }
}

CLI::Validator CliWholeNumber(const std::string& what, int64_t lo, int64_t hi, const std::string& unit) {
  // With no upper bound of its own, "a number of frames" says enough.
  const std::string range = lo == 0 && hi == INT64_MAX
                                ? what
                                : what + " from " + std::to_string(lo) + " to " + std::to_string(hi) + unit;
  return CLI::Validator(
      [range, lo, hi](std::string& text) -> std::string {
        int64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (text.empty() || ec != std::errc{} || ptr != end || value < lo || value > hi)
          return range + ", not '" + text + "'";
        return {};
      },
      "");
}
