/*
 * Gives the viewer tests both halves of a comparison: what the real program showed, and what it
 * should have shown. Synthetic sequences are built in memory and written into a temporary tree,
 * then the program runs there through the shell and leaves its text and screen dumps as files. The
 * same sequence bytes are decoded in this process, and the expected screen is drawn from those
 * frames for a pixel comparison. Setup failures abort, since no test could go on without its
 * files.
 */
#include "tests/viewer_fixture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "decoder/vinf.h"
#include "print/print.h"
#include "testkit/bitwriter.h"
#include "testkit/tqmwriter.h"

namespace fs = std::filesystem;

ViewerTree::ViewerTree() {
  // mkdtemp replaces the six X's in place, so the template must be a writable string, and root is
  // taken from it only afterwards.
  std::string templ = (fs::temp_directory_path() / "tqmshow-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) std::abort();
  root = templ;
  fs::create_directories(root / "bin");
  fs::create_directories(root / "tracks");
}

ViewerTree::~ViewerTree() {
  // With an error code remove_all reports a failed removal instead of throwing, which in a
  // destructor would end the test program.
  std::error_code ec;
  fs::remove_all(root, ec);
}

fs::path ViewerTree::Dir(const std::string& dir) const {
  const fs::path path = root / "tracks" / dir;
  fs::create_directories(path);
  return path;
}

void ViewerTree::Write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) const {
  if (!WriteTestFile((Dir(dir) / name).string(), bytes)) std::abort();
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  // A single quote can't stand inside single quotes, so each one closes the string, adds an
  // escaped quote and reopens it: a'b becomes 'a'\''b'. An empty argument still arrives, as ''.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ReadText(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

ViewerRun RunViewer(const ViewerTree& tree, const std::vector<std::string>& args, const std::string& env) {
  // env goes in unquoted so that the shell splits it into assignments or a command prefix;
  // everything else is quoted.
  std::string command = "cd " + ShellQuote((tree.root / "bin").string()) + " && " + env + " " +
                        ShellQuote(std::string(TQM_BIN_DIR) + "/tqmshow");
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  command += " >" + ShellQuote(tree.File("out.txt").string()) + " 2>" + ShellQuote(tree.File("err.txt").string()) +
             " </dev/null";
  ViewerRun run;
  const int raw = std::system(command.c_str());
  // This is the shell's status, which passes on that of its last command; -1 means the shell did
  // not exit normally or could not be started.
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadText(tree.File("out.txt"));
  run.err = ReadText(tree.File("err.txt"));
  // Under the sanitizers a report ends the program with status 1, the viewer's own normal end.
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
  return run;
}

std::vector<uint8_t> FillRecord(const std::array<uint8_t, 20>& colours) {
  // Cells of 64; the three copy kinds own no code (length 9), the fill kind owns all of them.
  FrameHeader h;
  h.bFlags = 1;
  h.bCellLog = 6;
  h.bVecBits0 = h.bVecBits1 = h.bVecBits2 = 1;
  h.bNumKinds = 4;
  h.abCodeLen = {9, 9, 9, 0};
  BitWriter w;
  PutFrameHeader(w, h);
  // Each cell's code takes no bits; its colour is the byte its look-up fetched.
  PutBytes(w, std::vector<uint8_t>(colours.begin(), colours.end()));
  return w.bytes;
}

namespace {
// The remainder keeps values in 1 to 250, so colour 0 never occurs: (3, 2) gives 1 + (21 + 26 + 1)
// % 250 = 49.
uint8_t KeyPixel(int x, int y) { return static_cast<uint8_t>(1 + (x * 7 + y * 13 + (x * y) % 5) % 250); }
}  // namespace

std::vector<uint8_t> ViewerSequence(int frames, int seed, int paletteSeed) {
  TestSequence s = TestRawSequence(320, 200, KeyPixel);
  // Entries are four bytes apart and only bytes 0 and 2 shift, wrapping at 256; paletteSeed 0
  // leaves the table as it was.
  for (size_t i = 0; i < s.palette.size(); i += 4) {
    s.palette[i] = static_cast<uint8_t>(s.palette[i] + paletteSeed * 40);
    s.palette[i + 2] = static_cast<uint8_t>(s.palette[i + 2] + paletteSeed * 90);
  }
  // The key image is frame 1, so records start at 2 and a one-frame sequence has none.
  for (int f = 2; f <= frames; ++f) {
    std::array<uint8_t, 20> colours{};
    // A cell moves by 21 from one frame to the next and by 3 from its neighbour in the list: seed
    // 1, frame 2 runs from 93 to 150.
    for (size_t c = 0; c < colours.size(); ++c) colours[c] = static_cast<uint8_t>(seed * 50 + f * 21 + c * 3 + 1);
    s.records.push_back(TestRecord{FillRecord(colours), false});
  }
  return BuildTQM(s);
}

std::vector<ScreenImage> DecodeUpright(const std::vector<uint8_t>& image) {
  std::vector<ScreenImage> frames;
  // A refused image yields an empty list, so callers that index the result must pass a playable
  // one.
  if (!InitMemDecompressor(image.data(), image.size())) return frames;
  // The first frame is ready once the decoder is initialised, so it is copied before the first
  // advance.
  do {
    frames.emplace_back();
    GetFrameToBuffer(frames.back().data());
  } while (DecompressFrame());
  CleanUpDecompressor();
  return frames;
}

std::array<uint8_t, 768> SequencePalette(const std::vector<uint8_t>& image) {
  std::array<uint8_t, 768> palette{};
  if (InitMemDecompressor(image.data(), image.size())) GetTQMPalette(palette.data(), 256, 0);
  CleanUpDecompressor();
  return palette;
}

std::vector<ScreenImage> ReadDump(const fs::path& path) {
  const std::string bytes = ReadText(path);
  // The division drops an incomplete frame at the end, and a missing or empty file gives no
  // frames.
  std::vector<ScreenImage> frames(bytes.size() / kScreenBytes);
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data()) + i * kScreenBytes;
    std::copy(data, data + kScreenBytes, frames[i].begin());
  }
  return frames;
}

