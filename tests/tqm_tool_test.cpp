// The tqm tool as a process: info and export on good, damaged and missing files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "images/images.h"
#include "testkit/process.h"
#include "testkit/tqmwriter.h"

namespace {

// Runs the command-line programs as child processes and checks exit status, both output streams
// and the files they leave behind. Most tests write a small 16 x 8 sequence to a temporary
// directory, run info or export on it, and compare the result with frames computed here without
// the decoder. The sequence builder and the expected frames share one picture formula and one
// marking scheme, so they must be changed together. Damaged inputs come from the same builder, by
// clearing the flags of one record or by cutting bytes off the end.
uint8_t Ramp(int x, int y) { return static_cast<uint8_t>(x + 16 * y); }

// Frame 1 is the raw key image; frames 2 to 4 are 40-byte records that each set one pixel to 100 +
// f, so every frame can be told from the others. The default 0 damages nothing, because f starts
// at 2.
std::vector<uint8_t> GoodSequence(uint8_t badFlagsAt = 0) {
  TestSequence s = TestRawSequence(16, 8, Ramp);
  for (int f = 2; f <= 4; ++f) {
    std::vector<uint8_t> r = TestMarkedRecord(100 + f, 40);
    // Byte 0 of a record holds its frame flags. Clearing it keeps the record's length, so the file
    // is still complete and the damage shows in the frame itself, not in the file's size.
    if (f == badFlagsAt) r[0] = 0;
    s.records.push_back(TestRecord{r, false});
  }
  return BuildTQM(s);
}

// What the decoder must deliver for GoodSequence: the upright 320 x 200 copy of each frame.
std::vector<uint8_t> ExpectedRaw(int frames) {
  // The result holds 64,000 bytes a frame, so the first n frames are a prefix of the whole export.
  // That is what a salvage up to a damaged frame has to match.
  std::vector<uint8_t> out;
  for (int f = 1; f <= frames; ++f) {
    std::vector<uint8_t> upright(64000, 0);
    // Buffer row 0 is the bottom of the picture and lands in row 199; row 7 lands in row 192. The
    // rest of the 320 x 200 screen stays 0.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 16; ++x) upright[static_cast<size_t>((199 - y) * 320 + x)] = Ramp(x, y);
    // The mark sits in column 0 of the bottom row, at byte 199 * 320 = 63,680. Each frame
    // overwrites the mark before it, so frame 3 shows 103 there and no trace of 102. Frame 1 has
    // the ramp's own 0.
    if (f > 1) upright[199 * 320] = static_cast<uint8_t>(100 + f);
    out.insert(out.end(), upright.begin(), upright.end());
  }
  return out;
}

// GoogleTest builds a new fixture object for each test, so tests share no files through it. The
// directory must be declared before the path, whose initializer uses it.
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
  // The sum counts the three records after the key image, 3 x 40 = 120, and leaves the key image
  // out.
  EXPECT_NE(r.out.find("records     120 bytes in all, largest 40"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("problems    none"), std::string::npos) << r.out;
  // Naming the same file twice is enough to get a list of more than one entry; the checks below
  // look at the list's opening and closing brackets and one entry's fields.
  const ProcessResult j = RunProgram("tqm", {"info", "--json", good, good});
  EXPECT_EQ(j.status, 0);
  // A search backwards from position 0 can match nowhere but at the start, so this means "begins
  // with". The same form is used throughout these tests.
  EXPECT_EQ(j.out.rfind("[\n", 0), 0u) << j.out;
  EXPECT_NE(j.out.find("\"frames\": 4, \"keys\": 1, \"key_compression\": \"raw\", \"colours\": 256"), std::string::npos)
      << j.out;
  EXPECT_NE(j.out.find("}\n]\n"), std::string::npos) << j.out;
}

TEST_F(Tool, InfoAndExportReportBadFiles) {
  std::vector<uint8_t> cut = GoodSequence();
  // Ten bytes are less than the last 40-byte record, so frame 4 is incomplete and frames 1 to 3
  // are whole.
  cut.resize(cut.size() - 10);
  const std::string truncated = dir / "cut.tqm";
  ASSERT_TRUE(WriteTestFile(truncated, cut));
  const std::string missing = dir / "missing.tqm";
  struct Case {
    std::string file;
    std::string info;    // what tqm info says
    std::string refusal; // what tqm export says
  };
  // The three inputs fail at different stages: the first opens and is found short, the second
  // cannot be opened, and the third exists but is not a file. For the first, info counts complete
  // frames while export names the frame it could not read.
  for (const Case& c : {Case{truncated, "truncated: 3 of 4 frames complete", "frame 4: record cut by the end of the file"},
                        Case{missing, "No such file or directory", "No such file or directory"},
                        Case{dir.path, "is a directory", "is a directory"}}) {
    const ProcessResult info = RunProgram("tqm", {"info", c.file});
    EXPECT_EQ(info.status, 1) << c.file;
    EXPECT_EQ(info.err, "tqm: " + c.file + ": " + c.info + "\n");
    const std::string out = dir / "out.raw";
    for (const char* mode : {"", "--file-mode"}) {
      std::vector<std::string> args = {"export", c.file, "-o", out};
      // An empty string stands for the default mode and must not be passed on, since it would
      // reach the program as an argument of its own.
      if (*mode) args.push_back(mode);
      const ProcessResult exp = RunProgram("tqm", args);
      EXPECT_EQ(exp.status, 1) << c.file << " " << mode;
      EXPECT_NE(exp.err.find("tqm: " + c.file + ": " + c.refusal), std::string::npos) << exp.err;
      // A refused export must not leave even the complete frames before the cut in the output
      // file.
      EXPECT_FALSE(FileExists(out));
    }
  }
}

TEST_F(Tool, TruncatedFileIsSalvagedInBothModes) {
  std::vector<uint8_t> cut = GoodSequence();
  // Fifty bytes are more than one 40-byte record, so frame 4 is gone entirely and frame 3 is
  // short. Frames 1 and 2 remain to be salvaged.
  cut.resize(cut.size() - 50);  // inside the record of frame 3
  const std::string truncated = dir / "cut.tqm";
  ASSERT_TRUE(WriteTestFile(truncated, cut));
  const std::string out = dir / "out.raw";
  for (const char* mode : {"", "--file-mode"}) {
    std::vector<std::string> args = {"export", truncated, "-o", out, "--salvage"};
    if (*mode) args.push_back(mode);
    const ProcessResult r = RunProgram("tqm", args);
    EXPECT_EQ(r.status, 0) << mode << r.err;
    // A salvage succeeds with status 0 but still says on standard error what was lost. The
    // comparison is exact, so extra lines fail it too.
    EXPECT_EQ(r.err, "tqm: " + truncated + ": frame 3: record cut by the end of the file; wrote the 2 frames before it\n");
    const std::string bytes = ReadFileText(out);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), ExpectedRaw(2)) << mode;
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
    // Four frames of 64,000 bytes, 256,000 in all. Comparing whole vectors also catches a missing
    // or surplus frame.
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
  // The damaged frame is listed in the report on standard output, unlike a truncated file, which
  // info reports on standard error. Both give status 1.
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
    // The sequence has four frames, so a fifth file would mean that the numbering starts or ends
    // in the wrong place.
    EXPECT_FALSE(FileExists(dir / "f05.png"));
    png_image image{};
    // libpng's simplified reader wants a zeroed structure with the version set before the first
    // call. The format is then left as the file gave it, so that the pixels come back as palette
    // indexes rather than colours.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "f03.png").c_str())) << image.message;
    EXPECT_EQ(image.width, 16u);
    EXPECT_EQ(image.height, 8u);
    EXPECT_TRUE(image.format & PNG_FORMAT_FLAG_COLORMAP);
    // Both sizes depend on the format and colour count that the header read has filled in, so the
    // buffers cannot be made earlier.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    std::vector<uint8_t> colours(PNG_IMAGE_COLORMAP_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, colours.data()));
    // The top row of the picture is buffer row 7; pixel 0 of the bottom row carries the mark.
    EXPECT_EQ(pixels[0], Ramp(0, 7));
    // Index 7 * 16 = 112 is the first pixel of the last row, where frame 3 has 100 + 3. Its
    // neighbour must still be the ramp's 1, which shows that the mark changed one pixel.
    EXPECT_EQ(pixels[7 * 16], 103);
    EXPECT_EQ(pixels[7 * 16 + 1], Ramp(1, 0));
    // Entry 1 of the test palette is blue 1, green 254, red 0: 6 bits widened back lose the low bits.
    const size_t e = 3 * static_cast<size_t>(pixels[7 * 16 + 1]);
    // Green is the second of the three bytes of an entry. With --vga, 254 >> 2 = 63 is widened to
    // 252 and the top two bits fill the low ones: 252 | 3 = 255. Without it the stored 254 comes
    // through unchanged.
    EXPECT_EQ(colours[e + 1], vga ? ((254 >> 2) << 2 | (254 >> 6)) : 254);
  }
}

