// tqm: inspect, export and encode TQM sequences.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools/commands.h"

namespace {
constexpr const char* kUsage =
    "usage: tqm COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Commands:\n"
    "  info     picture size, frames, keys, record lengths and any problem of each file\n"
    "  export   decode every frame to raw bytes, numbered PNG files or an animated GIF\n"
    "  encode   make a TQM sequence from an animated GIF or PNG files\n"
    "\n"
    "'tqm COMMAND --help' tells more about a command.\n";

struct Command {
  std::string_view name;
  int (*run)(int, char**);
};
constexpr Command kCommands[] = {{"info", CmdInfo}, {"export", CmdExport}, {"encode", CmdEncode}};
}  // namespace

void ReportError(const char* file, const char* what) {
  if (file && *file)
    std::fprintf(stderr, "tqm: %s: %s\n", file, what);
  else
    std::fprintf(stderr, "tqm: %s\n", what);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  for (const Command& c : kCommands)
    if (c.name == name) return c.run(argc - 2, argv + 2);
  std::fprintf(stderr, "tqm: unknown command '%s'\n%s", argv[1], kUsage);
  return 2;
}
