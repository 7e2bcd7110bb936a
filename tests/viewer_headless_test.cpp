// The real tqmshow in its headless mode: start-up, the screen layout frame by frame, the keys.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/files.h"
#include "testkit/process.h"
#include "tests/viewer_fixture.h"
#include "images/images.h"

namespace fs = std::filesystem;

namespace {
const std::string kUsage =
    "\nTQMSHOW - plays TQM image sequences\n\n"
    "Useage:\n"
    "TQMSHOW directory_name\n"
    "Assumes files to be at ../tracks/directory_name/*.tqm\n\n"
    "Keys:\n\n"
    "0..9   = Playback speed control.\n"
    "P      = Pause until key press.\n"
    "H      = Hold at file end toggle.\n"
    "X      = Exit program.\n\n";

std::vector<std::string> Headless(const ViewerTree& tree, const std::string& keys, int frames,
                                  std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--headless", "--dump", tree.File("dump.bin").string()};
  if (!keys.empty()) args.insert(args.end(), {"--keys", keys});
  if (frames >= 0) args.insert(args.end(), {"--frames", std::to_string(frames)});
  args.insert(args.end(), more.begin(), more.end());
  args.push_back("seq");
  return args;
}

// The text the viewer would print at a cell, drawn alone, against the same cells of the screen.
bool ShowsText(const ScreenImage& screen, int column, int row, const std::string& text) {
  ScreenImage expected{};
  DrawText(expected, column, row, text);
  return SameRect(screen, expected, column * 6, row * 6, static_cast<int>(text.size()) * 6, 5);
}

// The screenshot of a run: its pixels, and whether its palette is the hardware palette image
// widened from 6 to 8 bits with colour 0 black.
ScreenImage ReadShot(const fs::path& path, const std::array<uint8_t, 768>& palette) {
  ScreenImage screen{};
  InputPicture shot;
  std::string err;
  EXPECT_TRUE(ReadPng(path.string(), shot, err)) << err;
  EXPECT_TRUE(shot.fIndexed);
  EXPECT_EQ(shot.width, 320);
  EXPECT_EQ(shot.height, 200);
  if (shot.indexed.pixels.size() != screen.size()) return screen;
  std::copy(shot.indexed.pixels.begin(), shot.indexed.pixels.end(), screen.begin());
  EXPECT_EQ(shot.indexed.palette[0] | shot.indexed.palette[1] | shot.indexed.palette[2], 0);
  for (size_t i = 3; i < 768; ++i) {
    EXPECT_EQ(shot.indexed.palette[i], static_cast<uint8_t>((palette[i] << 2) | (palette[i] >> 4))) << "byte " << i;
    if (shot.indexed.palette[i] != static_cast<uint8_t>((palette[i] << 2) | (palette[i] >> 4))) break;
  }
  return screen;
}

bool HoldShownOn(const ScreenImage& screen) { return ShowsText(screen, 0, 2, "FILE END HOLD IS ON "); }
bool HoldShownOff(const ScreenImage& screen) { return ShowsText(screen, 0, 2, "FILE END HOLD IS OFF"); }
}  // namespace

