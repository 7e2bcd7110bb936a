/*
 * Appends bit fields to a byte vector, with dwBits marking the next free bit. PutBits opens a zero
 * byte at each byte boundary, and the header writer is a series of such calls closed by a fill.
 */
#include "testkit/bitwriter.h"

void PutBits(BitWriter& w, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (w.dwBits % 8 == 0) w.bytes.push_back(0);
    // Only 1 bits need storing, as new bytes start at 0: value 5 in 3 bits on an empty writer
    // gives 0xA0.
    if ((value >> i) & 1) w.bytes.back() = static_cast<uint8_t>(w.bytes.back() | (0x80 >> (w.dwBits % 8)));
    ++w.dwBits;
  }
}

// Moves only the count: 11 bits written occupy 2 bytes, so dwBits becomes 16.
void PutFill(BitWriter& w) { w.dwBits = 8 * w.bytes.size(); }

void PutBytes(BitWriter& w, const std::vector<uint8_t>& bytes) {
  PutFill(w);
  w.bytes.insert(w.bytes.end(), bytes.begin(), bytes.end());
  w.dwBits = 8 * w.bytes.size();
}

void PutFrameHeader(BitWriter& w, const FrameHeader& header, uint16_t wShift) {
  PutBits(w, header.bFlags, 8);
  PutBits(w, header.bAuxA, 4);
  PutBits(w, header.wAuxB, (header.bFlags & 2) ? 15 : 13);
  PutBits(w, header.bCellLog, 3);
  PutBits(w, header.bAuxC, 3);
  if (header.bFlags & 4) PutBits(w, wShift, 16);
  PutBits(w, header.bAuxD, 8);
  PutBits(w, header.bVecBits0, 4);
  PutBits(w, header.bVecBits1, 4);
  PutBits(w, header.bVecBits2, 4);
  PutBits(w, header.bVecLogX, 4);
  PutBits(w, header.bVecLogY, 4);
  PutBits(w, header.bNumKinds, 4);
  for (size_t i = 0; i < header.bNumKinds && i < header.abCodeLen.size(); ++i) PutBits(w, header.abCodeLen[i], 4);
  PutFill(w);
}
