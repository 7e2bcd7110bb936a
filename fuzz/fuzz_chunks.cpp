// A correction chunk handed to its applier on a picture of any size: the appliers must stay
// inside the chunk and the frame buffer, and write inside the picture only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "decoder/depack.h"
#include "screen/frame.h"
#include "fuzz/fuzz_common.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteReader params = MakeReader(data, std::min(size, kChunkParamBytes));
  const uint8_t flags = ReadU8(params);
  const bool blob = (flags & 1) != 0;
  // With bit 1 the appliers also clear tiles in a map, as in a frame that keeps one, and take
  // their own paths for that.
  AgreementMap tiles;
  tiles.fill(~uint64_t{0});
  AgreementMap* const map = (flags & 2) != 0 ? &tiles : nullptr;
  BITMAPINFOHEADER info{};
  info.biWidth = ReadLE16(params);
  info.biHeight = ReadLE16(params);
  // The chunk in a block of its own size, so that any read past it is caught.
  const size_t length = size - params.dwPos;
  const std::unique_ptr<uint8_t[]> chunk(new uint8_t[length]);
  std::copy(data + params.dwPos, data + size, chunk.get());

  std::vector<uint8_t> frame(kFrameBufferSize);
  FillPseudoRandom(frame, static_cast<uint32_t>(size));
  const std::vector<uint8_t> before = frame;

  const int result = blob ? PlotBlobonDIB(&info, chunk.get(), frame.data(), length, map)
                          : PlotErrPixonDIB8(chunk.get(), &info, frame.data(), length, map);
  Require(result == 1, "the appliers answer 1");
  if (map != nullptr) {
    for (size_t ofs = 0; ofs < kFrameBufferSize; ++ofs)
      Require(frame[ofs] == before[ofs] || (tiles[TileOf(ofs) / kTilesPerRow] >> (TileOf(ofs) % kTilesPerRow) & 1) == 0,
              "a tile written to is cleared in the map");
  }

  // Pictures larger than 320 x 200 are refused before any chunk is applied; on those the
  // appliers only have to stay inside the frame buffer.
  const auto width = static_cast<uint16_t>(info.biWidth);
  const auto height = static_cast<uint16_t>(info.biHeight);
  if (width > kMaxWidth || height > kMaxHeight) return 0;
  // Compared row by row: right of the width and from the height on every row keeps its bytes.
  for (size_t row = 0; row < kFrameRows; ++row) {
    const size_t ofs = row * kStride;
    const size_t from = row < height ? width : 0;
    Require(std::memcmp(frame.data() + ofs + from, before.data() + ofs + from, kStride - from) == 0,
            "chunks write inside the picture only");
  }
  Require(ErrorCodeX == kCodecOk || ErrorCodeX == (blob ? kCodecBlobsCut : kCodecPixelsCut) ||
              (!blob && ErrorCodeX == kCodecPixelPastPicture),
          "a damaged chunk says how");
  return 0;
}
