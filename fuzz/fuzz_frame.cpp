// One frame record handed to the codec, with a pseudo-random previous frame and any picture size
// in the bitmap header: it must stay inside the record and inside the three frame buffers, and
// agree with the reference decoder on everything it leaves: the three frame buffers whole, the
// answer, ErrorCodeX and input_byte_ptr.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decoder/depack.h"
#include "screen/frame.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_input.h"
#include "reference/reference.h"

namespace {
int Run(const uint8_t* data, size_t size) {
  ByteReader params = MakeReader(data, std::min(size, kFrameParamBytes));
  BITMAPINFOHEADER info{};
  // Sizes a little past 320 x 200 as well: the codec must refuse those itself.
  info.biWidth = ReadLE16(params) % 336;
  info.biHeight = ReadLE16(params) % 216;
  const uint32_t seed = ReadLE32(params);
  // The record in a block of its own size, so that any read past it is caught.
  const size_t length = size - params.dwPos;
  const std::unique_ptr<uint8_t[]> record(new uint8_t[length]);
  std::copy(data + params.dwPos, data + size, record.get());

  std::vector<uint8_t> prev(kFrameBufferSize);
  std::vector<uint8_t> scratch(kFrameBufferSize);
  std::vector<uint8_t> cur(kFrameBufferSize);
  FillPseudoRandom(prev, seed);
  FillPseudoRandom(scratch, ~seed);
  FillPseudoRandom(cur, seed * 2654435761u);
  const std::vector<uint8_t> curBefore = cur;

  RefBuffer refPrev, refScratch, refCur;
  refPrev.abPixel = prev;
  refScratch.abPixel = scratch;
  refCur.abPixel = cur;
  const RefFrameOutcome ref =
      RefDecode(info, refPrev, refCur, std::span<const uint8_t>(record.get(), length), refScratch, nullptr);
  const auto sameBuffers = [&] {
    Require(cur == refCur.abPixel, "the frame agrees with the reference decoder");
    Require(scratch == refScratch.abPixel, "the scratch buffer agrees with the reference decoder");
    Require(prev == refPrev.abPixel, "the previous frame is left as it was");
  };
  int result = 0;
  try {
    result = Decode(&info, prev.data(), cur.data(), record.get(), scratch.data(), length);
  } catch (const KindAboveSeven&) {
    // The cells before the one that selected the kind are written in both.
    Require(ref.fKindAboveSeven, "a kind above 7 is found by the reference decoder too");
    sameBuffers();
    throw;
  }
  Require(!ref.fKindAboveSeven, "the reference decoder finds no kind above 7");
  sameBuffers();
  Require(result == ref.result, "the answer agrees with the reference decoder");
  Require(ErrorCodeX == ref.ErrorCodeX, "ErrorCodeX agrees with the reference decoder");
  Require(input_byte_ptr == record.get() + ref.dwBytePos, "input_byte_ptr agrees with the reference decoder");
  // The 8-bit look-ahead of the last cell may fetch one byte past the record, whose bits are
  // never used: the pointer may stand one past the end, never further.
  Require(input_byte_ptr >= record.get() && input_byte_ptr <= record.get() + length + 1,
          "the byte pointer stays inside the record");
  Require((result == 1) == (ErrorCodeX == kCodecOk), "the result agrees with ErrorCodeX");
  Require(ErrorCodeX == kCodecOk || ErrorCodeX == kCodecBadFlags || ErrorCodeX == kCodecBadCodeTable ||
              ErrorCodeX == kCodecOutOfData || ErrorCodeX == kCodecBadFieldWidth ||
              ErrorCodeX == kCodecBadPattern || ErrorCodeX == kCodecBadPicture,
          "ErrorCodeX is a known code");
  // Frames refused for their header leave the frame being built untouched.
  if (ErrorCodeX != kCodecOk && ErrorCodeX != kCodecOutOfData)
    Require(cur == curBefore, "a refused header writes nothing to the frame");
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return Guarded([&] { Run(data, size); });
}
