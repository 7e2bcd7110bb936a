/*
 * Assembles little-endian TQM images in memory: header words, the key record, then the frame
 * records in order. TestRawSequence starts a sequence without records; callers append theirs, and
 * BuildTQM serialises the key and passes all of it to AssembleTQM, which derives the header.
 * JoinTQM first cuts finished images back into records, then assembles them anew.
 */
#include "testkit/tqmwriter.h"

#include "testkit/bitwriter.h"

#include <algorithm>
#include <fstream>

void PutLE16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  PutLE16(out, static_cast<uint16_t>(v & 0xFFFF));
  PutLE16(out, static_cast<uint16_t>(v >> 16));
}

BITMAPINFOHEADER TestInfoHeader(int32_t width, int32_t height, uint32_t compression, uint32_t sizeImage,
                                uint32_t clrUsed, uint16_t bitCount) {
  BITMAPINFOHEADER h;
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bitCount;
  h.biCompression = compression;
  h.biSizeImage = sizeImage;
  h.biClrUsed = clrUsed;
  return h;
}

// Written field by field, so the result is 40 bytes whatever the host's byte order or struct
// padding.
std::vector<uint8_t> InfoHeaderBytes(const BITMAPINFOHEADER& h) {
  std::vector<uint8_t> out;
  PutLE32(out, h.biSize);
  PutLE32(out, static_cast<uint32_t>(h.biWidth));
  PutLE32(out, static_cast<uint32_t>(h.biHeight));
  PutLE16(out, h.biPlanes);
  PutLE16(out, h.biBitCount);
  PutLE32(out, h.biCompression);
  PutLE32(out, h.biSizeImage);
  PutLE32(out, static_cast<uint32_t>(h.biXPelsPerMeter));
  PutLE32(out, static_cast<uint32_t>(h.biYPelsPerMeter));
  PutLE32(out, h.biClrUsed);
  PutLE32(out, h.biClrImportant);
  return out;
}

std::vector<uint8_t> TestPalette(int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(static_cast<uint8_t>(i));
    out.push_back(static_cast<uint8_t>(255 - i));
    out.push_back(static_cast<uint8_t>(i / 2));
    out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> TestRawImage(int width, int height, uint8_t (*pixel)(int x, int y)) {
  // Rounds up to a multiple of 4: width 13 gives rows of 16, width 12 stays 12.
  const int row = (width + 3) & ~3;
  std::vector<uint8_t> out(static_cast<size_t>(row * height), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) out[static_cast<size_t>(y * row + x)] = pixel(x, y);
  return out;
}

TestSequence TestRawSequence(int width, int height, uint8_t (*pixel)(int x, int y)) {
  TestSequence s;
  s.info = TestInfoHeader(width, height);
  s.palette = TestPalette();
  s.image = TestRawImage(width, height, pixel);
  return s;
}

std::vector<uint8_t> KeyRecordBytes(const TestSequence& s) {
  std::vector<uint8_t> key = InfoHeaderBytes(s.info);
  key.insert(key.end(), s.palette.begin(), s.palette.end());
  key.insert(key.end(), s.image.begin(), s.image.end());
  key.insert(key.end(), s.padding, 0);
  return key;
}

std::vector<uint8_t> AssembleTQM(const std::vector<uint8_t>& key, const std::vector<TestRecord>& records,
                                 int64_t keySizeAdjust, uint16_t frame1Entry) {
  const size_t frames = 1 + records.size();
  size_t keys = 1;
  for (const auto& r : records) keys += r.fKey ? 1 : 0;
  // Counts 16-bit words: this one, an entry per frame, two per key size and two for the closing
  // zero. One key and two frames give 2 * (2 + 2 + 3) = 14 bytes, which is also where the key
  // record starts.
  const uint16_t H = static_cast<uint16_t>(2 * (frames + 2 * keys + 3));
  std::vector<uint8_t> out;
  PutLE16(out, H);
  PutLE16(out, frame1Entry);
  // Entry 0 marks a later key, so a frame record needs 1 to 65535 bytes to be told apart and to
  // fit.
  for (const auto& r : records) PutLE16(out, r.fKey ? 0 : static_cast<uint16_t>(r.bytes.size()));
  // The adjustment changes only the stated length; the key bytes still go out in full, so a
  // nonzero value makes header and contents disagree.
  PutLE32(out, static_cast<uint32_t>(static_cast<int64_t>(key.size()) + keySizeAdjust));
  for (const auto& r : records)
    if (r.fKey) PutLE32(out, static_cast<uint32_t>(r.bytes.size()));
  PutLE32(out, 0);
  out.insert(out.end(), key.begin(), key.end());
  for (const auto& r : records) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
  return out;
}

std::vector<uint8_t> BuildTQM(const TestSequence& s) {
  return AssembleTQM(KeyRecordBytes(s), s.records, s.keySizeAdjust, s.frame1Entry);
}

std::vector<uint8_t> JoinTQM(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> key;
  std::vector<TestRecord> records;
  for (const std::vector<uint8_t>& part : parts) {
    const auto word = [&](size_t at) { return static_cast<uint32_t>(part.at(at) | (part.at(at + 1) << 8)); };
    const uint32_t H = word(0);
    // Inverts H = 2 * (frames + 5): H 14 gives 2 frames, and the key size then lies at bytes 6 to
    // 9.
    const uint32_t frames = (H - 10) / 2;  // single-key parts
    const uint32_t keySize = word(2 * frames + 2) | (word(2 * frames + 4) << 16);
    size_t pos = H;
    // Calls must follow file order, as each stated length moves pos to the next record; those
    // lengths must match the contents.
    const auto take = [&](size_t n) {
      std::vector<uint8_t> bytes(part.begin() + static_cast<std::ptrdiff_t>(pos),
                                 part.begin() + static_cast<std::ptrdiff_t>(pos + n));
      pos += n;
      return bytes;
    };
    if (key.empty())
      key = take(keySize);
    else
      records.push_back({take(keySize), true});
    // Frame f's entry is at byte 2 * f. Frame 1's is passed over and becomes 0 in the joined file.
    for (uint32_t f = 2; f <= frames; ++f) records.push_back({take(word(2 * f)), false});
  }
  return AssembleTQM(key, records);
}

bool WriteTestFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also answers false, because the stream stays in its failed state through the
  // write.
  return static_cast<bool>(f);
}

std::vector<uint8_t> TestSamePacked(uint8_t flags, uint8_t cellLog) {
  FrameHeader h;
  h.bFlags = flags;
  h.bCellLog = cellLog;
  h.bVecBits0 = h.bVecBits1 = h.bVecBits2 = 1;
  h.bNumKinds = 6;
  h.abCodeLen = {15, 15, 15, 15, 15, 0};  // CELL_SAME owns every window value
  BitWriter w;
  PutFrameHeader(w, h);
  w.bytes.push_back(0xA5);  // fetched by the first cell's look-up, never consumed
  return w.bytes;
}

std::vector<uint8_t> TestMarkedRecord(int mark, size_t length) {
  std::vector<uint8_t> r = TestSamePacked();
  // The length 4, low byte first, counts its own two bytes and the pair behind them: offset 0 and
  // the colour.
  for (const uint8_t b : {uint8_t{'P'}, uint8_t{4}, uint8_t{0}, uint8_t{0}, static_cast<uint8_t>(mark)}) r.push_back(b);
  // Pads but does not cut: length 40 adds 23 zeros to the 17 bytes, length 10 leaves 17.
  r.resize(std::max(length, r.size()), 0);
  return r;
}
