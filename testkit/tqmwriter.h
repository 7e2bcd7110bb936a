// Builds TQM file images in memory for tests: the sequence header words, the key record with
// its bitmap header, colour table, image and padding, and the frame records behind it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "decoder/bmp.h"

struct TestRecord {
  std::vector<uint8_t> bytes;
  bool fKey = false;  // a later key image: entry 0, its length goes to the key-size table
};

struct TestSequence {
  BITMAPINFOHEADER info;
  std::vector<uint8_t> palette;   // 4 bytes per entry, as stored
  std::vector<uint8_t> image;     // the key image as stored (raw padded rows, or RLE8 codes)
  uint32_t padding = 0;           // bytes after the image inside the key record
  int64_t keySizeAdjust = 0;      // added to the key record length written in the header
  uint16_t frame1Entry = 0;       // what the header holds for frame 1 (ignored by readers)
  std::vector<TestRecord> records;  // frames 2, 3, ...
};

// A bitmap header for an 8-bit picture; compression 0 is raw, anything else RLE8.
BITMAPINFOHEADER TestInfoHeader(int32_t width, int32_t height, uint32_t compression = 0, uint32_t sizeImage = 0,
                                uint32_t clrUsed = 0, uint16_t bitCount = 8);
// A palette of n entries where entry i is blue i, green 255 - i, red i / 2.
std::vector<uint8_t> TestPalette(int n = 256);
// Raw key image rows (bottom row first, padded to 4 bytes) of pixel(x, y) where y counts buffer rows.
std::vector<uint8_t> TestRawImage(int width, int height, uint8_t (*pixel)(int x, int y));
// A raw, single-key sequence of the given size whose key pixel is pixel(x, y).
TestSequence TestRawSequence(int width, int height, uint8_t (*pixel)(int x, int y));

std::vector<uint8_t> BuildTQM(const TestSequence& sequence);
// The key record of a sequence: bitmap header, colour table, image and padding; as a record
// with fKey set it is a later key image of another sequence.
std::vector<uint8_t> KeyRecordBytes(const TestSequence& sequence);
// A file of the given first key record and records, the header worked out from them.
std::vector<uint8_t> AssembleTQM(const std::vector<uint8_t>& key, const std::vector<TestRecord>& records,
                                 int64_t keySizeAdjust = 0, uint16_t frame1Entry = 0);
// Single-key files played one after another as one file: the key record of each part after the
// first becomes a later key image.
std::vector<uint8_t> JoinTQM(const std::vector<std::vector<uint8_t>>& parts);
void PutLE16(std::vector<uint8_t>& out, uint16_t v);
void PutLE32(std::vector<uint8_t>& out, uint32_t v);
std::vector<uint8_t> InfoHeaderBytes(const BITMAPINFOHEADER& h);

// Packed data in which every cell, of side 2^cellLog, is CELL_SAME (code length 0; kinds 0 to 4
// never occur): an 11-byte header and one look-ahead byte of cell data, 12 bytes in all.
std::vector<uint8_t> TestSamePacked(uint8_t flags = 1, uint8_t cellLog = 3);
// A frame record of `length` bytes (at least 17): the packed data above, then an error-pixel chunk
// that paints pixel 0 with `mark`, then zero bytes.
std::vector<uint8_t> TestMarkedRecord(int mark, size_t length);

// Writes bytes to a file (test set-up); answers false on failure.
bool WriteTestFile(const std::string& path, const std::vector<uint8_t>& bytes);