TEST_F(Tool, UsageErrorsAreOneLineAndStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string line;  // how standard error begins; it holds this one line alone
  };
  const std::string out = dir / "out.raw";
  const std::vector<Case> cases{
      {{}, "tqm: COMMAND is required (see tqm --help)"},
      {{"frobnicate"}, "tqm: unknown command frobnicate (see tqm --help)"},
      {{"info"}, "tqm info: FILE is required"},
      {{"encode", "--x"}, "tqm encode: unknown option --x (see tqm encode --help)"},
      {{"export", good, "-o", out, "--bogus=1"}, "tqm export: unknown option --bogus (see tqm export --help)"},
      {{"export", good, good, "-o", out}, "tqm export: unexpected argument " + good},
      {{"export", good}, "tqm export: --output is required"},
      {{"export", good, "-o", dir / "x.bmp"}, "tqm export: the output must end in .raw, .rgb, .png or .gif"},
      {{"export", good, "-o", dir / "x%s.png"}, "tqm export: a PNG output needs one frame number"},
      {{"export", good, "-o", dir / "x%d%d.png"}, "tqm export: a PNG output needs one frame number"},
      {{"export", good, "-o", "-"}, "tqm export: standard output needs --format raw, rgb24 or gif"},
      {{"export", good, "-o", "-", "--format=png"}, "tqm export: PNG frames go to numbered files"},
      {{"export", good, "-o", out, "--format", "bmp"}, "tqm export: --format: "},
      {{"export", good, "-o", out, "--delay=-1"}, "tqm export: --delay: milliseconds from 0 to 655350, not '-1'"},
      {{"export", good, "-o", good, "--format", "raw"}, "tqm export: " + good + " is the input"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = RunProgram("tqm", c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
    // The first newline must be the last character, so there is exactly one line. Empty output
    // would pass this check, as both sides would be npos; the check of the line's beginning rules
    // that out.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(FileExists(out));
  // One of the cases names the input as its own output. The unchanged size shows that it was
  // refused before the file was opened for writing.
  EXPECT_EQ(ReadFileText(good).size(), GoodSequence().size());

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"}, {"export", "--help"}, {"info", "-h"}}) {
    const ProcessResult help = RunProgram("tqm", args);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: tqm"), std::string::npos) << help.out;
  }
  // The version line names the command asked about: one argument gives the program's own line, two
  // give that of the subcommand.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--version"}, {"encode", "--version"}}) {
    const ProcessResult version = RunProgram("tqm", args);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind(args.size() == 1 ? "tqm 1." : "tqm encode 1.", 0), 0u) << version.out;
  }
}

