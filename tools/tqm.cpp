// tqm: inspect, export, encode and play TQM sequences.
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/cli.h"
#include "tools/commands.h"

namespace {
struct Command {
  std::string_view name;
  int (*run)(int, char**);
};
// main looks commands up here by name. Its help text lists them separately, so a new command needs
// an entry in both.
constexpr Command kCommands[] = {{"info", CmdInfo}, {"export", CmdExport}, {"encode", CmdEncode}, {"play", CmdPlay}};
}  // namespace

void ReportError(const char* file, const char* what) {
  // A null or empty name drops the middle part, for faults that belong to no file, as in CmdPlay.
  if (file && *file)
    std::fprintf(stderr, "tqm: %s: %s\n", file, what);
  else
    std::fprintf(stderr, "tqm: %s\n", what);
}

int main(int argc, char** argv) {
  if (argc >= 2)
    for (const Command& c : kCommands)
      if (c.name == argv[1]) return c.run(argc - 2, argv + 2);
  // Reached when the first argument is missing or names no command, so what remains is general
  // help or a usage error.
  CLI::App app{"Inspects, exports, encodes and plays TQM image sequences.", "tqm"};
  CliSetUp(app);
  std::string command;
  app.add_option("COMMAND", command, "info, export, encode or play")->required();
  app.footer("Commands:\n"
             "  info     picture size, frames, keys, record lengths and any problem of each file\n"
             "  export   decode every frame to raw bytes, RGB, numbered PNG files or an animated GIF\n"
             "  encode   make a TQM sequence from an animated GIF or PNG files\n"
             "  play     show sequences whole in a window, frame by frame if need be\n"
             "\n"
             "'tqm COMMAND --help' tells more about a command.\n");
  if (const int status = CliParse(app, argc - 1, argv + 1); status >= 0) return status;
  return CliUsageError(app, "unknown command " + command);
}
