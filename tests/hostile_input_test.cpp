// Malformed files made by code, played by the real programs: tqm info, tqm export (in both
// modes, with and without --salvage) and the headless tqmshow. Every damaged file gets one clear
// line naming the file and the fault; nothing hangs, crashes or leaves a partial output file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testkit/bitwriter.h"
#include "testkit/process.h"
#include "testkit/tqmwriter.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFrameBytes = 64000;  // one upright frame of a raw export
constexpr const char* kLimit = "60";   // seconds a program may take before it counts as hung

uint8_t Ramp(int x, int y) { return static_cast<uint8_t>(1 + x + 16 * y); }

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Packed data in which every cell copies its own place, then `tail` (correction chunks), then
// zero bytes up to 40 bytes.
std::vector<uint8_t> Record(const std::vector<uint8_t>& tail = {}, size_t length = 40) {
  std::vector<uint8_t> r = Cat(TestSamePacked(), tail);
  r.resize(std::max(length, r.size()), 0);
  return r;
}

// Kind 8 owns the upper half of the code windows, and the first cell selects it.
std::vector<uint8_t> KindEightRecord() {
  FrameHeader h;
  h.bFlags = 1;
  h.bCellLog = 3;
  h.bNumKinds = 9;
  h.abCodeLen = {9, 9, 9, 9, 9, 1, 9, 9, 1};
  BitWriter w;
  PutFrameHeader(w, h);
  PutBytes(w, {0xFF, 0xFF});
  return w.bytes;
}

// The base of every case: 16 x 8, raw, 16 colours, four frames. Offsets: header 0-17, key record
// 18-249 (bitmap header, 64 bytes of colours from 58, image from 122), records at 250, 290, 330.
TestSequence Base(int frames = 4) {
  TestSequence s = TestRawSequence(16, 8, Ramp);
  s.info.biClrUsed = 16;
  s.palette = TestPalette(16);
  for (int f = 2; f <= frames; ++f) s.records.push_back({Record({'P', 4, 0, 0, static_cast<uint8_t>(f)}), false});
  return s;
}

using Change = std::function<void(TestSequence&)>;
std::vector<uint8_t> Made(const Change& change) {
  TestSequence s = Base();
  change(s);
  return BuildTQM(s);
}
std::vector<uint8_t> Cut(size_t length) {
  std::vector<uint8_t> b = BuildTQM(Base());
  b.resize(length);
  return b;
}
std::vector<uint8_t> Patched(size_t offset, std::vector<uint8_t> bytes) {
  std::vector<uint8_t> b = BuildTQM(Base());
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
  return b;
}
// Frame 3 of the base replaced by another record.
std::vector<uint8_t> Frame3(const std::vector<uint8_t>& record) {
  return Made([&](TestSequence& s) { s.records[1].bytes = record; });
}

enum class Outcome {
  Refused,         // the container is refused: nothing decodes
  FrameFault,      // frames decode up to a damaged one
  Sound,           // every frame decodes
  FileModeRefused  // sound in memory mode; file mode refuses it
};

struct Case {
  std::string what;
  std::function<std::vector<uint8_t>()> make;
  Outcome outcome;
  std::string fault;  // what the message says after "FILE: "; for sound files unused
  int frames;         // frames delivered: all of them, or those before the damaged one
};

constexpr const char* kCut = ": record cut by the end of the file";

// A file cut inside the record of frame f: the frames before it play.
Case CutShort(std::string what, std::function<std::vector<uint8_t>()> make, int f) {
  return {std::move(what), std::move(make), Outcome::FrameFault, "frame " + std::to_string(f) + kCut, f - 1};
}

