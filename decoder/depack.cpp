// Frame codec: the header bit reader, the frame header, the code table and Decode.
#include "decoder/depack.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#include "screen/fail.h"

const uint8_t* input_byte_ptr = nullptr;
uint16_t input_bit_pos = 0;
const uint8_t* input_end_ptr = nullptr;
std::array<uint8_t, 256> sort_key{};
uint16_t ErrorCodeX = 0;

namespace {

constexpr std::array<uint16_t, 9> kBitMask = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};

// Set when the reader would have stepped past input_end_ptr; the pointer stays at the end then.
bool fInputOverrun = false;

uint8_t InputByte(ptrdiff_t k) { return k < input_end_ptr - input_byte_ptr ? input_byte_ptr[k] : 0; }

void StepInputByte() {
  if (input_byte_ptr < input_end_ptr)
    ++input_byte_ptr;
  else
    fInputOverrun = true;
}

// Up to 8 bits: the current byte and the next one taken as one big-endian 16-bit number.
uint16_t ReadSmallBits(int n) {
  if (n == 0) return 0;
  const unsigned window = (static_cast<unsigned>(InputByte(0)) << 8) | InputByte(1);
  const int b = input_bit_pos;
  const auto value = static_cast<uint16_t>((window >> (16 - b - n)) & kBitMask[static_cast<size_t>(n)]);
  int pos = b + n;
  if (pos >= 8) {
    StepInputByte();
    pos -= 8;
  }
  input_bit_pos = static_cast<uint16_t>(pos);
  return value;
}

int Reject(uint16_t code) {
  ErrorCodeX = code;
  return 0;
}

unsigned WindowCount(uint8_t length) { return 256u >> length; }  // 256 for 0, 0 from 9 on

}  // namespace

void StartBitReader(const uint8_t* pbData, size_t dwLen) {
  input_byte_ptr = pbData;
  input_end_ptr = pbData + dwLen;
  input_bit_pos = 0;
  fInputOverrun = false;
}

bool BitReaderOverrun() { return fInputOverrun || (input_byte_ptr >= input_end_ptr && input_bit_pos > 0); }

uint16_t ReadBits(int n) {
  Check(n >= 0 && n <= 16, "n >= 0 && n <= 16", "DEPACK");
  if (n <= 8) return ReadSmallBits(n);
  const uint16_t upper = ReadSmallBits(n - 8);
  return static_cast<uint16_t>((upper << 8) | ReadSmallBits(8));
}

