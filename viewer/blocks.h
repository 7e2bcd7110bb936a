// Moves for the viewer's drawings whose stores each stay within one 16-byte block of the
// destination: a store that straddles a block boundary costs as much as two.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr size_t kStoreBlock = 16;

// The widest piece, 16 bytes down to 1, that fits in the `count` bytes left and in the rest of
// the block the destination is `phase` bytes into.
constexpr size_t BlockPiece(size_t phase, size_t count) {
  size_t piece = kStoreBlock;
  while (piece > count || phase % piece != 0) piece /= 2;
  return piece;
}

// count bytes from source to dest, where dest lies `phase` bytes into a 16-byte block (its
// address modulo 16): the bytes up to the first boundary, whole blocks, then the rest. The
// pieces are fixed at compile time, so a row is a few plain moves.
template <size_t phase, size_t count>
inline void MoveInBlocks(uint8_t* dest, const uint8_t* source) {
  if constexpr (count > 0) {
    constexpr size_t piece = BlockPiece(phase, count);
    std::memcpy(dest, source, piece);
    MoveInBlocks<(phase + piece) % kStoreBlock, count - piece>(dest + piece, source + piece);
  }
}