// tqm info says how much of a file cut short is complete, and other faults as they are.
std::string InfoSays(const Case& c) {
  if (c.fault.find(kCut) == std::string::npos) return c.fault;
  return "truncated: " + std::to_string(c.frames) + " of 4 frames complete";
}

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"zero-length file", [] { return std::vector<uint8_t>{}; }, Outcome::Refused, "file is empty", 0},
      {"one-byte file", [] { return std::vector<uint8_t>{18}; }, Outcome::Refused,
       "file of 1 byte is too short for a sequence header", 0},
      // Sequence header length: 12 to 1024, even.
      {"header length 12: one frame", [] { return BuildTQM(Base(1)); }, Outcome::Sound, "", 1},
      {"header length 10", [] { return Patched(0, {10, 0}); }, Outcome::Refused, "sequence header length 10 is below 12", 0},
      {"header length 19", [] { return Patched(0, {19, 0}); }, Outcome::Refused, "sequence header length 19 is odd", 0},
      {"header length 1024: 507 frames",
       [] {
         TestSequence s = Base(1);
         for (int f = 2; f <= 507; ++f) s.records.push_back({TestSamePacked(), false});
         return BuildTQM(s);
       },
       Outcome::Sound, "", 507},
      {"header length 1026", [] { return Patched(0, {0x02, 0x04}); }, Outcome::Refused,
       "sequence header length 1026 is above 1024", 0},
      // Key images: 19 fit the key index, 20 do not.
      {"19 key images",
       [] {
         return Made([](TestSequence& s) {
           s.records.clear();
           for (int k = 2; k <= 19; ++k) s.records.push_back({KeyRecordBytes(Base()), true});
         });
       },
       Outcome::Sound, "", 19},
      {"a later key image of another size",
       [] {
         return Made([](TestSequence& s) { s.records[1] = {KeyRecordBytes(TestRawSequence(16, 9, Ramp)), true}; });
       },
       Outcome::FrameFault, "frame 3: key image of 16 x 9 differs from the first key image's 16 x 8", 2},
      {"a later key image too wide",
       [] {
         return Made([](TestSequence& s) { s.records[1] = {KeyRecordBytes(TestRawSequence(321, 8, Ramp)), true}; });
       },
       Outcome::FrameFault, "frame 3: picture width 321 is not between 1 and 320", 2},
      {"20 key images",
       [] {
         return Made([](TestSequence& s) {
           s.records.clear();
           for (int k = 2; k <= 20; ++k) s.records.push_back({Record(), true});
         });
       },
       Outcome::Refused, "20 key images, more than 19", 0},
      // Bitmap header fields.
      {"biWidth 320", [] { return Made([](TestSequence& s) { s.info.biWidth = 320; s.image = TestRawImage(320, 8, Ramp); }); },
       Outcome::Sound, "", 4},
      {"biWidth 321", [] { return Made([](TestSequence& s) { s.info.biWidth = 321; s.image.resize(324 * 8); }); },
       Outcome::Refused, "picture width 321 is not between 1 and 320", 0},
      {"biWidth 0", [] { return Made([](TestSequence& s) { s.info.biWidth = 0; s.image.clear(); }); }, Outcome::Refused,
       "picture width 0 is not between 1 and 320", 0},
      {"biHeight 200", [] { return Made([](TestSequence& s) { s.info.biHeight = 200; s.image = TestRawImage(16, 200, Ramp); }); },
       Outcome::Sound, "", 4},
      {"biHeight 201, shown as 200",
       [] { return Made([](TestSequence& s) { s.info.biHeight = 201; s.image = TestRawImage(16, 201, Ramp); }); },
       Outcome::Sound, "", 4},
      {"biHeight 0", [] { return Made([](TestSequence& s) { s.info.biHeight = 0; s.image.clear(); }); }, Outcome::Refused,
       "picture height is 0", 0},
      {"biHeight -8", [] { return Made([](TestSequence& s) { s.info.biHeight = -8; s.info.biSizeImage = 128; }); },
       Outcome::Refused, "top-down bitmap (height -8) is not supported", 0},
      {"biClrUsed 256", [] { return Made([](TestSequence& s) { s.info.biClrUsed = 256; s.palette = TestPalette(256); }); },
       Outcome::Sound, "", 4},
      {"biClrUsed 257", [] { return Made([](TestSequence& s) { s.info.biClrUsed = 257; s.palette = TestPalette(257); }); },
       Outcome::Refused, "colour table of 257 entries, more than 256", 0},
      {"biSizeImage 65500",
       [] { return Made([](TestSequence& s) { s.info.biSizeImage = 65500; s.image.resize(65500); }); }, Outcome::Sound, "",
       4},
      {"biSizeImage 65501, capped at 65500",
       [] { return Made([](TestSequence& s) { s.info.biSizeImage = 65501; s.image.resize(65501); }); }, Outcome::Sound, "",
       4},
      // The key record length: at least bitmap header, colours and image, with less than 65536
      // bytes of padding.
      {"key record one byte short", [] { return Made([](TestSequence& s) { s.keySizeAdjust = -1; }); }, Outcome::Refused,
       "key record length 231 does not fit its bitmap header, colour table and image (232 bytes, padding below 65536)", 0},
      {"padding of 65535", [] { return Made([](TestSequence& s) { s.padding = 65535; }); }, Outcome::Sound, "", 4},
      {"padding of 65536", [] { return Made([](TestSequence& s) { s.padding = 65536; }); }, Outcome::Refused,
       "key record length 65768 does not fit", 0},
      // Lengths that point past the end of the file.
      {"key record past the end", [] { return Made([](TestSequence& s) { s.keySizeAdjust = 1000; }); }, Outcome::Refused,
       "key record (1232 bytes at offset 18) runs past the end of the file (370 bytes)", 0},
      CutShort("last record one byte longer than the file", [] { return Patched(8, {41, 0}); }, 4),
      // Record lengths: a stream buffer holds 16384 bytes.
      {"record of 16384 bytes", [] { return Frame3(Record({}, 16384)); }, Outcome::Sound, "", 4},
      {"record of 16385 bytes", [] { return Frame3(Record({}, 16385)); }, Outcome::FileModeRefused,
       "frame 3: record of 16385 bytes does not fit a 16384-byte stream buffer", 4},
      {"record of length 0", [] { return Patched(6, {0, 0}); }, Outcome::Refused, "key record length", 0},
      // Damaged frame records.
      {"frame flags 0",
       [] {
         std::vector<uint8_t> r = Record();
         r[0] = 0;
         return Frame3(r);
       },
       Outcome::FrameFault, "frame 3: bad frame flags", 2},
      {"packed data cut short", [] { return Frame3({0x01, 0x00, 0x00, 0x30}); }, Outcome::FrameFault,
       "frame 3: packed data runs past the end of the record", 2},
      {"RLE8 codes off the frame buffer",
       [] {
         return Made([](TestSequence& s) {
           s.info.biCompression = 1;
           s.image = {0x00, 0x02, 0x00, 0xFF, 0x00, 0x02, 0x00, 0xFF, 0x08, 0x01, 0x00, 0x01};
           s.info.biSizeImage = static_cast<uint32_t>(s.image.size());
         });
       },
       Outcome::Refused, "key image: RLE8 codes run past the end of the frame buffer", 0},
      {"error-pixel skip past the last row", [] { return Frame3(Record({'P', 5, 0, 0xFF, 0x00, 0x05})); },
       Outcome::FrameFault, "frame 3: error pixel past the last row of the picture", 2},
      {"error-pixel chunk longer than the record", [] { return Frame3(Record({'P', 100, 0, 0x00, 0x05})); },
       Outcome::FrameFault, "frame 3: error-pixel chunk of length 100 does not fit the record", 2},
      {"blob chunk longer than the record", [] { return Frame3(Record({'C', 0, 100, 0, 0x00, 0x05})); },
       Outcome::FrameFault, "frame 3: blob chunk of length 100 does not fit the record", 2},
      {"blob chunk cut inside a skip count", [] { return Frame3(Record({'C', 0, 8, 0, 0x00, 0x05, 0xFF, 0xFF})); },
       Outcome::FrameFault, "frame 3: blob chunk ends inside a skip count or a blob", 2},
      {"blob chunk cut before its blob", [] { return Frame3(Record({'C', 0, 5, 0, 0x05})); }, Outcome::FrameFault,
       "frame 3: blob chunk ends inside a skip count or a blob", 2},
      // A count past the blob grid simply ends the chunk, as a writer may end it.
      {"blob count past the grid", [] { return Frame3(Record({'C', 0, 8, 0, 0x00, 0x05, 0x40, 0x06})); }, Outcome::Sound,
       "", 4},
  };
  // Chunk lengths of 0 to 3: a blob chunk needs its four header bytes, an error-pixel chunk its
  // two length bytes, and a code below 240 its pixel value.
  for (uint8_t length = 0; length <= 3; ++length)
    cases.push_back({"blob chunk of length " + std::to_string(length), [=] { return Frame3(Record({'C', 0, length, 0, 1, 2})); },
                     Outcome::FrameFault, "frame 3: blob chunk of length " + std::to_string(length) + " does not fit the record", 2});
  for (uint8_t length : {0, 1})
    cases.push_back({"error-pixel chunk of length " + std::to_string(length),
                     [=] { return Frame3(Record({'P', length, 0, 0x00, 0x05})); }, Outcome::FrameFault,
                     "frame 3: error-pixel chunk of length " + std::to_string(length) + " does not fit the record", 2});
  cases.push_back({"error-pixel chunk of length 2", [] { return Frame3(Record({'P', 2, 0, 0x00, 0x05})); }, Outcome::Sound, "", 4});
  cases.push_back({"error-pixel chunk of length 3", [] { return Frame3(Record({'P', 3, 0, 0x00, 0x05})); },
                   Outcome::FrameFault, "frame 3: error-pixel chunk ends inside a code", 2});
  // The file cut at every boundary of its structure.
  const struct {
    size_t at;
    std::string fault;
  } cuts[] = {
      {2, "file ends inside the sequence header (18 bytes, file has 2)"},
      {18, "file ends inside the bitmap header of the key record"},
      {58, "key record (232 bytes at offset 18) runs past the end of the file (58 bytes)"},
      {122, "key record (232 bytes at offset 18) runs past the end of the file (122 bytes)"},
  };
  for (const auto& c : cuts)
    cases.push_back({"cut at " + std::to_string(c.at), [at = c.at] { return Cut(at); }, Outcome::Refused, c.fault, 0});
  // Cut after the key record: the frames before the cut play.
  for (const auto& [at, frame] : {std::pair<size_t, int>{250, 2}, {289, 2}, {290, 3}, {330, 4}, {369, 4}})
    cases.push_back(CutShort("cut at " + std::to_string(at), [at = at] { return Cut(at); }, frame));
  return cases;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Every line of the tool's standard error is "tqm: FILE: fault"; the first names this fault.
