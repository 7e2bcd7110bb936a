// Runs a program of ours as a separate process for end-to-end tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
  double dWall = 0;  // seconds from start to exit
  double dCpu = 0;   // user and system seconds of the process
};

// Runs `program` (a file in the build's bin directory unless it holds a '/') with the arguments,
// in the working directory `cwd` (empty: the current one), with no standard input. With fDiscard
// its output and errors go to /dev/null instead of into out and err.
ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "",
                         bool fDiscard = false);

// A fresh temporary directory, removed with everything in it when the record goes out of scope.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// While it lives, no file a program started from here writes can grow past `bytes`: a program
// that writes without end is killed (SIGXFSZ) instead of filling the disk.
struct FileSizeLimit {
  explicit FileSizeLimit(uint64_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  uint64_t dwSoft = 0;
};

std::string ReadFileText(const std::string& path);
bool FileExists(const std::string& path);
