// tqm encode end to end: GIF and PNG input, the GIF export read back with giflib, the record
// limit report, refused input, and what the encoder writes for the demo sequences.
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decoder/vinf.h"
#include "encoder/encoder.h"
#include "testkit/process.h"
#include "testkit/tqmwriter.h"
#include "images/images.h"

namespace {

// Draws picture t of the test animation. The background uses entries 1 to 7 in tiles of 6 x 5 and
// does not depend on t; the 12 x 9 block uses entries 20 to 22. Entry 0 is never drawn. Only
// pixels inside the picture are visited, so a block past the edge is clipped or absent.
IndexedImage Picture(int w, int h, int t) {
  IndexedImage img;
  img.width = w;
  img.height = h;
  img.colours = 32;
  // Red steps by 8 from 0 to 248, so no two of the 32 entries share a colour and a pixel given the
  // wrong entry shows up in a comparison by colour.
  for (size_t i = 0; i < 32; ++i) {
    img.palette[3 * i] = static_cast<uint8_t>(i * 8);
    img.palette[3 * i + 1] = static_cast<uint8_t>(255 - i * 8);
    img.palette[3 * i + 2] = static_cast<uint8_t>(i * 5);
  }
  img.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t v = static_cast<uint8_t>(1 + ((x / 6) + (y / 5)) % 7);
      // The corner moves 5 right and 2 down a frame: (4, 3) at t = 0, (14, 7) at t = 2. The bound
      // on the changed area in the GIF test rests on these steps and on the block's size.
      const int bx = 4 + 5 * t, by = 3 + 2 * t;  // a block moving over a still background
      if (x >= bx && x < bx + 12 && y >= by && y < by + 9) v = static_cast<uint8_t>(20 + (x - bx + y - by) % 3);
      img.pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = v;
    }
  }
  return img;
}

std::vector<IndexedImage> Animation(int w, int h, int n) {
  std::vector<IndexedImage> frames;
  for (int t = 0; t < n; ++t) frames.push_back(Picture(w, h, t));
  return frames;
}

// Every pixel has the colour it had (the writer may number the colours otherwise).
void ExpectSamePictures(const std::vector<IndexedImage>& want, const std::vector<InputPicture>& got) {
  // The counts and sizes are checked first because the loops index got by the extents of want. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(got[i].fIndexed) << "frame " << i + 1;
    ASSERT_EQ(got[i].width, want[i].width);
    ASSERT_EQ(got[i].height, want[i].height);
    size_t wrong = 0;
    for (size_t p = 0; p < want[i].pixels.size(); ++p) {
      const size_t a = want[i].pixels[p], b = got[i].indexed.pixels[p];
      // Each side is looked up in its own palette, so renumbered colours still match. The sum
      // counts colour components, not pixels: one wrong pixel adds 1 to 3.
      for (size_t k = 0; k < 3; ++k) wrong += want[i].palette[3 * a + k] != got[i].indexed.palette[3 * b + k] ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << "frame " << i + 1;
  }
}

