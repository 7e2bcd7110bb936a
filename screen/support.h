// Display layer (unit support): video mode, hardware palette, frame transfers, and the two cell
// primitives of the frame codec.
#pragma once
#include <cstddef>
#include <cstdint>

void SetVideoMode(int mode);
// Loads entries first .. first+count-1 from bytes 3*first on. A count below 1 or a range past
// entry 255 is refused and changes nothing.
void SetHardwarePalette(const uint8_t* palette, int count, int first);
// 200 rows of 320 bytes: destination row r <- frame-buffer row 199 - r.
void CopyCompressedBuffer(uint8_t* dest, const uint8_t* frame);
// The same for the eight frame-buffer rows from `first` on (first at most 192) only, and of those
// only the 16-byte pieces whose bit is set in `pieces` (bit p: columns 16p to 16p + 15).
void CopyCompressedPieces(uint8_t* dest, const uint8_t* frame, size_t first, uint32_t pieces);
// Writes to dest, turned upright, every 4-byte group where newbuf differs from oldbuf.
void CopyScreen(const uint8_t* newbuf, const uint8_t* oldbuf, uint8_t* dest);
// The screen surface (the video memory of mode 0x13), 320 bytes per row, top row first.
uint8_t* VideoMemory();

// size x size squares, row stride 320, rows stepping upward in the buffer.
void CopyCell(const uint8_t* pbSrc, uint8_t* pbDst, int size);
void FillCell(uint8_t* pbDst, int size, int colour);
