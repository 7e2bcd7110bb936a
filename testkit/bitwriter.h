// Builds bit-packed test data: fields are written most significant bit first, and bytes fill
// from their most significant bit down, as the frame codec reads them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder/depack.h"

struct BitWriter {
  std::vector<uint8_t> bytes;
  size_t dwBits = 0;  // bits written so far
};

// The low n bits of value (n from 0 to 32), first bit most significant.
void PutBits(BitWriter& w, uint32_t value, int n);
// Zero bits up to the next byte boundary.
void PutFill(BitWriter& w);
// Whole bytes; the writer is byte-aligned first.
void PutBytes(BitWriter& w, const std::vector<uint8_t>& bytes);

// Every field of a frame header in stream order, bNumKinds code lengths, then the fill bits.
// wShift is written when flag bit 2 is set, wAuxB with 15 bits when flag bit 1 is set.
void PutFrameHeader(BitWriter& w, const FrameHeader& header, uint16_t wShift = 0);
