/*
 * Wraps POSIX calls for finding, reading and writing files, with faults returned as -1, false or a
 * short text. A search gathers its matches in a FindState at once and hands them out one at a
 * time. Output goes through an AtomicFile: AtomicOpen, AtomicWrite as often as needed, then
 * AtomicCommit, while the destructor runs AtomicAbort to drop what was not committed. The names of
 * unfinished temporaries also stand in a process-wide table, which a signal handler reads.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

bool MatchPattern(const char* pattern, const char* name) {
  // Iterative wildcard match with one back-tracking point for the latest '*'.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' ||
               std::tolower(static_cast<unsigned char>(*pattern)) == std::tolower(static_cast<unsigned char>(*name))) {
      ++pattern;
      ++name;
    } else if (star) {
      // Let the latest star take one more character and try the rest again. With "*ab" on "aab",
      // 'b' fails on the second 'a', so matching restarts there and succeeds.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  // The name is used up, so only stars may be left over: "a*" matches "a", but "a?" does not.
  return *pattern == '\0';
}

int FindFirst(const char* search, FindState& state) {
  state = FindState{};
  const std::string full = search ? search : "";
  const size_t slash = full.find_last_of('/');
  state.szDir = slash == std::string::npos ? "." : full.substr(0, slash + 1);
  state.szPattern = slash == std::string::npos ? full : full.substr(slash + 1);
  DIR* dir = opendir(state.szDir.c_str());
  if (!dir) return -1;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.') continue;  // hidden, and the . and .. entries
    if (!MatchPattern(state.szPattern.c_str(), name)) continue;
    struct stat st {};
    const std::string path = state.szDir + name;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    state.names.emplace_back(name);
  }
  closedir(dir);
  // Directory order is whatever the file system keeps; byte order of the names is the same on
  // every machine.
  std::sort(state.names.begin(), state.names.end());
  // iNext is still 0, so this delivers the first match, or -1 when the list is empty.
  return FindNext(state);
}

std::string DescribeDirectory(const std::string& path) {
  std::error_code ec;
  std::string text = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) text = path;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return text + ", which " + (errno == ENOENT ? "does not exist" : std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return text + ", which is not a directory";
  return text;
}

// Walks the list FindFirst made and never looks at the directory again, so a file removed since
// then is still named.
int FindNext(FindState& state) {
  if (state.iNext >= state.names.size()) return -1;
  state.szName = state.names[state.iNext++];
  return 0;
}

int FileOpenRead(const char* name) {
  if (!name) return -1;
  // O_NONBLOCK so that a FIFO does not hang the open; regular files ignore it.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    // Set after close, which may change errno itself. FileOpenFault checks the file type before it
    // falls back on this value.
    errno = EINVAL;
    return -1;
  }
  // The flag was meant for the open alone; the caller gets a descriptor in ordinary blocking mode.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

long FileLength(int handle) {
  struct stat st {};
  if (fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long>(st.st_size);
}

// Repeats short reads until count bytes are in. The end of the file is no error: 10 bytes left and
// a count of 16 give 0 with 10 delivered, so the caller must compare the two numbers.
int FileRead(int handle, void* dst, uint32_t count, uint32_t* delivered) {
  uint32_t done = 0;
  auto* out = static_cast<uint8_t*>(dst);
  while (done < count) {
    const ssize_t n = read(handle, out + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (delivered) *delivered = done;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (delivered) *delivered = done;
  return 0;
}

int FileClose(int handle) { return close(handle) == 0 ? 0 : -1; }

int FileSeek(int handle, long offset) { return lseek(handle, offset, SEEK_SET) == offset ? 0 : -1; }

std::string FileOpenFault(const char* name) {
  // Taken first, because the stat below may overwrite errno.
  const int error = errno;
  struct stat st {};
  if (name && stat(name, &st) == 0 && !S_ISREG(st.st_mode))
    return S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file";
  return std::strerror(error);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& err, size_t maxBytes) {
  bytes.clear();
  const int fd = FileOpenRead(path.c_str());
  if (fd < 0) {
    err = FileOpenFault(path.c_str());
    return false;
  }
  const long length = FileLength(fd);
  bool ok = length >= 0;
  if (ok) {
    bytes.resize(std::min(static_cast<size_t>(length), maxBytes));
    // FileRead counts in 32 bits: a longer file is read in pieces.
    for (size_t done = 0; ok && done < bytes.size();) {
      const auto want = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, UINT32_MAX));
      uint32_t got = 0;
      // A file that shrank after its length was taken delivers less than wanted. That counts as a
      // read error, or the end of the buffer would hold zeros that were never in the file.
      ok = FileRead(fd, bytes.data() + done, want, &got) == 0 && got == want;
      done += got;
    }
    if (!ok) err = "read error";
  } else {
    err = "not a regular file";
  }
  FileClose(fd);
  if (!ok) bytes.clear();
  return ok;
}

bool ReadStandardInput(std::vector<uint8_t>& bytes, std::string& err, size_t maxBytes) {
  bytes.clear();
  std::array<uint8_t, 65536> chunk{};
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = std::string("cannot read standard input: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    // bytes never grows beyond maxBytes, so the subtraction cannot wrap. With a limit of 10 and 8
    // bytes held, a chunk of 3 is refused.
    if (static_cast<size_t>(n) > maxBytes - bytes.size()) {
      err = "standard input holds more than " + std::to_string(maxBytes) + " bytes";
      bytes.clear();
      return false;
    }
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
}

bool WriteFully(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFullyGathered(int fd, std::span<iovec> pieces) {
  size_t first = 0;
  while (first < pieces.size()) {
    // writev refuses more than IOV_MAX pieces in one call, so a longer list goes out in several.
    const auto count = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
    ssize_t n = writev(fd, pieces.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Step over the pieces written whole, then trim the one written in part. For lengths 4, 6 and
    // 5 with 7 bytes written, the first is passed, and the second moves on by 3 and keeps 3. This
    // changes the caller's array, which cannot be used again as it was.
    for (; first < pieces.size() && static_cast<size_t>(n) >= pieces[first].iov_len; ++first) n -= static_cast<ssize_t>(pieces[first].iov_len);
    if (n > 0) {
      pieces[first].iov_base = static_cast<uint8_t*>(pieces[first].iov_base) + n;
      pieces[first].iov_len -= static_cast<size_t>(n);
    }
  }
  return true;
}

AtomicFile::~AtomicFile() { AtomicAbort(*this); }

namespace {
// As many links as Linux follows in one path.
constexpr int kMaxLinkHops = 40;
// The temporaries not yet put in place or removed, so that a program ended by a signal (Ctrl+C,
// kill, a hang-up) removes them before it dies instead of leaving part of an output behind.
std::array<std::atomic<const char*>, 1024> apLiveTemps{};

// Calls only unlink, signal and raise, which POSIX allows in a handler. The signal is blocked
// while its handler runs, so the raised one arrives on return and ends the program by the default
// action, and the parent sees a death by that signal.
extern "C" void RemoveTempsAndDie(int sig) {
  for (const auto& slot : apLiveTemps)
    if (const char* name = slot.load()) unlink(name);
  signal(sig, SIG_DFL);
  raise(sig);
}

// Runs its setup once, when the first temporary is tracked, so a program that makes none keeps its
// signal handling unchanged.
void WatchSignals() {
  static bool fWatching = false;
  if (fWatching) return;
  fWatching = true;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    // A signal someone else handles (the window's library turns Ctrl+C into a quit) or ignores
    // is left to them.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = RemoveTempsAndDie;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
  // Past the file size limit a write then fails as any failed write does, and the temporary goes.
  struct sigaction old {};
  if (sigaction(SIGXFSZ, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
}

// Stores the pointer, not a copy of the text, so the string must stay alive and unchanged until
// Untrack. The exchange takes a slot only if it is still empty, so two threads cannot claim the
// same one.
void Track(const char* name) {
  WatchSignals();
  for (auto& slot : apLiveTemps) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, name)) return;
  }
}

// Compares pointers, not text: it needs the same c_str() that Track was given, before szTemp is
// cleared.
void Untrack(const char* name) {
  for (auto& slot : apLiveTemps) {
    const char* mine = name;
    if (slot.compare_exchange_strong(mine, nullptr)) return;
  }
}

bool OpenTemporary(AtomicFile& file, std::string& err) {
  const std::string& path = file.szTarget;
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary shares the target's directory because rename cannot cross file systems.
  // "out/a.bin" gives "out/.a.bin.partXXXXXX", where mkstemp replaces the X's; the leading dot
  // keeps it out of FindFirst's matches.
  std::string templ = dir + "." + base + ".partXXXXXX";
  file.fd = mkstemp(templ.data());
  if (file.fd < 0) {
    err = std::string("cannot create output: ") + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file readable by its owner alone, and the rename would carry that over to
  // the finished output.
  fchmod(file.fd, 0644);
  file.szTemp = templ;
  Track(file.szTemp.c_str());
  return true;
}
}  // namespace

bool AtomicOpen(AtomicFile& file, const std::string& path, std::string& err) {
  // Drops an output still unfinished in this record, so that the record can be used again.
  AtomicAbort(file);
  file.szTarget = path;
  file.fFailed = false;
  file.fDirect = false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) {
      err = "cannot create output: it is a directory";
      return false;
    }
    // There is no O_CREAT, as the target exists. For a FIFO this waits until a reader opens the
    // other end.
    file.fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (file.fd < 0) {
      err = std::string("cannot open output: ") + std::strerror(errno);
      return false;
    }
    file.fDirect = true;
    return true;
  }
  // A link is followed to the file it names, even one not made yet: the temporary goes beside
  // that file and the rename replaces it, never the link. The hops are bounded, as the system
  // bounds them, so a loop of links is not followed for ever.
  std::filesystem::path target = path;
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) break;
    const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
    if (ec) break;
    // A relative link counts from the directory that holds it: "out/last" naming "v2.bin" leads to
    // "out/v2.bin".
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
    err = "cannot open output: too many levels of symbolic links";
    return false;
  }
  file.szTarget = target.string();
  return OpenTemporary(file, err);
}

// A failure sticks: later writes are refused and AtomicClose reports it, so a caller may write
// many times and check only the commit.
bool AtomicWrite(AtomicFile& file, const void* data, size_t size) {
  if (file.fd < 0 || file.fFailed) return false;
  if (!WriteFully(file.fd, data, size)) file.fFailed = true;
  return !file.fFailed;
}

bool AtomicClose(AtomicFile& file, std::string& err) {
  if (file.fd < 0) {
    if (!file.szTemp.empty() || file.fDirect) return true;  // closed before
    err = "no output open";
    return false;
  }
  const bool wrote = !file.fFailed;
  // Closed even after a failed write, to free the descriptor. Some file systems report a write
  // error only here, so the result counts.
  const bool closed = close(file.fd) == 0;
  // Cleared before AtomicAbort can run, which would otherwise close the same number twice.
  file.fd = -1;
  if (!wrote || !closed) {
    err = "write error";
    AtomicAbort(file);
    return false;
  }
  return true;
}

bool AtomicCommit(AtomicFile& file, std::string& err) {
  if (!AtomicClose(file, err)) return false;
  if (file.fDirect) return true;
  // Replaces an existing target in one step, so a reader finds either the old file or the complete
  // new one.
  if (rename(file.szTemp.c_str(), file.szTarget.c_str()) != 0) {
    err = std::string("cannot write output: ") + std::strerror(errno);
    AtomicAbort(file);
    return false;
  }
  // Only after the rename: untracked earlier, the temporary would be left behind by a signal
  // arriving in between.
  Untrack(file.szTemp.c_str());
  file.szTemp.clear();
  return true;
}

// Can be called repeatedly, since it resets what it has released. After a commit szTemp is empty,
// so the destructor leaves the output alone. For a direct target it only closes; bytes already
// written stay written.
void AtomicAbort(AtomicFile& file) {
  if (file.fd >= 0) {
    close(file.fd);
    file.fd = -1;
  }
  if (!file.szTemp.empty()) {
    unlink(file.szTemp.c_str());
    Untrack(file.szTemp.c_str());
    file.szTemp.clear();
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Inode numbers are unique only within one file system, so the device has to match too.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WriteFileAtomic(const std::string& path, const void* data, size_t size, std::string& err) {
  AtomicFile file;
  if (!AtomicOpen(file, path, err)) return false;
  if (!AtomicWrite(file, data, size)) {
    err = "write error";
    // The destructor of file removes the temporary on this path.
    return false;
  }
  return AtomicCommit(file, err);
}