TEST_F(Tool, EverySpellingOfAnOptionAndExtensionsInAnyCase) {
  // The slash operator binds tighter than the plus, so the path is built first and the option text
  // is then put in front of it. Every entry but the last takes the format from the extension,
  // whatever its case.
  for (const std::vector<std::string>& output :
       std::vector<std::vector<std::string>>{{"-o", dir / "a.raw"}, {"-o" + dir / "a.raw"}, {"--output", dir / "a.RAW"},
                                             {"--output=" + dir / "a.Raw"}, {"-o", dir / "a.bin", "--format=raw"}}) {
    std::vector<std::string> args{"export", good};
    args.insert(args.end(), output.begin(), output.end());
    const ProcessResult r = RunProgram("tqm", args);
    ASSERT_EQ(r.status, 0) << r.err;
    // A single argument has the path glued to the option, so the name starts at its first slash;
    // this relies on the temporary path being absolute. In the other spellings the path is the
    // second argument.
    const std::string name = output.size() == 1 ? output[0].substr(output[0].find('/')) : output[1];
    const std::string bytes = ReadFileText(name);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), ExpectedRaw(4)) << name;
    // Two of the spellings write the same name, so a file left from an earlier one could hide an
    // export that wrote nothing.
    std::remove(name.c_str());
  }
  const ProcessResult png = RunProgram("tqm", {"export", good, "-o", dir / "F%d.PNG"});
  EXPECT_EQ(png.status, 0) << png.err;
  EXPECT_TRUE(FileExists(dir / "F4.PNG"));
  const ProcessResult gif = RunProgram("tqm", {"export", good, "-o", dir / "A.Gif"});
  EXPECT_EQ(gif.status, 0) << gif.err;
  EXPECT_EQ(ReadFileText(dir / "A.Gif").rfind("GIF89a", 0), 0u);
}

