// Reference decoder: the sequence header, the key record, the key image (raw or RLE8) and the
// frame advance of a memory-mode context.
#include <algorithm>
#include <cstddef>
#include <string>

#include "decoder/bytes.h"
#include "decoder/depack.h"
#include "decoder/faults.h"
#include "reference/ref_internal.h"

namespace {

// The u32 at `at` of the image, 0 past its end.
uint32_t Dword(std::span<const uint8_t> image, size_t at) {
  ByteReader r = MakeReader(image);
  SkipBytes(r, at);
  return ReadLE32(r);
}

// Raw rows, padded to 4 bytes, bottom row first like the frame buffer: only the bytes the key
// image holds are written.
void ExpandRaw(RefWriter& w, std::span<const uint8_t> source, uint16_t width, uint16_t height) {
  const size_t rowLength = (size_t{width} + 3) / 4 * 4;
  for (size_t r = 0; r < height && r * rowLength < source.size() && 320 * r < kFrameBufferSize; ++r)
    for (size_t c = 0; c < std::min<size_t>(width, 320); ++c)
      if (r * rowLength + c < source.size()) Put(w, 320 * r + c, source[r * rowLength + c], ByteOrigin::kDefined);
}

// RLE8 codes: pairs n, v; runs go on into the next buffer row. A run that would leave the frame
// buffer ends the expansion before it writes anything.
void ExpandRle8(RefWriter& w, std::span<const uint8_t> source) {
  ByteReader in = MakeReader(source);
  size_t row = 0;
  size_t pos = 0;
  const auto fits = [&](size_t n) { return pos + n <= kFrameBufferSize; };
  while (BytesLeft(in) >= 2) {
    const uint8_t n = ReadU8(in);
    const uint8_t v = ReadU8(in);
    if (n > 0) {  // a run of n pixels of value v
      if (!fits(n)) return;
      for (size_t i = 0; i < n; ++i) Put(w, pos++, v, ByteOrigin::kDefined);
    } else if (v >= 3) {  // v pixels as they stand, padded to an even length
      if (!fits(v)) return;
      for (size_t i = 0; i < v; ++i) {
        const uint8_t pixel = ReadU8(in);
        // A pixel from past the end of the key image is no byte of the file's.
        Put(w, pos++, pixel, in.fOverrun ? ByteOrigin::kNever : ByteOrigin::kDefined);
      }
      if (v & 1) ReadU8(in);
      if (in.fOverrun) return;
    } else if (v == 2) {  // dx right, dy rows up
      const uint8_t dx = ReadU8(in);
      const uint8_t dy = ReadU8(in);
      pos += dx + 320u * dy;
      row += 320u * dy;
    } else if (v == 0) {  // end of line
      row += 320;
      pos = row;
    } else {  // end of bitmap
      return;
    }
  }
}

// KeySize[k], from the key-size table behind the frame-size table.
uint32_t KeySize(const RefSequence& seq, size_t k) {
  const size_t low = size_t{seq.NumFrames} + 2 * k - 1;
  return low + 1 < seq.awEntry.size() ? seq.awEntry[low] + 65536u * seq.awEntry[low + 1] : 0;
}

}  // namespace

