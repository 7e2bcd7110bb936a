// Files and directory search for the viewer and the decoder's file mode.
#pragma once
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A directory search by pattern, as a DOS find-first / find-next would do it: the pattern's
// wildcards (* and ?) match case-insensitively, only regular files are found (no directories, no
// hidden dot files), and matches come in byte order of their names.
struct FindState {
  std::string szDir;
  std::string szPattern;
  std::vector<std::string> names;  // matches, in byte order of their names
  size_t iNext = 0;
  std::string szName;              // the latest match
};
// search is a directory path followed by a pattern ("../tracks/demo/*.tqm"). Both answer 0 when
// they found a match (its name in szName) and -1 when there is none.
int FindFirst(const char* search, FindState& state);
int FindNext(FindState& state);
bool MatchPattern(const char* pattern, const char* name);
// A directory path for a message: made absolute, and saying so when it does not exist or is no
// directory ("/home/me/tracks/demo/, which does not exist").
std::string DescribeDirectory(const std::string& path);

// Unbuffered file access, as the DOS handle calls: -1 on failure.
int FileOpenRead(const char* name);
long FileLength(int handle);        // -1 when unknown (not a regular file)
int FileRead(int handle, void* dst, uint32_t count, uint32_t* delivered);  // 0 on success
int FileClose(int handle);
int FileSeek(int handle, long offset);  // from the start; 0 on success

// Why FileOpenRead failed on a name, right after it failed: "is a directory", "not a regular
// file", or the system's reason ("Permission denied").
std::string FileOpenFault(const char* name);
// Reads standard input to its end, at most maxBytes of it; more is refused.
bool ReadStandardInput(std::vector<uint8_t>& bytes, std::string& err, size_t maxBytes);
// Writes every byte to the descriptor, as many calls as it takes; false on an error.
bool WriteFully(int fd, const void* data, size_t size);
// The pieces in order as one stream, through gathered writes; goes on after short writes like
// WriteFully, moving the pieces on as they are written.
bool WriteFullyGathered(int fd, std::span<iovec> pieces);
// Reads a regular file whole, or its first maxBytes when it is longer. On failure answers false
// with a short reason in err.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& err,
                   size_t maxBytes = SIZE_MAX);
// An output file that appears only when complete: bytes go to a temporary name beside the target,
// which AtomicCommit renames into place. An output that is not committed is removed when the
// record goes out of scope, so a failure never leaves a partial file behind.
// A target that is a device (/dev/null) or a FIFO is written straight through instead (fDirect),
// as standard output is: a finished copy renamed over it would put a regular file in its place.
// A symbolic link stays a link: the finished file replaces the file it leads to.
struct AtomicFile {
  int fd = -1;
  std::string szTemp;
  std::string szTarget;
  bool fFailed = false;
  bool fDirect = false;
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();
};
bool AtomicOpen(AtomicFile& file, const std::string& path, std::string& err);
bool AtomicWrite(AtomicFile& file, const void* data, size_t size);
// Ends the writing: the temporary is complete and stays until AtomicCommit renames it into
// place (at once, or together with others) or AtomicAbort removes it. AtomicCommit closes it
// first if need be.
bool AtomicClose(AtomicFile& file, std::string& err);
bool AtomicCommit(AtomicFile& file, std::string& err);
void AtomicAbort(AtomicFile& file);
// True when both names lead to one file (links followed, hard links included); false when
// either does not exist.
bool SameFile(const std::string& a, const std::string& b);
// True when path names a directory.
bool IsDirectory(const std::string& path);
bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string& err);