void ExpectToolMessage(const ProcessResult& r, const std::string& file, const std::string& fault, const std::string& what) {
  const std::vector<std::string> lines = Lines(r.err);
  ASSERT_FALSE(lines.empty()) << what;
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("tqm: " + file + ": ", 0), 0u) << what << ": " << line;
  EXPECT_NE(lines.front().find(fault), std::string::npos) << what << ": " << r.err;
}

// The programs run with a time limit: a hang shows as status 124.
ProcessResult RunLimited(const std::string& program, std::vector<std::string> args, const std::string& cwd = "") {
  args.insert(args.begin(), {"-k", "5", kLimit, std::string(TQM_BIN_DIR) + "/" + program});
  return RunProgram("/usr/bin/timeout", args, cwd);
}

size_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<size_t>(n);
}

class Hostile : public ::testing::Test {
 protected:
  TempDir dir;
  void ExpectNoOutputLeft() {
    for (const auto& entry : fs::directory_iterator(dir.path)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "X.tqm" || name == "bin" || name == "tracks") << "left behind: " << name;
    }
  }
};

TEST_F(Hostile, ToolsGiveOneClearLinePerFault) {
  const std::string file = dir / "X.tqm";
  const std::string out = dir / "out.raw";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteTestFile(file, c.make()));
    const bool damaged = c.outcome == Outcome::Refused || c.outcome == Outcome::FrameFault;

    const ProcessResult info = RunLimited("tqm", {"info", file});
    EXPECT_EQ(info.status, damaged ? 1 : 0) << info.err;
    if (damaged) {
      const std::string said = InfoSays(c);
      ExpectToolMessage(info, file, said, c.what);
      EXPECT_NE(info.out.find("problem     " + said), std::string::npos) << info.out;
    } else {
      EXPECT_EQ(info.err, "");
    }

    for (const bool fileMode : {false, true}) {
      const bool refused = damaged || (fileMode && c.outcome == Outcome::FileModeRefused);
      std::vector<std::string> args = {"export", file, "-o", out};
      if (fileMode) args.push_back("--file-mode");
      const ProcessResult plain = RunLimited("tqm", args);
      EXPECT_EQ(plain.status, refused ? 1 : 0) << fileMode << " " << plain.err;
      if (refused) {
        ExpectToolMessage(plain, file, c.fault, c.what);
        EXPECT_FALSE(FileExists(out)) << fileMode;
      } else {
        EXPECT_EQ(FileSize(out), kFrameBytes * static_cast<size_t>(c.frames)) << fileMode;
      }
      std::error_code ec;
      fs::remove(out, ec);

      args.push_back("--salvage");
      const ProcessResult salvage = RunLimited("tqm", args);
      if (c.outcome == Outcome::FrameFault) {
        EXPECT_EQ(salvage.status, 0) << fileMode << " " << salvage.err;
        ExpectToolMessage(salvage, file, c.fault, c.what);
        EXPECT_NE(salvage.err.find("wrote the " + std::to_string(c.frames) + " frames before it"), std::string::npos)
            << salvage.err;
        EXPECT_EQ(FileSize(out), kFrameBytes * static_cast<size_t>(c.frames)) << fileMode;
      } else {
        EXPECT_EQ(salvage.status, refused ? 1 : 0) << fileMode << " " << salvage.err;
        EXPECT_EQ(FileExists(out), !refused) << fileMode;
      }
      fs::remove(out, ec);
    }
    ExpectNoOutputLeft();
  }
}

