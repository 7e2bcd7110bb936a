// The tqm tool as a process: info and export on good, damaged and missing files.
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "testkit/process.h"
#include "testkit/tqmwriter.h"

namespace {

uint8_t Ramp(int x, int y) { return static_cast<uint8_t>(x + 16 * y); }

std::vector<uint8_t> GoodSequence(uint8_t badFlagsAt = 0) {
  TestSequence s = TestRawSequence(16, 8, Ramp);
  for (int f = 2; f <= 4; ++f) {
    std::vector<uint8_t> r = TestMarkedRecord(100 + f, 40);
    if (f == badFlagsAt) r[0] = 0;
    s.records.push_back(TestRecord{r, false});
  }
  return BuildTQM(s);
}

// What the decoder must deliver for GoodSequence: the upright 320 x 200 copy of each frame.
std::vector<uint8_t> ExpectedRaw(int frames) {
  std::vector<uint8_t> out;
  for (int f = 1; f <= frames; ++f) {
    std::vector<uint8_t> upright(64000, 0);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) upright[static_cast<size_t>((199 - y) * 320 + x)] = Ramp(x, y);
    if (f > 1) upright[199 * 320] = static_cast<uint8_t>(100 + f);
    out.insert(out.end(), upright.begin(), upright.end());
  }
  return out;
}

class Tool : public ::testing::Test {
 protected:
  TempDir dir;
  std::string good = dir / "good.tqm";
  void SetUp() override { ASSERT_TRUE(WriteTestFile(good, GoodSequence())); }
};

TEST_F(Tool, InfoDescribesAGoodFile) {
  const ProcessResult r = RunProgram("tqm", {"info", good});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("picture     16 x 8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frames      4 (1 key image)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("key image   raw"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("records     120 bytes in all, largest 40"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("problems    none"), std::string::npos) << r.out;
  const ProcessResult j = RunProgram("tqm", {"info", "--json", good, good});
  EXPECT_EQ(j.status, 0);
  EXPECT_EQ(j.out.rfind("[\n", 0), 0u) << j.out;
  EXPECT_NE(j.out.find("\"frames\": 4, \"keys\": 1, \"key_compression\": \"raw\", \"colours\": 256"), std::string::npos)
      << j.out;
  EXPECT_NE(j.out.find("}\n]\n"), std::string::npos) << j.out;
}

TEST_F(Tool, InfoAndExportReportBadFiles) {
  std::vector<uint8_t> cut = GoodSequence();
  cut.resize(cut.size() - 10);
  const std::string truncated = dir / "cut.tqm";
  ASSERT_TRUE(WriteTestFile(truncated, cut));
  const std::string missing = dir / "missing.tqm";
  struct Case {
    std::string file;
    std::string message;
  };
  for (const Case& c : {Case{truncated, "record of frame 4 (40 bytes at offset 1290) runs past the end of the file (1320 bytes)"},
                        Case{missing, "No such file or directory"}, Case{dir.path, "is a directory"}}) {
    const ProcessResult info = RunProgram("tqm", {"info", c.file});
    EXPECT_EQ(info.status, 1) << c.file;
    EXPECT_NE(info.err.find("tqm: " + c.file + ": " + c.message), std::string::npos) << info.err;
    const std::string out = dir / "out.raw";
    const ProcessResult exp = RunProgram("tqm", {"export", c.file, "-o", out});
    EXPECT_EQ(exp.status, 1) << c.file;
    EXPECT_NE(exp.err.find("tqm: " + c.file + ": " + c.message), std::string::npos) << exp.err;
    EXPECT_FALSE(FileExists(out));
  }
}

TEST_F(Tool, ExportRawInBothModes) {
  for (const char* mode : {"", "--file-mode"}) {
    const std::string out = dir / "frames.raw";
    std::vector<std::string> args = {"export", good, "-o", out};
    if (*mode) args.push_back(mode);
    const ProcessResult r = RunProgram("tqm", args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = ReadFileText(out);
    const std::vector<uint8_t> expected = ExpectedRaw(4);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected) << mode;
  }
}

TEST_F(Tool, DamagedFrameIsRefusedUnlessSalvaged) {
  const std::string bad = dir / "bad.tqm";
  ASSERT_TRUE(WriteTestFile(bad, GoodSequence(3)));
  const std::string out = dir / "out.raw";
  ProcessResult r = RunProgram("tqm", {"export", bad, "-o", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tqm: " + bad + ": frame 3: "), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(out));
  r = RunProgram("tqm", {"export", bad, "-o", out, "--salvage"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("wrote the 2 frames before it"), std::string::npos) << r.err;
  const std::string bytes = ReadFileText(out);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), ExpectedRaw(2));
  const ProcessResult info = RunProgram("tqm", {"info", bad});
  EXPECT_EQ(info.status, 1);
  EXPECT_NE(info.out.find("problem     frame 3: "), std::string::npos) << info.out;
}

TEST_F(Tool, ExportPngFramesCroppedAndUpright) {
  for (const bool vga : {false, true}) {
    std::vector<std::string> args = {"export", good, "-o", dir / "f%02d.png"};
    if (vga) args.push_back("--vga");
    const ProcessResult r = RunProgram("tqm", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(FileExists(dir / "f05.png"));
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "f03.png").c_str())) << image.message;
    EXPECT_EQ(image.width, 16u);
    EXPECT_EQ(image.height, 8u);
    EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLORMAP);
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    std::vector<uint8_t> colours(PNG_IMAGE_COLORMAP_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, colours.data()));
    // The top row of the picture is buffer row 7; pixel 0 of the bottom row carries the mark.
    EXPECT_EQ(pixels[0], Ramp(0, 7));
    EXPECT_EQ(pixels[7 * 16], 103);
    EXPECT_EQ(pixels[7 * 16 + 1], Ramp(1, 0));
    // Entry 1 of the test palette is blue 1, green 254, red 0: 6 bits widened back lose the low bits.
    const size_t e = 3 * static_cast<size_t>(pixels[7 * 16 + 1]);
    EXPECT_EQ(colours[e + 1], vga ? ((254 >> 2) << 2 | (254 >> 6)) : 254);
  }
}

TEST_F(Tool, UsageErrors) {
  EXPECT_EQ(RunProgram("tqm", {}).status, 2);
  EXPECT_EQ(RunProgram("tqm", {"frobnicate"}).status, 2);
  EXPECT_EQ(RunProgram("tqm", {"info"}).status, 2);
  EXPECT_EQ(RunProgram("tqm", {"export", good, "-o", dir / "x.bmp"}).status, 2);
  EXPECT_EQ(RunProgram("tqm", {"export", good, "-o", dir / "x%s.png"}).status, 2);
  EXPECT_EQ(RunProgram("tqm", {"export", good, "-o", dir / "x%d%d.png"}).status, 2);
  EXPECT_EQ(RunProgram("tqm", {"export", good}).status, 2);
  const ProcessResult help = RunProgram("tqm", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("export"), std::string::npos);
  EXPECT_EQ(RunProgram("tqm", {"export", "--help"}).status, 0);
  EXPECT_EQ(RunProgram("tqm", {"info", "--help"}).status, 0);
}

}  // namespace