// Goes GIF to sequence to GIF through the tool, then checks the result twice: the pictures by
// colour, and the structure of the file as giflib reports it.
TEST(EncoderTool, GifInAndGifExportReadBackWithGiflib) {
  TempDir dir;
  const std::vector<IndexedImage> frames = Animation(96, 64, 12);
  std::string err;
  ASSERT_TRUE(WriteGifAnimation(dir / "in.gif", frames, 80, err)) << err;
  ProcessResult r = RunProgram("tqm", {"encode", dir / "in.gif", "-o", dir / "a.tqm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("12 frames"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exact"), std::string::npos) << r.out;
  r = RunProgram("tqm", {"export", dir / "a.tqm", "-o", dir / "out.gif", "--delay", "70"});
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<InputPicture> back;
  ASSERT_TRUE(ReadGif(dir / "out.gif", back, err)) << err;
  ExpectSamePictures(frames, back);

  // The file itself: loops forever, 70 ms a frame, and later frames hold only what changed.
  int code = 0;
  GifFileType* gif = DGifOpenFileName((dir / "out.gif").c_str(), &code);
  ASSERT_NE(gif, nullptr);
  // DGifOpenFileName reads only the start of the file; DGifSlurp must succeed before ImageCount
  // and SavedImages describe the frames.
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, 12);
  EXPECT_EQ(gif->SavedImages[0].ImageDesc.Width, 96);
  // Starts at the second frame, since the first has to carry the whole picture.
  for (int i = 1; i < gif->ImageCount; ++i) {
    const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
    // The changed area covers the block's old and new places: 12 + 5 = 17 wide and 9 + 2 = 11
    // high. A change to the block or its steps in Picture must be carried over here.
    EXPECT_LE(d.Width * d.Height, 17 * 11) << "frame " << i + 1;
    GraphicsControlBlock gcb{};
    // This also fails when the frame has no graphics control extension, so each later frame must
    // state its own delay.
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, i, &gcb), GIF_OK);
    // GIF counts delays in hundredths of a second, so the 70 ms asked for is stored as 7.
    EXPECT_EQ(gcb.DelayTime, 7);
  }
  bool loops = false;
  // giflib attaches the extensions read before an image to that image, so a looping extension at
  // the head of the file is found on the first one. The length is tested before the string is
  // built, which keeps the read within the block.
  for (int e = 0; e < gif->SavedImages[0].ExtensionBlockCount; ++e) {
    const ExtensionBlock& b = gif->SavedImages[0].ExtensionBlocks[e];
    if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 && std::string(reinterpret_cast<char*>(b.Bytes), 11) == "NETSCAPE2.0")
      loops = true;
  }
  EXPECT_TRUE(loops);
  DGifCloseFile(gif, &code);
}