void sortn(const uint16_t* keys, int n) {
  n = std::clamp(n, 0, static_cast<int>(sort_key.size()));
  for (int i = 0; i < n; ++i) sort_key[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  // A bubble sort that swaps only on a strictly greater key, so equal keys keep ascending order.
  for (int m = n - 1; m > 0; --m) {
    bool swapped = false;
    for (int j = 0; j < m; ++j) {
      auto& a = sort_key[static_cast<size_t>(j)];
      auto& b = sort_key[static_cast<size_t>(j + 1)];
      if (keys[a] > keys[b]) {
        std::swap(a, b);
        swapped = true;
      }
    }
    if (!swapped) break;
  }
}

namespace {

// The header from a byte boundary, which is where every record starts: its fields, 141 bits at
// most, taken from a copy of the record's first bytes (zeros past its end) by one load and two
// shifts each, where ReadBits takes each byte apart. The reader then stands where ReadBits would
// have left it: on the byte after the header's last bit, or at the end with fInputOverrun set
// when the header ran past it.
class HeaderBits {
 public:
  HeaderBits() {
    const auto avail = static_cast<size_t>(input_end_ptr - input_byte_ptr);
    if (avail >= bytes_.size())
      std::memcpy(bytes_.data(), input_byte_ptr, bytes_.size());
    else
      for (size_t i = 0; i < avail; ++i) bytes_[i] = input_byte_ptr[i];
  }
  uint16_t Take(unsigned n) {
    uint64_t word = 0;
    std::memcpy(&word, bytes_.data() + pos_ / 8, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    pos_ += n;
    return n == 0 ? 0 : static_cast<uint16_t>((word << ((pos_ - n) % 8)) >> (64 - n));
  }
  // Steps the reader over the whole bytes the fields took.
  void Finish() const {
    const auto avail = static_cast<size_t>(input_end_ptr - input_byte_ptr);
    const size_t used = (pos_ + 7) / 8;
    if (used > avail) fInputOverrun = true;
    input_byte_ptr += std::min(used, avail);
  }

 private:
  std::array<uint8_t, 32> bytes_{};  // a load at the last field's byte stays within
  size_t pos_ = 0;
};

}  // namespace

void ReadFrameHeader(FrameHeader& header, uint16_t& wShift) {
  header = FrameHeader{};
  wShift = 0;
  if (input_bit_pos == 0) {
    HeaderBits bits;
    header.bFlags = static_cast<uint8_t>(bits.Take(8));
    header.bAuxA = static_cast<uint8_t>(bits.Take(4));
    header.wAuxB = bits.Take((header.bFlags & 2) ? 15 : 13);
    header.bCellLog = static_cast<uint8_t>(bits.Take(3));
    header.bAuxC = static_cast<uint8_t>(bits.Take(3));
    if (header.bFlags & 4) wShift = bits.Take(16);
    header.bAuxD = static_cast<uint8_t>(bits.Take(8));
    header.bVecBits0 = static_cast<uint8_t>(bits.Take(4));
    header.bVecBits1 = static_cast<uint8_t>(bits.Take(4));
    header.bVecBits2 = static_cast<uint8_t>(bits.Take(4));
    header.bVecLogX = static_cast<uint8_t>(bits.Take(4));
    header.bVecLogY = static_cast<uint8_t>(bits.Take(4));
    header.bNumKinds = static_cast<uint8_t>(bits.Take(4));
    for (size_t i = 0; i < header.bNumKinds; ++i) header.abCodeLen[i] = static_cast<uint8_t>(bits.Take(4));
    bits.Finish();
    return;
  }
  header.bFlags = static_cast<uint8_t>(ReadBits(8));
  header.bAuxA = static_cast<uint8_t>(ReadBits(4));
  header.wAuxB = ReadBits((header.bFlags & 2) ? 15 : 13);
  header.bCellLog = static_cast<uint8_t>(ReadBits(3));
  header.bAuxC = static_cast<uint8_t>(ReadBits(3));
  if (header.bFlags & 4) wShift = ReadBits(16);
  header.bAuxD = static_cast<uint8_t>(ReadBits(8));
  header.bVecBits0 = static_cast<uint8_t>(ReadBits(4));
  header.bVecBits1 = static_cast<uint8_t>(ReadBits(4));
  header.bVecBits2 = static_cast<uint8_t>(ReadBits(4));
  header.bVecLogX = static_cast<uint8_t>(ReadBits(4));
  header.bVecLogY = static_cast<uint8_t>(ReadBits(4));
  header.bNumKinds = static_cast<uint8_t>(ReadBits(4));
  for (size_t i = 0; i < header.bNumKinds; ++i) header.abCodeLen[i] = static_cast<uint8_t>(ReadBits(4));
  // The cell data starts on a byte boundary.
  while (input_bit_pos != 0) ReadBits(1);
}

namespace {

// The stable ascending order of sortn for keys of 0 to 15, which every header read from a file
// has, by a counting sort, and with it each kind's first window value: the windows of the shorter
// codes, then of the codes of its own length before it. A few steps a kind where the bubble sort
// takes a compare and a missed branch or more for each pair, and the first values a chain of
// loads. Answers the windows of all the kinds, or -1, leaving sort_key and the table alone, for a
// wider key.
int SortShortLengths(const std::array<uint8_t, kMaxKinds>& lengths, int n, CodeTable& table) {
  constexpr size_t kLengths = 16;
  std::array<uint8_t, kLengths + 1> start{};
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    if (lengths[i] >= kLengths) return -1;
    ++start[lengths[i] + 1u];
  }
  std::array<unsigned, kLengths> windows{};  // of the codes shorter than each length
  unsigned total = 0;
  for (size_t l = 0; l < kLengths; ++l) {
    windows[l] = total;
    total += start[l + 1] * WindowCount(static_cast<uint8_t>(l));
    start[l + 1] = static_cast<uint8_t>(start[l + 1] + start[l]);
  }
  const std::array<uint8_t, kLengths + 1> lengthStart = start;
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
    const uint8_t length = lengths[i];
    const uint8_t at = start[length]++;
    sort_key[at] = static_cast<uint8_t>(i);
    table.awFirstCode[i] = static_cast<uint16_t>(windows[length] + (at - lengthStart[length]) * WindowCount(length));
  }
  return static_cast<int>(total);
}

}  // namespace

