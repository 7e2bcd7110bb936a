// The writer's bit stream: fields most significant bit first, bytes filled from bit 7 down.
#pragma once
#include <cstdint>
#include <vector>

namespace enc {

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t dwBits = 0;  // bits written so far
};

inline void PutBits(BitWriter& bw, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    const uint32_t bit = (value >> i) & 1u;
    if ((bw.dwBits & 7u) == 0) bw.bytes.push_back(0);
    bw.bytes.back() = static_cast<uint8_t>(bw.bytes.back() | (bit << (7 - (bw.dwBits & 7u))));
    ++bw.dwBits;
  }
}

// Fill bits (zeros) up to the next byte boundary.
inline void AlignToByte(BitWriter& bw) { bw.dwBits = static_cast<uint32_t>(bw.bytes.size()) * 8u; }

}  // namespace enc