// Numbered PNG files go in by one pattern and come out by another, once for each way the decoder
// can read the sequence.
TEST(EncoderTool, PngPatternInDecodesExactlyInMemoryAndFileMode) {
  TempDir dir;
  const std::vector<IndexedImage> frames = Animation(200, 120, 7);
  std::string err;
  for (size_t i = 0; i < frames.size(); ++i) {
    char name[32];
    // The numbers start at 1, f001.png to f007.png, and must fit the %03d in the pattern given to
    // encode.
    std::snprintf(name, sizeof name, "f%03zu.png", i + 1);
    ASSERT_TRUE(WritePng8(dir / name, frames[i], err)) << err;
  }
  const ProcessResult r = RunProgram("tqm", {"encode", "-q", dir / "f%03d.png", "-o", dir / "b.tqm"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  for (const char* mode : {"", "--file-mode"}) {
    SCOPED_TRACE(*mode ? mode : "memory mode");
    std::vector<std::string> args{"export", dir / "b.tqm", "-o", dir / "out%02d.png"};
    // The memory mode pass adds no argument at all; an empty string would reach the program as an
    // argument of its own. The second pass exports onto the names the first one wrote.
    if (*mode) args.emplace_back(mode);
    const ProcessResult e = RunProgram("tqm", args);
    ASSERT_EQ(e.status, 0) << e.err;
    std::vector<InputPicture> back;
    for (size_t i = 0; i < frames.size(); ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "out%02zu.png", i + 1);
      InputPicture p;
      ASSERT_TRUE(ReadPng(dir / name, p, err)) << err;
      back.push_back(std::move(p));
    }
    ExpectSamePictures(frames, back);
  }
}

// A frame that cannot be exact is still a success with status 0. The summary goes to standard
// output, the line for each frame to standard error and only with -v, and -q silences both.
TEST(EncoderTool, TightRecordLimitNamesTheFrameAndThePixels) {
  TempDir dir;
  std::string err;
  IndexedImage img = Picture(160, 100, 0);
  ASSERT_TRUE(WritePng8(dir / "a.png", img, err)) << err;
  // Scrambles the pixels over all 32 entries. The 16000 pixels have far too little pattern for 200
  // bytes, so the second frame cannot be exact, while the first, a plain picture, still is: hence
  // "1 frames differ".
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>((i * 2654435761u >> 13) & 31);
  ASSERT_TRUE(WritePng8(dir / "b.png", img, err)) << err;
  const std::vector<std::string> args{"encode", dir / "a.png", dir / "b.png", "--max-record", "200", "-o", dir / "c.tqm"};
  ProcessResult r = RunProgram("tqm", args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");  // frame lines only when asked for
  EXPECT_NE(r.out.find("not exact: 1 frames differ"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("worst PSNR"), std::string::npos) << r.out;
  std::vector<std::string> verbose = args;
  verbose.push_back("-v");
  r = RunProgram("tqm", verbose);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("frame 2: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("pixels differ, PSNR "), std::string::npos) << r.err;
  std::vector<std::string> quiet = args;
  quiet.push_back("-q");
  r = RunProgram("tqm", quiet);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

// Each case is refused with a message and leaves no output. Status 2 stands for a mistake in the
// command line, 1 for input that is missing or does not fit a sequence.
TEST(EncoderTool, RefusesInputNoSequenceHolds) {
  TempDir dir;
  std::string err;
  // The sizes miss by one: 321 is a column over the limit, and b.png is a row taller than a.png.
  ASSERT_TRUE(WritePng8(dir / "big.png", Picture(321, 20, 0), err)) << err;
  ASSERT_TRUE(WritePng8(dir / "a.png", Picture(40, 20, 0), err)) << err;
  ASSERT_TRUE(WritePng8(dir / "b.png", Picture(40, 21, 0), err)) << err;
  ASSERT_TRUE(WriteGifAnimation(dir / "c.gif", Animation(40, 20, 2), 100, err)) << err;
  // One frame over the limit of 507. At 8 x 4 the block is out of the picture from the second
  // frame on (its left edge is at 9), so the later frames are all alike and must still be counted
  // one by one.
  ASSERT_TRUE(WriteGifAnimation(dir / "long.gif", Animation(8, 4, 508), 100, err)) << err;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // The case of big.png with missing.png fixes the order of the checks: the size of the first
  // picture is reported although the second file does not exist.
  const std::vector<Case> cases{
      {{dir / "big.png"}, 1, "larger than the 320x200"},
      {{dir / "big.png", dir / "missing.png"}, 1, "big.png: picture is 321x20, larger than the 320x200"},
      {{dir / "a.png", dir / "b.png"}, 1, "every frame must have the same size"},
      {{dir / "a.png", dir / "c.gif"}, 2, "GIF"},
      {{dir / "c.gif", dir / "a.png"}, 2, "one GIF"},
      {{dir / "missing.png"}, 1, "no such file"},
      {{dir / "f%s.png"}, 2, "pattern"},
      {{dir / "none%03d.png"}, 1, "no file matches"},
      {{dir / "a.png", "--max-record", "10"}, 2, "--max-record"},
      {{dir / "a.png", "--lossy", "101"}, 2, "--lossy"},
      {{dir / "a.png", "--count", "0"}, 2, "--count"},
      {{dir / "long.gif"}, 1, "at most 507"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"encode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", dir / "out.tqm"});
    const ProcessResult r = RunProgram("tqm", args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The cases share one output name, which is first written after this loop, so a file found
    // here was left by a refused run.
    EXPECT_FALSE(FileExists(dir / "out.tqm"));
  }
  EXPECT_EQ(RunProgram("tqm", {"encode", dir / "a.png"}).status, 2);  // no -o
  // The same GIF that was refused above passes once --count cuts it to exactly the limit.
  const ProcessResult first = RunProgram("tqm", {"encode", dir / "long.gif", "--count", "507", "-o", dir / "out.tqm"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("507 frames"), std::string::npos) << first.out;
  const ProcessResult help = RunProgram("tqm", {"encode", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--max-record"), std::string::npos);
}

// An output that is the input under any of its names must be refused before a byte is written, and
// --force lifts only the rule about the .tqm ending.
TEST(EncoderTool, OutputNeverAnInputAndNamedAsASequence) {
  TempDir dir;
  std::string err;
  ASSERT_TRUE(WriteGifAnimation(dir / "in.gif", Animation(40, 20, 2), 100, err)) << err;
  ASSERT_TRUE(WritePng8(dir / "a.png", Picture(40, 20, 0), err)) << err;
  // The target is relative to the link's own directory. The hard link below shares no path with
  // a.png, even once links are resolved, so comparing names is not enough to catch it.
  ASSERT_EQ(symlink("in.gif", (dir / "soft.tqm").c_str()), 0);
  ASSERT_EQ(link((dir / "a.png").c_str(), (dir / "hard.tqm").c_str()), 0);
  // A directory whose name ends in .tqm gets past the check of the ending, so the refusal has to
  // come from what the path is.
  ASSERT_EQ(mkdir((dir / "d.tqm").c_str(), 0755), 0);
  const std::string gif = ReadFileText(dir / "in.gif"), png = ReadFileText(dir / "a.png");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;  // nullptr: written
  };
  // In each case args[2] is the output path, which the loop relies on. The name x.gif is refused
  // without --force and written with it; UPPER.TQM shows that the ending may be in capitals.
  const std::vector<Case> cases{
      {{dir / "in.gif", "-o", dir / "in.gif"}, 2, "is the input"},
      {{dir / "in.gif", "-o", dir / "in.gif", "--force"}, 2, "is the input"},
      {{dir / "in.gif", "-o", dir / "soft.tqm"}, 2, "is the input"},
      {{dir / "a.png", "-o", dir / "hard.tqm"}, 2, "is the input"},
      {{dir / "a%s.png", "-o", dir / "x.gif"}, 2, "pattern"},
      {{dir / "in.gif", "-o", dir / "x.gif"}, 2, "does not end in .tqm"},
      {{dir / "in.gif", "-o", dir / "x.tqm.png"}, 2, "does not end in .tqm"},
      {{dir / "in.gif", "-o", dir / "no/such/dir/x.tqm"}, 1, "cannot create output"},
      {{dir / "in.gif", "-o", dir / "d.tqm"}, 1, "is a directory"},
      {{dir / "in.gif", "-o", dir / "x.gif", "--force"}, 0, nullptr},
      {{dir / "a.png", "-o", dir / "UPPER.TQM"}, 0, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"encode", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunProgram("tqm", args);
    EXPECT_EQ(r.status, c.status) << c.args[2];
    if (c.message != nullptr) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_GT(ReadFileText(c.args[2]).size(), 1064u) << c.args[2];  // a header, a bitmap header, a colour table
    }
  }
  // Compared with the bytes read before the runs, so a write through soft.tqm or hard.tqm would
  // show here as well.
  EXPECT_EQ(ReadFileText(dir / "in.gif"), gif);
  EXPECT_EQ(ReadFileText(dir / "a.png"), png);
  // Nothing but what was asked for is left: no temporaries beside the outputs.
  const ProcessResult ls = RunProgram("/bin/ls", {"-A", dir.path});
  // The option -A lists names that begin with a dot too, so a hidden temporary would show. The
  // names are expected in byte order, capitals first, and include the files this test made itself.
  EXPECT_EQ(ls.out, "UPPER.TQM\na.png\nd.tqm\nhard.tqm\nin.gif\nsoft.tqm\nx.gif\n");
}

// Reads a demo sequence the way tqm encode does and encodes it.
void EncodeDemo(const std::vector<InputPicture>& pictures, std::vector<uint8_t>& file, EncodeReport& report,
                std::vector<IndexedImage>& frames) {
  PaletteSource how{};
  std::string err;
  ASSERT_TRUE(SharePalette(pictures, false, frames, how, err)) << err;
  EXPECT_EQ(how, PaletteSource::Kept);
  std::vector<std::vector<uint8_t>> pixels;
  for (const IndexedImage& f : frames) pixels.push_back(f.pixels);
  // A sequence has one palette and one size, so both are taken from the first frame; SharePalette
  // has put the frames on common colour numbers before this.
  ASSERT_TRUE(EncodeSequence(pixels, frames[0].width, frames[0].height, frames[0].palette, EncodeOptions{}, file, report, err)) << err;
}

// Encodes the three demo sequences, requires them to be exact, and adds up what the encoder used.
// A feature needs to appear in only one of the three, so a change to the demos or to the encoder's
// choices can fail the totals while the pictures still decode.
TEST(EncoderDemo, EveryCellKindTheShiftAndBothChunksAppearAndDecodeExactly) {
  TempDir dir;
  const ProcessResult gen = RunProgram("tqm-demogen", {dir.path});
  ASSERT_EQ(gen.status, 0) << gen.err;
  std::vector<std::vector<InputPicture>> inputs(3);
  std::string err;
  ASSERT_TRUE(ReadGif(dir / "sprites.gif", inputs[1], err)) << err;
  // The slots are 0 for pan, 1 for sprites and 2 for plasma. The PNG frames are numbered from 0,
  // so pan ends at frame0095.png.
  for (auto [i, sub, count] : {std::tuple{0, "pan", 96}, std::tuple{2, "plasma", 72}}) {
    for (int n = 0; n < count; ++n) {
      char name[64];
      std::snprintf(name, sizeof name, "%s/frame%04d.png", sub, n);
      InputPicture p;
      ASSERT_TRUE(ReadPng(dir / name, p, err)) << err;
      inputs[static_cast<size_t>(i)].push_back(std::move(p));
    }
  }
  std::array<uint64_t, 8> kinds{};
  uint32_t shifts = 0, blobChunks = 0, errPixels = 0;
  for (const auto& pictures : inputs) {
    std::vector<uint8_t> file;
    EncodeReport report;
    std::vector<IndexedImage> frames;
    EncodeDemo(pictures, file, report, frames);
    EXPECT_EQ(report.dwInexactFrames, 0u);
    for (const FrameReport& f : report.frames) {
      for (size_t k = 0; k < 8; ++k) kinds[k] += f.awKinds[k];
      shifts += f.fShift ? 1 : 0;
      blobChunks += f.dwBlobChunks;
      errPixels += f.dwErrPixels;
    }
    // Decoded in memory mode and from the file, every frame is the input frame.
    const std::string path = dir / "demo.tqm";
    ASSERT_TRUE(WriteTestFile(path, file)) << path;
    for (bool fileMode : {false, true}) {
      SCOPED_TRACE(fileMode ? "file mode" : "memory mode");
      ASSERT_EQ(fileMode ? InitDecompressor(path.c_str()) : InitMemDecompressor(file.data(), file.size()), 1) << szDecodeFault;
      const int w = frames[0].width, h = frames[0].height;
      for (size_t i = 0; i < frames.size(); ++i) {
        // Opening the sequence already delivers the first picture, so DecompressFrame is called
        // only from the second on.
        if (i > 0) {
          ASSERT_EQ(DecompressFrame(), 1) << "frame " << i + 1 << ": " << szDecodeFault;
        }
        const uint8_t* buf = GetActiveBuffer();
        size_t wrong = 0;
        // The decoder's buffer holds the bottom row first with kStride bytes a row: for h = 100,
        // picture row 0 is buffer row 99. Bytes are compared with colour numbers, not colours, so
        // this also requires that the encoder did not renumber the palette.
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x)
            wrong += buf[static_cast<size_t>(h - 1 - y) * kStride + static_cast<size_t>(x)] != frames[i].pixels[static_cast<size_t>(y * w + x)];
        }
        EXPECT_EQ(wrong, 0u) << "frame " << i + 1;
      }
      // The decoder keeps its state in globals, so the sequence is closed before the next mode or
      // demo opens another.
      CleanUpDecompressor();
    }
  }
  // The order must follow the index of awKinds; the names serve only to tell which kind was
  // missing.
  const char* names[8] = {"CELL_VEC0", "CELL_VEC1", "CELL_VEC2", "CELL_FILL", "CELL_TWOTONE", "CELL_SAME", "CELL_VECX", "CELL_VECY"};
  for (size_t k = 0; k < 8; ++k) EXPECT_GT(kinds[k], 0u) << names[k];
  EXPECT_GT(shifts, 0u);
  EXPECT_GT(blobChunks, 0u);
  EXPECT_GT(errPixels, 0u);
}

}  // namespace
