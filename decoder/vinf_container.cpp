// The TQM container: the sequence header, the key record and the key image expanders.
#include <algorithm>
#include <cstring>
#include <string>

#include "decoder/vinf.h"
#include "decoder/vinf_internal.h"

uint32_t KeySizeOf(const std::array<uint16_t, 512>& words, uint16_t numFrames, int k) {
  const size_t lo = static_cast<size_t>(numFrames) + 2 * static_cast<size_t>(k) - 1;
  const size_t hi = lo + 1;
  if (hi >= words.size()) return 0;
  return static_cast<uint32_t>(words[lo]) + 65536u * words[hi];
}

void DeriveHeader(const std::array<uint16_t, 512>& words, HeaderFacts& facts) {
  facts.H = words[0];
  facts.NumFrames = static_cast<uint16_t>((static_cast<int>(facts.H) - 10) / 2);
  facts.NumKeys = 1;
  // The bound is compared afresh on every pass: every key image after the first takes two words
  // of the key-size table away from the first estimate.
  for (size_t j = 2; j < facts.NumFrames && j < words.size(); ++j) {
    if (words[j] == 0) {
      ++facts.NumKeys;
      facts.NumFrames = static_cast<uint16_t>(facts.NumFrames - 2);
    }
  }
  facts.NumVecs = static_cast<uint16_t>(facts.NumFrames - facts.NumKeys);
  uint32_t pos = facts.H;
  int k = 1;
  // Every zero entry up to the last frame's takes the next slot, so that a key image in the last
  // frame plays too. The frame advance looks in the first NumKeys slots only: a zero entry that
  // the count above did not take (the header holds no key size for it) is not found there and
  // fails as a key image not listed. The index stops at its last slot; the container check
  // refuses more than kMaxKeys key images.
  for (size_t j = 1; j <= facts.NumFrames && j < words.size(); ++j) {
    if (words[j] == 0) {
      if (k >= static_cast<int>(facts.FposKey.size())) break;
      facts.FposKey[static_cast<size_t>(k)] = pos;
      facts.PosKey[static_cast<size_t>(k)] = static_cast<uint16_t>(j);
      pos += KeySizeOf(words, facts.NumFrames, k);
      ++k;
    } else {
      pos += words[j];
    }
  }
}

uint16_t PaletteSize(const BITMAPINFOHEADER& header) {
  if (header.biBitCount > 8) return 0;
  const uint16_t n = static_cast<uint16_t>(header.biClrUsed & 0xFFFF);
  return static_cast<uint16_t>(4 * (n == 0 ? 256 : n));
}

BITMAPINFOHEADER ReadInfoHeader(ByteReader& r) {
  BITMAPINFOHEADER h;
  h.biSize = ReadLE32(r);
  h.biWidth = static_cast<int32_t>(ReadLE32(r));
  h.biHeight = static_cast<int32_t>(ReadLE32(r));
  h.biPlanes = ReadLE16(r);
  h.biBitCount = ReadLE16(r);
  h.biCompression = ReadLE32(r);
  h.biSizeImage = ReadLE32(r);
  h.biXPelsPerMeter = static_cast<int32_t>(ReadLE32(r));
  h.biYPelsPerMeter = static_cast<int32_t>(ReadLE32(r));
  h.biClrUsed = ReadLE32(r);
  h.biClrImportant = ReadLE32(r);
  return h;
}

void LimitHeight(BITMAPINFOHEADER& header) {
  if (header.biHeight > 200) header.biHeight = 200;
}

uint32_t KeyImageLength(const BITMAPINFOHEADER& header) {
  uint32_t s = header.biSizeImage;
  if (s == 0) {
    const uint32_t row = (static_cast<uint32_t>(header.biWidth & 0xFFFF) + 3) & ~3u;
    const uint32_t rows = std::min<uint32_t>(static_cast<uint32_t>(header.biHeight & 0xFFFF), 200);
    s = row * rows;
  }
  return std::min(s, kMaxImage);
}

void CopyDIB(const uint8_t* source, size_t sourceLength, uint8_t* dest, uint16_t width, uint16_t height) {
  // Source rows are padded to 4 bytes; destination rows are 320 apart, bottom row first in both.
  const size_t rowLength = (static_cast<size_t>(width) + 3) & ~size_t{3};
  const size_t copyWidth = std::min<size_t>(width, kStride);
  for (size_t r = 0; r < height; ++r) {
    const size_t from = r * rowLength;
    const size_t to = r * kStride;
    if (from >= sourceLength || to >= kFrameBufferSize) break;
    const size_t n = std::min({copyWidth, sourceLength - from, kFrameBufferSize - to});
    std::memcpy(dest + to, source + from, n);
  }
}

bool RLE8ExpandDIB(const BITMAPINFOHEADER* header, const uint8_t* source, size_t sourceLength, uint8_t* dest) {
  if (!header || (header->biHeight & 0xFFFF) == 0) return true;
  ByteReader in = MakeReader(source, sourceLength);
  size_t row = 0;  // start of the current row
  size_t pos = 0;  // write position
  // A code whose writes would leave the frame buffer stops the expansion there.
  auto fits = [&](size_t n) { return pos <= kFrameBufferSize && n <= kFrameBufferSize - pos; };
  while (BytesLeft(in) >= 2) {
    const uint8_t n = ReadU8(in);
    const uint8_t v = ReadU8(in);
    if (n > 0) {
      if (!fits(n)) return false;
      FillStretch(dest + pos, n, v);
      pos += n;
    } else if (v >= 3) {
      if (!fits(v)) return false;
      for (int i = 0; i < v; ++i) dest[pos++] = ReadU8(in);
      if (v & 1) ReadU8(in);  // codes start on even offsets
      if (in.fOverrun) return true;
    } else if (v == 2) {
      const uint8_t dx = ReadU8(in);
      const uint8_t dy = ReadU8(in);
      pos += dx + kStride * dy;
      row += kStride * dy;
    } else if (v == 0) {
      row += kStride;
      pos = row;
    } else {
      return true;  // end of bitmap
    }
  }
  return true;
}

