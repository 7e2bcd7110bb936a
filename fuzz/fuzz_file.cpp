// A whole file image written to a temporary file and played in file mode, through the two
// stream buffers. Where memory mode opens the same image too, both must deliver the same frames
// and stop at the same frame, and memory mode must agree frame by frame with the reference
// decoder.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "decoder/vinf.h"
#include "fuzz/fuzz_common.h"

namespace {
const std::string& TempName() {
  static const std::string name = [] {
    // In memory where the system offers it: the file is written anew for every input.
    const char* dir = std::getenv("TMPDIR");
    const std::string base = dir && *dir ? dir : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return base + "/tqm-fuzz-" + std::to_string(getpid()) + ".tqm";
  }();
  return name;
}

void WriteTemp(const uint8_t* data, size_t size) {
  const int fd = open(TempName().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Require(fd >= 0, "the temporary file can be created");
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    Require(n > 0, "the temporary file can be written");
    done += static_cast<size_t>(n);
  }
  close(fd);
}
}  // namespace

namespace {
int Run(const uint8_t* data, size_t size) {
  if (WidthEndsTheProgram(data, size)) return 0;
  Decoded inMemory;
  const bool memoryOpened = InitMemDecompressor(data, size) == 1;
  RefSequence ref;
  if (memoryOpened) {
    RefOpen(ref, std::span<const uint8_t>(data, size));
    inMemory = DecodeOpenSequence(true, &ref);
  }
  CleanUpDecompressor();

  WriteTemp(data, size);
  const int opened = InitDecompressor(TempName().c_str());
  // The open file outlives its name; libFuzzer ends its processes without running destructors.
  unlink(TempName().c_str());
  if (opened) {
    Require(memoryOpened, "what file mode opens, memory mode opens too");
    const Decoded inFile = DecodeOpenSequence(true);
    // Both start from a zeroed arena, so the frames must agree bit for bit.
    Require(inFile.frames == inMemory.frames, "file mode and memory mode deliver the same frames");
    Require(inFile.faultFrame == inMemory.faultFrame, "file mode and memory mode stop at the same frame");
  } else {
    RequireOneLine(szDecodeFault);
    Require(!szDecodeFault.empty(), "a refused opening says why");
  }
  CleanUpDecompressor();
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return Guarded([&] { Run(data, size); });
}