// A shell command line of our programs from the build's bin directory.
ProcessResult Shell(const std::string& command) {
  // Pipes between programs need a shell. The build's directory comes first in PATH so that a bare
  // tqm means the one under test. The status is that of the last command in a pipe, so a failure
  // earlier in it has to show in the data.
  return RunProgram("/bin/sh", {"-c", "PATH=" + std::string(TQM_BIN_DIR) + ":$PATH; " + command});
}

TEST_F(Tool, ExportToStandardOutputAndEncodeFromStandardInput) {
  ProcessResult raw = RunProgram("tqm", {"export", good, "-o", "-", "--format", "raw"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(std::vector<uint8_t>(raw.out.begin(), raw.out.end()), ExpectedRaw(4));

  // rgb24: the W x H picture of each frame in the colours of its PNG export.
  ASSERT_EQ(RunProgram("tqm", {"export", good, "-o", dir / "f%d.png"}).status, 0);
  const ProcessResult rgb = RunProgram("tqm", {"export", good, "-o", "-", "--format", "rgb24"});
  ASSERT_EQ(rgb.status, 0) << rgb.err;
  // Four frames of 16 * 8 * 3 = 384 bytes give 1,536, with no header between them. This must hold
  // before the loop cuts out frame f at (f - 1) * 384.
  ASSERT_EQ(rgb.out.size(), 4u * 16 * 8 * 3);
  for (int f = 1; f <= 4; ++f) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / ("f" + std::to_string(f) + ".png")).c_str()));
    // Choosing RGB after the header read makes libpng expand the palette itself, so no colour
    // table is asked for below.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    EXPECT_EQ(rgb.out.substr(static_cast<size_t>(f - 1) * pixels.size(), pixels.size()),
              std::string(pixels.begin(), pixels.end()))
        << "frame " << f;
  }

  // The same GIF as to a file; read back from standard input it makes the same pictures.
  ASSERT_EQ(RunProgram("tqm", {"export", good, "-o", dir / "a.gif"}).status, 0);
  const ProcessResult gif = RunProgram("tqm", {"export", good, "-o", "-", "--format", "gif"});
  ASSERT_EQ(gif.status, 0) << gif.err;
  EXPECT_EQ(gif.out, ReadFileText(dir / "a.gif"));
  const ProcessResult back = Shell("tqm export '" + good + "' -o - --format gif | tqm encode -q - -o '" + dir / "back.tqm" + "'");
  ASSERT_EQ(back.status, 0) << back.err;
  const ProcessResult again = RunProgram("tqm", {"export", dir / "back.tqm", "-o", "-", "--format", "rgb24"});
  // The round trip is compared in colours, not in palette indexes, so the encoder is free to
  // number the colours differently.
  EXPECT_EQ(again.out, rgb.out);
  const ProcessResult notGif = Shell("echo hello | tqm encode - -o '" + dir / "no.tqm" + "'");
  EXPECT_EQ(notGif.status, 1);
  EXPECT_EQ(notGif.err.rfind("tqm: standard input: not a GIF file", 0), 0u) << notGif.err;
  EXPECT_FALSE(FileExists(dir / "no.tqm"));

  // A damaged file: what has gone down the pipe cannot be taken back, and the line says so.
  const std::string bad = dir / "bad.tqm";
  ASSERT_TRUE(WriteTestFile(bad, GoodSequence(3)));
  raw = RunProgram("tqm", {"export", bad, "-o", "-", "--format", "raw"});
  EXPECT_EQ(raw.status, 1);
  EXPECT_EQ(std::vector<uint8_t>(raw.out.begin(), raw.out.end()), ExpectedRaw(2));
  EXPECT_NE(raw.err.find("frame 3: bad frame flags (standard output has the 2 frames before it"), std::string::npos)
      << raw.err;

  // Frames are not written to a terminal.
  const ProcessResult tty = RunProgram("/usr/bin/script", {"-qec", std::string(TQM_BIN_DIR) + "/tqm export '" + good + "' -o - --format raw", "/dev/null"});
  // The script program runs the command on a pseudo-terminal and, with -e, passes on its exit
  // status. Both of the command's streams go to that terminal, so the message is looked for in the
  // standard output.
  EXPECT_EQ(tty.status, 2);
  EXPECT_NE(tty.out.find("tqm export: refusing to write frames to a terminal"), std::string::npos) << tty.out;
  // One frame alone is 64,000 bytes, so a short output shows that none was sent.
  EXPECT_LT(tty.out.size(), 1000u);
}

