// Malformed GIF input, made byte by byte: each is refused with one clear line before anything is
// allocated for what its descriptors claim, and the reader's memory stays bounded by the screen.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "images/images.h"
#include "testkit/process.h"

namespace {

void Put16(std::vector<uint8_t>& b, int v) {
  b.push_back(static_cast<uint8_t>(v & 0xFF));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

// A frame's descriptor; its pixels are all of colour 0.
struct Desc {
  int left, top, width, height;
};

// LZW data of `count` pixels of colour 0 in codes of 3 bits: a clear code before every second
// pixel keeps the table from growing to codes of 4 bits.
std::vector<uint8_t> Zeros(size_t count) {
  constexpr uint32_t kClear = 4, kEnd = 5;
  std::vector<uint8_t> packed;
  uint32_t bits = 0;
  int used = 0;
  const auto code = [&](uint32_t c) {
    bits |= c << used;
    for (used += 3; used >= 8; used -= 8, bits >>= 8) packed.push_back(static_cast<uint8_t>(bits));
  };
  for (size_t i = 0; i < count; ++i) {
    if (i % 2 == 0) code(kClear);
    code(0);
  }
  code(kEnd);
  if (used > 0) packed.push_back(static_cast<uint8_t>(bits));
  std::vector<uint8_t> blocks{2};  // the smallest code size
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t n = std::min<size_t>(255, packed.size() - at);
    blocks.push_back(static_cast<uint8_t>(n));
    blocks.insert(blocks.end(), packed.begin() + static_cast<std::ptrdiff_t>(at), packed.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  blocks.push_back(0);
  return blocks;
}

// A GIF89a file: a screen with a global table of two colours (black, white), the frames, the
// trailer.
std::vector<uint8_t> Gif(int w, int h, const std::vector<Desc>& frames) {
  std::vector<uint8_t> b{'G', 'I', 'F', '8', '9', 'a'};
  Put16(b, w);
  Put16(b, h);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255});
  for (const Desc& d : frames) {
    b.push_back(0x2C);
    Put16(b, d.left);
    Put16(b, d.top);
    Put16(b, d.width);
    Put16(b, d.height);
    b.push_back(0);  // no table of its own
    // A frame larger than the screen is refused before its data: one pixel stands for it.
    const std::vector<uint8_t> data = Zeros(d.width > w || d.height > h ? 1 : static_cast<size_t>(d.width * d.height));
    b.insert(b.end(), data.begin(), data.end());
  }
  b.push_back(0x3B);
  return b;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(EncoderGifFaults, EachIsOneClearLine) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string fault;
  };
  const std::vector<Case> cases{
      {"huge-frame", Gif(8, 6, {{0, 0, 65535, 65535}}), "frame 1 is 65535x65535, larger than the 8x6 screen"},
      {"wide-frame", Gif(8, 6, {{0, 0, 8, 6}, {0, 0, 9, 1}}), "frame 2 is 9x1, larger than the 8x6 screen"},
      {"off-screen", Gif(8, 6, {{0, 0, 8, 6}, {2, 6, 1, 1}}), "frame 2 at (2, 6) starts outside the 8x6 screen"},
      {"empty-frame", Gif(8, 6, {{0, 0, 0, 6}}), "frame 1 is empty (0x6)"},
      {"no-frame", Gif(8, 6, {}), "the GIF holds no frame"},
      {"big-screen", Gif(321, 200, {{0, 0, 1, 1}}), "screen is 321x200, larger than the 320x200 a sequence holds"},
      {"many-frames", Gif(8, 6, std::vector<Desc>(600, Desc{0, 0, 1, 1})),
       "more than 507 frames: a sequence holds at most 507 (--count takes the first ones)"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string in = dir / (std::string(c.name) + ".gif");
    WriteBytes(in, c.bytes);
    const ProcessResult r = RunProgram("tqm", {"encode", in, "-o", dir / "out.tqm"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "tqm: " + in + ": " + c.fault + "\n") << c.name;
    EXPECT_FALSE(FileExists(dir / "out.tqm")) << c.name;
  }
  // A frame that hangs over the right and lower edges is cut off there.
  std::vector<InputPicture> frames;
  std::string err;
  ASSERT_TRUE(ReadGifData(Gif(8, 6, {{0, 0, 8, 6}, {7, 5, 3, 3}}), frames, err)) << err;
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].indexed.pixels, std::vector<uint8_t>(48, 0));
}

struct LimitedRead {
  int status = -1;  // the child's exit status, -1 when it was killed
  std::string result;
};

// ReadGifData in a child process whose address space may grow by no more than a quarter of a
// gigabyte from what it has (sanitizers reserve much at start-up): a reader that allocates what
// a file claims, not what its screen holds, runs out there and dies. The result is the frame
// count or the refusal.
LimitedRead ReadUnderAddressLimit(const std::vector<uint8_t>& bytes) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    unsigned long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
    const rlimit lim{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(3);
    std::vector<InputPicture> frames;
    std::string err;
    const std::string result = ReadGifData(bytes, frames, err) ? std::to_string(frames.size()) + " frames" : err;
    if (write(fds[1], result.data(), result.size()) != static_cast<ssize_t>(result.size())) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  LimitedRead r;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.result.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int raw = 0;
  waitpid(pid, &raw, 0);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

TEST(EncoderGifFaults, MemoryIsBoundedByTheScreenNotByWhatTheFileClaims) {
  // A frame of 2 GB in a file of 40 bytes is refused before its pixels are allocated.
  const LimitedRead huge = ReadUnderAddressLimit(Gif(8, 6, {{0, 0, 65535, 32000}}));
  EXPECT_EQ(huge.status, 0);
  EXPECT_EQ(huge.result, "frame 1 is 65535x32000, larger than the 8x6 screen");

  // Twenty thousand one-pixel frames on the full screen would be 1.3 GB of composed pictures;
  // reading stops one frame past what a sequence holds.
  const LimitedRead many = ReadUnderAddressLimit(Gif(320, 200, std::vector<Desc>(20000, Desc{5, 5, 1, 1})));
  EXPECT_EQ(many.status, 0);
  EXPECT_EQ(many.result, "508 frames");

}

}  // namespace
