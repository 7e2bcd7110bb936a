// The reference decoder: the key image and the frame codec written out one plain step at a time,
// per pixel where that is simplest, apart from the fast cell loop and sharing none of its tables
// or plans. It keeps the fast decoder's memory model (frame buffers of kFrameRows rows, reads
// outside a buffer give 0, writes past it are dropped), so that the two agree byte for byte on
// any input, and beside every byte it keeps where the byte's value came from. Slow on purpose:
// it checks files and the fast decoder, and is never on the playback path.
//
// All its state is in the records below; it touches no module state of the decoder or the codec,
// so it may run while a decoder context is open.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoder/bmp.h"
#include "screen/frame.h"

// Where a byte's value came from. Only kDefined bytes hold what every decoder of the format holds.
enum class ByteOrigin : uint8_t {
  kDefined,  // the file wrote it: key pixels, fills, two-colour cells, chunk pixels, or a copy of such
  kNever,    // nothing of this file wrote it: what the buffer held before (zeros, or another file)
  kOutside,  // at or past byte 64,000, or before byte 0: a decoder need not keep such bytes at all
  kSpilled,  // a write past a 64 KB buffer reaches it in the arena of 64 KB blocks, which the format
             // lays out: the block after SBuff[1] is SBuff[2], the block after SBuff[2] is SBuff[3]
};

// One frame buffer: kFrameBufferSize pixels and the origin of each.
struct RefBuffer {
  std::vector<uint8_t> abPixel = std::vector<uint8_t>(kFrameBufferSize, 0);
  std::vector<ByteOrigin> aOrigin = std::vector<ByteOrigin>(kFrameBufferSize, ByteOrigin::kNever);
};

inline constexpr size_t kArenaBlock = 65536;  // one 64 KB block of the format's arena

// What decoding one frame record gave, as the fast codec gives it, and what the clean rules ask.
struct RefFrameOutcome {
  int result = 0;               // what Decode answers
  uint16_t ErrorCodeX = 0;      // what Decode leaves in ErrorCodeX
  size_t dwBytePos = 0;         // where Decode leaves input_byte_ptr, counted from the record's start
  bool fKindAboveSeven = false; // a cell selected kind bKind above 7: the fast codec's failed check "0"
  uint8_t bKind = 0;
  uint8_t bCellLog = 0;         // the header's cell side, 2^bCellLog
  size_t dwSmallTwoTone = 0;    // two-colour cells painted at sides 1 and 2
  bool fPastBlock = false;      // a cell wrote at or past byte 65,536 of its buffer
};

// Decodes one frame record as Decode does: prev, scratch and cur are the three buffers Decode is
// given (cur a buffer of its own); like Decode it leaves scratch as it was. pSpill, when not
// null, is the buffer of the arena block after cur (prev or scratch): the defined bytes that
// writes past 64 KB reach there become kSpilled. On a shifted frame the scratch block of the
// format's arena holds the shifted frame that the cells read, and that is what they reach.
RefFrameOutcome RefDecode(const BITMAPINFOHEADER& info, RefBuffer& prev, RefBuffer& cur, std::span<const uint8_t> record,
                          RefBuffer& scratch, RefBuffer* pSpill);

// The whole-frame shift: all of src, and within the picture each pixel moved dx columns right and
// dy rows up where its source lies inside the picture. Bytes from 64,000 on are src's own, which
// is what the fast codec's cells read there on a shifted frame.
void RefShift(uint16_t wWidth, uint16_t wHeight, const RefBuffer& src, RefBuffer& dst, int dx, int dy);

// Applies the correction chunks of a record from byte dwFrom on (where the codec stopped), as the
// frame advance does. Answers false with the fault ("error pixel past the last row of the picture")
// when a chunk is damaged.
bool RefApplyChunks(const BITMAPINFOHEADER& info, RefBuffer& cur, std::span<const uint8_t> record, size_t dwFrom,
                    std::string& fault);

// A sequence played from a file image in memory, as a memory-mode decoder context plays it, on
// buffers of its own that start as a fresh arena: zeros that nothing of the file wrote.
struct RefSequence {
  std::span<const uint8_t> image;
  BITMAPINFOHEADER info{};           // height limited to 200, as the opening leaves it
  std::vector<uint16_t> awEntry;     // the frame-size table: entry of frame i at index i
  uint16_t NumFrames = 0;
  uint16_t VecPos = 0;               // the frame in the current buffer
  std::array<RefBuffer, 4> SBuff;    // slots 1 and 2 the frame buffers, 3 the codec scratch buffer
  int Cycle = 2;                     // the slot of the current frame
  size_t dwPack = 0;                 // offset in the image of the record of frame VecPos + 1
  bool fKeyPastBlock = false;        // the key image wrote at or past byte 65,536
  RefFrameOutcome last;              // of the latest frame record
  bool fLaterKey = false;            // the advance stopped at a key image after the first
  std::string fault;                 // "frame 7: ..." when a frame could not be decoded
  uint16_t wFaultFrame = 0;
};

// Opens an image that the container checks accept (InitMemDecompressor opens it): reads the
// header, the colour-table size and the key record, and expands the key image into SBuff[2].
void RefOpen(RefSequence& seq, std::span<const uint8_t> image);
// Moves on by one frame as DecompressFrame does. Answers 1 when frame VecPos is now current; 0 at
// the end, after a fault (fault, wFaultFrame), at a cell of a kind above 7 (last.fKindAboveSeven),
// or at a key image after the first (fLaterKey), which the frame advance has no path for.
int RefAdvance(RefSequence& seq);
inline const RefBuffer& RefCurrent(const RefSequence& seq) { return seq.SBuff[static_cast<size_t>(seq.Cycle)]; }