TEST(ViewerStartup, UsageHelpAndRefusedArguments) {
  ViewerTree tree;
  ViewerRun run = RunViewer(tree, {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kUsage);

  run = RunViewer(tree, {"--headless"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kUsage);

  run = RunViewer(tree, {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.substr(0, kUsage.size()), kUsage);
  EXPECT_NE(run.out.find("--headless"), std::string::npos);

  run = RunViewer(tree, {"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("tqmshow ", 0), 0u) << run.out;

  // A command line that cannot be used: one line on standard error, status 2.
  struct Refused {
    std::vector<std::string> args;
    std::string line;
  };
  for (const Refused& c : std::vector<Refused>{
           {{"--bogus", "seq"}, "tqmshow: unknown option --bogus (see tqmshow --help)\n"},
           {{"--headless", "--frames", "many", "seq"}, "tqmshow: --frames: a number of frames, not 'many'"},
           {{"--keys", "0:x", "seq"}, "tqmshow: --keys works only with --headless"},
           {{"--scale=0", "seq"}, "tqmshow: --scale: a whole number from 1 to 16, not '0'"},
           {{"--dump", "", "seq"}, "tqmshow: --dump: needs a file name"}}) {
    run = RunViewer(tree, c.args);
    EXPECT_EQ(run.status, 2) << c.args[0];
    EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.out, "") << c.args[0];
  }
  run = RunViewer(tree, {"--headless", "--keys", "0x", "seq"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("tqmshow: --keys: "), std::string::npos) << run.err;

  // A directory name may only name a directory right below ../tracks/ and must fit the buffers.
  tree.Write("seq", "a.tqm", ViewerSequence(1));
  for (const std::string& name : {std::string(57, 'a'), std::string("../tracks/seq"), std::string("seq/"),
                                  std::string(".."), std::string("a\\b"), std::string(""), std::string(".")}) {
    run = RunViewer(tree, {"--headless", name});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_NE(run.err.find("refusing the directory name"), std::string::npos) << name;
    EXPECT_EQ(run.out.find("Loading"), std::string::npos) << name;
  }
  tree.Write(std::string(56, 'b'), "a.tqm", ViewerSequence(1));
  run = RunViewer(tree, {"--headless", "--frames=1", std::string(56, 'b')});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Loading a.tqm\n");

  // Plain arguments after the directory are ignored, however they look.
  run = RunViewer(tree, {"--headless", "--frames", "1", "seq", "more", "../..", ""});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "Loading a.tqm\n");
}

TEST(ViewerStartup, NothingToPlay) {
  ViewerTree tree;
  tree.Write("other", "notes.txt", {1, 2, 3});
  tree.Write("other", "seq.tqm.bak", ViewerSequence(1));
  tree.Write("broken", "short.tqm", {12, 0, 0});
  tree.Write("broken", "cut.tqm", [] {
    std::vector<uint8_t> image = ViewerSequence(3);
    image.resize(30000);  // inside the key record
    return image;
  }());
  for (const std::string dir : {"missing", "other", "broken"}) {
    const ViewerRun run = RunViewer(tree, {"--headless", dir});
    EXPECT_EQ(run.status, 255) << dir;
    EXPECT_NE(run.out.find("No files found matching *.tqm\n"), std::string::npos) << dir;
    // The line after it says where the search looked, from the working directory and whole.
    const std::string searched = "tqmshow: searched ../tracks/" + dir + "/, that is " +
                                 fs::weakly_canonical(tree.root / "tracks" / dir).string() + "/" +
                                 (dir == "missing" ? ", which does not exist" : "") + "\n";
    EXPECT_EQ(run.err.size() >= searched.size() ? run.err.substr(run.err.size() - searched.size()) : run.err,
              searched);
  }
  const ViewerRun run = RunViewer(tree, {"--headless", "broken"});
  EXPECT_NE(run.err.find("short.tqm: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("cut.tqm: "), std::string::npos) << run.err;
}

TEST(ViewerStartup, FindsFilesAsADirectorySearchWould) {
  ViewerTree tree;
  tree.Write("seq", "INTRO.TQM", ViewerSequence(1, 1));
  tree.Write("seq", "b.tqm", ViewerSequence(1, 2));
  tree.Write("seq", "Mixed.Tqm", ViewerSequence(1, 3));
  tree.Write("seq", ".hidden.tqm", ViewerSequence(1, 4));
  tree.Write("seq", "bad.tqm", {1, 2, 3, 4});
  fs::create_directories(tree.Dir("seq") / "folder.tqm");
  const ViewerRun run = RunViewer(tree, Headless(tree, "0:h", 3));
  EXPECT_EQ(run.status, 1);

  // Byte order of the names, whatever order the directory keeps; refused files are reported
  // and not counted; hidden files and directories are not found.
  EXPECT_EQ(run.out, "Loading INTRO.TQM\nLoading Mixed.Tqm\nLoading b.tqm\nLoading bad.tqm\n");
  const std::vector<std::string> playable{"INTRO.TQM", "Mixed.Tqm", "b.tqm"};
  EXPECT_NE(run.err.find("bad.tqm: "), std::string::npos);

  // The n-th playable file found is file number n.
  const std::vector<ScreenImage> dump = ReadDump(tree.File("dump.bin"));
  ASSERT_EQ(dump.size(), 3u);
  for (size_t n = 0; n < dump.size(); ++n) {
    const std::vector<uint8_t> image = [&] {
      const std::string bytes = ReadText(tree.Dir("seq") / playable[n]);
      return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }();
    ScreenImage window{};
    DrawWindow(window, DecodeUpright(image)[0]);
    EXPECT_TRUE(SameRect(dump[n], window, 0, 60, 160, 70)) << n;
    EXPECT_TRUE(ShowsText(dump[n], 6, 1, std::to_string(n)));
  }
}

TEST(ViewerStartup, AtMostTenFilesPlay) {
  ViewerTree tree;
  for (int i = 0; i < 11; ++i) tree.Write("seq", "f" + std::to_string(i) + ".tqm", ViewerSequence(1, i));
  const ViewerRun run = RunViewer(tree, Headless(tree, "0:h", 11));
  EXPECT_EQ(run.status, 1);
  // The first ten in byte order of the names: f10 comes before f2, and f9 is left out.
  std::string expected;
  for (const char* n : {"0", "1", "10", "2", "3", "4", "5", "6", "7", "8"}) expected += "Loading f" + std::string(n) + ".tqm\n";
  EXPECT_EQ(run.out, expected + "Not loading f9.tqm: at most 10 files are played\n");
  const std::vector<ScreenImage> dump = ReadDump(tree.File("dump.bin"));
  ASSERT_EQ(dump.size(), 11u);
  const std::string f10 = ReadText(tree.Dir("seq") / "f10.tqm");
  ScreenImage window{};
  DrawWindow(window, DecodeUpright(std::vector<uint8_t>(f10.begin(), f10.end()))[0]);
  EXPECT_TRUE(SameRect(dump[2], window, 0, 60, 160, 70));
  EXPECT_TRUE(ShowsText(dump[9], 6, 1, "9"));
  EXPECT_TRUE(ShowsText(dump[10], 6, 1, "0"));  // the second pass
  EXPECT_TRUE(ShowsText(dump[10], 6, 0, "0  "));
}

TEST(ViewerPlayback, LayoutOfTheFirstFrame) {
  ViewerTree tree;
  const std::vector<uint8_t> image = ViewerSequence(3);
  tree.Write("seq", "a.tqm", image);
  const ViewerRun run =
      RunViewer(tree, Headless(tree, "", 1, {"--screenshot", tree.File("shot.png").string()}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "Loading a.tqm\n");
  const std::vector<ScreenImage> dump = ReadDump(tree.File("dump.bin"));
  ASSERT_EQ(dump.size(), 1u);
  const ScreenImage expected = FirstFrameScreen(DecodeUpright(image)[0]);
  EXPECT_TRUE(dump[0] == expected);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      if (dump[0][y * 320 + x] != expected[y * 320 + x]) {
        ADD_FAILURE() << "first difference at (" << x << ", " << y << ")";
        y = 200;
        break;
      }

  // The screenshot is the last screen, through the palette of the run.
  EXPECT_TRUE(ReadShot(tree.File("shot.png"), SequencePalette(image)) == dump[0]);
}

TEST(ViewerPlayback, StripAfterSixFrames) {
  ViewerTree tree;
  const std::vector<uint8_t> image = ViewerSequence(8);
  tree.Write("seq", "a.tqm", image);
  const ViewerRun run = RunViewer(tree, Headless(tree, "", 6));
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<ScreenImage> dump = ReadDump(tree.File("dump.bin"));
  ASSERT_EQ(dump.size(), 6u);
  const std::vector<ScreenImage> upright = DecodeUpright(image);
  // Each slot of 40 rows holds a thumbnail and the first three cells of its label; the newest at
  // the foot, frame 0 already scrolled out at the top.
  for (int slot = 0; slot < 5; ++slot) {
    const int f = slot + 1;
    ScreenImage alone{};
    DrawThumbnail(alone, upright[static_cast<size_t>(f)]);
    DrawText(alone, 47, 30, std::to_string(f) + "  ");
    ScreenImage moved{};
    for (int row = 0; row < 40; ++row)
      std::memcpy(moved.data() + (slot * 40 + row) * 320 + 200, alone.data() + (160 + row) * 320 + 200, 100);
    EXPECT_TRUE(SameRect(dump[5], moved, 200, slot * 40, 100, 40)) << "slot " << slot;
  }
  ScreenImage window{};
  DrawWindow(window, upright[5]);
  EXPECT_TRUE(SameRect(dump[5], window, 0, 60, 160, 70));
  EXPECT_TRUE(ShowsText(dump[5], 6, 0, "5  "));
}

TEST(ViewerPlayback, CounterAcrossFilesAndPassesWithThePaletteOfTheFirstFile) {
  ViewerTree tree;
  const std::vector<uint8_t> first = ViewerSequence(3, 1, 0);
  const std::vector<uint8_t> second = ViewerSequence(2, 2, 1);
  tree.Write("seq", "a.tqm", first);
  tree.Write("seq", "b.tqm", second);
  const ViewerRun run = RunViewer(tree, Headless(tree, "0:h", 12, {"--screenshot", tree.File("shot.png").string()}));
  EXPECT_EQ(run.status, 1) << run.err;
  // Files play in byte order of their names: a.tqm is number 0.
  ASSERT_LT(run.out.find("Loading a.tqm"), run.out.find("Loading b.tqm")) << run.out;
  const std::vector<ScreenImage> files[2] = {DecodeUpright(first), DecodeUpright(second)};
  const std::vector<ScreenImage> dump = ReadDump(tree.File("dump.bin"));
  ASSERT_EQ(dump.size(), 12u);
  size_t k = 0;
  for (int pass = 0; k < dump.size(); ++pass) {
    int counter = 0;
    for (int n = 0; n < 2 && k < dump.size(); ++n) {
      for (size_t f = 0; f < files[n].size() && k < dump.size(); ++f, ++k, ++counter) {
        ScreenImage window{};
        DrawWindow(window, files[n][f]);
        EXPECT_TRUE(SameRect(dump[k], window, 0, 60, 160, 70)) << "frame " << k;
        EXPECT_TRUE(ShowsText(dump[k], 6, 0, std::to_string(counter) + "  ")) << "frame " << k;
        EXPECT_TRUE(ShowsText(dump[k], 47, 30, std::to_string(counter) + "  ")) << "frame " << k;
        EXPECT_TRUE(ShowsText(dump[k], 6, 1, std::to_string(n))) << "frame " << k;
        EXPECT_TRUE(HoldShownOff(dump[k])) << "frame " << k;
        EXPECT_TRUE(ShowsText(dump[k], 0, 3, std::string(19, ' '))) << "frame " << k;
      }
    }
  }
  const std::array<uint8_t, 768> palette = SequencePalette(first);
  EXPECT_NE(palette, SequencePalette(second));
  EXPECT_TRUE(ReadShot(tree.File("shot.png"), palette) == dump.back());
}

TEST(ViewerPlayback, HoldAtFileEnd) {
  ViewerTree tree;
  const std::vector<uint8_t> image = ViewerSequence(2);
  tree.Write("seq", "a.tqm", image);
  const std::string shot = tree.File("shot.png").string();

  // Hold on: the last frame and the message stay until a key; with no key left the run ends.
  ViewerRun run = RunViewer(tree, Headless(tree, "", -1, {"--screenshot", shot}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(ReadDump(tree.File("dump.bin")).size(), 2u);
  EXPECT_TRUE(ShowsText(ReadShot(shot, SequencePalette(image)), 0, 3, "LAST FRAME OF FILE."));

  // The key that ends a hold wait is consumed, even X: the file plays once more.
  run = RunViewer(tree, Headless(tree, "9:x", -1, {"--screenshot", shot}));
  EXPECT_EQ(run.status, 1);
  std::vector<ScreenImage> dump = ReadDump(tree.File("dump.bin"));
  ASSERT_EQ(dump.size(), 4u);
  EXPECT_TRUE(ShowsText(dump[2], 6, 0, "0  "));
  EXPECT_TRUE(ShowsText(dump[2], 0, 3, std::string(19, ' ')));

  // Hold off: on to the next pass without waiting.
  run = RunViewer(tree, Headless(tree, "1:h", 7));
  dump = ReadDump(tree.File("dump.bin"));
  ASSERT_EQ(dump.size(), 7u);
  EXPECT_TRUE(HoldShownOn(dump[0]));
  EXPECT_TRUE(HoldShownOff(dump[6]));
  // Hold off and nothing else to end the run: each file once, not an endless dump.
  const FileSizeLimit limit(1 << 24);
  run = RunViewer(tree, Headless(tree, "1:h", -1));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(ReadDump(tree.File("dump.bin")).size(), 2u);
}

TEST(ViewerPlayback, Keys) {
  struct Case {
    const char* keys;
    size_t frames;      // drawn before the run ends
    int offFrom;        // first frame that shows hold off (-1: never)
    int onAgainFrom;    // first frame after that showing hold on again (-1: never)
  };
  const Case cases[] = {
      {"", 6, -1, -1},
      {"2:h", 6, 2, -1},
      {"2:h 2:h", 6, 2, -1},        // typed ahead: the second is lost
      {"2:H 3:h", 6, 2, 3},
      {"2:p 2:h", 6, -1, -1},       // the key that ends the pause is consumed
      {"2:p 4:h", 6, -1, -1},       // whatever its number
      {"2:5 2:h", 6, -1, -1},       // a digit is a command too; the h behind it is lost
      {"2:x", 2, -1, -1},
      {"2:X", 2, -1, -1},
      {"0:x", 0, -1, -1},
      {"2:p 2:x", 6, -1, -1},       // X ends a pause without leaving
      {"2:h 2:x", 6, 2, -1},        // and is lost when typed ahead
      {"3:p", 3, -1, -1},           // a pause with no key left ends the run
  };
  ViewerTree tree;
  tree.Write("seq", "a.tqm", ViewerSequence(10));
  for (const Case& c : cases) {
    const ViewerRun run = RunViewer(tree, Headless(tree, c.keys, 6));
    EXPECT_EQ(run.status, 1) << c.keys;
    const std::vector<ScreenImage> dump = ReadDump(tree.File("dump.bin"));
    ASSERT_EQ(dump.size(), c.frames) << c.keys;
    for (size_t k = 0; k < dump.size(); ++k) {
      const int i = static_cast<int>(k);
      const bool off = c.offFrom >= 0 && i >= c.offFrom && (c.onAgainFrom < 0 || i < c.onAgainFrom);
      EXPECT_TRUE(off ? HoldShownOff(dump[k]) : HoldShownOn(dump[k])) << c.keys << " frame " << k;
      EXPECT_TRUE(ShowsText(dump[k], 6, 0, std::to_string(k) + "  ")) << c.keys << " frame " << k;
    }
  }
}

TEST(ViewerPlayback, DamagedFramePlaysUpToTheDamageAndIsListedOnce) {
  ViewerTree tree;
  std::vector<uint8_t> image = ViewerSequence(4);
  // Frame 3's record (the second) gets flags 0, which no frame may carry.
  const size_t record = 2 * 4 + 10 + 40 + 1024 + 64000 + FillRecord({}).size();
  image[record] = 0;
  tree.Write("seq", "a.tqm", image);
  const ViewerRun run = RunViewer(tree, Headless(tree, "0:h", 6));
  EXPECT_EQ(run.status, 1);
  const std::vector<ScreenImage> dump = ReadDump(tree.File("dump.bin"));
  ASSERT_EQ(dump.size(), 6u);
  EXPECT_TRUE(ShowsText(dump[2], 6, 0, "0  "));  // two frames per pass
  EXPECT_TRUE(ShowsText(dump[5], 6, 0, "1  "));
  const std::string line = "a.tqm: frame 3: ";
  ASSERT_NE(run.err.find(line), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(line, run.err.find(line) + 1), std::string::npos) << run.err;
}

TEST(ViewerStartup, WithoutADisplayTheWindowIsRefusedBeforeLoading) {
  ViewerTree tree;
  tree.Write("seq", "a.tqm", ViewerSequence(1));
  const ViewerRun run = RunViewer(tree, {"seq"}, "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("no display"), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}
