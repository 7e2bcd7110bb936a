// tqm play: hands over to tqm-play, which keeps SDL out of tqm.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/commands.h"

int CmdPlay(int argc, char** argv) {
  std::error_code ec;
  // The link names the running program itself, so tqm-play is sought beside it and not along PATH.
  // If the link cannot be read, player stays empty and nothing is started.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::string player = (ec ? std::filesystem::path() : self.parent_path() / "tqm-play").string();
  std::vector<char*> args{player.data()};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  // execv finds the end of the arguments by this null.
  args.push_back(nullptr);
  if (!player.empty()) execv(player.c_str(), args.data());
  const std::string what = "cannot start " + (player.empty() ? std::string("tqm-play") : player) + ": " +
                           std::strerror(ec ? ec.value() : errno);
  ReportError(nullptr, what.c_str());
  return 1;
}
