// The frame advance: buffer exchange, finding the next record, the codec, the chunk scan behind
// the packed data, and the file-mode refill one batch ahead.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "decoder/depack.h"
#include "decoder/vinf.h"
#include "decoder/vinf_internal.h"
#include "screen/support.h"

namespace {
constexpr uint8_t kTagBlob = 0x43;   // 'C'
constexpr uint8_t kTagPixels = 0x50; // 'P'

bool FailWith(const std::string& what) {
  SetFault(VecPos, FaultMessage(kFaultInFrame, VecPos, what));
  ctx.fFailed = true;
  return false;
}

template <typename... Values>
bool Fail(Fault fault, const Values&... values) {
  return FailWith(FaultMessage(fault, values...));
}

// The bytes of the current stream that the record at pPack may use: the rest of the file image
// in memory mode, the rest of the loaded batch in file mode.
size_t BytesAfterPack() {
  const uint8_t* start = fMemory ? ctx.pbImage : ctx.VecBuff[ctx.vbu];
  const size_t length = fMemory ? ctx.dwImageLen : ctx.dwVecLen[ctx.vbu];
  if (!start || ctx.pPack < start || ctx.pPack > start + length) return 0;
  return static_cast<size_t>(start + length - ctx.pPack);
}

// Applies blob chunks, then at most one error-pixel chunk, from where the codec stopped. The scan
// reads the record through one bounded reader; it reads each chunk's length once and hands the
// applier exactly that extent. A chunk whose length leaves the record, or a blob chunk too short
// to carry the scan past its own header, is a damaged record. The appliers clear the tiles they
// write in pAgree, where there is one.
bool ScanChunks(uint16_t L, AgreementMap* pAgree) {
  const uint8_t* const record = ctx.pPack;
  ctx.blobsz = 0;
  ByteReader r = MakeReader(record, L);
  const bool fInside = input_byte_ptr >= record && input_byte_ptr <= record + L;
  SkipBytes(r, fInside ? static_cast<size_t>(input_byte_ptr - record) : L);
  for (;;) {
    // A chunk is looked for only while at least three bytes of the record remain.
    if (BytesLeft(r) <= 2) break;
    uint8_t b = 0;
    while (BytesLeft(r) > 0 && (b = ReadU8(r)) == 0) {
    }
    if (b == 0) break;  // the record ended while skipping zero bytes
    if (b == kTagPixels) {
      const size_t chunk = r.dwPos;  // the byte after the tag, where the chunk's length stands
      const uint16_t length = ReadLE16(r);
      if (r.fOverrun || length < 2 || length > L - chunk)
        return Fail(kFaultPixelChunkLength, length);
      input_byte_ptr = record + chunk;
      PlotErrPixonDIB8(record + chunk, &ctx.InfoHeader, ctx.ActiveBuffer, length, pAgree);
      if (ErrorCodeX != kCodecOk) return FailWith(CodecErrorText(ErrorCodeX));
      return true;  // nothing after an error-pixel chunk is looked at
    }
    if (b != kTagBlob) break;
    const size_t tag = r.dwPos - 1;
    SkipBytes(r, 1);  // the flags, the applier's
    ctx.blobsz = ReadLE16(r);
    if (r.fOverrun || ctx.blobsz < 4 || ctx.blobsz > L - tag)
      return Fail(kFaultBlobChunkLength, ctx.blobsz);
    input_byte_ptr = record + tag;
    PlotBlobonDIB(&ctx.InfoHeader, record + tag, ctx.ActiveBuffer, ctx.blobsz, pAgree);
    if (ErrorCodeX != kCodecOk) return FailWith(CodecErrorText(ErrorCodeX));
    SkipBytes(r, ctx.blobsz - 4);
  }
  input_byte_ptr = record + r.dwPos;
  return true;
}

// Of the 20 pieces of 16 bytes (two tiles each) of a row of the agreement map, the ones with a
// tile not alike in both buffers: bit p for tiles 2p and 2p + 1. Each pair's two bits are ORed
// into its lower one, and the lower bits are gathered, halving the distances between them in turn.
uint32_t PiecesToCopy(uint64_t alike) {
  constexpr uint64_t kTiles = (uint64_t{1} << kTilesPerRow) - 1;
  const uint64_t notAlike = ~alike & kTiles;
  uint64_t pieces = (notAlike | notAlike >> 1) & 0x5555555555555555u;
  pieces = (pieces | pieces >> 1) & 0x3333333333333333u;
  pieces = (pieces | pieces >> 2) & 0x0F0F0F0F0F0F0F0Fu;
  pieces = (pieces | pieces >> 4) & 0x00FF00FF00FF00FFu;
  pieces = (pieces | pieces >> 8) & 0x0000FFFF0000FFFFu;
  pieces = (pieces | pieces >> 16) & 0x00000000FFFFFFFFu;
  return static_cast<uint32_t>(pieces);
}

void Refill() {
  const size_t other = 1u - ctx.vbu;
  if (fMemory || NumFramesBuf[other] != 0 || NumFramesBuf[ctx.vbu] >= NumFrames) return;
  ctx.SecondLen = LoadBatch(other, NumFramesBuf[ctx.vbu] + 1);
}

// A later key image: its record lies at its place in the key index in memory mode, and in the key
// block, read with its batch, in file mode. The record takes no room in a stream buffer.
bool DecodeLaterKey() {
  const int k = KeyNumberOf(VecPos);
  if (k == 0) return Fail(kFaultKeyNotListed);
  const uint32_t keySize = KeySizeOf(Sizes, NumFrames, k);
  std::span<const uint8_t> record;
  if (fMemory) {
    const size_t at = FposKey[static_cast<size_t>(k)];
    if (at > ctx.dwImageLen) return Fail(kFaultRecordCut);
    record = std::span<const uint8_t>(ctx.pbImage + at, std::min<size_t>(keySize, ctx.dwImageLen - at));
  } else {
    record = std::span<const uint8_t>(ctx.keyBlock.data(), std::min<size_t>(ctx.dwKeyLen, ctx.keyBlock.size()));
  }
  if (const std::string fault = ExpandLaterKey(record, keySize); !fault.empty()) return FailWith(fault);
  if (fMemory) ctx.pPack = record.data() + keySize;
  return true;
}
// The frame advance after the buffers have been exchanged, with what the frame before did with
// the agreement map.
int Advance(bool fMarkedBefore, bool fFitBefore) {
  ++VecPos;
  if (ctx.fFailed) return 0;
  // Both buffers marked below the frame (a batch that could not be loaded) would switch forever.
  for (int switches = 0; VecPos > NumFramesBuf[ctx.vbu]; ++switches) {
    if (VecPos > NumFrames) return 0;
    if (switches == 2) return Fail(kFaultNeitherBuffer);
    ctx.vbu = static_cast<uint16_t>(1 - ctx.vbu);
    if (!fMemory) {
      ctx.pPack = ctx.VecBuff[ctx.vbu];
      NumFramesBuf[1u - ctx.vbu] = 0;
    }
  }
  // Each record is checked when the advance reaches it: one cut by the end of the file ends the
  // sequence with the frames before it, and nothing is read past the end.
  if (VecPos > ctx.wComplete) return Fail(kFaultRecordCut);
  const uint16_t L = RecallSize(VecPos);
  if (L == 0) {
    if (!DecodeLaterKey()) return 0;
  } else {
    if (L > BytesAfterPack()) return Fail(kFaultRecordCut);
    Agreement agreement{&ctx.agreement, fMarkedBefore, fFitBefore};
    if (!DecodeAgreeing(&ctx.InfoHeader, ctx.PrevBuffer, ctx.ActiveBuffer, ctx.pPack, L, agreement))
      return FailWith(CodecErrorText(ErrorCodeX));
    ctx.fAgreeMarked = agreement.fMarked;
    ctx.fAgreeFits = agreement.fFits;
    // Where the frame did not keep the map, the frame after trusts no tile of it.
    if (!ScanChunks(L, agreement.fMarked ? &ctx.agreement : nullptr)) return 0;
  }
  Refill();
  ctx.pPack += L;
  return 1;
}
}  // namespace