int BuildCodeTable(const FrameHeader& header, CodeTable& table) {
  // abCodeKind is cleared only where the lengths fail: a table that is built writes all of it.
  table.awFirstCode = {};
  const int n = std::min<int>(header.bNumKinds, kMaxKinds);
  auto& first = table.awFirstCode;
  const auto length = [&](size_t i) { return header.abCodeLen[sort_key[i]]; };
  int windows = n == 0 ? 0 : SortShortLengths(header.abCodeLen, n, table);
  if (windows < 0) {
    std::array<uint16_t, kMaxKinds> keys{};
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) keys[i] = header.abCodeLen[i];
    sortn(keys.data(), n);
    first[sort_key[0]] = 0;
    for (size_t i = 1; i < static_cast<size_t>(n); ++i)
      first[sort_key[i]] = static_cast<uint16_t>(first[sort_key[i - 1]] + WindowCount(length(i - 1)));
    const size_t last = static_cast<size_t>(n) - 1;
    windows = first[sort_key[last]] + static_cast<int>(WindowCount(length(last)));
  }
  if (windows != 256) {
    table.abCodeKind = {};
    return 0;
  }

  // End mark after the last kind; the window values of the kinds in code order then tile the
  // table, kinds of codes longer than 8 bits owning none. They are filled from the last kind
  // down, eight windows a store from the end of each stretch: a stretch of fewer writes eight all
  // the same, and the windows below it that are not its own are written again by their own kind,
  // which comes later. A loop of as many stores as each kind has ended on a branch that the
  // predictor missed frame after frame.
  sort_key[static_cast<size_t>(n)] = static_cast<uint8_t>(n);
  first[static_cast<size_t>(n)] = 256;
  for (size_t i = static_cast<size_t>(n); i-- > 0;) {
    const uint8_t kind = sort_key[i];
    const size_t begin = first[kind];
    const size_t end = begin + WindowCount(length(i));
    if (end < 8) [[unlikely]] {
      FillStretch(table.abCodeKind.data() + begin, end - begin, kind);
      continue;
    }
    const uint64_t word = 0x0101010101010101u * kind;
    for (size_t w = end; w > begin && w >= 8; w -= 8) std::memcpy(table.abCodeKind.data() + w - 8, &word, sizeof word);
  }
  return 1;
}

uint16_t CheckCellFields(const FrameHeader& header) {
  const auto inUse = [&](uint8_t kind) { return kind < header.bNumKinds && header.abCodeLen[kind] <= 8; };
  // The cell loop holds at most 15 bits and fetches one byte per field: widths 1 to 8.
  const auto badWidth = [](unsigned w) { return w < 1 || w > 8; };
  if ((inUse(CELL_VEC0) && badWidth(header.bVecBits0)) || (inUse(CELL_VEC1) && badWidth(header.bVecBits1)) ||
      (inUse(CELL_VEC2) && badWidth(header.bVecBits2)) || (inUse(CELL_VECX) && badWidth(header.bVecLogX + 1u)) ||
      (inUse(CELL_VECY) && badWidth(header.bVecLogY + 1u)))
    return kCodecBadFieldWidth;
  // The pattern buffer holds a 32 x 32 cell; sides 64 and 128 do not fit.
  if (inUse(CELL_TWOTONE) && header.bCellLog > 5) return kCodecBadPattern;
  return kCodecOk;
}

namespace {

int DecodeFrame(const BITMAPINFOHEADER* pInfo, const uint8_t* pbPrev, uint8_t* pbCur, const uint8_t* pPackDat,
                size_t dwPackLen, Agreement* agreement) {
  Check(pPackDat != nullptr, "pPackDat", "DEPACK");
  StartBitReader(pPackDat, dwPackLen);
  const auto wWidth = static_cast<uint16_t>(pInfo->biWidth);
  const auto wHeight = static_cast<uint16_t>(pInfo->biHeight);

  // Every field is read before any is tested.
  FrameHeader header;
  uint16_t wShift = 0;
  ReadFrameHeader(header, wShift);
  if (BitReaderOverrun()) return Reject(kCodecOutOfData);
  if (header.bFlags == 0 || header.bFlags >= 8) return Reject(kCodecBadFlags);
  if (wWidth > kMaxWidth || wHeight > kMaxHeight) return Reject(kCodecBadPicture);

  // High byte: rows, low byte: columns, both two's-complement. The cells fold the shift into
  // their source offsets, so no shifted copy is made and the scratch buffer is left alone.
  const FrameShift shift{static_cast<int8_t>(wShift & 0xFF), static_cast<int8_t>(wShift >> 8)};

  CodeTable table;
  if (!BuildCodeTable(header, table)) return Reject(kCodecBadCodeTable);
  if (const uint16_t fault = CheckCellFields(header); fault != kCodecOk) return Reject(fault);
  if (!DecodeCells(header, table, wWidth, wHeight, pbPrev, pbCur, shift, agreement)) return 0;  // ErrorCodeX says why
  ErrorCodeX = kCodecOk;
  return 1;
}

}  // namespace

int Decode(const BITMAPINFOHEADER* pInfo, const uint8_t* pbPrev, uint8_t* pbCur, const uint8_t* pPackDat,
           [[maybe_unused]] uint8_t* pbScratch, size_t dwPackLen) {
  return DecodeFrame(pInfo, pbPrev, pbCur, pPackDat, dwPackLen, nullptr);
}

int DecodeAgreeing(const BITMAPINFOHEADER* pInfo, const uint8_t* pbPrev, uint8_t* pbCur, const uint8_t* pPackDat,
                   size_t dwPackLen, Agreement& agreement) {
  return DecodeFrame(pInfo, pbPrev, pbCur, pPackDat, dwPackLen, &agreement);
}
