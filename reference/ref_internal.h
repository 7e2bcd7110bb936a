// What the files of the reference decoder share: its one way of writing a pixel.
#pragma once
#include <cstddef>
#include <cstdint>

#include "reference/reference.h"

// Writes into one buffer. Writes past the buffer are dropped; a byte written at or past 64,000
// is never defined; and a write at or past 64 KB reaches, in the arena of 64 KB blocks, the start
// of the next block, pSpill, whose defined byte there is then spilled.
struct RefWriter {
  RefBuffer& cur;
  RefBuffer* pSpill = nullptr;
  bool fPastBlock = false;  // a write landed at or past 64 KB
};

inline void Put(RefWriter& w, size_t at, uint8_t value, ByteOrigin origin) {
  if (at >= kFrameBufferSize) return;
  w.cur.abPixel[at] = value;
  w.cur.aOrigin[at] = at < kPictureBytes ? origin : ByteOrigin::kOutside;
  if (at < kArenaBlock) return;
  w.fPastBlock = true;
  if (w.pSpill && w.pSpill->aOrigin[at - kArenaBlock] == ByteOrigin::kDefined)
    w.pSpill->aOrigin[at - kArenaBlock] = ByteOrigin::kSpilled;
}