// tqmshow skips a file it cannot open and plays a damaged one up to the damage; back in text
// mode it lists what it skipped, one line per file.
TEST_F(Hostile, ViewerPlaysOnAndListsWhatItSkipped) {
  const fs::path tracks = fs::path(dir.path) / "tracks" / "h";
  fs::create_directories(tracks);
  fs::create_directories(fs::path(dir.path) / "bin");
  ASSERT_TRUE(WriteTestFile((tracks / "good.tqm").string(), BuildTQM(Base())));
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteTestFile((tracks / "X.tqm").string(), c.make()));
    // Hold off, so that one file follows the other; 40 frames are two passes over both files.
    const ProcessResult r = RunLimited("tqmshow", {"--headless", "--keys", "0:h", "--frames", "40", "h"}, dir / "bin");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("Loading good.tqm"), std::string::npos) << r.out;
    const std::vector<std::string> lines = Lines(r.err);
    if (c.outcome == Outcome::Refused || c.outcome == Outcome::FrameFault) {
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_EQ(lines.front().rfind("X.tqm: " + c.fault, 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// Names that are not regular files. The viewer finds regular files only and plays the others.
TEST_F(Hostile, FilesThatCannotBeRead) {
  const fs::path tracks = fs::path(dir.path) / "tracks" / "h";
  fs::create_directories(tracks);
  fs::create_directories(fs::path(dir.path) / "bin");
  ASSERT_TRUE(WriteTestFile((tracks / "good.tqm").string(), BuildTQM(Base())));
  const std::string named = (tracks / "X.tqm").string();
  const std::string out = dir / "out.raw";
  struct Special {
    const char* what;
    std::function<bool()> make;
    std::string fault;
  };
  const Special specials[] = {
      {"a directory", [&] { return fs::create_directory(named); }, "is a directory"},
      {"a FIFO", [&] { return mkfifo(named.c_str(), 0644) == 0; }, "not a regular file"},
      {"no such file", [] { return true; }, "No such file or directory"},
  };
  for (const Special& s : specials) {
    SCOPED_TRACE(s.what);
    std::error_code ec;
    fs::remove_all(named, ec);
    ASSERT_TRUE(s.make());
    const ProcessResult info = RunLimited("tqm", {"info", named});
    EXPECT_EQ(info.status, 1);
    ExpectToolMessage(info, named, s.fault, s.what);
    for (const char* mode : {"--salvage", "--file-mode"}) {
      const ProcessResult exp = RunLimited("tqm", {"export", named, "-o", out, mode});
      EXPECT_EQ(exp.status, 1) << mode;
      ExpectToolMessage(exp, named, s.fault, s.what);
      EXPECT_FALSE(FileExists(out)) << mode;
    }
    const ProcessResult show = RunLimited("tqmshow", {"--headless", "--keys", "0:h", "--frames", "10", "h"}, dir / "bin");
    EXPECT_EQ(show.status, 1) << show.err;
    EXPECT_EQ(show.out, "Loading good.tqm\n");
    EXPECT_EQ(show.err, "");
  }
}

// Root reads any file whatever its mode bits, so the unreadable file is read by a user without
// privileges where the test runs as root.
TEST_F(Hostile, UnreadableFile) {
  const fs::path tracks = fs::path(dir.path) / "tracks" / "h";
  fs::create_directories(tracks);
  fs::create_directories(fs::path(dir.path) / "bin");
  const std::string file = (tracks / "X.tqm").string();
  ASSERT_TRUE(WriteTestFile((tracks / "good.tqm").string(), BuildTQM(Base())));
  ASSERT_TRUE(WriteTestFile(file, BuildTQM(Base())));
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  for (const fs::path& p : {fs::path(dir.path), fs::path(dir.path) / "tracks", tracks, fs::path(dir.path) / "bin"})
    ASSERT_EQ(chmod(p.c_str(), 0777), 0);
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    if (!FileExists("/usr/bin/setpriv")) GTEST_SKIP() << "running as root without setpriv";
    prefix = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // The build tree may lie where that user cannot reach (a private temporary directory), so the
  // programs run from copies beside the files.
  const fs::path programs = fs::path(dir.path) / "programs";
  fs::create_directories(programs);
  for (const char* program : {"tqm", "tqmshow"})
    fs::copy_file(fs::path(TQM_BIN_DIR) / program, programs / program, fs::copy_options::overwrite_existing);
  ASSERT_EQ(chmod(programs.c_str(), 0755), 0);
  const auto run = [&](const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> command = prefix;
    command.insert(command.end(), {"/usr/bin/timeout", "-k", "5", kLimit, (programs / program).string()});
    command.insert(command.end(), args.begin(), args.end());
    if (prefix.empty()) {
      const std::string first = command.front();
      command.erase(command.begin());
      return RunProgram(first, command, cwd);
    }
    return RunProgram("/usr/bin/setpriv", command, cwd);
  };
  const std::string out = dir / "out.raw";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", file},
                                               std::vector<std::string>{"export", file, "-o", out},
                                               std::vector<std::string>{"export", file, "-o", out, "--file-mode"}}) {
    const ProcessResult r = run("tqm", args);
    EXPECT_EQ(r.status, 1) << args[0] << ": " << r.err;
    ExpectToolMessage(r, file, "Permission denied", args[0]);
    EXPECT_FALSE(FileExists(out));
  }
  const ProcessResult show = run("tqmshow", {"--headless", "--keys", "0:h", "--frames", "10", "h"}, dir / "bin");
  EXPECT_EQ(show.status, 1) << show.err;
  EXPECT_EQ(show.err, "X.tqm: Permission denied\n");
}

// A cell of a kind above 7 is the one damage that ends a program by its failed check "0": back
// in text mode, the report, status 255, and no output left behind.
TEST_F(Hostile, AKindAboveSevenEndsTheProgramByItsCheck) {
  const fs::path tracks = fs::path(dir.path) / "tracks" / "h";
  fs::create_directories(tracks);
  fs::create_directories(fs::path(dir.path) / "bin");
  const std::string file = (tracks / "X.tqm").string();
  ASSERT_TRUE(WriteTestFile(file, Frame3(KindEightRecord())));
  const std::string out = dir / "out.raw";
  const std::string report = "Assertion failed: 0, file DEPACK, line ";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"info", file},
                                               std::vector<std::string>{"export", file, "-o", out},
                                               std::vector<std::string>{"export", file, "-o", out, "--file-mode"}}) {
    const ProcessResult r = RunLimited("tqm", args);
    EXPECT_EQ(r.status, 255) << args[0];
    EXPECT_EQ(r.err.rfind(report, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nABNORMAL TERMINATION\n"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(out));
  }
  const ProcessResult show = RunLimited("tqmshow", {"--headless", "--frames", "10", "h"}, dir / "bin");
  EXPECT_EQ(show.status, 255);
  EXPECT_EQ(show.out, "Loading X.tqm\n");
  EXPECT_EQ(show.err.rfind(report, 0), 0u) << show.err;
}

// Every regression input that the fuzzers found goes through the tools too.
TEST(HostileRegressions, ToolsReportEveryFuzzFinding) {
  TempDir dir;
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(TQM_SOURCE_DIR "/tests")) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("regress_", 0) != 0 || entry.path().extension() != ".tqm") continue;
    ++seen;
    const std::string file = entry.path().string();
    const ProcessResult info = RunLimited("tqm", {"info", file});
    EXPECT_TRUE(info.status == 0 || info.status == 1) << name << ": " << info.err;
    for (const std::string& line : Lines(info.err)) EXPECT_EQ(line.rfind("tqm: " + file + ": ", 0), 0u) << line;
    for (const char* mode : {"--salvage", "--file-mode"}) {
      const ProcessResult exp = RunLimited("tqm", {"export", file, "-o", dir / "out.raw", mode});
      EXPECT_TRUE(exp.status == 0 || exp.status == 1) << name << " " << mode << ": " << exp.err;
      EXPECT_EQ(FileExists(dir / "out.raw"), exp.status == 0) << name << " " << mode;
      std::error_code ec;
      fs::remove(dir / "out.raw", ec);
    }
  }
  if (seen == 0) GTEST_SKIP() << "no regression inputs";
}

}  // namespace
