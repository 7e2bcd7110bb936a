// The one bounded byte reader for untrusted file bytes. It knows where its data ends: a read
// past the end yields 0 and marks the reader as overrun instead of reading on.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

struct ByteReader {
  const uint8_t* pbData = nullptr;
  size_t dwSize = 0;
  size_t dwPos = 0;
  bool fOverrun = false;
};

inline ByteReader MakeReader(const uint8_t* data, size_t size) { return ByteReader{data, size, 0, false}; }
inline ByteReader MakeReader(std::span<const uint8_t> bytes) { return MakeReader(bytes.data(), bytes.size()); }

inline size_t BytesLeft(const ByteReader& r) { return r.dwPos < r.dwSize ? r.dwSize - r.dwPos : 0; }

inline uint8_t ReadU8(ByteReader& r) {
  if (r.dwPos < r.dwSize) return r.pbData[r.dwPos++];
  r.fOverrun = true;
  return 0;
}

inline uint16_t ReadLE16(ByteReader& r) {
  const uint16_t lo = ReadU8(r);
  const uint16_t hi = ReadU8(r);
  return static_cast<uint16_t>(lo | (hi << 8));
}

inline uint32_t ReadLE32(ByteReader& r) {
  const uint32_t lo = ReadLE16(r);
  const uint32_t hi = ReadLE16(r);
  return lo | (hi << 16);
}

// The bytes from the reader's position to its end, for a loop that walks them itself and tests
// its index against their size once a step rather than once a byte.
inline std::span<const uint8_t> Unread(const ByteReader& r) { return {r.pbData + r.dwPos, BytesLeft(r)}; }

// Moves on by n bytes; a skip past the end stops at the end and marks the overrun.
inline void SkipBytes(ByteReader& r, size_t n) {
  if (n > BytesLeft(r)) {
    r.dwPos = r.dwSize;
    r.fOverrun = true;
  } else {
    r.dwPos += n;
  }
}

// Copies n bytes out; bytes past the end are delivered as 0.
inline void ReadBytes(ByteReader& r, uint8_t* dst, size_t n) {
  for (size_t i = 0; i < n; ++i) dst[i] = ReadU8(r);
}

// Reads a count stored as a sum of bytes, every 255 saying another byte follows; the sum wraps
// at 16 bits. False, with the reader at its end and overrun, where the bytes end on a 255.
// Where 8 bytes are left they are taken as one word and the first byte below 255 found in it at
// once: a loop a byte missed its exit branch on every count of varying length.
inline bool ReadRunCount(ByteReader& r, uint16_t& count) {
  uint32_t sum = 0;  // wraps a multiple of 2^16, so its low 16 bits are the count's
  if constexpr (std::endian::native == std::endian::little) {
    while (BytesLeft(r) >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, r.pbData + r.dwPos, sizeof word);
      if (const uint64_t below = ~word; below != 0) {
        const auto k = static_cast<unsigned>(std::countr_zero(below)) / 8;  // the bytes of 255 before it
        sum += 255 * k + static_cast<uint32_t>((word >> (8 * k)) & 0xFF);
        r.dwPos += k + 1;
        count = static_cast<uint16_t>(sum);
        return true;
      }
      sum += 8 * 255;
      r.dwPos += 8;
    }
  }
  uint8_t byte = 0;
  do {
    byte = ReadU8(r);
    if (r.fOverrun) return false;
    sum += byte;
  } while (byte == 255);
  count = static_cast<uint16_t>(sum);
  return true;
}
