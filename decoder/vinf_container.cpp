// The TQM container: the sequence header, the key record and the key image expanders.
#include <algorithm>
#include <array>
#include <bit>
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

namespace {

// Sixteen copies of every byte value: a run is stored from here in whole 16-byte moves.
constexpr auto kRunPatterns = [] {
  std::array<std::array<uint8_t, 16>, 256> patterns{};
  for (size_t v = 0; v < patterns.size(); ++v) patterns[v].fill(static_cast<uint8_t>(v));
  return patterns;
}();

constexpr bool FitsInBuffer(size_t pos, size_t n) { return pos <= kFrameBufferSize && n <= kFrameBufferSize - pos; }

// How a stretch of writing codes ended: at a code that is not a run or literal run (or at the
// end of the codes), at a code whose writes would leave the frame buffer, or with a literal run
// cut by the end of the codes.
enum class StretchEnd : uint8_t { kMark, kLeaves, kCut };

struct Stretch {
  size_t dwCodesEnd;  // offset of the first code after the stretch
  size_t dwEnd;       // frame-buffer offset one past its last byte
  StretchEnd end;
};

// Runs and literal runs write on from one another: from pos to the stretch's end every byte is
// written by one of them, in order.
Stretch FindStretch(std::span<const uint8_t> codes, size_t at, size_t pos) {
  const size_t size = codes.size();
  if constexpr (std::endian::native == std::endian::little) {
    // Four runs a step, their counts as 16-bit lanes of one word: a count of 0 (some other code)
    // borrows from its lane's top bit, and one multiply sums the four. A step that any of them
    // would leave the buffer by goes to the code-by-code loop below, which finds which one.
    constexpr uint64_t kLanes = 0x0001000100010001u;
    while (at + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, codes.data() + at, 8);
      const uint64_t counts = word & 0x00FF00FF00FF00FFu;
      if ((counts - kLanes) & 0x8000800080008000u) break;
      const size_t sum = (counts * kLanes) >> 48;
      if (pos > kFrameBufferSize - sum) break;
      pos += sum;
      at += 8;
    }
  }
  while (at + 2 <= size) {
    const uint8_t n = codes[at];
    if (n > 0) {
      if (!FitsInBuffer(pos, n)) return {at, pos, StretchEnd::kLeaves};
      pos += n;
      at += 2;
      continue;
    }
    const uint8_t v = codes[at + 1];
    if (v < 3) break;
    if (!FitsInBuffer(pos, v)) return {at, pos, StretchEnd::kLeaves};
    pos += v;
    const size_t next = at + 2 + v + (v & 1u);  // codes start on even offsets
    if (next > size) return {size, pos, StretchEnd::kCut};
    at = next;
  }
  return {at, pos, StretchEnd::kMark};
}

// Writes the stretch's codes from at, from pos on. A run of up to 32 bytes goes out as two
// 16-byte moves, the second ending at the run's end, or both at its start where it is shorter
// than 16: the bytes past it are written again by the codes after it, so one path serves every
// length. Past the stretch's end such moves reach at most 15 bytes; those are read before and
// put back after, where they lie in the buffer, and otherwise a short run near the end is cut to
// its length.
template <bool kPutBack>
void WriteRuns(std::span<const uint8_t> codes, size_t at, size_t pos, const Stretch& stretch, uint8_t* dest) {
  while (at < stretch.dwCodesEnd) {
    const uint8_t n = codes[at];
    const uint8_t v = codes[at + 1];
    at += 2;
    if (n > 0) {
      if (n <= 32 && (kPutBack || pos + 16 <= stretch.dwEnd)) {
        const uint8_t* pattern = kRunPatterns[v].data();
        std::memcpy(dest + pos, pattern, 16);
        std::memcpy(dest + pos + std::max<size_t>(n, 16) - 16, pattern, 16);
      } else {
        FillStretch(dest + pos, n, v);
      }
      pos += n;
      continue;
    }
    // A literal run cut by the end of the codes writes 0 for the bytes it lacks.
    const size_t have = std::min<size_t>(v, codes.size() - at);
    std::memcpy(dest + pos, codes.data() + at, have);
    std::memset(dest + pos + have, 0, v - have);
    pos += v;
    at += v + (v & 1u);
  }
}

void WriteStretch(std::span<const uint8_t> codes, size_t at, size_t pos, const Stretch& stretch, uint8_t* dest) {
  if (stretch.dwEnd > kFrameBufferSize - 16) {
    WriteRuns<false>(codes, at, pos, stretch, dest);
    return;
  }
  std::array<uint8_t, 16> after;
  std::memcpy(after.data(), dest + stretch.dwEnd, 16);
  WriteRuns<true>(codes, at, pos, stretch, dest);
  std::memcpy(dest + stretch.dwEnd, after.data(), 16);
}

}  // namespace

bool RLE8ExpandDIB(const BITMAPINFOHEADER* header, const uint8_t* source, size_t sourceLength, uint8_t* dest) {
  if (!header || (header->biHeight & 0xFFFF) == 0) return true;
  const ByteReader in = MakeReader(source, sourceLength);
  const std::span<const uint8_t> codes = Unread(in);
  const size_t size = codes.size();
  size_t at = 0;
  size_t row = 0;  // start of the current row
  size_t pos = 0;  // write position
  while (at + 2 <= size) {
    const Stretch stretch = FindStretch(codes, at, pos);
    WriteStretch(codes, at, pos, stretch, dest);
    if (stretch.end == StretchEnd::kLeaves) return false;  // a code that would leave the buffer stops there
    if (stretch.end == StretchEnd::kCut) return true;
    at = stretch.dwCodesEnd;
    pos = stretch.dwEnd;
    if (at + 2 > size) break;
    const uint8_t v = codes[at + 1];
    at += 2;
    if (v == 2) {
      // A move whose bytes are cut off moves by 0 for them, and the codes end.
      const size_t dx = at < size ? codes[at] : 0;
      const size_t dy = at + 1 < size ? codes[at + 1] : 0;
      at += 2;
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