TEST_F(Tool, DamageFoundLateLeavesNoFrameFileAndKeepsOldOnes) {
  const std::string bad = dir / "bad.tqm";
  // With the damage in the last frame, three good frames are decoded before it is met. An export
  // that put each file in place as it went would already have replaced f1.png.
  ASSERT_TRUE(WriteTestFile(bad, GoodSequence(4)));
  ASSERT_TRUE(WriteTestFile(dir / "f1.png", {'o', 'l', 'd'}));
  for (const std::string& output : {dir / "f%d.png", dir / "out.raw", dir / "out.rgb", dir / "out.gif"}) {
    const ProcessResult r = RunProgram("tqm", {"export", bad, "-o", output});
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_NE(r.err.find("frame 4: bad frame flags (nothing written"), std::string::npos) << r.err;
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path)) left.push_back(entry.path().filename());
  // A directory is listed in no fixed order, so the names are sorted before they are compared. The
  // full list also catches temporary files under names this test does not know.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"bad.tqm", "f1.png", "good.tqm"}));
  EXPECT_EQ(ReadFileText(dir / "f1.png"), "old");
}

// A write that fails (here past the file size limit, which would otherwise kill the program and
// leave its temporary behind) is reported, and no part of the output stays.
TEST_F(Tool, AFailedWriteLeavesNothingBehind) {
  for (const std::string& output : {dir / "out.raw", dir / "out.rgb", dir / "f%d.png"}) {
    ProcessResult r;
    {
      // The inner block limits the file size for this one run. The 500 bytes are less than a
      // single raw frame of 64,000 and less than the 1,536 bytes of the whole RGB output.
      const FileSizeLimit limit(500);
      r = RunProgram("tqm", {"export", good, "-o", output});
    }
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_NE(r.err.find("error"), std::string::npos) << r.err;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, (std::vector<std::string>{"good.tqm"})) << output;
  }
}