// No tile is alike in both buffers, and the frame before the next one kept no map.
void ForgetAgreement() {
  ctx.pbLatestCopy = nullptr;
  ctx.agreement.fill(0);
  ctx.fAgreeMarked = false;
  ctx.fAgreeFits = false;
}

int DecompressFrame() {
  if (!ctx.pbBigBuffer) return 0;
  ctx.Cycle = 3 - ctx.Cycle;
  ctx.PrevBuffer = ctx.ActiveBuffer;
  ctx.ActiveBuffer = ctx.SBuff[static_cast<size_t>(ctx.Cycle)];
  const bool fMarkedBefore = std::exchange(ctx.fAgreeMarked, false);
  const bool fFitBefore = std::exchange(ctx.fAgreeFits, false);
  if (Advance(fMarkedBefore, fFitBefore)) return 1;
  ForgetAgreement();
  return 0;
}

void GetFrameToBuffer(uint8_t* dest) {
  if (!ctx.ActiveBuffer) return;
  const bool fFollows = ctx.fAgreeMarked && dest == ctx.pbLatestCopy && VecPos == ctx.wLatestCopied + 1;
  ctx.pbLatestCopy = dest;
  ctx.wLatestCopied = VecPos;
  if (!fFollows) {
    CopyCompressedBuffer(dest, ctx.ActiveBuffer);
    return;
  }
  constexpr size_t kTileRowsShown = kPictureBytes / kStride / kTileSide;
  static_assert(kTileSide == 8, "CopyCompressedPieces moves eight rows");
  for (size_t row = 0; row < kTileRowsShown; ++row)
    if (const uint32_t pieces = PiecesToCopy(ctx.agreement[row]))
      CopyCompressedPieces(dest, ctx.ActiveBuffer, row * kTileSide, pieces);
}

void DeltaCopy(const uint8_t* newbuf, const uint8_t* oldbuf) { CopyScreen(newbuf, oldbuf, VideoMemory()); }

void InternalDeltaCopy() {
  if (ctx.ActiveBuffer && ctx.PrevBuffer) DeltaCopy(ctx.ActiveBuffer, ctx.PrevBuffer);
}

uint16_t RecallSize(int frame) {
  return frame >= 0 && frame < static_cast<int>(Sizes.size()) ? Sizes[static_cast<size_t>(frame)] : 0;
}

void StoreSize(int frame, uint16_t length) {
  if (frame >= 0 && frame < static_cast<int>(Sizes.size())) Sizes[static_cast<size_t>(frame)] = length;
}
