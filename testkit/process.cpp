/*
 * Starts a child process with its output going to temporary files, waits for it, then reads the
 * files back and reports exit status and times. With files instead of pipes the child cannot block
 * on a full pipe while the parent waits. FileSizeLimit acts through a process limit that children
 * inherit at their start, so it must be alive before RunProgram is called.
 */
#include "testkit/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {
// The rewind is needed because the child wrote through a duplicate of this descriptor, which
// shares its file offset and leaves it at the end.
std::string Slurp(int fd) {
  std::string s;
  char buf[65536];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  return s;
}
}  // namespace

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         bool fDiscard) {
  const std::string path = program.find('/') == std::string::npos ? std::string(TQM_BIN_DIR) + "/" + program : program;
  char outName[] = "/tmp/tqm-out-XXXXXX";
  char errName[] = "/tmp/tqm-err-XXXXXX";
  const int out = mkstemp(outName);
  const int err = mkstemp(errName);
  // With the names gone, the files last only as long as their descriptors, so nothing is left in
  // /tmp after the closes below.
  unlink(outName);
  unlink(errName);
  // Spawned rather than forked: a fork copies the page tables of a caller that holds much memory
  // (the benchmark holds every demo frame), which would be timed as the program's own start-up.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (fDiscard) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
  }
  // Takes effect in the child before the program is loaded, so a relative path containing '/' is
  // looked up from cwd.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ProcessResult result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (!spawned) result.status = 127;  // as a shell reports a program it cannot run
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child, where getrusage would add up all children waited for
  // so far.
  if (spawned && wait4(pid, &status, 0, &usage) == pid) {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.dWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto seconds = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
    result.dCpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  result.out = Slurp(out);
  result.err = Slurp(err);
  close(out);
  close(err);
  return result;
}

// Only the soft limit is lowered, because an unprivileged process could not raise the hard one
// again; it may not exceed the hard one, hence the min. The calling process is held to it as well.
FileSizeLimit::FileSizeLimit(uint64_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  dwSoft = limit.rlim_cur;
  limit.rlim_cur = std::min<rlim_t>(bytes, limit.rlim_max);
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = dwSoft;
  setrlimit(RLIMIT_FSIZE, &limit);
}

TempDir::TempDir() {
  char name[] = "/tmp/tqm-test-XXXXXX";
  path = mkdtemp(name);
}

// The error_code form keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}