// An output that is not a regular file is written through, not replaced by a regular file: a
// FIFO (as a device such as /dev/null) gets the frames, and a symbolic link still leads to the
// file that now holds them.
TEST_F(Tool, OutputsThatAreNotRegularFilesAreWrittenThrough) {
  const std::vector<uint8_t> expected = ExpectedRaw(4);
  const std::string fifo = dir / "fifo.raw";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening without O_NONBLOCK would wait for a writer that has not been started yet. With the
  // read end open, the export can open its end at once.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // Room for every frame, so that the export does not wait for this reader.
  ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, static_cast<int>(expected.size())), static_cast<int>(expected.size()));
  // The export is run to its end before anything is read, so all 256,000 bytes must fit in the
  // pipe or neither side would get further.
  const ProcessResult r = RunProgram("tqm", {"export", good, "-o", fifo});
  EXPECT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // The extra byte of room lets a surplus byte show up in the count that read returns; it is
  // dropped again before the comparison.
  std::vector<uint8_t> got(expected.size() + 1);
  EXPECT_EQ(read(reader, got.data(), got.size()), static_cast<ssize_t>(expected.size()));
  got.resize(expected.size());
  EXPECT_EQ(got, expected);
  close(reader);

  const std::string real = dir / "real.raw";
  const std::string link = dir / "link.raw";
  ASSERT_TRUE(WriteTestFile(real, {'o', 'l', 'd'}));
  std::filesystem::create_symlink(real, link);
  const ProcessResult l = RunProgram("tqm", {"export", good, "-o", link});
  EXPECT_EQ(l.status, 0) << l.err;
  // This looks at the link itself, while the read below goes to the target by its own name.
  // Together they show that the old content was replaced without replacing the link.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  const std::string bytes = ReadFileText(real);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);

  // A relative link to a file not made yet stays a link and the file appears where it leads.
  std::filesystem::create_directory(dir / "sub");
  const std::string dangling = dir / "dangling.raw";
  // A relative target is resolved from the directory that holds the link, not from the one the
  // program runs in.
  std::filesystem::create_symlink("sub/new.raw", dangling);
  const ProcessResult n = RunProgram("tqm", {"export", good, "-o", dangling});
  EXPECT_EQ(n.status, 0) << n.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  const std::string made = ReadFileText(dir / "sub/new.raw");
  EXPECT_EQ(std::vector<uint8_t>(made.begin(), made.end()), expected);

  // Links that lead round in a loop are refused, and both stay links.
  const std::string loopA = dir / "a.raw", loopB = dir / "b.raw";
  std::filesystem::create_symlink("b.raw", loopA);
  std::filesystem::create_symlink("a.raw", loopB);
  const ProcessResult o = RunProgram("tqm", {"export", good, "-o", loopA});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("too many levels of symbolic links"), std::string::npos) << o.err;
  EXPECT_TRUE(std::filesystem::is_symlink(loopA) && std::filesystem::is_symlink(loopB));

  // Naming the format stands in for the extension that a directory lacks, so the run gets past the
  // option checks and fails with status 1 instead of 2.
  const ProcessResult d = RunProgram("tqm", {"export", good, "-o", dir.path, "--format", "raw"});
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.err.find("is a directory"), std::string::npos) << d.err;
}

