// Reference decoder: the chunk scan behind the packed data and the two chunk kinds, pixel by
// pixel from the running pixel number and the blob grid.
#include <algorithm>
#include <cstddef>
#include <string>

#include "decoder/depack.h"
#include "decoder/faults.h"
#include "decoder/bytes.h"
#include "reference/ref_internal.h"

namespace {

// A reader over the bytes of a chunk from `at` on, up to the chunk's own length or the end of the
// record, whichever comes first, standing at `from`.
ByteReader ChunkBytes(std::span<const uint8_t> record, size_t at, size_t length, size_t from) {
  const std::span<const uint8_t> rest = record.subspan(std::min(at, record.size()));
  ByteReader r = MakeReader(rest.first(std::min(length, rest.size())));
  SkipBytes(r, from);
  return r;
}

// The u16 at `at`; fShort when the record ends inside it.
uint16_t WordAt(std::span<const uint8_t> record, size_t at, bool& fShort) {
  ByteReader r = ChunkBytes(record, at, 2, 0);
  const uint16_t word = ReadLE16(r);
  fShort = r.fOverrun;
  return word;
}

void PutDefined(RefBuffer& cur, size_t at, uint8_t value) {
  RefWriter w{cur};
  Put(w, at, value, ByteOrigin::kDefined);
}

// An error-pixel chunk at `at`, the byte after its tag. Answers the codec code of its damage.
uint16_t ErrorPixels(const BITMAPINFOHEADER& info, RefBuffer& cur, std::span<const uint8_t> record, size_t at) {
  const size_t width = static_cast<uint16_t>(info.biWidth);
  const size_t height = static_cast<uint16_t>(info.biHeight);
  if (width == 0) return kCodecOk;
  bool fShort = false;
  ByteReader r = ChunkBytes(record, at, WordAt(record, at, fShort), 2);
  size_t t = 0;  // the running pixel number, row by row from the bottom-left pixel
  while (BytesLeft(r) > 0) {
    const uint8_t c = ReadU8(r);
    if (c >= 240) {
      t += (c - 239u) * 240u;
      continue;
    }
    const uint8_t value = ReadU8(r);
    if (r.fOverrun) return kCodecPixelsCut;
    t += c;
    if (t >= width * height) return kCodecPixelPastPicture;
    PutDefined(cur, 320 * (t / width) + t % width, value);
    ++t;
  }
  return kCodecOk;
}

// A blob chunk from its tag at `at`. Answers the codec code of its damage.
uint16_t Blobs(const BITMAPINFOHEADER& info, RefBuffer& cur, std::span<const uint8_t> record, size_t at) {
  const size_t width = static_cast<uint16_t>(info.biWidth);
  const size_t height = static_cast<uint16_t>(info.biHeight);
  bool fShort = false;
  const size_t length = WordAt(record, at + 2, fShort);
  if (length <= 4) return kCodecOk;
  ByteReader r = ChunkBytes(record, at, length, 1);
  const uint8_t flags = ReadU8(r);
  SkipBytes(r, 2);
  // The grid: row pairs k of rows 2k + o and 2k + o + 1; pair k holds W / 2 - s positions, s the
  // flag bit of its parity (bit 1 for even k, bit 0 for odd k), position j covering the columns
  // 2j + s and 2j + s + 1.
  const size_t o = (flags & 4) ? 1 : 0;
  const size_t pairs = height / 2 > o ? height / 2 - o : 0;
  const auto shiftOf = [&](size_t k) -> size_t { return (k % 2 == 0) ? (flags >> 1) & 1 : flags & 1; };
  const auto positionsOf = [&](size_t k) -> size_t { return width / 2 > shiftOf(k) ? width / 2 - shiftOf(k) : 0; };
  size_t total = 0;
  for (size_t k = 0; k < pairs; ++k) total += positionsOf(k);

  size_t p = 0;
  for (;;) {
    // A skip count: the sum of its bytes, another byte following every 255; 16 bits.
    uint16_t count = 0;
    uint8_t byte = 0;
    do {
      byte = ReadU8(r);
      if (r.fOverrun) return kCodecBlobsCut;
      count = static_cast<uint16_t>(count + byte);
    } while (byte == 255);
    p += count;
    if (p >= total) return kCodecOk;
    const uint8_t value = ReadU8(r);
    if (r.fOverrun) return kCodecBlobsCut;
    size_t k = 0;
    size_t j = p;
    while (j >= positionsOf(k)) j -= positionsOf(k++);
    const size_t ofs = 320 * (2 * k + o) + 2 * j + shiftOf(k);
    for (const size_t d : {size_t{0}, size_t{1}, size_t{320}, size_t{321}}) PutDefined(cur, ofs + d, value);
    ++p;
    if (BytesLeft(r) < 2) return kCodecOk;  // fewer than two bytes of the chunk remain
    if (p >= total) return kCodecOk;
  }
}

}  // namespace

bool RefApplyChunks(const BITMAPINFOHEADER& info, RefBuffer& cur, std::span<const uint8_t> record, size_t dwFrom,
                    std::string& fault) {
  ByteReader scan = MakeReader(record);
  scan.dwPos = dwFrom;
  // A chunk is looked for while at least three bytes of the record remain.
  while (BytesLeft(scan) > 2) {
    uint8_t tag = 0;
    while (BytesLeft(scan) > 0 && (tag = ReadU8(scan)) == 0) {
    }
    if (tag == 0) return true;
    const size_t p = scan.dwPos;  // the byte after the tag
    bool fShort = false;
    if (tag == 0x50) {  // error pixels, the last chunk of a record
      const uint16_t length = WordAt(record, p, fShort);
      if (fShort || length < 2 || length > record.size() - p) {
        fault = FaultMessage(kFaultPixelChunkLength, length);
        return false;
      }
      const uint16_t code = ErrorPixels(info, cur, record, p);
      if (code != kCodecOk) fault = CodecErrorText(code);
      return code == kCodecOk;
    }
    if (tag != 0x43) return true;  // blobs
    const size_t t = p - 1;
    const uint16_t length = WordAt(record, t + 2, fShort);
    if (fShort || length < 4 || length > record.size() - t) {
      fault = FaultMessage(kFaultBlobChunkLength, length);
      return false;
    }
    const uint16_t code = Blobs(info, cur, record, t);
    if (code != kCodecOk) {
      fault = CodecErrorText(code);
      return false;
    }
    scan.dwPos = t + length;
  }
  return true;
}
