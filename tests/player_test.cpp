// tqm play without a window: the pictures it shows, whole, frame by frame, through its keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "images/images.h"
#include "testkit/process.h"
#include "testkit/tqmwriter.h"
#include "tests/viewer_fixture.h"

namespace {
constexpr int kWidth = 16;
constexpr int kHeight = 8;

uint8_t RampA(int x, int y) { return static_cast<uint8_t>(x + 16 * y); }
uint8_t RampB(int x, int y) { return static_cast<uint8_t>(200 - x - 3 * y); }

// A 16 x 8 sequence of `frames` frames, each marking pixel 0 of the bottom row; frame
// `badFlagsAt` (from 1) is damaged.
std::vector<uint8_t> Sequence(uint8_t (*pixel)(int, int), int frames, int badFlagsAt = 0) {
  TestSequence s = TestRawSequence(kWidth, kHeight, pixel);
  for (int f = 2; f <= frames; ++f) {
    std::vector<uint8_t> r = TestMarkedRecord(100 + f, 40);
    if (f == badFlagsAt) r[0] = 0;
    s.records.push_back(TestRecord{r, false});
  }
  return BuildTQM(s);
}

// Every sound frame of a sequence as the player shows it: W x H bytes, top row first.
std::vector<std::string> Pictures(const std::vector<uint8_t>& image) {
  std::vector<std::string> pictures;
  for (const ScreenImage& upright : DecodeUpright(image)) {
    std::string picture;
    for (int y = 200 - kHeight; y < 200; ++y) picture.append(upright.begin() + y * 320, upright.begin() + y * 320 + kWidth);
    pictures.push_back(picture);
  }
  return pictures;
}

class Player : public ::testing::Test {
 protected:
  TempDir dir;
  std::vector<uint8_t> a = Sequence(RampA, 4);
  std::vector<uint8_t> b = Sequence(RampB, 3);
  std::vector<std::string> shownA = Pictures(a);
  std::vector<std::string> shownB = Pictures(b);
  void SetUp() override {
    ASSERT_TRUE(WriteTestFile(dir / "a.tqm", a));
    ASSERT_TRUE(WriteTestFile(dir / "b.tqm", b));
    ASSERT_EQ(shownA.size(), 4u);
    ASSERT_EQ(shownB.size(), 3u);
  }
  ProcessResult Play(std::vector<std::string> args) {
    args.insert(args.begin(), {"play", "--headless", "--dump", dir / "dump.bin"});
    return RunProgram("tqm", args);
  }
  std::string Dump() { return ReadFileText(dir / "dump.bin"); }
};

// The dump as names of the pictures it holds ("a0 a1 b0"), "?" for one that is none of them.
std::string Named(const std::string& dump, const std::vector<std::pair<char, std::vector<std::string>>>& files) {
  std::string names;
  for (size_t at = 0; at < dump.size(); at += kWidth * kHeight) {
    std::string name = "?";
    for (const auto& [letter, pictures] : files)
      for (size_t i = 0; i < pictures.size(); ++i)
        if (dump.compare(at, kWidth * kHeight, pictures[i]) == 0) name = letter + std::to_string(i);
    names += (names.empty() ? "" : " ") + name;
  }
  return names;
}

TEST_F(Player, PlaysEachFileWholeAndLoops) {
  const ProcessResult r = Play({"--frames", "9", "--screenshot", dir / "shot.png", dir / "a.tqm", dir / "b.tqm"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Named(Dump(), {{'a', shownA}, {'b', shownB}}), "a0 a1 a2 a3 b0 b1 b2 a0 a1");
  // The screenshot is the last picture at 1:1 in the colours the display showed.
  InputPicture shot;
  std::string err;
  ASSERT_TRUE(ReadPng(dir / "shot.png", shot, err)) << err;
  ASSERT_TRUE(shot.fIndexed);
  EXPECT_EQ(shot.width, kWidth);
  EXPECT_EQ(shot.height, kHeight);
  EXPECT_EQ(std::string(shot.indexed.pixels.begin(), shot.indexed.pixels.end()), shownA[1]);
  const std::array<uint8_t, 768> six = SequencePalette(a);
  for (size_t i = 0; i < 768; ++i) ASSERT_EQ(shot.indexed.palette[i], WidenPaletteValue(six[i])) << i;
}

TEST_F(Player, KeysPauseStepSeekAndChangeFiles) {
  const auto shown = [&] { return Named(Dump(), {{'a', shownA}, {'b', shownB}}); };
  // Each key acts before the next frame is drawn, and the frame shows; once the script has run
  // out, the paused player is left.
  const ProcessResult r = Play({"--keys", "0:space 0:right 0:right 0:left 0:end 0:right 0:home 0:n 0:b 0:B",
                                dir / "a.tqm", dir / "b.tqm"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(shown(), "a0 a0 a1 a2 a1 a3 a3 a0 b0 a0 b0");

  for (const std::string quit : {"q", "Q", "x", "esc"}) {
    const ProcessResult q = Play({"--keys", "2:" + quit, dir / "a.tqm"});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(shown(), "a0 a1") << quit;
  }
  // P waits for one key, which does nothing else; playing on, the file starts again at its end.
  Play({"--keys", "1:p 5:q 7:q", dir / "a.tqm"});
  EXPECT_EQ(shown(), "a0 a0 a1 a2 a3 a0 a1");
  // Space goes on after a pause; N in the last file goes to the first.
  Play({"--keys", "1:space 1:space 3:n 5:n 6:x", dir / "a.tqm", dir / "b.tqm"});
  EXPECT_EQ(shown(), "a0 a0 a0 b0 b1 a0");
  // With no frame limit and no key left to come, once round the files ends the run, rather than
  // a dump that grows for ever.
  const FileSizeLimit limit(1 << 20);
  const ProcessResult once = Play({dir / "a.tqm", dir / "b.tqm"});
  EXPECT_EQ(once.status, 0) << once.err;
  EXPECT_EQ(shown(), "a0 a1 a2 a3 b0 b1 b2");
  Play({"--keys", "2:n", dir / "a.tqm", dir / "b.tqm"});
  EXPECT_EQ(shown(), "a0 a1 b0 b1 b2");
}

TEST_F(Player, LeavesOutWhatItCannotOpenAndStopsBeforeADamagedFrame) {
  ASSERT_TRUE(WriteTestFile(dir / "bad.tqm", Sequence(RampB, 4, 3)));
  ASSERT_TRUE(WriteTestFile(dir / "junk.tqm", {1, 2, 3}));
  const ProcessResult r = Play({"--frames", "8", dir / "junk.tqm", dir / "bad.tqm", dir / "missing.tqm", dir / "a.tqm"});
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> shownBad = Pictures(Sequence(RampB, 4, 3));
  ASSERT_EQ(shownBad.size(), 2u);
  EXPECT_EQ(Named(Dump(), {{'a', shownA}, {'d', shownBad}}), "d0 d1 a0 a1 a2 a3 d0 d1");
  // The files left out first, then, once, the file that stopped early.
  const std::string start = "tqm: " + dir / "junk.tqm" + ": ";
  EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
  const size_t missing = r.err.find("tqm: " + dir / "missing.tqm" + ": No such file or directory\n");
  const size_t damaged = r.err.find("tqm: " + dir / "bad.tqm" + ": frame 3: ");
  EXPECT_NE(missing, std::string::npos) << r.err;
  EXPECT_NE(damaged, std::string::npos) << r.err;
  EXPECT_LT(missing, damaged);
  EXPECT_EQ(r.err.find("bad.tqm", r.err.find('\n', damaged)), std::string::npos) << r.err;

  // End goes to the last sound frame.
  Play({"--keys", "0:space 0:end 0:right", dir / "bad.tqm"});
  EXPECT_EQ(Named(Dump(), {{'d', shownBad}}), "d0 d0 d1 d1");

  const ProcessResult none = Play({dir / "junk.tqm"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(Dump(), "");
}

TEST_F(Player, UsageErrors) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"play"}, {"play", "--keys", "0:q", "a.tqm"}, {"play", "--headless", "--keys", "0:nope", "a.tqm"}, {"play", "--delay=-5", "a.tqm"}}) {
    const ProcessResult r = RunProgram("tqm", args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("tqm play: ", 0), 0u) << r.err;
  }
}
}  // namespace