void RefOpen(RefSequence& seq, std::span<const uint8_t> image) {
  seq = RefSequence{};
  seq.image = image;
  // The sequence header: H, then the entry of every frame and the key-size table. Each key image
  // after the first takes two words of the key-size table off the first estimate of the count.
  ByteReader r = MakeReader(image);
  const uint16_t H = ReadLE16(r);
  seq.awEntry.assign(512, 0);
  for (size_t i = 1; i < H / 2u && i < seq.awEntry.size(); ++i) seq.awEntry[i] = ReadLE16(r);
  seq.awEntry[1] = 0;  // frame 1 is the first key image whatever the file holds
  int frames = (static_cast<int>(H) - 10) / 2;
  for (int j = 2; j < frames && j < 512; ++j)
    if (seq.awEntry[static_cast<size_t>(j)] == 0) frames -= 2;
  seq.NumFrames = static_cast<uint16_t>(frames);
  const uint32_t keySize = KeySize(seq, 1);

  // The key record: the bitmap header, the colour table, the image and padding.
  BITMAPINFOHEADER& info = seq.info;
  info.biWidth = static_cast<int32_t>(Dword(image, H + 4u));
  info.biHeight = std::min(static_cast<int32_t>(Dword(image, H + 8u)), 200);
  info.biBitCount = static_cast<uint16_t>(Dword(image, H + 14u));
  info.biCompression = Dword(image, H + 16u);
  info.biSizeImage = Dword(image, H + 20u);
  info.biClrUsed = Dword(image, H + 32u);
  const uint32_t entries = (info.biClrUsed & 0xFFFF) == 0 ? 256 : (info.biClrUsed & 0xFFFF);
  const uint32_t P = info.biBitCount > 8 ? 0 : (4 * entries) & 0xFFFF;
  uint32_t S = info.biSizeImage;
  if (S == 0) S = ((info.biWidth & 0xFFFFu) + 3) / 4 * 4 * std::min<uint32_t>(info.biHeight & 0xFFFF, 200);
  S = std::min<uint32_t>(S, 65500);
  const size_t keyAt = std::min<size_t>(H + 40u + P, image.size());
  const std::span<const uint8_t> key = image.subspan(keyAt, std::min<size_t>(S, image.size() - keyAt));
  const auto G = static_cast<uint16_t>(keySize - (40 + P + S));
  seq.dwPack = size_t{H} + 40 + P + S + G;

  seq.VecPos = 1;
  seq.Cycle = 2;
  RefWriter w{seq.SBuff[2], &seq.SBuff[3]};
  if (info.biCompression == 0)
    ExpandRaw(w, key, static_cast<uint16_t>(info.biWidth), static_cast<uint16_t>(info.biHeight));
  else if ((info.biHeight & 0xFFFF) != 0)
    ExpandRle8(w, key);
  seq.fKeyPastBlock = w.fPastBlock;
}

int RefAdvance(RefSequence& seq) {
  if (!seq.fault.empty() || seq.fLaterKey || seq.VecPos >= seq.NumFrames) return 0;
  const auto fail = [&](const std::string& what) {
    seq.wFaultFrame = seq.VecPos;
    seq.fault = FaultMessage(kFaultInFrame, seq.VecPos, what);
    return 0;
  };
  // The buffers exchange roles: the frame just shown becomes the previous one. In the arena a
  // write past the first frame buffer reaches the second, past the second the scratch buffer.
  seq.Cycle = 3 - seq.Cycle;
  ++seq.VecPos;
  RefBuffer& cur = seq.SBuff[static_cast<size_t>(seq.Cycle)];
  RefBuffer& prev = seq.SBuff[static_cast<size_t>(3 - seq.Cycle)];
  RefBuffer* spill = seq.Cycle == 1 ? &seq.SBuff[2] : &seq.SBuff[3];
  // A record cut by the end of the file ends the sequence there, a later key image's as well.
  const uint16_t L = seq.awEntry[seq.VecPos];
  const size_t length = L != 0 ? L : KeySize(seq, 2);  // the first later key is the second key
  if (seq.dwPack > seq.image.size() || length > seq.image.size() - seq.dwPack) return fail(FaultMessage(kFaultRecordCut));
  if (L == 0) {
    // The key index lists the key images of frames 2 to NumFrames - 1, not one in the last frame.
    if (seq.VecPos >= seq.NumFrames) return fail(FaultMessage(kFaultKeyNotListed));
    seq.fLaterKey = true;
    return 0;
  }
  const std::span<const uint8_t> record = seq.image.subspan(seq.dwPack, L);
  seq.last = RefDecode(seq.info, prev, cur, record, seq.SBuff[3], spill);
  if (seq.last.fKindAboveSeven) return fail(FaultMessage(kFaultKindAboveSeven, seq.last.bKind));
  if (!seq.last.result) return fail(CodecErrorText(seq.last.ErrorCodeX));
  std::string fault;
  if (!RefApplyChunks(seq.info, cur, record, seq.last.dwBytePos, fault)) return fail(fault);
  seq.dwPack += L;
  return 1;
}
