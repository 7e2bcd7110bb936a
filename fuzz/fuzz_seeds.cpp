// Makes the seed corpora of the fuzz targets from our own writers: hand-made sequences from the
// test writer (every cell kind, a whole-frame shift, blob and error-pixel chunks, an RLE8 key
// image, later key images, a file cut short) and the encoder's output for a few small
// animations. Each target gets a directory: memory/ and file/ whole files, frame/ single
// records, chunks/ single chunks.
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "decoder/bytes.h"
#include "encoder/encoder.h"
#include "fuzz/fuzz_input.h"
#include "testkit/bitwriter.h"
#include "testkit/tqmwriter.h"

namespace fs = std::filesystem;

namespace {

struct Seeds {
  fs::path root;
  int count = 0;
  void Put(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    fs::create_directories(root / dir);
    if (!WriteTestFile((root / dir / name).string(), bytes)) {
      std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", (root / dir / name).c_str());
      std::exit(1);
    }
    ++count;
  }
};

uint8_t Ramp(int x, int y) { return static_cast<uint8_t>(x * 3 + 17 * y); }

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Eight kinds of code length 3 each: one cell of every kind on a 16 x 8 picture of 4 x 4 cells.
std::vector<uint8_t> EveryKindRecord(uint8_t flags, uint16_t wShift) {
  FrameHeader h;
  h.bFlags = flags;
  h.bCellLog = 2;
  h.bVecBits0 = 2;
  h.bVecBits1 = 3;
  h.bVecBits2 = 5;
  h.bVecLogX = 2;
  h.bVecLogY = 1;
  h.bNumKinds = 8;
  for (size_t k = 0; k < 8; ++k) h.abCodeLen[k] = 3;
  BitWriter w;
  PutFrameHeader(w, h, wShift);
  // Codes are the kind numbers in 3 bits (equal lengths keep kind order).
  PutBits(w, CELL_VEC0, 3), PutBits(w, 1, 2), PutBits(w, 2, 2);
  PutBits(w, CELL_VEC1, 3), PutBits(w, 5, 3), PutBits(w, 0, 3);
  PutBits(w, CELL_VEC2, 3), PutBits(w, 31, 5), PutBits(w, 3, 5);
  PutBits(w, CELL_FILL, 3), PutBits(w, 0x3C, 8);
  PutBits(w, CELL_TWOTONE, 3), PutBits(w, 7, 8), PutBits(w, 200, 8), PutBits(w, 0xA5, 8), PutBits(w, 0x0F, 8);
  PutBits(w, CELL_SAME, 3);
  PutBits(w, CELL_VECX, 3), PutBits(w, 6, 3);
  PutBits(w, CELL_VECY, 3), PutBits(w, 1, 2);
  PutFill(w);
  return w.bytes;
}

const std::vector<uint8_t> kBlobChunk = {'C', 2, 10, 0, 0x00, 0x11, 0x03, 0x22, 0xFF, 0x00};
const std::vector<uint8_t> kPixelChunk = {'P', 8, 0, 0x00, 0x07, 0xF0, 0x05, 0x09, 0x61};

TestSequence SmallSequence(int width, int height, int colours) {
  TestSequence s = TestRawSequence(width, height, Ramp);
  s.info.biClrUsed = static_cast<uint32_t>(colours);
  s.palette = TestPalette(colours);
  return s;
}

// The records of a whole file image, for the frame target, with the picture size of the file.
void SplitRecords(Seeds& seeds, const std::string& name, const std::vector<uint8_t>& image, uint16_t width,
                  uint16_t height) {
  ByteReader r = MakeReader(image.data(), image.size());
  const uint16_t H = ReadLE16(r);
  const int frames = (H - 10) / 2;
  std::vector<uint16_t> lengths;
  SkipBytes(r, 2);  // the entry of frame 1
  for (int f = 2; f <= frames; ++f) lengths.push_back(ReadLE16(r));
  size_t pos = H + ReadLE32(r);
  for (size_t i = 0; i < lengths.size() && i < 4 && lengths[i] != 0 && pos + lengths[i] <= image.size(); ++i) {
    std::vector<uint8_t> seed;
    PutLE16(seed, width);
    PutLE16(seed, height);
    PutLE32(seed, static_cast<uint32_t>(0x9E3779B9u * (i + 1)));
    seed.insert(seed.end(), image.begin() + static_cast<std::ptrdiff_t>(pos),
                image.begin() + static_cast<std::ptrdiff_t>(pos + lengths[i]));
    seeds.Put("frame", name + "-" + std::to_string(i + 2), seed);
    pos += lengths[i];
  }
}

void PutSequence(Seeds& seeds, const std::string& name, const std::vector<uint8_t>& image, uint16_t width,
                 uint16_t height) {
  seeds.Put("memory", name, image);
  seeds.Put("file", name, image);
  SplitRecords(seeds, name, image, width, height);
}

void WriterSeeds(Seeds& seeds) {
  {
    TestSequence s = SmallSequence(16, 8, 16);
    s.records.push_back({TestSamePacked(), false});
    s.records.push_back({Cat(EveryKindRecord(1, 0), Cat(kBlobChunk, kPixelChunk)), false});
    s.records.push_back({EveryKindRecord(5, 0x01FF), false});  // shifted one row up, one column left
    s.records.push_back({TestMarkedRecord(9, 24), false});
    PutSequence(seeds, "writer-kinds", BuildTQM(s), 16, 8);
  }
  {
    TestSequence s = SmallSequence(6, 2, 4);
    s.info.biCompression = 1;
    s.image = {0x03, 0x07, 0x00, 0x03, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x02, 0x09, 0x00, 0x02, 0x01, 0x00, 0x00, 0x01};
    s.info.biSizeImage = static_cast<uint32_t>(s.image.size());
    s.padding = 3;
    s.records.push_back({TestSamePacked(), false});
    PutSequence(seeds, "writer-rle8", BuildTQM(s), 6, 2);
  }
  {
    TestSequence s = SmallSequence(3, 3, 2);
    PutSequence(seeds, "writer-one-frame", BuildTQM(s), 3, 3);
  }
  {
    // Later key images, raw in other colours and RLE8 with gaps, and the same file cut inside
    // the record after the second key.
    TestSequence raw = SmallSequence(8, 4, 4);
    TestSequence rle = SmallSequence(8, 4, 8);
    rle.info.biCompression = 1;
    rle.image = {0x00, 0x02, 0x02, 0x01, 0x04, 0x05, 0x00, 0x00, 0x08, 0x06, 0x00, 0x01};
    rle.info.biSizeImage = static_cast<uint32_t>(rle.image.size());
    TestSequence s = SmallSequence(8, 4, 8);
    s.records.push_back({TestSamePacked(), false});
    s.records.push_back({KeyRecordBytes(raw), true});
    s.records.push_back({TestMarkedRecord(3, 20), false});
    s.records.push_back({KeyRecordBytes(rle), true});
    s.records.push_back({TestMarkedRecord(5, 20), false});
    const std::vector<uint8_t> image = BuildTQM(s);
    PutSequence(seeds, "writer-later-keys", image, 8, 4);
    PutSequence(seeds, "writer-later-keys-cut", std::vector<uint8_t>(image.begin(), image.end() - 10), 8, 4);
  }
  for (const bool blob : {false, true}) {
    std::vector<uint8_t> seed = {static_cast<uint8_t>(blob)};
    PutLE16(seed, 16);
    PutLE16(seed, 8);
    const std::vector<uint8_t>& chunk = blob ? kBlobChunk : kPixelChunk;
    seed.insert(seed.end(), chunk.begin() + (blob ? 0 : 1), chunk.end());
    seeds.Put("chunks", blob ? "blob" : "pixels", seed);
  }
}

// A few frames of moving shapes, top row first, in the 16 colours of a small palette.
void EncoderSeeds(Seeds& seeds) {
  struct Clip {
    const char* name;
    int width, height, frames;
    uint32_t maxRecord;
  };
  for (const Clip& c : {Clip{"encoder-32x24", 32, 24, 5, 16384}, Clip{"encoder-61x13", 61, 13, 4, 64},
                        Clip{"encoder-8x200", 8, 200, 3, 16384}}) {
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < c.frames; ++f) {
      std::vector<uint8_t> pixels(static_cast<size_t>(c.width * c.height));
      for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
          const bool inSquare = ((x - 2 * f) & 15) < 6 && ((y + f) & 7) < 4;
          pixels[static_cast<size_t>(y * c.width + x)] = static_cast<uint8_t>(inSquare ? 9 : (x / 4 + y / 3 + f) % 8);
        }
      frames.push_back(std::move(pixels));
    }
    std::array<uint8_t, 768> palette{};
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 37);
    EncodeOptions options;
    options.dwMaxRecord = c.maxRecord;
    options.iThreads = 1;
    std::vector<uint8_t> image;
    EncodeReport report;
    std::string err;
    if (!EncodeSequence(frames, c.width, c.height, palette, options, image, report, err)) {
      std::fprintf(stderr, "fuzz_seeds: the encoder refused %s: %s\n", c.name, err.c_str());
      std::exit(1);
    }
    PutSequence(seeds, c.name, image, static_cast<uint16_t>(c.width), static_cast<uint16_t>(c.height));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
    return 2;
  }
  Seeds seeds{argv[1]};
  WriterSeeds(seeds);
  EncoderSeeds(seeds);
  std::printf("fuzz_seeds: %d seeds in %s\n", seeds.count, argv[1]);
  return 0;
}