void DrawText(ScreenImage& screen, int column, int row, const std::string& text) {
  textpr(column, row, 320, text.c_str(), screen.data(), 2, screen.size());
}

void DrawWindow(ScreenImage& screen, const ScreenImage& upright) {
  // Every second pixel from source row 60 on is taken; the last row read is 60 + 2 * 69 = 198,
  // still inside the picture.
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 160; ++x) screen[(60 + y) * 320 + x] = upright[(60 + 2 * y) * 320 + 2 * x];
}

void DrawThumbnail(ScreenImage& screen, const ScreenImage& upright) {
  // Every fourth pixel is taken, up to source row 60 + 4 * 34 = 196, and lands in rows 160 to 194.
  for (int y = 0; y < 35; ++y)
    for (int x = 0; x < 80; ++x) screen[(160 + y) * 320 + 200 + x] = upright[(60 + 4 * y) * 320 + 4 * x];
}

ScreenImage FirstFrameScreen(const ScreenImage& upright) {
  ScreenImage screen{};
  DrawText(screen, 0, 0, "FRAME=");
  DrawText(screen, 0, 1, "FILE =");
  DrawText(screen, 0, 2, "FILE END HOLD IS ON ");
  DrawText(screen, 6, 1, "0");
  DrawWindow(screen, upright);
  DrawThumbnail(screen, upright);
  DrawText(screen, 6, 0, "0  ");
  DrawText(screen, 47, 30, "0  ");
  return screen;
}

// Nothing is clipped: the rectangle must lie within the 320 x 200 screen.
bool SameRect(const ScreenImage& actual, const ScreenImage& expected, int x, int y, int width, int height) {
  for (int row = y; row < y + height; ++row)
    for (int col = x; col < x + width; ++col)
      if (actual[row * 320 + col] != expected[row * 320 + col]) return false;
  return true;
}