bool CheckKeyHeader(const BITMAPINFOHEADER& raw, uint32_t keySize, bool fPicture, std::vector<std::string>& faults) {
  auto fault = [&](std::string text) { faults.push_back(std::move(text)); };
  if (raw.biBitCount <= 8 && (raw.biClrUsed & 0xFFFF) > 256) {
    fault(FaultMessage(kFaultColourTable, raw.biClrUsed & 0xFFFF));
    return false;
  }
  if (fPicture) {
    if (raw.biWidth < 1 || raw.biWidth > 320)
      fault(FaultMessage(kFaultWidth, raw.biWidth));
    if (raw.biHeight < 0)
      fault(FaultMessage(kFaultTopDown, raw.biHeight));
    else if (raw.biHeight == 0)
      fault(FaultMessage(kFaultHeightZero));
  }
  BITMAPINFOHEADER info = raw;
  LimitHeight(info);
  const uint64_t keyNeeds = uint64_t{kInfoHeaderBytes} + PaletteSize(info) + KeyImageLength(info);
  if (keySize < keyNeeds || keySize >= keyNeeds + 65536) {
    fault(FaultMessage(kFaultKeyRecordLength, keySize, keyNeeds));
    return false;
  }
  return true;
}

bool CheckContainer(std::span<const uint8_t> prefix, uint64_t fileLength, bool fPicture,
                    std::vector<std::string>& faults, bool fStreamed, uint16_t* pwComplete) {
  const size_t before = faults.size();
  auto fault = [&](std::string text) { faults.push_back(std::move(text)); };
  if (fileLength == 0) {
    fault(FaultMessage(kFaultFileEmpty));
    return false;
  }
  if (fileLength < 2) {
    fault(FaultMessage(kFaultFileTooShort, fileLength));
    return false;
  }
  ByteReader r = MakeReader(prefix);
  std::array<uint16_t, 512> words{};
  words[0] = ReadLE16(r);
  const uint16_t H = words[0];
  if (H < kMinHeader || H > kMaxHeader || (H & 1)) {
    fault(H & 1 ? FaultMessage(kFaultHeaderOdd, H)
          : H < kMinHeader ? FaultMessage(kFaultHeaderBelow, H, kMinHeader)
                           : FaultMessage(kFaultHeaderAbove, H, kMaxHeader));
    return false;
  }
  if (fileLength < H) {
    fault(FaultMessage(kFaultCutInHeader, H, fileLength));
    return false;
  }
  for (size_t i = 1; i < H / 2u; ++i) words[i] = ReadLE16(r);
  words[1] = 0;
  HeaderFacts facts;
  DeriveHeader(words, facts);
  if (facts.NumKeys > kMaxKeys) {
    fault(FaultMessage(kFaultTooManyKeys, facts.NumKeys, kMaxKeys));
    return false;
  }
  if (fileLength < uint64_t{H} + kInfoHeaderBytes) {
    fault(FaultMessage(kFaultCutInInfoHeader));
    return false;
  }
  BITMAPINFOHEADER info = ReadInfoHeader(r);
  const uint32_t keySize = KeySizeOf(words, facts.NumFrames, 1);
  if (!CheckKeyHeader(info, keySize, fPicture, faults)) return false;
  LimitHeight(info);
  const uint32_t P = PaletteSize(info);
  const uint32_t S = KeyImageLength(info);
  uint64_t pos = uint64_t{H} + keySize;
  if (pos > fileLength) {
    fault(FaultMessage(kFaultKeyRecordCut, keySize, H, fileLength));
    return false;
  }
  // A record cut by the end of the file ends the sequence there; the frames before it play.
  uint16_t complete = 1;
  int k = 1;
  for (size_t f = 2; f <= facts.NumFrames; ++f) {
    const uint32_t length = words[f] == 0 ? KeySizeOf(words, facts.NumFrames, ++k) : words[f];
    if (pos + length > fileLength) break;
    pos += length;
    complete = static_cast<uint16_t>(f);
  }
  if (pwComplete) *pwComplete = complete;
  if (fPicture && info.biCompression != 0 && prefix.size() >= uint64_t{H} + kInfoHeaderBytes + P + S) {
    std::vector<uint8_t> trial(kFrameBufferSize);
    if (!RLE8ExpandDIB(&info, prefix.data() + H + kInfoHeaderBytes + P, S, trial.data()))
      fault(FaultMessage(kFaultKeyRLE8Overrun));
  }
  for (size_t f = 2; fStreamed && faults.size() == before && f <= facts.NumFrames; ++f)
    if (words[f] > kStreamBufferSize)
      fault(FaultMessage(kFaultStreamRecord, f, words[f]));
  return faults.size() == before;
}

int CheckTQMImage(const uint8_t* image, size_t length, std::string& fault) {
  std::vector<std::string> faults;
  if (CheckContainer(std::span<const uint8_t>(image, image ? length : 0), length, true, faults)) {
    fault.clear();
    return 1;
  }
  fault = faults.front();
  return 0;
}

std::vector<std::string> ListContainerFaults(const uint8_t* image, size_t length) {
  std::vector<std::string> faults;
  CheckContainer(std::span<const uint8_t>(image, image ? length : 0), length, true, faults);
  return faults;
}