// Frames after a later key image take that key's colours: tqm info lists where they change,
// each PNG carries the colours of its frame, and the GIF shows every frame in its own colours.
// The later key repeats the picture in other colours, so only the colours tell the frames apart.
TEST_F(Tool, LaterKeyColoursReachEveryOutput) {
  TestSequence key = TestRawSequence(16, 8, Ramp);
  // An entry is four bytes, starting with blue, green and red. Blue and red are reversed and green
  // is left alone, so entry 1 goes from blue 1 to blue 254.
  for (size_t i = 0; i < 256; ++i) key.palette[4 * i] = key.palette[4 * i + 2] = static_cast<uint8_t>(255 - i);
  TestSequence s = TestRawSequence(16, 8, Ramp);
  // The second value marks a key record. The key is frame 3 and brings the plain picture back,
  // which removes frame 2's mark; frame 4 then sets its own.
  s.records = {{TestMarkedRecord(0x66, 20), false}, {KeyRecordBytes(key), true}, {TestMarkedRecord(0x77, 20), false}};
  const std::string file = dir / "keys.tqm";
  ASSERT_TRUE(WriteTestFile(file, BuildTQM(s)));

  const ProcessResult info = RunProgram("tqm", {"info", file});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("frames      4 (2 key images)"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("key frames  1, 3 (new colours)\n"), std::string::npos) << info.out;
  const ProcessResult json = RunProgram("tqm", {"info", "--json", file});
  EXPECT_NE(json.out.find("\"key_frames\": [1, 3], \"new_colours\": [3]"), std::string::npos) << json.out;

  // Frame f's picture, top row first, and its colours as stored.
  const auto picture = [&](int f) {
    std::vector<uint8_t> p(16 * 8);
    for (int r = 0; r < 8; ++r)
      for (int x = 0; x < 16; ++x) p[static_cast<size_t>(16 * r + x)] = Ramp(x, 7 - r);
    if (f == 2 || f == 4) p[7 * 16] = f == 2 ? 0x66 : 0x77;
    return p;
  };
  const auto rgb = [&](int f) {
    // Frames 1 and 2 use the first key's colours, frames 3 and 4 the later key's. The components
    // are taken in the order 2, 1, 0 because the table stores blue first and the outputs hold red
    // first.
    const std::vector<uint8_t>& table = f < 3 ? s.palette : key.palette;
    std::vector<uint8_t> out;
    for (const uint8_t v : picture(f))
      for (const int c : {2, 1, 0}) out.push_back(table[4 * v + static_cast<size_t>(c)]);
    return out;
  };
  ASSERT_EQ(RunProgram("tqm", {"export", file, "-o", dir / "f%d.png"}).status, 0);
  for (int f = 1; f <= 4; ++f) {
    InputPicture png;
    std::string err;
    ASSERT_TRUE(ReadPng(dir / ("f" + std::to_string(f) + ".png"), png, err)) << err;
    ASSERT_TRUE(png.fIndexed);
    std::vector<uint8_t> shown;
    for (const uint8_t v : png.indexed.pixels)
      for (const int c : {0, 1, 2}) shown.push_back(png.indexed.palette[3 * v + static_cast<size_t>(c)]);
    // The indexes and the colours are checked separately, so a wrong picture can be told from a
    // right picture with the wrong palette.
    EXPECT_EQ(png.indexed.pixels, picture(f)) << f;
    EXPECT_EQ(shown, rgb(f)) << f;
  }
  ASSERT_EQ(RunProgram("tqm", {"export", file, "-o", dir / "all.gif"}).status, 0);
  std::vector<InputPicture> gif;
  std::string err;
  ASSERT_TRUE(ReadGif(dir / "all.gif", gif, err)) << err;
  ASSERT_EQ(gif.size(), 4u);
  for (int f = 1; f <= 4; ++f) {
    // The frames come back from the GIF as plain RGB rather than indexes, so they are compared by
    // colour alone.
    ASSERT_FALSE(gif[static_cast<size_t>(f - 1)].fIndexed);
    EXPECT_EQ(gif[static_cast<size_t>(f - 1)].rgb, rgb(f)) << f;
  }
}

}  // namespace

TEST(Demogen, HelpAndUsageErrorsMakeNothing) {
  TempDir dir;
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"--version"}, {}, {"--bogus"}, {"a", "b"}}) {
    const ProcessResult r = RunProgram("tqm-demogen", args, dir.path);
    // Whether help or the version was asked for, which gives status 0; no argument, an unknown
    // option or a second directory gives 2. The test for an empty list comes first because the
    // others read the first argument.
    const bool asked = !args.empty() && args[0] != "--bogus" && args[0] != "a";
    EXPECT_EQ(r.status, asked ? 0 : 2) << r.err;
    if (!args.empty() && args[0] == "--help") {
      EXPECT_NE(r.out.find("Usage: tqm-demogen [OPTIONS] OUTDIR"), std::string::npos) << r.out;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path)) << (args.empty() ? "" : args[0]);
  }
}
